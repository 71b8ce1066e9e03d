// Reports: members, paging, and agreement between the account, plan and keyword reports.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "SandboxClient.h"

using namespace kav::test;

namespace {

// Rounds the value that Num reads to the nearest int64, so numbers that arrive as doubles compare
// exactly.
int64_t Int(const rapidjson::Value& v) { return static_cast<int64_t>(std::llround(Num(v))); }

}  // namespace

// One sandbox process is started per suite and shared by every test in it. Each test gets its own
// ApiClient and a fresh login in SetUp.
class SandboxReports : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // These counts have to give the keyword report more than one page, which the paging test
        // below asserts.
        sb = new SandboxProcess({"--plans", "5", "--groups", "10", "--keywords", "100"});
        // An ASSERT here returns only from SetUpTestSuite and leaves sb set, so SetUp's check of
        // sb->ok() is what then stops each test.
        ASSERT_TRUE(sb->ok()) << sb->error();
    }
    static void TearDownTestSuite() {
        // Setting sb to null after the delete makes any later SetUp fail its check instead of
        // using a freed process.
        delete sb;
        sb = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(sb && sb->ok());
        api = std::make_unique<ApiClient>(*sb);
        ASSERT_FALSE(api->Login(sb->user(), sb->password()).failed());
    }
    static SandboxProcess* sb;
    std::unique_ptr<ApiClient> api;
};
SandboxProcess* SandboxReports::sb = nullptr;

TEST_F(SandboxReports, AccountDailyDefaultsAndDeviceSplit) {
    // Empty start and end dates make the server pick its default window of days.
    ApiReply all = api->Post("/dianjing/report/accountDaily", {{"startDate", ""}, {"endDate", ""}, {"type", "all"}});
    ASSERT_TRUE(all.isJson && all.json.HasMember("dailyList")) << all.body;
    EXPECT_EQ(all.json["dailyList"].Size(), 15u);  // 15 days ago up to yesterday

    const std::vector<std::pair<std::string, std::string>> range = {{"startDate", "2024-03-01"},
                                                                    {"endDate", "2024-03-07"}};
    // Copies the fixed March 1 to 7 range and appends the device type, so the three reports cover
    // the same days.
    auto get = [&](const std::string& type) {
        auto p = range;
        p.emplace_back("type", type);
        return api->Post("/dianjing/report/accountDaily", p);
    };
    // The three reports cover the same seven days, so rows at the same index belong to the same
    // date.
    ApiReply a = get("all"), pc = get("computer"), mob = get("mobile");
    ASSERT_EQ(a.json["dailyList"].Size(), 7u);
    int64_t views = 0;
    for (rapidjson::SizeType i = 0; i < 7; ++i) {
        const auto& d = a.json["dailyList"][i];
        for (const char* m : {"date", "views", "clicks", "totalCost"}) ASSERT_TRUE(d.HasMember(m)) << m;
        // For each day, the views across all devices must equal computer plus mobile; for example,
        // 120 computer views and 80 mobile views must give 200.
        EXPECT_EQ(Int(d["views"]), Int(pc.json["dailyList"][i]["views"]) + Int(mob.json["dailyList"][i]["views"]));
        EXPECT_EQ(Int(d["clicks"]), Int(pc.json["dailyList"][i]["clicks"]) + Int(mob.json["dailyList"][i]["clicks"]));
        EXPECT_LE(Int(d["clicks"]), Int(d["views"]));
        views += Int(d["views"]);
    }
    EXPECT_GT(views, 0);
    // The list starts at the start date.
    EXPECT_STREQ(a.json["dailyList"][0]["date"].GetString(), "2024-03-01");

    // Each pair is invalid for a different reason: a day that is not in the calendar, a start
    // after the end, and a date without dashes.
    for (const auto& bad : std::vector<std::pair<std::string, std::string>>{
             {"2024-02-30", "2024-03-01"}, {"2024-03-07", "2024-03-01"}, {"20240301", "2024-03-02"}}) {
        EXPECT_TRUE(api->Post("/dianjing/report/accountDaily",
                              {{"startDate", bad.first}, {"endDate", bad.second}, {"type", "all"}})
                        .failed())
            << bad.first;
    }
    // An unknown device type makes the request fail.
    EXPECT_TRUE(get("tv").failed());
}

TEST_F(SandboxReports, KeywordAndCampaignReportsPageAndAgree) {
    // At account level with an empty idList, the count covers the whole account and gives both the
    // row total and the page count.
    ApiReply count =
        api->Post("/dianjing/report/keywordNowCount", {{"level", "account"}, {"type", "all"}, {"idList", ""}});
    ASSERT_TRUE(count.isJson && count.json.HasMember("totalNumber") && count.json.HasMember("totalPage")) << count.body;
    const int64_t total = Int(count.json["totalNumber"]), pages = Int(count.json["totalPage"]);
    ASSERT_GT(pages, 1) << "5,000 keywords fill more than one page";
    int64_t rows = 0, views = 0, clicks = 0;
    // Pages are numbered from 1 up to totalPage inclusive. Every page must be non-empty, and the
    // rows summed over all pages must equal totalNumber.
    for (int64_t p = 1; p <= pages; ++p) {
        ApiReply r = api->Post("/dianjing/report/keywordNow",
                               {{"level", "account"}, {"type", "all"}, {"idList", ""}, {"page", std::to_string(p)}});
        ASSERT_TRUE(r.isJson && r.json.HasMember("keywordList")) << r.body.substr(0, 200);
        ASSERT_GT(r.json["keywordList"].Size(), 0u) << "page " << p;
        for (const auto& k : r.json["keywordList"].GetArray()) {
            for (const char* m : {"keyword", "campaignName", "groupName", "views", "clicks", "totalCost"})
                ASSERT_TRUE(k.HasMember(m)) << m;
            views += Int(k["views"]);
            clicks += Int(k["clicks"]);
        }
        rows += r.json["keywordList"].Size();
    }
    EXPECT_EQ(rows, total);
    // A page one past the last must come back with an empty keywordList.
    ApiReply beyond =
        api->Post("/dianjing/report/keywordNow",
                  {{"level", "account"}, {"type", "all"}, {"idList", ""}, {"page", std::to_string(pages + 1)}});
    EXPECT_EQ(beyond.json["keywordList"].Size(), 0u);

    // The campaign report is paged the same way. Because both reports cover the whole account, its
    // summed views and clicks must equal the keyword totals.
    ApiReply cc = api->Post("/dianjing/report/campaignNowCount", {{"type", "all"}});
    ASSERT_TRUE(cc.isJson && cc.json.HasMember("totalPage"));
    int64_t cViews = 0, cClicks = 0;
    // The page count is read from the count reply on each pass of the loop.
    for (int64_t p = 1; p <= Int(cc.json["totalPage"]); ++p) {
        ApiReply r = api->Post("/dianjing/report/campaignNow", {{"type", "all"}, {"page", std::to_string(p)}});
        ASSERT_TRUE(r.isJson && r.json.HasMember("campaignList"));
        for (const auto& c : r.json["campaignList"].GetArray()) {
            for (const char* m : {"clicks", "views", "totalCost"}) ASSERT_TRUE(c.HasMember(m)) << m;
            cViews += Int(c["views"]);
            cClicks += Int(c["clicks"]);
        }
    }
    EXPECT_EQ(cViews, views);
    EXPECT_EQ(cClicks, clicks);

    // A keyword report narrowed to one plan holds only that plan's keywords.
    ApiReply ids = api->Post("/dianjing/account/getCampaignIdList");
    // Takes the first plan id; it is sent in brackets as a one-element list, for example "[123]".
    std::string plan = std::to_string(Id(ids.json["campaignIdList"][0]));
    ApiReply one = api->Post("/dianjing/report/keywordNowCount",
                             {{"level", "campaign"}, {"type", "all"}, {"idList", "[" + plan + "]"}});
    // One plan's keyword count must be below the account total, which needs more than one plan
    // with keywords.
    EXPECT_LT(Int(one.json["totalNumber"]), total);
    // A page value that is not a number makes the request fail.
    EXPECT_TRUE(
        api->Post("/dianjing/report/keywordNow", {{"level", "account"}, {"type", "all"}, {"page", "x"}}).failed());
}

TEST_F(SandboxReports, InvalidClicksPageOverTwoEntriesPerDay) {
    // May 1 to May 12 inclusive is 12 days.
    const std::vector<std::pair<std::string, std::string>> base = {
        {"startDate", "2024-05-01"}, {"endDate", "2024-05-12"}, {"type", "all"}};
    ApiReply count = api->Post("/dianjing/report/invalidClickCount", base);
    ASSERT_TRUE(count.isJson && count.json.HasMember("totalNumber")) << count.body;
    // Two entries per day over 12 days gives 24 rows, spread over 3 pages.
    EXPECT_EQ(Int(count.json["totalNumber"]), 24);
    EXPECT_EQ(Int(count.json["totalPage"]), 3);
    // Counts the rows for each date across all pages. Exactly 12 dates, each seen twice, shows
    // that paging neither repeats nor drops a row.
    std::map<std::string, int> perDate;
    for (int p = 1; p <= 3; ++p) {
        auto params = base;
        params.emplace_back("page", std::to_string(p));
        ApiReply r = api->Post("/dianjing/report/invalidClick", params);
        ASSERT_TRUE(r.isJson && r.json.HasMember("invalidClickList"));
        for (const auto& e : r.json["invalidClickList"].GetArray()) {
            // A row never has more invalid clicks than clicks.
            EXPECT_LE(Int(e["invalidClicks"]), Int(e["clicks"]));
            ++perDate[e["date"].GetString()];
        }
    }
    EXPECT_EQ(perDate.size(), 12u);
    for (const auto& [date, n] : perDate) EXPECT_EQ(n, 2) << date;
}
