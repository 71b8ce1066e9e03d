// Account reports: the readers and display rules on fixed replies, then the fetchers and the page
// logic on kavsandbox's replies (empty days, paging edges, a reply missing a member, faults).
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/ApiManager.h"
#include "api/StopSignal.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "records/AccountReports.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

namespace {

// Serialises a RapidJSON value back into compact text, so a reply edited in place can be passed
// again to readers that take a string.
std::string JsonText(const rapidjson::Value& v) {
    rapidjson::StringBuffer b;
    rapidjson::Writer<rapidjson::StringBuffer> w(b);
    v.Accept(w);
    return b.GetString();
}

// ---- readers -------------------------------------------------------------------------------

TEST(ReportReaders, TrendAddsEntriesOfOneDateAndSkipsIncompleteOnes) {
    std::map<std::string, ACCOUNT_INFO> byDate;
    // Each figure may come as a JSON number or as a numeric string. Entries that share a date are
    // added together. An entry is skipped if its date is empty, if it lacks views, if a figure is
    // not numeric or is "inf", or if it is not an object at all, so only the days 01-01, 01-02 and
    // 01-03 remain.
    ASSERT_TRUE(kav::ReadAccountDaily(R"({"dailyList":[
        {"date":"2026-01-02","views":"100","clicks":4,"totalCost":"2.50"},
        {"date":"2026-01-01","views":50,"clicks":"1","totalCost":1},
        {"date":"2026-01-02","views":100,"clicks":6,"totalCost":10.0},
        {"date":"2026-01-03","views":0,"clicks":0,"totalCost":0},
        {"date":"","views":9,"clicks":9,"totalCost":9},
        {"date":"2026-01-04","clicks":9,"totalCost":9},
        {"date":"2026-01-05","views":"x","clicks":9,"totalCost":9},
        {"date":"2026-01-06","views":9,"clicks":9,"totalCost":"inf"},
        "junk", 5
    ]})",
                                      &byDate));
    // The rows come out in ascending date order because they are read from a std::map keyed by the
    // date text.
    const kav::TrendResult t = kav::BuildTrend(byDate);
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.rows[0].date, "2026-01-01");  // ascending whatever the reply's order
    EXPECT_EQ(t.rows[1].date, "2026-01-02");
    // The two 01-02 entries add up as views 100+100=200, clicks 4+6=10 and cost 2.50+10.0=12.50.
    // That gives a click rate of 10/200 = 5.00% and an average price of 12.50/10 = 1.25.
    EXPECT_EQ(t.rows[1].figures.views, "200");
    EXPECT_EQ(t.rows[1].figures.clicks, "10");
    EXPECT_EQ(t.rows[1].figures.cost, "12.50");
    EXPECT_EQ(t.rows[1].figures.clickRate, "5.00");
    EXPECT_EQ(t.rows[1].figures.avgPrice, "1.25");
    // A day without impressions has no click rate and no average price.
    EXPECT_EQ(t.rows[2].figures.clickRate, "");
    EXPECT_EQ(t.rows[2].figures.avgPrice, "");
    // The totals cover all three kept days: views 50+200+0=250, clicks 1+10+0=11 and cost
    // 1+12.50+0=13.50. The total rate is 11/250 = 4.40%.
    EXPECT_EQ(t.totals.views, "250");
    EXPECT_EQ(t.totals.clicks, "11");
    EXPECT_EQ(t.totals.cost, "13.50");
    EXPECT_EQ(t.totals.clickRate, "4.40");

    std::map<std::string, ACCOUNT_INFO> none;
    // A reply with an empty list, or with no list at all, reads as success with no dates.
    // Truncated JSON fails, and so does a top-level array. None of the four calls adds anything to
    // the map.
    EXPECT_TRUE(kav::ReadAccountDaily(R"({"dailyList":[]})", &none));
    EXPECT_TRUE(kav::ReadAccountDaily(R"({})", &none));
    EXPECT_FALSE(kav::ReadAccountDaily(R"({"dailyList":[)", &none));
    EXPECT_FALSE(kav::ReadAccountDaily(R"([])", &none));
    EXPECT_TRUE(none.empty());
    const kav::TrendResult empty = kav::BuildTrend(none);
    EXPECT_EQ(empty.totals.clickRate, "");
    // Summary slot 0 holds the cost and slot 3 the click rate. With no data the cost shows "0.00",
    // and the rate shows "0.00" even though the totals' rate text is empty.
    const auto summary = kav::TrendSummary(empty.totals);
    EXPECT_EQ(summary[0].value, "0.00");
    EXPECT_EQ(summary[3].value, "0.00");  // total click rate with 0 impressions shows 0 and 00
}

TEST(ReportReaders, CountRepliesAndPages) {
    int64_t n = 0, p = 0;
    // totalNumber is accepted as a string. Both totalNumber and totalPage must be present and
    // numeric. A failures reply and an empty reply are rejected.
    EXPECT_TRUE(kav::ReadReportCount(R"({"totalNumber":"501","totalPage":2})", &n, &p));
    EXPECT_EQ(n, 501);
    EXPECT_EQ(p, 2);
    EXPECT_FALSE(kav::ReadReportCount(R"({"totalNumber":5})", &n, &p));
    EXPECT_FALSE(kav::ReadReportCount(R"({"totalPage":"x","totalNumber":5})", &n, &p));
    EXPECT_FALSE(kav::ReadReportCount(R"({"failures":[{"code":"1","message":"m"}]})", &n, &p));
    EXPECT_FALSE(kav::ReadReportCount("", &n, &p));

    ACCOUNT_INFO sums;
    EXPECT_FALSE(kav::ReadCampaignNowPage(R"({"campaignList":[]})", &sums));  // an empty page is a failure
    EXPECT_FALSE(kav::ReadCampaignNowPage(R"({})", &sums));
    // The second campaign has no clicks member and is skipped as a whole. The sums are therefore
    // views 100+20=120, clicks 3+1=4 and cost 1.5+0.25=1.75, and the click rate is 4/120 = 3.33%.
    EXPECT_TRUE(kav::ReadCampaignNowPage(
        R"({"campaignList":[{"clicks":"3","views":100,"totalCost":"1.5"},{"views":7,"totalCost":1},{"clicks":1,"views":"20","totalCost":0.25}]})",
        &sums));
    const kav::TodayFigures today = kav::BuildToday(sums);
    EXPECT_EQ(today.clicks, "4");
    EXPECT_EQ(today.views, "120");
    EXPECT_EQ(today.cost, "1.75");
    EXPECT_EQ(today.clickRate, "3.33");
    // With zero views the click rate text stays empty, and TodaySummary turns that empty text into
    // "0".
    EXPECT_EQ(kav::BuildToday(ACCOUNT_INFO{}).clickRate, "");
    const auto shown = kav::TodaySummary(kav::BuildToday(ACCOUNT_INFO{}));
    EXPECT_EQ(shown[3].value, "0");  // an empty text shows "0"
}

TEST(ReportReaders, KeywordReportIsOrderedByCostAndNumbered) {
    std::vector<kav::KeywordReportRow> rows;
    // The numbers are again accepted as numbers or strings. Entry "c" has no campaign or group
    // name and is still read.
    ASSERT_TRUE(kav::ReadKeywordNowPage(R"({"keywordList":[
        {"keyword":"a","campaignName":"P","groupName":"G","views":10,"clicks":1,"totalCost":"1.00"},
        {"keyword":"b","campaignName":"","groupName":"G","views":"0","clicks":0,"totalCost":9.5},
        {"keyword":"c","views":3,"clicks":"2","totalCost":3.2}
    ]})",
                                        &rows));
    // The failed read of an empty page leaves the three rows already read as they are, as the size
    // check below confirms.
    EXPECT_FALSE(kav::ReadKeywordNowPage(R"({"keywordList":[]})", &rows));
    // Rows are sorted by cost, highest first, and numbered from 1 in that order: b (9.5), then c
    // (3.2), then a (1.00).
    kav::OrderKeywordReport(&rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].keyword, "b");
    EXPECT_EQ(rows[0].number, "1");
    EXPECT_EQ(rows[0].cost, "9.50");
    // With zero views the click rate is "0.00%", not empty. With zero clicks the average price is
    // "0.00".
    EXPECT_EQ(rows[0].clickRate, "0.00%");  // no impressions
    EXPECT_EQ(rows[0].avgPrice, "0.00");
    EXPECT_EQ(rows[0].plan, "");
    EXPECT_EQ(rows[1].keyword, "c");
    EXPECT_EQ(rows[1].number, "2");
    // For c, the rate is 2 clicks / 3 views = 66.67% and the average price is 3.2/2 = 1.60.
    EXPECT_EQ(rows[1].clickRate, "66.67%");
    EXPECT_EQ(rows[1].avgPrice, "1.60");
    EXPECT_EQ(rows[1].plan, "");  // a missing name reads as empty
    EXPECT_EQ(rows[2].keyword, "a");
    EXPECT_EQ(rows[2].number, "3");
}

TEST(ReportReaders, InvalidClicksAddBothDevicesOfADate) {
    std::map<std::string, INVALID_CLICK> byDate;
    // The two 01-02 entries are the computer and mobile rows of one day. The 01-01 entry has no
    // type and is still kept. The 01-03 entry lacks invalidClicks and is dropped, which leaves two
    // dates.
    ASSERT_TRUE(kav::ReadInvalidClickPage(R"({"invalidClickList":[
        {"date":"2026-01-02","clicks":10,"invalidClicks":"1","type":"computer"},
        {"date":"2026-01-02","clicks":"5","invalidClicks":2,"type":"mobile"},
        {"date":"2026-01-01","clicks":4,"invalidClicks":0},
        {"date":"2026-01-03","clicks":4}
    ]})",
                                          &byDate));
    const auto rows = kav::BuildInvalidClicks(byDate);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].date, "2026-01-01");
    // For 01-02, clicks are 10+5=15 and billed clicks are 15 minus the invalid 1+2, which is 12.
    EXPECT_EQ(rows[1].clicks, "15");
    EXPECT_EQ(rows[1].billedClicks, "12");
    // The chart has two series, total clicks and billed clicks. Their points are labelled with the
    // "MM-DD" part of each date.
    const auto chart = kav::InvalidClickChart(rows);
    ASSERT_EQ(chart.size(), 2u);
    EXPECT_EQ(chart[0].name, "虑前总点击");
    EXPECT_EQ(chart[1].name, "计费点击");
    EXPECT_EQ(chart[1].points[1], (std::pair<std::string, double>("01-02", 12.0)));
    // With no rows, the chart still gets a series, under the shared empty-series name.
    EXPECT_EQ(kav::InvalidClickChart({})[0].name, kav::kEmptySeriesName);
}

TEST(ReportDisplay, AmountsSplitAtTheirPoint) {
    const struct {
        const char* text;
        int64_t i, f;
        const char* shown;
    } cases[] = {{"1234.05", 1234, 5, "1234.05"}, {"12.50", 12, 50, "12.50"},
                 {"7.05", 7, 5, "7.05"},          {"", 0, 0, "0.00"},
                 {"42", 42, 0, "42.00"},          {".5", 0, 5, "0.05"}};
    // The digits after the point are read as an integer: "1234.05" gives 1234 and 5. The summary
    // prints that integer zero-padded to two digits, and an empty text shows as "0.00".
    for (const auto& c : cases) {
        int64_t i = -1, f = -1;
        kav::SplitAmount(c.text, &i, &f);
        EXPECT_EQ(i, c.i) << c.text;
        EXPECT_EQ(f, c.f) << c.text;
        kav::TrendFigures t;
        t.cost = c.text;
        EXPECT_EQ(kav::TrendSummary(t)[0].value, c.shown) << c.text;
    }
}

TEST(ReportDisplay, TrendChartPointsAndEmptyChart) {
    kav::TrendResult t;
    // A row's figures are in the order cost, views, clicks, click rate and average price.
    // TrendChart's index picks one of them, so 1 selects views and 3 selects the click rate.
    t.rows = {{"2026-01-01", {"1.00", "10", "0", "", ""}}, {"2026-01-02", {"3.00", "0", "0", "", ""}}};
    const auto views = kav::TrendChart(t, 1);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].name, "展现");
    EXPECT_EQ(views[0].points[0], (std::pair<std::string, double>("01-01", 10.0)));
    const auto rate = kav::TrendChart(t, 3);
    EXPECT_EQ(rate[0].name, "点击率");
    EXPECT_EQ(rate[0].points[1].second, 0.0);  // an empty click rate is drawn as 0
    // An empty trend still draws one placeholder series holding a single point.
    const auto empty = kav::TrendChart(kav::TrendResult{}, 0);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].name, "暂无数据");
    EXPECT_EQ(empty[0].points.size(), 1u);
    // The first flag gives 7 days. Otherwise the second flag gives 14, even when the third is also
    // set. The third flag alone gives 30, and no flag at all falls back to 14.
    EXPECT_EQ(CAccountInfoLogic::CurrentRange(true, true, false), 7);
    EXPECT_EQ(CAccountInfoLogic::CurrentRange(false, false, true), 30);
    EXPECT_EQ(CAccountInfoLogic::CurrentRange(false, true, true), 14);
    EXPECT_EQ(CAccountInfoLogic::CurrentRange(false, false, false), 14);
}

TEST(ReportDisplay, AccountInformationLabels) {
    const std::map<std::string, std::string> facts = {
        {"name", "demo"},   {"accstat", ""},  {"balance", "12.00"},
        {"budget", "0.00"}, {"company", "x"}, {"site_url_all", "www.a.cn/,www.b.cn"},
    };
    // Labels come out in a fixed order: name, status, balance, budget, site. An empty status shows
    // " --", and amounts get the currency suffix. "company" has no label. Only the first
    // comma-separated site is shown.
    const auto labels = kav::AccountInfoLabels(facts);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"lab_accname", "demo"},   {"lab_accstat", " --"},   {"lab_balance", "12.00 元"},
        {"lab_budget", "0.00 元"}, {"lab_url", "www.a.cn/"},
    };
    EXPECT_EQ(labels, want);  // missing keys leave their labels alone
    // A single site loses a trailing slash or backslash, while the first of several sites keeps
    // its slash, as in the case above.
    EXPECT_EQ(kav::AccountInfoLabels({{"site_url_all", "http://a.cn/"}})[0].second, "http://a.cn");
    EXPECT_EQ(kav::AccountInfoLabels({{"site_url_all", "a.cn\\"}})[0].second, "a.cn");
}

TEST(ReportDisplay, ListPagesClampAndCoverEveryRow) {
    const struct {
        size_t rows;
        int size, page;
        size_t first, count;
        int shown, pages;
    } cases[] = {
        {0, 20, 1, 0, 0, 1, 1},   {0, 20, 5, 0, 0, 1, 1},   {1, 20, 1, 0, 1, 1, 1},   {20, 20, 1, 0, 20, 1, 1},
        {21, 20, 2, 20, 1, 2, 2}, {21, 20, 9, 20, 1, 2, 2}, {45, 20, 0, 0, 20, 1, 3}, {45, 20, -3, 0, 20, 1, 3},
        {45, 20, 3, 40, 5, 3, 3}, {7, 0, 2, 1, 1, 2, 7},
    };
    // Each case lists rows, page size and requested page, then the expected first row, row count,
    // shown page and page count. With zero rows there is still one page. A requested page past the
    // end is clamped to the last page, and a page at or below zero becomes page 1. A page size of
    // 0 behaves as 1, so 7 rows make 7 pages, and page 2 starts at row 1.
    for (const auto& c : cases) {
        const kav::RowPage p = kav::PageOf(c.rows, c.size, c.page);
        EXPECT_EQ(p.first, c.first) << c.rows << "/" << c.page;
        EXPECT_EQ(p.count, c.count) << c.rows << "/" << c.page;
        EXPECT_EQ(p.page, c.shown) << c.rows << "/" << c.page;
        EXPECT_EQ(p.pages, c.pages) << c.rows << "/" << c.page;
    }
    // Page 2 of 45 rows at 20 a page is 2 of ceil(45/20)=3.
    EXPECT_EQ(kav::PageText(kav::PageOf(45, 20, 2), 45), "第 2/3 页，共 45 条");
}

TEST(ReportDates, RangesEndYesterday) {
    // 2026-03-10 12:00 local
    std::tm tm{};
    // tm_year counts years since 1900 and tm_mon starts at 0, so these fields mean 2026-03-10.
    // tm_isdst=-1 lets mktime decide daylight saving, and noon keeps a one-hour shift from moving
    // the instant to another date.
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 10;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    const int64_t now = static_cast<int64_t>(std::mktime(&tm));
    std::string s, e;
    // A range of N days ends on the day before now and includes both ends. So 7 days run
    // 03-03..03-09, and 14 days start on 02-24.
    kav::TrendDates(now, 7, &s, &e);
    EXPECT_EQ(s, "2026-03-03");
    EXPECT_EQ(e, "2026-03-09");
    kav::TrendDates(now, 14, &s, &e);
    EXPECT_EQ(s, "2026-02-24");
    // The date must have the zero-padded YYYY-MM-DD shape and be a real calendar day. Feb 29 is
    // accepted in 2024 but rejected in 2026.
    for (const char* ok : {"2026-02-28", "2024-02-29", "2026-12-31"}) EXPECT_TRUE(kav::IsReportDate(ok)) << ok;
    for (const char* bad : {"2026-02-29", "2026-13-01", "2026-1-01", "20260101", "2026-01-0x", ""})
        EXPECT_FALSE(kav::IsReportDate(bad)) << bad;
}

// ---- on the sandbox's replies ----------------------------------------------------------------

class SandboxReports : public ::testing::Test {
protected:
    // The shared settings and the API singleton are reset before each sign-in, and the client is
    // pointed at this sandbox's URL. Two attempts with a 10 ms pause make the fault cases below
    // fail quickly.
    static void SignIn(const kav::test::SandboxProcess& sb) {
        auto& s = kav::Settings::Instance();
        s.Reset();
        s.Set("api_base_url", sb.url());
        s.SetInt("api_retry_sleep_ms", 10);
        s.SetInt("api_attempts", 2);
        kav::StopSignal::Reset();
        CApiManager::Instance().ResetForTests();
        ASSERT_TRUE(CApiManager::Instance().ClientLogin(sb.user(), sb.password()))
            << CApiManager::Instance().GetLastError();
    }
    // Both singletons are reset again, so the next test does not inherit this sandbox's URL or
    // login.
    void TearDown() override {
        CApiManager::Instance().ResetForTests();
        kav::Settings::Instance().Reset();
    }
};

// A one-keyword account gets no traffic: every day is empty, and so are today and the keyword list.
TEST_F(SandboxReports, EmptyDaysAndEmptyLists) {
    kav::test::SandboxProcess sb(
        {"--port", "0", "--no-notice", "--plans", "1", "--groups", "1", "--keywords", "1", "--seed", "7"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    SignIn(sb);
    kav::TrendResult t;
    bool collected = false;
    std::string err;
    // Every day of the range gets a row even with no traffic, so 01-01..01-07 gives seven rows.
    // The empty rate and price texts still chart as seven points.
    ASSERT_TRUE(kav::FetchTrend(0, "2026-01-01", "2026-01-07", &t, &collected, &err)) << err;
    ASSERT_TRUE(collected);
    ASSERT_EQ(t.rows.size(), 7u);
    for (const auto& r : t.rows) {
        EXPECT_EQ(r.figures.views, "0") << r.date;
        EXPECT_EQ(r.figures.clickRate, "") << r.date;
        EXPECT_EQ(r.figures.avgPrice, "") << r.date;
    }
    EXPECT_EQ(kav::TrendChart(t, 3)[0].points.size(), 7u);
    kav::TodayFigures today;
    ASSERT_TRUE(kav::FetchToday(&today, &err)) << err;
    EXPECT_EQ(today.clicks, "0");
    EXPECT_EQ(today.cost, "0.00");
    EXPECT_EQ(today.clickRate, "");
    // The output starts with one stray row to show that the fetch clears it. The fetch also
    // succeeds on an account with no keywords, where the page reader alone would fail on an empty
    // list.
    std::vector<kav::KeywordReportRow> rows = {kav::KeywordReportRow{}};
    ASSERT_TRUE(kav::FetchKeywordReport(&rows, &err)) << err;
    EXPECT_TRUE(rows.empty());
}

TEST_F(SandboxReports, PagedReportsReadEveryPage) {
    kav::test::SandboxProcess sb({"--port", "0", "--no-notice", "--demo"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    SignIn(sb);
    std::string err, reply;
    CApiManager& api = CApiManager::Instance();

    // Keyword report: 500 a page; the rows are every keyword the count names, ordered by cost.
    ASSERT_TRUE(api.GetKeywordNowCount("account", "all", "", reply));
    int64_t total = 0, pages = 0;
    ASSERT_TRUE(kav::ReadReportCount(reply, &total, &pages));
    ASSERT_GE(pages, 2) << "the demo account spans more than one page";
    std::vector<kav::KeywordReportRow> rows;
    std::vector<int64_t> seenPages;
    // The progress callback receives each page number; it should be called once per page that the
    // count names.
    ASSERT_TRUE(kav::FetchKeywordReport(&rows, &err, [&](int64_t p, int64_t) { seenPages.push_back(p); })) << err;
    EXPECT_EQ(static_cast<int64_t>(rows.size()), total);
    EXPECT_EQ(static_cast<int64_t>(seenPages.size()), pages);
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_GE(rows[i - 1].costValue, rows[i].costValue);
        EXPECT_EQ(rows[i].number, std::to_string(i + 1));
    }

    // Invalid clicks: 10 entries a page, two per day (one per device). Ranges that end exactly on a
    // page, one entry into the next, and within one page.
    const struct {
        const char* from;
        const char* to;
        int64_t pages;
    } ranges[] = {{"2026-01-01", "2026-01-05", 1},
                  {"2026-01-01", "2026-01-06", 2},
                  {"2026-01-01", "2026-01-10", 2},
                  {"2026-01-01", "2026-01-01", 1},
                  {"2026-01-01", "2026-01-15", 3}};
    // At 10 entries a page and two per day: 5 days make 10 entries and 1 page, 6 days make 12
    // entries and 2 pages, 10 days make 20 entries and 2 pages, 1 day makes 1 page, and 15 days
    // make 30 entries and 3 pages.
    for (const auto& r : ranges) {
        ASSERT_TRUE(api.GetInvalidClickCount(r.from, r.to, "all", reply));
        ASSERT_TRUE(kav::ReadReportCount(reply, &total, &pages));
        EXPECT_EQ(pages, r.pages) << r.from << ".." << r.to;
        std::vector<kav::InvalidClickRow> inv;
        bool collected = false;
        ASSERT_TRUE(kav::FetchInvalidClicks(r.from, r.to, "all", &inv, &collected, &err)) << err;
        // Each date's clicks are the whole day's (both devices), as the trend of the same days says.
        kav::TrendResult t;
        // The trend of the same range must yield the same dates in the same order, with matching
        // click totals.
        ASSERT_TRUE(kav::FetchTrend(0, r.from, r.to, &t, &collected, &err)) << err;
        ASSERT_EQ(inv.size(), t.rows.size()) << r.from << ".." << r.to;
        for (size_t i = 0; i < inv.size(); ++i) {
            EXPECT_EQ(inv[i].date, t.rows[i].date);
            EXPECT_EQ(inv[i].clicks, t.rows[i].figures.clicks) << inv[i].date;
            EXPECT_LE(std::stoll(inv[i].billedClicks), std::stoll(inv[i].clicks));
        }
    }

    // Today: the sum over every plan page equals the keyword report's sums.
    kav::TodayFigures today;
    ASSERT_TRUE(kav::FetchToday(&today, &err)) << err;
    int64_t clicks = 0;
    // The keyword rows come from the paged fetch above, so today's click total is checked against
    // the sum over every page.
    for (const auto& r : rows) clicks += std::stoll(r.clicks);
    EXPECT_EQ(today.clicks, std::to_string(clicks));
}

TEST_F(SandboxReports, ReplyMissingAMemberAndBrokenReplies) {
    kav::test::SandboxProcess sb({"--port", "0", "--no-notice", "--demo"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    SignIn(sb);
    std::string reply, err;
    ASSERT_TRUE(CApiManager::Instance().GetAccountDaily("2026-01-01", "2026-01-03", "all", reply));
    rapidjson::Document d;
    d.Parse(reply.c_str());
    // The demo account returns one entry per day for the three requested days.
    ASSERT_TRUE(d.IsObject() && d["dailyList"].Size() == 3);
    std::map<std::string, ACCOUNT_INFO> full, cut;
    ASSERT_TRUE(kav::ReadAccountDaily(reply, &full));
    // The platform's entry for the second day without "totalCost": that day is left out.
    d["dailyList"][1].RemoveMember("totalCost");
    ASSERT_TRUE(kav::ReadAccountDaily(JsonText(d), &cut));
    EXPECT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut.count("2026-01-02"), 0u);
    // Dropping one entry leaves the other days' figures unchanged.
    EXPECT_EQ(cut["2026-01-01"].clicks, full["2026-01-01"].clicks);
    // Without the list at all: no date, success.
    d.RemoveMember("dailyList");
    std::map<std::string, ACCOUNT_INFO> none;
    EXPECT_TRUE(kav::ReadAccountDaily(JsonText(d), &none));
    EXPECT_TRUE(none.empty());

    // A count reply without "totalPage" fails the request with a message.
    ASSERT_TRUE(CApiManager::Instance().GetKeywordNowCount("account", "all", "", reply));
    d.Parse(reply.c_str());
    d.RemoveMember("totalPage");
    int64_t n = 0, p = 0;
    EXPECT_FALSE(kav::ReadReportCount(JsonText(d), &n, &p));

    // Half a reply (the sandbox's malformed fault) and an error reply fail the fetch.
    ASSERT_TRUE(sb.setFaults(R"({"once":{"malformed":1},"path":"keywordNow"})"));
    std::vector<kav::KeywordReportRow> rows;
    EXPECT_FALSE(kav::FetchKeywordReport(&rows, &err));
    // On failure the fetch leaves no rows and puts a readable message into err.
    EXPECT_NE(err.find("获取关键词实时报告失败"), std::string::npos) << err;
    EXPECT_TRUE(rows.empty());
    ASSERT_TRUE(sb.clearFaults());
    kav::TrendResult t;
    bool collected = false;
    // A start date after the end date fails with a date-parameter error message.
    EXPECT_FALSE(kav::FetchTrend(0, "2026-02-01", "2025-01-01", &t, &collected, &err));
    EXPECT_NE(err.find("日期参数错误"), std::string::npos) << err;
}

TEST_F(SandboxReports, PageLogicRequestsAndTheOneKeywordListRule) {
    kav::test::SandboxProcess sb({"--port", "0", "--no-notice", "--demo"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    SignIn(sb);
    kav::test::TempDir dir;
    const std::string db = dir.path() + "/data.sqlite";
    // The account table is created and a balance is stored, so the page logic has facts to read
    // from this file.
    UpgradeSchema(db, kav::ddl::kAccountDdl);
    {
        CppSQLite3DB c;
        c.Open(db);
        c.execDML("replace into `account` (`accContent`, `accKey`) values(?, ?);", std::string("12.30"),
                  std::string("balance"));
    }

    CAccountInfoLogic page;
    std::atomic<int> trend{0}, keywords{0}, invalid{0}, today{0};
    CAccountInfoLogic::Callbacks cb;
    // The callbacks may run on worker threads, hence the atomic counters. Only successful trend
    // and invalid-click loads are counted, and every trend request here is expected to use range
    // 14.
    cb.trendFinished = [&](int range, bool ok) {
        EXPECT_EQ(range, 14);
        if (ok) ++trend;
    };
    cb.keywordListFinished = [&](bool) { ++keywords; };
    cb.invalidClicksFinished = [&](bool ok, bool) {
        if (ok) ++invalid;
    };
    cb.todayFinished = [&](bool) { ++today; };
    page.SetCallbacks(cb);
    // Without a started account nothing runs.
    page.LoadAll();
    page.Wait();
    EXPECT_EQ(trend + keywords + invalid + today, 0);

    page.SetAccountDb(db);
    page.LoadAll();
    page.Wait();
    // One LoadAll runs each of the four loads once, and Wait blocks until they have all reported.
    EXPECT_EQ(trend, 1);
    EXPECT_EQ(keywords, 1);
    EXPECT_EQ(invalid, 1);
    EXPECT_EQ(today, 1);
    EXPECT_EQ(page.Trend().rows.size(), 14u);
    EXPECT_TRUE(page.KeywordListBuilt());
    EXPECT_FALSE(page.KeywordRows().empty());
    // No range was requested for invalid clicks, yet 15 rows come back.
    EXPECT_EQ(page.InvalidClicks().size(), 15u);  // the platform's default range
    EXPECT_EQ(page.AccountFacts().at("balance"), "12.30");

    // Two quick refreshes of the keyword list run one request.
    ASSERT_TRUE(sb.setFaults(R"({"latencyMs":300,"path":"keywordNow"})"));
    EXPECT_TRUE(page.RefreshKeywordList(true));
    EXPECT_FALSE(page.RefreshKeywordList(true));
    page.Wait();
    EXPECT_EQ(keywords, 2);
    ASSERT_TRUE(sb.clearFaults());

    // A failed trend request says so and keeps the last rows for the next success.
    ASSERT_TRUE(sb.setFaults(R"({"rates":{"error5xx":1.0},"path":"accountDaily"})"));
    page.RequestTrend(14);
    page.Wait();
    EXPECT_FALSE(page.TrendOk());
    EXPECT_EQ(trend, 1);
    ASSERT_TRUE(sb.clearFaults());

    // One round of the periodic refresh: facts, today, keyword list.
    {
        CppSQLite3DB c;
        c.Open(db);
        c.execDML("replace into `account` (`accContent`, `accKey`) values(?, ?);", std::string("99.00"),
                  std::string("balance"));
    }
    // PeriodicRound rereads the facts from the database and reloads today and the keyword list.
    // The checks right after it, with no Wait, rely on the round having finished when it returns.
    page.PeriodicRound();
    EXPECT_EQ(page.AccountFacts().at("balance"), "99.00");
    EXPECT_EQ(today, 2);
    EXPECT_EQ(keywords, 3);
}

}  // namespace

// A server that pages without end (no page bound set): the page logic's keyword-list read stops
// at its next page when asked, says so, and a request made after the stop follows it; a change of
// account stops that one without a report. One read at a time otherwise.
TEST_F(SandboxReports, EndlessPagingStopsWhenAskedAndAtAnAccountChange) {
    kav::test::SandboxProcess sb({"--port", "0", "--no-notice", "--plans", "2", "--groups", "2", "--keywords", "5",
                                  "--hostile", "endless-pages"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    SignIn(sb);
    // A setting of 0 sets no page bound, as the bounding cases below show, so the endless server's
    // count is never cut.
    kav::Settings::Instance().SetInt("report_max_pages", 0);
    kav::test::TempDir dir;
    const std::string one = dir.path() + "/one.sqlite", two = dir.path() + "/two.sqlite";
    UpgradeSchema(one, kav::ddl::kAccountDdl);
    UpgradeSchema(two, kav::ddl::kAccountDdl);
    // This counts keywordNow requests by searching the sandbox's counters text for the key and
    // reading the number after it. It gives 0 when the key is absent.
    auto pages = [&sb] {
        const std::string counters = sb.controlGet("/counters").body;
        const std::string key = "keywordNow\":{\"count\":";
        const size_t at = counters.find(key);
        return at == std::string::npos ? 0LL : std::atoll(counters.c_str() + at + key.size());
    };
    // Whether the count moves by more than BY within 30 s / stays put for a second within 20 s.
    auto moves = [&](long long by) {
        const long long from = pages();
        for (int i = 0; i < 1500; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(20)))
            if (pages() > from + by) return true;
        return false;
    };
    // This takes up to 20 one-second samples and succeeds on the first second in which no request
    // arrived.
    auto settles = [&] {
        for (int i = 0; i < 20; ++i) {
            const long long before = pages();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (pages() == before) return true;
        }
        return false;
    };

    CAccountInfoLogic page;
    std::mutex lock;
    std::vector<std::pair<std::string, bool>> failures;
    std::atomic<int> finished{0};
    CAccountInfoLogic::Callbacks cb;
    cb.keywordListFinished = [&](bool) { ++finished; };
    cb.keywordListFailed = [&](const std::string& error, bool stopped, bool) {
        std::lock_guard<std::mutex> g(lock);
        failures.emplace_back(error, stopped);
    };
    page.SetCallbacks(cb);
    page.SetAccountDb(one);
    // moves(10) shows the read keeps requesting pages rather than stopping after a few.
    ASSERT_TRUE(page.RefreshKeywordList(false));
    ASSERT_TRUE(moves(10));
    EXPECT_FALSE(page.RefreshKeywordList(true));  // one read at a time

    page.StopKeywordList();
    // A refresh asked for after the stop is accepted and runs once the stopped read has ended.
    EXPECT_TRUE(page.RefreshKeywordList(false));  // follows the stopped read
    // Waits up to 30 s for the stopped read's failure report, checking the list under the lock.
    for (int i = 0; i < 1500 &&
                    [&] {
                        std::lock_guard<std::mutex> g(lock);
                        return failures.empty();
                    }();
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard<std::mutex> g(lock);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].first, "获取关键词实时报告已取消");
        EXPECT_TRUE(failures[0].second);
    }
    // The count moving again shows that the follow-up read is paging.
    EXPECT_TRUE(moves(10));

    // Another account: the read of the one before stops and is not reported.
    page.SetAccountDb(two);
    const bool settled = settles();
    // If requests never settle, the read is stopped explicitly so that Wait cannot block for ever.
    if (!settled) page.StopKeywordList();  // so that the wait below ends
    EXPECT_TRUE(settled);
    page.Wait();
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(page.KeywordRows().empty());
}

// A count reply cannot make the client read for ever: pages beyond the record count or the setting
// are not believed.
TEST(ReportPaging, PagesAreBoundedByRecordsAndTheSetting) {
    struct Case {
        int64_t pages, records, maxPages, bounded;
    } cases[] = {
        {2, 501, 10000, 2},
        {1, 0, 10000, 1},
        {0, 0, 10000, 0},
        {9223372036854775807, 9223372036854775807, 10000, 10000},
        {9223372036854775807, 3, 10000, 3},
        {50, 100000, 0, 50},
        {-5, 10, 10000, 0},
    };
    // One page survives zero records, and a page count above the record count is cut to it. The
    // setting caps what remains, a setting of 0 sets no cap, and a negative page count yields 0.
    for (const auto& c : cases)
        EXPECT_EQ(kav::BoundedReportPages(c.pages, c.records, c.maxPages), c.bounded)
            << c.pages << " pages, " << c.records << " records";
}

namespace {

// The line beside the account facts: when they were fetched, or that the last round failed and
// which facts are shown.
TEST(AccountFactsState, SaysWhenAndWhetherTheFactsAreCurrent) {
    const int64_t t = 1700000000;
    // The expected text is built with the same formatter, so the result does not depend on the
    // test machine's time zone.
    const std::string when = FormatTime(t, std::string("%Y-%m-%d %H:%M"));
    struct Case {
        bool ok;
        std::string error;
        int64_t time;
        std::string expected;
    } cases[] = {
        {true, "", t, "更新于 " + when},
        {false, "账户信息接口请求失败！", t,
         "账户信息刷新失败（账户信息接口请求失败！），显示的是 " + when + " 获取的信息"},
        {false, "", t, "账户信息刷新失败，显示的是 " + when + " 获取的信息"},
        {false, "账户信息接口请求失败！", 0, "账户信息刷新失败（账户信息接口请求失败！），还没有获取过账户信息"},
    };
    // When ok, the text gives the update time. On failure it adds the error in parentheses when
    // there is one, then either the time of the facts shown or, for time 0, that none were ever
    // fetched.
    for (const Case& c : cases) EXPECT_EQ(kav::AccountFactsStateText(c.ok, c.error, c.time), c.expected);
}

}  // namespace
