// Reading ids and numbers that arrive as JSON numbers or as strings.
#include <gtest/gtest.h>

#include "api/ApiJson.h"
#include "api/Regions.h"

namespace kav {
namespace {

// Returns the document by value; every input in this file is valid JSON, so no parse error is
// checked.
rapidjson::Document Parse(const char* text) {
    rapidjson::Document d;
    d.Parse(text);
    return d;
}

TEST(ReplyValues, IdsAndNumbersFromNumbersOrStrings) {
    // Index 1 is the largest uint64 written as a string and is accepted; index 6 is one more and
    // must be refused, as must a trailing letter, an empty string, a negative and a fraction.
    auto d = Parse(R"([5001,"18446744073709551615","12a","",-3,1.5,"18446744073709551616"])");
    uint64_t id = 0;
    EXPECT_TRUE(JsonId(d[0], &id));
    EXPECT_EQ(id, 5001u);
    EXPECT_TRUE(JsonId(d[1], &id));
    EXPECT_EQ(id, 18446744073709551615ull);
    for (int i : {2, 3, 4, 5, 6}) EXPECT_FALSE(JsonId(d[i], &id)) << i;

    auto n = Parse(R"([1.5,"2.25","x",true])");
    // Numbers come out with six decimals, a string passes through as it is, even when not numeric,
    // and a boolean gives empty text.
    EXPECT_EQ(JsonAmountText(n[0]), "1.500000");
    EXPECT_EQ(JsonAmountText(n[1]), "2.250000");
    EXPECT_EQ(JsonAmountText(n[2]), "x");
    EXPECT_EQ(JsonAmountText(n[3]), "");
    auto u = Parse(R"([3,"7",2.0])");
    EXPECT_EQ(JsonUIntText(u[0]), "3");
    EXPECT_EQ(JsonUIntText(u[1]), "7");
    // 2.0 is taken as a whole number and written without decimals.
    EXPECT_EQ(JsonUIntText(u[2]), "2");
}

TEST(ReplyValues, FailKeywordIds) {
    struct Case {
        const char* reply;
        bool ok;
        std::vector<uint64_t> failed;
    };
    // The ids arrive as a JSON array encoded inside a string; an empty or unparsable inner string,
    // a missing field or a reply that is not JSON all fail.
    const std::vector<Case> cases = {
        {R"({"failKeywordIds":"[]"})", true, {}},
        {R"({"failKeywordIds":"[5001,\"5002\"]"})", true, {5001, 5002}},
        {R"({"failKeywordIds":""})", false, {}},
        {R"({"failKeywordIds":"oops"})", false, {}},
        {R"({"other":1})", false, {}},
        {"not json", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Seeded with 99 so every case shows the output is cleared, including the failing ones,
        // which must leave it empty.
        std::vector<uint64_t> failed = {99};
        EXPECT_EQ(ParseFailKeywordIds(c.reply, &failed), c.ok);
        EXPECT_EQ(failed, c.failed);
    }
}

TEST(LoginReply, TokenFailureOrNotJson) {
    struct Case {
        std::string reply;
        LoginReply kind;
        std::string token, message;
    };
    // A failures member wins over a token; any failures shape without a string message yields the
    // fallback text, and a token is taken only when it is a string.
    const std::vector<Case> cases = {
        {R"({"accessToken":"t-1"})", LoginReply::Token, "t-1", ""},
        {R"({"accessToken":5})", LoginReply::Token, "", ""},
        {R"({})", LoginReply::Token, "", ""},
        {R"({"failures":[{"message":"用户名或密码错误"}],"accessToken":"t"})", LoginReply::Failure, "",
         "用户名或密码错误"},
        {R"({"failures":[]})", LoginReply::Failure, "", "登录发生错误"},
        {R"({"failures":[{"message":3}]})", LoginReply::Failure, "", "登录发生错误"},
        {R"({"failures":"x"})", LoginReply::Failure, "", "登录发生错误"},
        {"[]", LoginReply::NotJson, "", ""},
        {"<html>", LoginReply::NotJson, "", ""},
        {std::string(300000, '['), LoginReply::NotJson, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 60));
        // Both outputs start as old so each case proves they are overwritten, with empty text
        // where nothing applies.
        std::string token = "old", message = "old";
        EXPECT_EQ(ReadLoginReply(c.reply, &token, &message), c.kind);
        EXPECT_EQ(token, c.token);
        EXPECT_EQ(message, c.message);
    }
}

// Replies nested deeper than a thread's stack would allow a recursive reader: refused, no crash.
TEST(DeepReplies, AreRefusedWithoutACrash) {
    // Never closed, so this input is both invalid and deep.
    const std::string open(300000, '[');
    // Balanced form of the same depth: valid JSON, so any refusal of it comes from the reader and
    // not from a syntax error.
    const std::string closed = open + std::string(open.size(), ']');
    std::vector<uint64_t> failed;
    EXPECT_FALSE(ParseFailKeywordIds(open, &failed));
    EXPECT_FALSE(ParseFailKeywordIds(R"({"failKeywordIds":")" + open + R"("})", &failed));
    EXPECT_TRUE(ParseFailKeywordIds(R"({"failKeywordIds":")" + closed + R"("})", &failed));
    EXPECT_TRUE(failed.empty());  // a list of one list: no ids
    RegionDirectory regions;
    std::string err;
    EXPECT_FALSE(regions.LoadAreaReply(open, &err));
    // The area reader refuses the deep balanced array as well, reporting through err instead of
    // crashing.
    EXPECT_FALSE(regions.LoadAreaReply(R"({"area":[)" + closed + "]}", &err));
}

}  // namespace
}  // namespace kav
