/*
 * Tests the bid-record logic against a temporary SQLite account database built by UpgradeSchema.
 * The areas covered are the pricing-history page, tclog lines and their window title, rank-text
 * comparison, bid statistics, the statistics clock, the advanced ("Gaoji") search values and SQL
 * conditions, and the bid-log chart. The AccountDb fixture creates a fresh database file for each
 * test and keeps its own CppSQLite3DB open. That connection seeds or damages tables, while the
 * code under test reaches the same file through its path. The other tests need no database and
 * drive pure functions through case tables.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "records/BidRecords.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"
#include "test_support/TempDir.h"

namespace {

// Fixture giving each test a fresh account database file in its own temporary directory.
class AccountDb : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.path() + "/data.sqlite";
        // The schema must exist before Open and before any seeding; a failed assertion here stops
        // the test before its body runs.
        ASSERT_TRUE(UpgradeSchema(path, kav::ddl::kAccountDdl));
        db.Open(path);
    }
    // Inserts one tchistory row through bound parameters at time t. Only the time, word, group and
    // the two bids vary; the ranking, device, region and strategy texts are fixed.
    void History(int64_t t, const std::string& word, const std::string& group = "g", double org = 1.0,
                 double newbid = 1.5) {
        db.execDML(
            "insert into `tchistory` (`tctime`,`word`,`plan`,`group`,`orgbid`,`newbid`,`ranking`,`device`,"
            "`region`,`celv`) values (?,?,?,?,?,?,?,?,?,?);",
            t, word, "p", group, org, newbid, "左侧1", "计算机", "北京", "左侧1-3");
    }
    // Members are destroyed in reverse order, so db closes its connection before dir removes the
    // directory holding the file.
    kav::test::TempDir dir;
    std::string path;
    CppSQLite3DB db;
};

TEST_F(AccountDb, HistoryKeepsThreeDaysSortsAndCounts) {
    int64_t now = std::time(nullptr);
    // 4 * 86400 seconds is four days back, outside the three days Load keeps.
    History(now - 4 * 86400, "old");
    History(now - 100, "b-word", "g2", 0.0, 2.0);
    History(now - 50, "a-word", "g1");
    CPricingHistoryLogic page;
    ASSERT_TRUE(page.Load(path));
    // The default order is newest first, so a-word at now - 50 leads b-word at now - 100.
    EXPECT_EQ(page.SortColumn(), "tctime");
    EXPECT_EQ(page.SortDirection(), "DESC");
    auto rows = page.Rows();
    ASSERT_EQ(rows.size(), 2u);  // the four-day-old row is gone
    EXPECT_EQ(rows[0].word, "a-word");
    // Counting through the fixture's own connection shows that Load deleted the old row from the
    // table rather than just hiding it.
    EXPECT_EQ(db.execScalar("select count(*) from `tchistory`;"), 2);
    EXPECT_EQ(page.RowCountText(), "共 2 条");
    // A zero starting bid shows as "--"; bids are "%.2f".
    EXPECT_EQ(CPricingHistoryLogic::CellText(rows[1], 1, 4), "--");
    EXPECT_EQ(CPricingHistoryLogic::CellText(rows[1], 1, 5), "2.00");
    // With 1 as the second argument, column 0 yields "2", one more than that argument.
    EXPECT_EQ(CPricingHistoryLogic::CellText(rows[1], 1, 0), "2");

    // "推广组" sorts by `group`; "编号" keeps the column and flips the direction.
    ASSERT_TRUE(page.Sort(path, 10, false));
    // Column 10 selects `group`, and since g1 comes first the new column is sorted ascending.
    EXPECT_EQ(page.SortColumn(), "group");
    EXPECT_EQ(page.Rows()[0].group, "g1");
    ASSERT_TRUE(page.Sort(path, 0, true));
    EXPECT_EQ(page.SortColumn(), "group");
    EXPECT_EQ(page.SortDirection(), "DESC");
    EXPECT_EQ(page.Rows()[0].group, "g2");
}

TEST_F(AccountDb, HistoryIsCappedAt30000Rows) {
    int64_t now = std::time(nullptr);
    // One transaction wraps the 30001 inserts so they commit once. The compiled statement is
    // reused, and Reset readies it for the next bind.
    kav::SqlTransaction tx(db);
    auto st = db.compileStatement("insert into `tchistory` (`tctime`,`word`) values (?,?);");
    for (int i = 0; i < 30001; ++i) {
        // i % 1000 keeps every time within the last 1000 seconds, so no row ages out and only the
        // 30000-row cap can drop one; "w" + i keeps the words distinct.
        st.bindAll(now - i % 1000, "w" + std::to_string(i));
        st.execDML();
        st.Reset();
    }
    tx.Commit();
    CPricingHistoryLogic page;
    ASSERT_TRUE(page.Load(path));
    EXPECT_EQ(page.RowCount(), 30000);
    EXPECT_EQ(page.RowCountText(), "共 30000 条");
}

TEST_F(AccountDb, HistorySearchIsLiteralText) {
    int64_t now = std::time(nullptr);
    History(now, "abc shoes");
    History(now, "xabcx");
    History(now, "other");
    History(now, "a' OR '1'='1");
    History(now, "100%_off");
    History(now, "1000 off");
    CPricingHistoryLogic page;
    EXPECT_FALSE(page.Search(path, ""));  // nothing to clear yet
    // "abc" matches inside both "abc shoes" and "xabcx" but in no other word, so the search is a
    // substring match.
    ASSERT_TRUE(page.Search(path, "abc"));
    EXPECT_EQ(page.RowCount(), 2);
    // The quotes and OR in the text are matched as plain characters, so only the row holding that
    // exact word is found.
    ASSERT_TRUE(page.Search(path, "a' OR '1'='1"));
    ASSERT_EQ(page.RowCount(), 1);
    EXPECT_EQ(page.Rows()[0].word, "a' OR '1'='1");
    // If % and _ were wildcards, "1000 off" would match as well; only "100%_off" does.
    ASSERT_TRUE(page.Search(path, "%_"));
    ASSERT_EQ(page.RowCount(), 1);
    EXPECT_EQ(page.Rows()[0].word, "100%_off");
    ASSERT_TRUE(page.Search(path, ""));  // an emptied box shows everything again
    EXPECT_EQ(page.RowCount(), 6);
}

TEST_F(AccountDb, HistoryLoadFailureKeepsPreviousRows) {
    History(std::time(nullptr), "kept");
    CPricingHistoryLogic page;
    ASSERT_TRUE(page.Load(path));
    // Dropping the table through the fixture's connection makes the next Load's query fail.
    db.execDML("drop table `tchistory`;");
    EXPECT_FALSE(page.Load(path));
    // The failed Load leaves the single row loaded earlier in place.
    EXPECT_EQ(page.RowCount(), 1);
    EXPECT_FALSE(page.Load(""));  // no account started
}

TEST_F(AccountDb, TcLogLinesOldestFirst) {
    // The values fill wordId, tctime, bid, ranking and remark in that order, matching the named
    // inserts further down.
    db.execDML("insert into `tclog` values ('7', 200, 1.5, '左侧2', 'b');");
    db.execDML("insert into `tclog` values ('7', 100, 1.25, '右侧1', 'a');");
    db.execDML("insert into `tclog` values ('8', 50, 9, '', 'other');");
    // Only wordId '7' lines come back, ordered by tctime, so the time-100 line with remark a is
    // first. Bids print with two decimals, so 1.5 becomes "1.50".
    auto rows = kav::LoadTcLog(path, "7");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].remark, "a");
    EXPECT_EQ(rows[0].bid, "1.25");
    EXPECT_EQ(rows[1].bid, "1.50");
    // An id with no lines gives an empty list.
    EXPECT_TRUE(kav::LoadTcLog(path, "9").empty());
    EXPECT_EQ(kav::TcLogWindowTitle("鞋", "左侧1-3"), "调价记录 - 鞋 [左侧1-3]");
    // With an empty word and strategy only the base title remains, with no separator or brackets.
    EXPECT_EQ(kav::TcLogWindowTitle("", ""), "调价记录");
}

// An unchanged text is Unchanged, and an empty earlier text never counts as improved. Leaving 不在首页
// for any ranked place is Improved. At the same place, moving from 右侧 to 左侧 is Improved while the
// reverse is not.
TEST(RankTexts, Moves) {
    using kav::RankMove;
    // One comparison: the earlier rank text, the current one and the expected move.
    struct Case {
        const char* oldText;
        const char* cur;
        RankMove want;
    } cases[] = {
        {"右侧3", "左侧1", RankMove::Improved},
        {"左侧1", "不在首页", RankMove::NotImproved},
        {"左侧2", "左侧2", RankMove::Unchanged},
        {"左侧5", "左侧2", RankMove::Improved},
        {"左侧2", "左侧5", RankMove::NotImproved},
        {"不在首页", "底部1", RankMove::Improved},
        {"底部3", "底部1", RankMove::Improved},
        {"左侧1", "右侧1", RankMove::NotImproved},
        {"", "左侧1", RankMove::NotImproved},
        {"不在首页", "顶部2", RankMove::Improved},
        // Positions compare as numbers, not as bytes ("1" sorts before "9").
        {"右侧[10]", "右侧[9]", RankMove::Improved},
        {"右侧[9]", "右侧[10]", RankMove::NotImproved},
        {"左侧[10]", "左侧[2]", RankMove::Improved},
        {"左侧[2]", "左侧[10]", RankMove::NotImproved},
        {"底部[12]", "底部[3]", RankMove::Improved},
        {"不在首页", "右侧[8]", RankMove::Improved},
        {"右侧[8]", "不在首页", RankMove::NotImproved},
        {"右侧[8]", "左侧[8]", RankMove::Improved},
    };
    // Both texts are streamed so that a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(kav::CompareRankTexts(c.oldText, c.cur), c.want) << c.oldText << c.cur;
}

TEST_F(AccountDb, StatisticsSkipMonitoredAndUnrunKeywords) {
    // Seeds a keyword with its starting bid, current bid, PC and mobile ranks and its rank before
    // bidding, all as text.
    auto word = [&](const char* id, const char* org, const char* bid, const char* pc, const char* m, const char* old) {
        db.execDML(
            "insert into `word` (`id`,`orgbid`,`bid`,`pcranking`,`mranking`,`tjorgranking`) values (?,?,?,?,?,?);", id,
            org, bid, pc, m, old);
    };
    // Seeds the keyword's strategy row with its device, tjresult and bloop.
    auto celv = [&](const char* id, int device, int result, int loop) {
        db.execDML("insert into `celv` (`wordId`,`device`,`tjresult`,`bloop`) values (?,?,?,?);", id, device, result,
                   loop);
    };
    word("1", "1.00", "1.50", "左侧1", "", "右侧2");     // up, rank improved
    word("2", "2.00", "1.20", "", "底部1", "底部1");     // down, mobile rank unchanged
    word("3", "1.00", "1.00", "不在首页", "", "左侧3");  // same, not improved
    word("4", "5.00", "9.00", "左侧1", "", "右侧1");     // monitored: not counted in figures
    word("5", "1.00", "3.00", "左侧1", "", "右侧1");     // never run (tjresult 0)
    celv("1", 1, 2, 1);
    celv("2", 2, 3, 0);
    celv("3", 0, 4, 0);
    celv("4", 1, 2, 0);
    celv("5", 1, 0, 0);
    db.execDML("insert into `monitor` (`wordId`) values ('4');");
    // The money figures come from keywords 1 to 3 only. orgTotal is 1.00 + 2.00 + 1.00 = 4.0 and
    // curTotal is 1.50 + 1.20 + 1.00 = 3.7. The raise of 0.5 comes from keyword 1 and the cut of
    // 0.8 from keyword 2.
    kav::BidStatistics s = kav::ComputeBidStatistics(path);
    EXPECT_EQ(s.all, 4u);
    EXPECT_EQ(s.loop, 1u);
    EXPECT_EQ(s.once, 3u);
    EXPECT_EQ(s.reached, 2u);
    EXPECT_EQ(s.exceeded, 1u);
    EXPECT_EQ(s.notReached, 1u);
    EXPECT_DOUBLE_EQ(s.orgTotal, 4.0);
    EXPECT_DOUBLE_EQ(s.curTotal, 3.7);
    EXPECT_NEAR(s.raised, 0.5, 1e-9);
    EXPECT_NEAR(s.cut, 0.8, 1e-9);
    EXPECT_EQ(s.priceUp, 1u);
    EXPECT_EQ(s.priceDown, 1u);
    EXPECT_EQ(s.priceSame, 1u);
    // Keyword 1 moves from 右侧2 to 左侧1 and keyword 3 from 左侧3 to 不在首页. Keyword 2 has an empty PC
    // rank and strategy device 2, and counts as unchanged by comparing its mobile 底部1 with 底部1.
    EXPECT_EQ(s.rankUp, 1u);
    EXPECT_EQ(s.rankSame, 1u);
    EXPECT_EQ(s.rankDown, 1u);
    auto labels = kav::BidStatisticsLabels(s);
    ASSERT_EQ(labels.size(), 20u);
    // Label 13 is the total change, 3.7 - 4.0 = -0.30, with two decimals.
    EXPECT_EQ(labels[13].second, "变化总价：-0.30");
}

TEST(StatisticsClock, FollowsEngineState) {
    kav::CTjTongJiClock c;
    // Two Running ticks with a non-zero second argument add one second each, giving 2.
    c.Tick(kav::CTjTongJiClock::Running, 3);
    c.Tick(kav::CTjTongJiClock::Running, 2);
    c.AddCompleted(4);
    EXPECT_EQ(c.ElapsedText(), "调价用时：00 : 00 : 02");
    // The average is elapsed time over completed keywords: 2 s / 4 = 0.50 s.
    EXPECT_EQ(c.AverageText(), "平均每词用时：0.50秒");
    c.Tick(kav::CTjTongJiClock::Running, 0);  // empty queues: the clock stops
    EXPECT_EQ(c.elapsed(), 2u);
    c.Tick(kav::CTjTongJiClock::Paused, 5);
    EXPECT_EQ(c.StatusText(), "调价暂停中...");
    EXPECT_EQ(c.queueSize(), 0u);
    // Going Idle clears the completed count and empties the start-time text.
    c.Tick(kav::CTjTongJiClock::Idle, 0);
    EXPECT_EQ(c.completed(), 0u);
    EXPECT_EQ(c.StatusText(), "未开始调价");
    EXPECT_EQ(c.StartText(), "开始时间：");
}

TEST(GaojiSearch, ValuesAndMessages) {
    std::string v, err;
    // Both CRLF and LF breaks become commas, and the empty line between 包 and 帽 leaves no empty
    // item.
    ASSERT_TRUE(kav::GaojiBuildValue("关键词名称", "鞋\r\n包\n\n帽", {}, &v, &err));
    EXPECT_EQ(v, "鞋,包,帽");
    ASSERT_TRUE(kav::GaojiBuildValue("关键词名称", "a\n\n\nb", {}, &v, &err));
    EXPECT_EQ(v, "a,,b");  // one pass folds each ",," once
    ASSERT_TRUE(kav::GaojiBuildValue("调价结果", "", {"手动停止", "符合目标"}, &v, &err));
    // Each chosen result is wrapped in single quotes and the results are joined by commas; the
    // order differs from the input's.
    EXPECT_EQ(v, "'符合目标','手动停止'");
    ASSERT_TRUE(kav::GaojiBuildValue("调价结果", "", {}, &v, &err));
    EXPECT_EQ(v, "");
    // An empty value yields no SQL at all rather than a condition that matches nothing.
    EXPECT_TRUE(kav::GaojiCondition("等于", "调价结果", v).sql.empty());
    // The check is on the input's length: 10000 characters pass and 10001 fail.
    EXPECT_FALSE(kav::GaojiBuildValue("关键词名称", std::string(10001, 'a'), {}, &v, &err));
    EXPECT_EQ(err, "最多查找1000个文本，您的输入超出范围，请重新输入！");
    EXPECT_TRUE(kav::GaojiBuildValue("关键词名称", std::string(10000, 'a'), {}, &v, &err));
    // A field name outside the known ones is refused with the type message.
    EXPECT_FALSE(kav::GaojiBuildValue("别的", "x", {}, &v, &err));
    EXPECT_EQ(err, "查找的类型选择有误，请重新选择！");
}

TEST_F(AccountDb, GaojiConditionsSelectTheRightRows) {
    const char* names[] = {"红色 鞋", "蓝色 包", "a' OR '1'='1", "50%_off"};
    // Four keywords share one plan and one group; only keyword 0 has the result 符合目标.
    for (int i = 0; i < 4; ++i)
        db.execDML("insert into `word` (`id`,`name`,`planId`,`groupId`,`showdetails`) values (?,?,'1','1',?);",
                   std::to_string(i), names[i], i == 0 ? "符合目标" : "手动停止");
    db.execDML("insert into `plan` (`id`,`name`) values ('1','计划');");
    db.execDML("insert into `group` (`id`,`name`,`planId`) values ('1','组','1');");
    // The fragment is appended straight after the join condition, so a non-empty one carries its
    // own leading connector. Its values are then bound to its placeholders in order.
    auto count = [&](const kav::BoundSql& c) {
        auto st = db.compileStatement(
            "select count(*) from `word` as w, `plan` as p, `group` as g where w.planId=p.id and w.groupId=g.id" +
            c.sql);
        st.BindValues(c.values);
        return st.execQuery().getIntField(0);
    };
    // A comma-separated value matches any of its items: 鞋 in keyword 0 and 包 in keyword 1. 不包含
    // then returns the other two.
    EXPECT_EQ(count(kav::GaojiCondition("包含", "关键词名称", "鞋,包")), 2);
    EXPECT_EQ(count(kav::GaojiCondition("不包含", "关键词名称", "鞋,包")), 2);
    EXPECT_EQ(count(kav::GaojiCondition("等于", "关键词名称", "a' OR '1'='1")), 1);
    // % and _ are literal here too, so only 50%_off contains them.
    EXPECT_EQ(count(kav::GaojiCondition("包含", "关键词名称", "%_")), 1);
    // Every keyword sits in plan 计划, so 不等于 excludes them all.
    EXPECT_EQ(count(kav::GaojiCondition("不等于", "推广计划名称", "计划")), 0);
    EXPECT_EQ(count(kav::GaojiCondition("包含", "推广组名称", "组")), 4);
    EXPECT_EQ(count(kav::GaojiCondition("等于", "调价结果", "'符合目标'")), 1);
    // The two result texts together cover all four keywords, so excluding both leaves none.
    EXPECT_EQ(count(kav::GaojiCondition("不等于", "调价结果", "'符合目标','手动停止'")), 0);
    // ",," holds no items, so no condition is built.
    EXPECT_TRUE(kav::GaojiCondition("包含", "关键词名称", ",,").sql.empty());
}

}  // namespace

// On the computer axis (device 1), left place n maps to n, right place n to 10 + n (so 右侧[8] is
// 18), and 不在首页 to 19. On mobile (device 2), top n maps to n, bottom n to 5 + n, and 不在首页 to 11.
// An empty or unparsed text gives 0.
TEST(BidLogChart, RankAxisPlacesBothAreasAndTheBottom) {
    struct Case {
        const char* text;
        int device;
        int value;
    };
    const Case cases[] = {
        {"左侧[1]", 1, 1},   {"左侧[10]", 1, 10}, {"右侧[1]", 1, 11},  {"右侧[8]", 1, 18},
        {"不在首页", 1, 19}, {"顶部[2]", 2, 2},   {"底部[1]", 2, 6},   {"不在首页", 2, 11},
        {"", 1, 0},          {"查询失败", 1, 0},  {"右侧[12]", 1, 18},  // a place beyond the area stays above
                                                                        // "不在首页"
    };
    for (const auto& c : cases) EXPECT_EQ(kav::RankAxisValue(c.text, c.device), c.value) << c.text;
}

TEST(BidLogChart, OutcomeIsTheLastRankedPassAgainstTheBand) {
    // Builds one tclog row per rank text, each with bid 1.00. Times count up from 100, so the list
    // runs oldest first.
    auto rows = [](std::vector<const char*> ranks) {
        std::vector<STRUCT_TCLOG_ROW> out;
        int t = 100;
        for (const char* r : ranks) out.push_back({std::to_string(t++), "1.00", r, ""});
        return out;
    };
    kav::BidLogTarget left13;  // computer, left 1-3
    left13.heightpm1 = 1;
    left13.lowpm1 = 3;
    left13.minprice = 0.3;
    left13.maxprice = 5;
    kav::BidLogTarget right24 = left13;  // right 2-4 only
    // Zeroing both left limits removes the left band, leaving only right places 2 to 4.
    right24.heightpm1 = right24.lowpm1 = 0;
    right24.heightpm2 = 2;
    right24.lowpm2 = 4;
    // With fixedpm and fixedpmpos set, 右侧[3] is Reached and 右侧[2] Exceeded, even though the left
    // 1-3 band copied from left13 is still set.
    kav::BidLogTarget fixedRight3 = left13;
    fixedRight3.fixedpm = 3;
    fixedRight3.fixedpmpos = "右侧";
    struct Case {
        std::vector<const char*> ranks;
        const kav::BidLogTarget* target;
        kav::BidLogOutcome outcome;
    };
    // The last ranked pass is compared with the target. Inside the band gives Reached, above it
    // Exceeded, and below it or off the first page Missed. No target or no passes gives Unknown.
    const Case cases[] = {
        {{"左侧[8]", "左侧[5]", "左侧[2]"}, &left13, kav::BidLogOutcome::Reached},
        {{"左侧[8]", "左侧[2]", "左侧[4]"}, &left13, kav::BidLogOutcome::Missed},
        {{"左侧[2]", ""}, &left13, kav::BidLogOutcome::Reached},  // an unranked last pass does not count
        {{"不在首页"}, &left13, kav::BidLogOutcome::Missed},
        {{"左侧[1]"}, &right24, kav::BidLogOutcome::Exceeded},
        {{"右侧[3]"}, &right24, kav::BidLogOutcome::Reached},
        {{"右侧[3]"}, &fixedRight3, kav::BidLogOutcome::Reached},
        {{"右侧[2]"}, &fixedRight3, kav::BidLogOutcome::Exceeded},
        {{"左侧[2]"}, nullptr, kav::BidLogOutcome::Unknown},
        {{}, &left13, kav::BidLogOutcome::Unknown},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto chart = kav::BuildBidLogChart(rows(cases[i].ranks), cases[i].target);
        EXPECT_EQ(chart.outcome, cases[i].outcome) << "case " << i;
        // Every pass becomes a point, unranked ones included.
        EXPECT_EQ(chart.points.size(), cases[i].ranks.size());
    }
    const auto chart = kav::BuildBidLogChart(rows({"左侧[2]"}), &right24);
    ASSERT_EQ(chart.bands.size(), 1u);
    // Right places 2 and 4 map to 10 + 2 = 12 and 10 + 4 = 14 on the computer axis.
    EXPECT_EQ(chart.bands[0].from, 12);
    EXPECT_EQ(chart.bands[0].to, 14);
    // Axis values map back to short labels; 12 is right place 2.
    EXPECT_EQ(chart.AxisLabel(12), "右2");
    EXPECT_EQ(chart.AxisLabel(19), "不在首页");
    // 左侧[2] lies above the right 2-4 band, so the exceeded text is shown.
    EXPECT_EQ(chart.OutcomeText(), "超出目标排名");
}

TEST_F(AccountDb, BidLogChartReadsTheStrategyAndTheLines) {
    // A mobile strategy with two bands: top 1-2 and bottom 1-3, with bids between 0.5 and 4.0.
    db.execDML(
        "insert into `celv` (`wordId`,`device`,`fixedpm`,`fixedpmpos`,`heightpm1`,`lowpm1`,`heightpm2`,`lowpm2`,"
        "`minprice`,`maxprice`) values ('7',2,0,'',1,2,1,3,0.5,4.0);");
    // The later line is inserted first; the points still come out in tctime order.
    db.execDML("insert into `tclog` (`wordId`,`tctime`,`bid`,`ranking`,`remark`) values ('7',20,1.5,'底部[2]','b');");
    db.execDML("insert into `tclog` (`wordId`,`tctime`,`bid`,`ranking`,`remark`) values ('7',10,1.0,'不在首页','a');");
    const auto c = kav::LoadBidLogChart(path, "7");
    ASSERT_TRUE(c.hasTarget);
    EXPECT_EQ(c.target.device, 2);
    EXPECT_DOUBLE_EQ(c.target.maxprice, 4.0);
    ASSERT_EQ(c.points.size(), 2u);
    EXPECT_EQ(c.points[0].rank, 11);  // mobile: five top and five bottom places
    // 底部[2] maps to 5 + 2 = 7.
    EXPECT_EQ(c.points[1].rank, 7);
    EXPECT_DOUBLE_EQ(c.points[1].bid, 1.5);
    ASSERT_EQ(c.bands.size(), 2u);
    EXPECT_EQ(c.bands[1].from, 6);
    // Bottom 1 to 3 becomes 6 to 8 on the mobile axis.
    EXPECT_EQ(c.bands[1].to, 8);
    // The last pass, at 7, lies inside 6..8.
    EXPECT_EQ(c.outcome, kav::BidLogOutcome::Reached);
    // Keyword 8 has no celv row, so no target is loaded.
    EXPECT_FALSE(kav::LoadBidLogChart(path, "8").hasTarget);
}
