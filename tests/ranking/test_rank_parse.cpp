// Reading a live-rank reply and choosing the rank text from a result map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ranking/RankQuery.h"

namespace {

TEST(RankParse, RepliesToRankTexts) {
    struct Case {
        const char* reply;
        int device;
        bool usable;
        const char* text;
    };
    const std::vector<Case> cases = {
        {R"({"left":{"ranking":0},"right":{"ranking":"3"}})", 1, true, "右侧[3]"},
        {R"({"left":{"ranking":0},"right":{"ranking":"3"}})", 2, true, "底部[3]"},
        {R"({"left":{"ranking":2},"right":{"ranking":1}})", 1, true, "左侧[2]"},
        {R"({"left":{"ranking":2},"right":{"ranking":1}})", 2, true, "顶部[2]"},
        {R"({"bottom":{"ranking":1}})", 1, true, "左侧[1]"},
        {R"({"bottom":{"ranking":4}})", 2, true, "底部[4]"},
        {R"({"right":{"ranking":0},"bottom":{"ranking":"2"}})", 1, true, "左侧[2]"},
        {R"({})", 1, true, "不在首页"},
        {R"({"left":{}})", 1, true, "不在首页"},
        {R"({"left":{"ranking":"x3"},"right":{"ranking":-2}})", 1, true, "不在首页"},
        {R"({"left":5})", 1, true, "不在首页"},
        {"", 1, false, "不在首页"},
        {R"({"left":{"ranking":1})", 1, false, "不在首页"},  // cut short
        {"<html>502</html>", 1, false, "不在首页"},
        {R"({"left":{"ranking":1}})", 0, false, "不在首页"},
        {R"({"left":{"ranking":1}})", 3, false, "不在首页"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reply) + " device " + std::to_string(c.device));
        RankResultMap m;
        EXPECT_EQ(ParseRankReply(m, c.reply, c.device, "kw"), c.usable);
        EXPECT_LE(m.Size(), 1u);
        EXPECT_EQ(RankTextOf(m), c.text);
    }
}

TEST(RankParse, ChoiceFromSeveralEntries) {
    auto info = [](const char* side, int pos) {
        STRUCT_RANKING_INFO i;
        i.side = side;
        i.position = pos;
        return i;
    };
    struct Case {
        std::vector<STRUCT_RANKING_INFO> entries;  // in key order
        const char* text;
    };
    const std::vector<Case> cases = {
        {{}, "不在首页"},
        {{info("左侧", 2)}, "左侧[2]"},
        // a later entry replaces a chosen one that sits higher on the page
        {{info("左侧", 2), info("右侧", 5), info("左侧", 3)}, "右侧[5]"},
        // a chosen entry without a position is kept, and its text counts as not on the page
        {{info("左侧", 0), info("右侧", 4)}, "不在首页"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        RankResultMap m;
        for (size_t k = 0; k < cases[i].entries.size(); ++k)
            m.Add("1700000000" + std::to_string(k), cases[i].entries[k]);
        EXPECT_EQ(RankTextOf(m), cases[i].text);
    }
}

// A reply nested deeper than a thread's stack would allow a recursive reader: refused, no crash.
TEST(RankParse, DeeplyNestedReplyIsNotUsable) {
    const int deep = 300000;
    for (const std::string& reply :
         {std::string(deep, '['), "{\"left\":" + std::string(deep, '[') + std::string(deep, ']') + "}"}) {
        RankResultMap results;
        EXPECT_EQ(ParseRankReply(results, reply, 1, "kw"), reply[0] == '{');
        EXPECT_EQ(RankTextOf(results), "不在首页");
    }
}

}  // namespace
