// Structure replies read into row texts, and replies no recursive reader could survive.
#include <gtest/gtest.h>

#include "sync/SyncJson.h"

namespace kav::syncjson {
namespace {

TEST(SyncReplies, DetailRowsFromAReply) {
    const std::string reply = R"({"campaignList":[{"id":"101","name":"计划\"一\"","status":"enable","budget":"12.5",)"
                              R"("region":"[\"440000\",\"110000\"]","schedule":[{"week":1,"hour":[1,0,1]}],)"
                              R"("negtiveWords":["a","b"],"mobilePriceRate":"150","device":2},7]})";
    rapidjson::Document doc;
    std::string err;
    const JsonValue* list = ReplyArray(doc, reply, "campaignList", "j", "m", "a", &err);
    ASSERT_NE(list, nullptr);
    const auto values = PlanRow((*list)[0]);
    std::vector<std::string> row;
    for (const auto& v : values) row.push_back(std::get<std::string>(v));
    ASSERT_EQ(row.size(), 16u);
    EXPECT_EQ(row[0], "101");
    EXPECT_EQ(row[1], "计划\"一\"");
    EXPECT_EQ(row[3], "12.500000");
    EXPECT_EQ(row[4], "440000,110000");
    EXPECT_EQ(row[12], "\"a\",\"b\"");
    EXPECT_EQ(row[11], "150");
    EXPECT_EQ(row[15], "2");
    // An element that is no object gives a row of empty texts, not a failure.
    EXPECT_EQ(std::get<std::string>(PlanRow((*list)[1])[0]), "0");
    EXPECT_EQ(GroupRow((*list)[1], "p").size(), 10u);
    EXPECT_EQ(WordRow((*list)[1], 5, "p", "g").size(), 23u);
}

TEST(SyncReplies, ReplyArrayMessages) {
    struct Case {
        std::string reply;
        const char* err;
    };
    const std::string deep(300000, '[');
    const std::vector<Case> cases = {
        {"{oops", "j"},         {"[1,2]", "j"}, {R"({"other":[]})", "m"},
        {R"({"ids":{}})", "a"}, {deep, "j"},    {"{\"ids\":" + deep, "j"},
    };
    for (const auto& c : cases) {
        rapidjson::Document doc;
        std::string err;
        EXPECT_EQ(ReplyArray(doc, c.reply, "ids", "j", "m", "a", &err), nullptr);
        EXPECT_EQ(err, c.err) << c.reply.substr(0, 40);
    }
}

// A schedule week no integer can hold is skipped, not converted (found by fuzzing).
TEST(SyncReplies, ScheduleWeekOutOfRangeIsSkipped) {
    const std::string reply = R"({"campaignList":[{"id":1,"schedule":[{"week":4.4e65,"hour":[1]},)"
                              R"({"week":-1e300,"hour":[1]},{"week":2,"hour":[0,1]}]}]})";
    rapidjson::Document doc;
    std::string err;
    const JsonValue* list = ReplyArray(doc, reply, "campaignList", "j", "m", "a", &err);
    ASSERT_NE(list, nullptr);
    const auto row = PlanRow((*list)[0]);
    EXPECT_EQ(std::get<std::string>(row[6]), kav::ScheduleText({{2, "01"}}));
}

// A region nested deeper than a recursive writer's stack would allow is no region list.
TEST(SyncReplies, AbsurdlyNestedRegionIsEmpty) {
    const int deep = 300000;
    const std::string reply =
        R"({"campaignList":[{"id":1,"region":)" + std::string(deep, '[') + std::string(deep, ']') + "}]}";
    rapidjson::Document doc;
    std::string err;
    const JsonValue* list = ReplyArray(doc, reply, "campaignList", "j", "m", "a", &err);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(PlanRegionText((*list)[0]), "");
    rapidjson::Document shallow;
    shallow.Parse(R"({"region":[["1"],"2"]})");
    EXPECT_EQ(PlanRegionText(shallow), "1,2");
}

}  // namespace
}  // namespace kav::syncjson
