// The keyword list page logic against a small fixture account: filters alone and combined, the
// monitored rule, computed cells, sorting, row updates after a re-sort, counter, copy and routing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bidding/KeywordPage.h"
#include "pages/PageFixture.h"
#include "test_support/TempDir.h"

namespace {

using kav::CKeywordPageLogic;
using kav::CMonitorLogic;
using kav::CSmartLogic;
using kav::KeywordFilter;

class KeywordPage : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts from a fresh copy of the fixture account in its own temporary
        // directory.
        db = dir.path() + "/data.sqlite";
        kav::test::WriteFixtureAccount(db);
    }
    // Row ids in display order; RowAt returning false past the last row ends the walk.
    static std::vector<std::string> Ids(const CKeywordPageLogic& page) {
        std::vector<std::string> ids;
        kav::STRUCT_SMARTLIST r;
        for (int row = 0; page.RowAt(row, &r); ++row) ids.push_back(std::to_string(r.id));
        return ids;
    }
    // Column index for a key in this page's layout; a key missing from the layout fails the test
    // and gives -1.
    static int Col(const CKeywordPageLogic& page, const char* key) {
        int c = kav::FindKeywordColumn(page.kind(), key);
        EXPECT_GE(c, 0) << key;
        return c;
    }
    // Cell text by keyword id rather than row, so checks hold whatever the current sort; FindRow
    // maps the id to its present row.
    std::string Cell(const CKeywordPageLogic& page, const std::string& id, const char* key) {
        return page.CellText(page.FindRow(id), Col(page, key));
    }
    kav::test::TempDir dir;
    std::string db;
};

TEST_F(KeywordPage, ColumnsFollowThePagesLayout) {
    const auto& smart = kav::KeywordColumns(kav::KeywordPageKind::Smart);
    const auto& monitor = kav::KeywordColumns(kav::KeywordPageKind::Monitor);
    // The smart page has 25 columns and the monitor page 22; the captions pin positions that
    // CellText and the CLI index by.
    ASSERT_EQ(smart.size(), 25u);
    ASSERT_EQ(monitor.size(), 22u);
    EXPECT_STREQ(smart[2].caption, "关键词名称");
    EXPECT_STREQ(smart[14].caption, "调价策略");
    EXPECT_STREQ(smart[18].caption, "关键词分组");
    EXPECT_STREQ(smart[24].caption, "左侧前三建议价");
    EXPECT_STREQ(monitor[1].caption, "关键词名称");
    EXPECT_STREQ(monitor[13].caption, "推广计划");
    EXPECT_STREQ(monitor[16].caption, "匹配模式");
    // Database sorts exactly where the page sends them; every other sortable column sorts in memory.
    std::vector<int> smartDb, monitorDb;
    for (size_t i = 0; i < smart.size(); ++i)
        if (smart[i].sort == kav::ColumnSort::Database) smartDb.push_back(static_cast<int>(i));
    for (size_t i = 0; i < monitor.size(); ++i)
        if (monitor[i].sort == kav::ColumnSort::Database) monitorDb.push_back(static_cast<int>(i));
    // Smart name, strategy and tag columns sort in the database, as do the monitor page's name and
    // plan columns; the indices match the captions checked above.
    EXPECT_EQ(smartDb, (std::vector<int>{2, 14, 15, 16, 18, 20, 21}));
    EXPECT_EQ(monitorDb, (std::vector<int>{1, 13, 14, 17, 18}));
    // Check box and row number cannot be sorted.
    EXPECT_EQ(smart[0].sort, kav::ColumnSort::None);
    EXPECT_EQ(smart[1].sort, kav::ColumnSort::None);
    EXPECT_EQ(smart[4].sort, kav::ColumnSort::Memory);
    // Lookup accepts a caption as well as a key: the caption PC现价 finds column 4.
    EXPECT_EQ(kav::FindKeywordColumn(kav::KeywordPageKind::Smart, "PC现价"), 4);
    // The monitor page has no tag column, so its lookup gives -1.
    EXPECT_EQ(kav::FindKeywordColumn(kav::KeywordPageKind::Monitor, "tag"), -1);
}

TEST_F(KeywordPage, FiltersAloneAndCombined) {
    struct Case {
        const char* what;
        KeywordFilter filter;
        std::vector<std::string> ids;  // id DESC, monitored keywords never
    };
    auto f = [](auto fill) {
        KeywordFilter k;
        fill(k);
        return k;
    };
    const std::vector<Case> cases = {
        {"one plan", f([](auto& k) { k.planIds = {"101"}; }), {"1007", "1006", "1003", "1002", "1001"}},
        {"one group, its monitored keyword left out", f([](auto& k) { k.groupIds = {"1201"}; }), {"1004"}},
        {"plan OR group of another plan",
         f([](auto& k) {
             // The result is the plan's keywords together with the group's, each listed once.
             k.planIds = {"102"};
             k.groupIds = {"1102"};
         }),
         {"1006", "1004", "1003"}},
        {"one tag", f([](auto& k) { k.tags = {"A"}; }), {"1004", "1001"}},
        {"two tags",
         f([](auto& k) {
             // Several tags widen the list: a keyword with either tag is shown.
             k.tags = {"A", "B"};
         }),
         {"1004", "1003", "1001"}},
        {"whole account", f([](auto& k) { k.allPlans = true; }), {"1007", "1006", "1004", "1003", "1002", "1001"}},
        {"name part",
         f([](auto& k) {
             k.allPlans = true;
             k.name = "鲜花";
         }),
         {"1002", "1001"}},
        {"name exact",
         f([](auto& k) {
             k.allPlans = true;
             // Exact drops 1002, whose name only contains 鲜花.
             k.name = "鲜花";
             k.exact = true;
         }),
         {"1001"}},
        {"underscore matches itself only",
         f([](auto& k) {
             // The name is matched literally, so _ and % are not pattern wildcards; each finds
             // only the keyword whose name holds that sign.
             k.allPlans = true;
             k.name = "_";
         }),
         {"1007"}},
        {"percent matches itself only",
         f([](auto& k) {
             k.allPlans = true;
             k.name = "%";
         }),
         {"1004"}},
        {"quote in a name is a value, not SQL",
         f([](auto& k) {
             // A name full of SQL text finds nothing, since it is compared as plain text.
             k.allPlans = true;
             k.name = "' OR 1=1 --";
         }),
         {}},
        {"plan + tag + name",
         f([](auto& k) {
             // Different kinds of filter narrow each other: the two plans, then tag A, then the
             // name part 鲜 leave only 1001.
             k.planIds = {"101", "102"};
             k.tags = {"A"};
             k.name = "鲜";
         }),
         {"1001"}},
        {"advanced: name contains any",
         f([](auto& k) {
             // 包含 with a comma list keeps names holding any of the words; 不包含 below keeps names
             // holding none. Together the two results make the whole account.
             k.allPlans = true;
             k.searchType = "关键词名称";
             k.searchAction = "包含";
             k.searchValue = "速递,店";
         }),
         {"1007", "1006", "1002"}},
        {"advanced: name contains none",
         f([](auto& k) {
             k.allPlans = true;
             k.searchType = "关键词名称";
             k.searchAction = "不包含";
             k.searchValue = "速递,店";
         }),
         {"1004", "1003", "1001"}},
        {"advanced: plan name equals",
         f([](auto& k) {
             // 等于 compares the whole plan name.
             k.allPlans = true;
             k.searchType = "推广计划名称";
             k.searchAction = "等于";
             k.searchValue = "通用计划";
         }),
         {"1004"}},
        {"advanced: group name not equal",
         f([](auto& k) {
             // The advanced condition applies inside the tree choice: only plan 101's keywords
             // whose group is not 品牌组.
             k.planIds = {"101"};
             k.searchType = "推广组名称";
             k.searchAction = "不等于";
             k.searchValue = "品牌组";
         }),
         {"1006", "1003"}},
        {"advanced: result equals",
         f([](auto& k) {
             // For the result search the value is a comma list of quoted results, and a keyword
             // matching any of them is kept.
             k.allPlans = true;
             k.searchType = "调价结果";
             k.searchAction = "等于";
             k.searchValue = "'符合目标','调价失败'";
         }),
         {"1007", "1006"}},
        {"advanced: no result option ticked adds nothing",
         f([](auto& k) {
             // An empty value adds no condition, leaving the tag A result unchanged.
             k.tags = {"A"};
             k.searchType = "调价结果";
             k.searchAction = "等于";
             k.searchValue = "";
         }),
         {"1004", "1001"}},
    };
    for (const Case& c : cases) {
        CSmartLogic page;
        page.SetFilter(c.filter);
        std::string err;
        // Empty sort column and direction load in the default order, reported below as id DESC.
        ASSERT_TRUE(page.Load(db, "", "", &err)) << c.what << ": " << err;
        EXPECT_EQ(Ids(page), c.ids) << c.what;
        EXPECT_EQ(page.SortColumn(), "id");
        EXPECT_EQ(page.SortDirection(), "DESC");
    }
}

TEST_F(KeywordPage, MonitoredKeywordsOnlyOnTheMonitorPage) {
    CMonitorLogic monitor;
    ASSERT_TRUE(monitor.Load(db));
    // With no filter the monitor page shows its two monitored keywords, highest id first.
    EXPECT_EQ(Ids(monitor), (std::vector<std::string>{"1010", "1005"}));
    // The monitor page takes only the name filter; the tree and tags do not narrow it.
    KeywordFilter f;
    f.planIds = {"101"};
    f.tags = {"A"};
    f.name = "玫瑰";
    monitor.SetFilter(f);
    ASSERT_TRUE(monitor.Load(db));
    // Plan 101 and tag A are ignored; only the name 玫瑰 narrows the list to 1005.
    EXPECT_EQ(Ids(monitor), (std::vector<std::string>{"1005"}));

    CSmartLogic smart;
    KeywordFilter all;
    all.allPlans = true;
    smart.SetFilter(all);
    ASSERT_TRUE(smart.Load(db));
    // No monitored keyword appears on the smart page, even when it lists the whole account.
    for (const std::string& id : kav::test::FixtureMonitored()) EXPECT_EQ(smart.FindRow(id), -1) << id;
    EXPECT_EQ(smart.RowCount(), 6);
}

TEST_F(KeywordPage, SmartPageKeepsItsRowsWhileNothingIsChosen) {
    CSmartLogic page;
    ASSERT_TRUE(page.Load(db));
    // An empty filter chooses no plan, group, tag or whole account, so the first load shows no
    // rows.
    EXPECT_EQ(page.RowCount(), 0);
    KeywordFilter f;
    f.planIds = {"101"};
    page.SetFilter(f);
    ASSERT_TRUE(page.Load(db));
    ASSERT_EQ(page.RowCount(), 5);
    // LoadCount counts real loads; comparing it later proves that the following calls did not
    // reload.
    const uint64_t loads = page.LoadCount();
    EXPECT_GT(loads, 0u);
    // Unticking the tree and searching, or a header click that would reload: the list stays.
    KeywordFilter none;
    none.name = "鲜花";
    page.SetFilter(none);
    // A name with nothing chosen in the tree returns true but keeps the five rows instead of
    // searching.
    ASSERT_TRUE(page.Load(db));
    EXPECT_EQ(page.RowCount(), 5);
    std::vector<uint8_t> checks(5, 1);
    // Column 2 is the name, a database sort that would reload. With nothing chosen, the rows, load
    // count and ticks stay, yet the page remembers name as its sort column.
    ASSERT_TRUE(page.HeaderClick(db, 2, false, &checks));
    EXPECT_EQ(page.RowCount(), 5);
    EXPECT_EQ(page.LoadCount(), loads);
    EXPECT_EQ(checks, std::vector<uint8_t>(5, 1));  // nothing reloaded, ticks kept
    EXPECT_EQ(page.SortColumn(), "name");
    // Nothing happens while no account is started.
    page.SetFilter(f);
    // An empty database path means no account is started: Load succeeds and changes nothing even
    // with a filter set.
    ASSERT_TRUE(page.Load(""));
    EXPECT_EQ(page.RowCount(), 5);
}

TEST_F(KeywordPage, ComputedCellsWithAndWithoutMobileRate) {
    CSmartLogic page;
    KeywordFilter f;
    f.allPlans = true;
    page.SetFilter(f);
    ASSERT_TRUE(page.Load(db));
    struct Case {
        const char* id;
        const char* pcOrg;
        const char* pc;
        const char* mOrg;
        const char* m;
        const char* change;
        const char* ratio;
    };
    // Worked example for 1001: mobile original 10.80 = 9.00 × 1.2, mobile current 11.40 = 9.50 ×
    // 1.2, change 0.50 = 9.50 − 9.00. For 1004, 2.00 − 3.00 gives −1.00. An empty change means
    // none.
    const Case cases[] = {
        // Plan rate 120 %: mobile bids 1.2 times the PC bids.
        {"1001", "9.00", "9.50", "10.80", "11.40", "0.50", "1.20"},
        // No original bid: the current one, no change.
        {"1002", "10.00", "10.00", "12.00", "12.00", "", "1.20"},
        // Own bid 0: the group's bid, for the original too.
        {"1003", "1.00", "1.00", "1.20", "1.20", "", "1.20"},
        // Plan without a mobile rate: mobile bids and ratio 0.
        {"1004", "3.00", "2.00", "0.00", "0.00", "-1.00", "0.00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cell(page, c.id, "pcOrgBid"), c.pcOrg) << c.id;
        EXPECT_EQ(Cell(page, c.id, "pcBid"), c.pc) << c.id;
        EXPECT_EQ(Cell(page, c.id, "mobileOrgBid"), c.mOrg) << c.id;
        EXPECT_EQ(Cell(page, c.id, "mobileBid"), c.m) << c.id;
        EXPECT_EQ(Cell(page, c.id, "change"), c.change) << c.id;
        EXPECT_EQ(Cell(page, c.id, "mobileRatio"), c.ratio) << c.id;
    }
    // Coded fields show as texts: status, review state, match type.
    EXPECT_EQ(Cell(page, "1001", "status"), "启用");
    EXPECT_EQ(Cell(page, "1006", "status"), "暂停");
    EXPECT_EQ(Cell(page, "1001", "pcStatus"), "有效");
    EXPECT_EQ(Cell(page, "1007", "pcStatus"), "待审核");
    EXPECT_EQ(Cell(page, "1001", "mobileStatus"), "有效");
    EXPECT_EQ(Cell(page, "1001", "matchType"), "精确");
    EXPECT_EQ(Cell(page, "1002", "matchType"), "广泛");
    // The strategy cell shows positions and price bounds without padding the prices to two
    // decimals.
    EXPECT_EQ(Cell(page, "1001", "strategy"), "左1-左3 ¥0.3-¥9");
    EXPECT_EQ(Cell(page, "1001", "tag"), "A");
    EXPECT_EQ(Cell(page, "1001", "planName"), "品牌计划");
    EXPECT_EQ(Cell(page, "1003", "groupName"), "活动组");
    // Ranks show the position name with the place in brackets, one per device.
    EXPECT_EQ(Cell(page, "1001", "pcRank"), "左侧[2]");
    EXPECT_EQ(Cell(page, "1001", "mobileRank"), "顶部[1]");
    EXPECT_EQ(Cell(page, "1006", "details"), "符合目标");
    // Prices the platform sent as texts show with two decimals like every other price.
    EXPECT_EQ(Cell(page, "1002", "lowestPrice"), "12.50");
    EXPECT_EQ(Cell(page, "1001", "lowestPrice"), "0.30");
    EXPECT_EQ(Cell(page, "1001", "leftPrice"), "4.25");
    EXPECT_EQ(Cell(page, "1001", "left3Price"), "8.00");
    // A price the platform did not send shows as empty text, not 0.00.
    EXPECT_EQ(Cell(page, "1002", "leftPrice"), "");
    // Whole texts: a 41-byte address is not cut to a fixed width (the view elides).
    EXPECT_EQ(Cell(page, "1001", "pcUrl"), "https://www.example.com/p/landing-1234567");
    // Column 0 is the check box and has no text; column 1 numbers rows from 1, so row 5 shows 6.
    EXPECT_EQ(page.CellText(0, 0), "");
    EXPECT_EQ(page.CellText(0, 1), "1");
    EXPECT_EQ(page.CellText(5, 1), "6");
    EXPECT_EQ(page.CellText(6, 1), "");  // out of range
}

TEST_F(KeywordPage, SortsInMemoryByNumberRankAndBytesStably) {
    CSmartLogic page;
    KeywordFilter f;
    f.allPlans = true;
    page.SetFilter(f);
    ASSERT_TRUE(page.Load(db));
    // The starting order is the default id DESC.
    ASSERT_EQ(Ids(page), (std::vector<std::string>{"1007", "1006", "1004", "1003", "1002", "1001"}));
    struct Case {
        const char* key;
        bool descending;
        std::vector<std::string> ids;
    };
    // Each case sorts the order the previous one left (ties keep it).
    const std::vector<Case> cases = {
        // 10.00 after 9.50; the two 9.50 keep their order (1006 before 1001).
        {"pcBid", false, {"1003", "1004", "1007", "1006", "1001", "1002"}},
        {"pcBid", true, {"1002", "1006", "1001", "1007", "1004", "1003"}},
        // Empty change reads 0.
        {"change", false, {"1004", "1002", "1006", "1007", "1003", "1001"}},
        // Left by position (9 before 10), then right, then "不在首页", then never queried.
        {"pcRank", false, {"1001", "1007", "1004", "1002", "1003", "1006"}},
        {"pcRank", true, {"1006", "1003", "1002", "1004", "1007", "1001"}},
        // Bytes: "" < "符合目标" < "调价失败" (UTF-8 E7 AC.. < E8 B0..).
        {"details", false, {"1003", "1002", "1004", "1001", "1006", "1007"}},
        {"lowestPrice", true, {"1002", "1003", "1004", "1001", "1006", "1007"}},
    };
    // For the change sort, 1004's −1.00 comes first. The four rows reading 0 follow in the order
    // the descending bid sort left them: 1002, 1006, 1007, 1003. 1001's 0.50 comes last. For
    // details, the four empty texts keep the rank order 1003, 1002, 1004, 1001.
    for (const Case& c : cases) {
        int col = Col(page, c.key);
        ASSERT_TRUE(page.HeaderClick(db, col, c.descending));
        EXPECT_EQ(Ids(page), c.ids) << c.key << (c.descending ? " desc" : " asc");
        // In-memory sorts are reported as SPECIALFIELD- with the column index instead of a
        // database column name.
        EXPECT_EQ(page.SortColumn(), "SPECIALFIELD-" + std::to_string(col));
        EXPECT_EQ(page.SortDirection(), c.descending ? "DESC" : "ASC");
        // FindRow must follow the new order, so id lookups keep working after each sort.
        for (int row = 0; row < page.RowCount(); ++row) EXPECT_EQ(page.FindRow(c.ids[static_cast<size_t>(row)]), row);
    }
    // A filter change keeps the in-memory sort.
    f.allPlans = false;
    f.planIds = {"101"};
    page.SetFilter(f);
    ASSERT_TRUE(page.Load(db));
    // The reloaded plan 101 rows come already sorted by lowestPrice descending, not in id order.
    EXPECT_EQ(Ids(page), (std::vector<std::string>{"1002", "1007", "1006", "1003", "1001"}));
}

TEST_F(KeywordPage, DatabaseSortsReloadOrderedByTheColumn) {
    CSmartLogic page;
    KeywordFilter f;
    f.allPlans = true;
    page.SetFilter(f);
    ASSERT_TRUE(page.Load(db));
    std::vector<uint8_t> checks(6, 1);
    // Name is a database column, so the click reloads ordered by name and resets every tick to 0.
    ASSERT_TRUE(page.HeaderClick(db, Col(page, "name"), false, &checks));
    EXPECT_EQ(page.SortColumn(), "name");
    EXPECT_EQ(page.SortDirection(), "ASC");
    // Byte order of the names; a reload comes unticked.
    EXPECT_EQ(Ids(page), (std::vector<std::string>{"1004", "1007", "1006", "1003", "1001", "1002"}));
    EXPECT_EQ(checks, std::vector<uint8_t>(6, 0));
    // Equal plan names come by id in the same direction.
    ASSERT_TRUE(page.HeaderClick(db, Col(page, "planName"), true));
    EXPECT_EQ(page.SortColumn(), "planName");
    // 1002 before 1001 under equal plan names shows the id tie order following DESC.
    EXPECT_EQ(Ids(page), (std::vector<std::string>{"1004", "1007", "1006", "1003", "1002", "1001"}));
    // Only the page's own column names reach the statement.
    std::string err;
    // A sort column outside the page's own names is refused with a message.
    EXPECT_FALSE(page.Load(db, "name`; drop table `word", "ASC", &err));
    EXPECT_FALSE(err.empty());
    // A direction carrying extra text is refused too.
    EXPECT_FALSE(page.Load(db, "name", "ASC; drop", &err));
    EXPECT_FALSE(page.Load(db, "SPECIALFIELD-2", "ASC", &err));  // a database column
    // Failed loads keep the rows and the sort of the last good one.
    EXPECT_EQ(page.RowCount(), 6);
    EXPECT_EQ(page.SortColumn(), "planName");
}

TEST_F(KeywordPage, TicksFollowTheirRowsThroughAnInMemorySort) {
    CSmartLogic page;
    KeywordFilter f;
    f.allPlans = true;
    page.SetFilter(f);
    ASSERT_TRUE(page.Load(db));
    // Ticks are indexed by row, so they are set at the rows 1003 and 1002 hold now.
    std::vector<uint8_t> checks(6, 0);
    checks[static_cast<size_t>(page.FindRow("1003"))] = 1;
    checks[static_cast<size_t>(page.FindRow("1002"))] = 1;
    // Passing the ticks lets the in-memory sort move each tick with its row, so CheckedIds still
    // names 1002 and 1003.
    ASSERT_TRUE(page.HeaderClick(db, Col(page, "pcBid"), true, &checks));
    auto ids = page.CheckedIds(checks);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"1002", "1003"}));
    // The counter reads ticked rows over all rows.
    EXPECT_EQ(page.RowCounterText(checks), "2/6");
}

TEST_F(KeywordPage, UpdatesReachTheRightRowAfterAReSort) {
    CSmartLogic page;
    KeywordFilter f;
    f.allPlans = true;
    page.SetFilter(f);
    ASSERT_TRUE(page.Load(db));
    ASSERT_TRUE(page.HeaderClick(db, Col(page, "pcBid"), false));
    const int row = page.FindRow("1001");
    // Ascending bid order puts 1001 fifth, at row 4.
    ASSERT_EQ(row, 4);
    std::vector<std::string> before;
    // Snapshot of name and bid per row, to show later that only 1001's row changed.
    for (int r = 0; r < page.RowCount(); ++r) before.push_back(page.CellText(r, 2) + page.CellText(r, 4));

    STRUCT_UPDATE_LISTITEM status, rank, mrank, bid, unknown, bare;
    // All updates are row updates; device 1 feeds the PC rank and device 2 the mobile rank.
    status.kind = rank.kind = bid.kind = unknown.kind = bare.kind = mrank.kind = LISTITEM_ROW;
    status.wordId = rank.wordId = bid.wordId = mrank.wordId = "1001";
    status.hasStatus = true;
    status.status = "调价中...";
    rank.rankDevice = 1;
    rank.rankText = "左侧[1]";
    mrank.rankDevice = 2;
    mrank.rankText = "不在首页";
    bid.hasBid = true;
    bid.bid = 12.3;
    unknown.wordId = "1005";  // monitored: not on this page
    unknown.hasStatus = true;
    unknown.status = "x";
    // This update carries only a result code, yet it still counts as a change for 1004's row.
    bare.wordId = "1004";
    bare.tjresult = 2;
    auto changed = page.ApplyUpdates({status, rank, mrank, bid, unknown, bare});
    // Each changed row is listed once: 1001 despite four updates. The list is in row order, not
    // update order: 1004 at row 1 before 1001 at row 4. The monitored 1005 changes nothing.
    EXPECT_EQ(changed, (std::vector<int>{page.FindRow("1004"), row}));
    EXPECT_EQ(page.FindRow("1001"), row);  // the order stays until the next sort
    EXPECT_EQ(page.CellText(row, 2), "鲜花");
    EXPECT_EQ(Cell(page, "1001", "details"), "调价中...");
    // The ranks came before the bid changed: they stay, marked as measured at the old bid, until
    // the next measurement.
    EXPECT_EQ(Cell(page, "1001", "pcRank"), "左侧[1]（改价前）");
    EXPECT_EQ(Cell(page, "1001", "mobileRank"), "不在首页（改价前）");
    page.ApplyUpdates({bid});  // the same bid again: nothing new to mark
    EXPECT_EQ(Cell(page, "1001", "pcRank"), "左侧[1]（改价前）");
    rank.rankText = "左侧[2]";
    page.ApplyUpdates({rank});
    EXPECT_EQ(Cell(page, "1001", "pcRank"), "左侧[2]");
    // The new bid 12.30 gives mobile 14.76 = 12.30 × 1.2 and change 3.30 = 12.30 − 9.00, while the
    // original stays 9.00.
    EXPECT_EQ(Cell(page, "1001", "pcBid"), "12.30");
    EXPECT_EQ(Cell(page, "1001", "mobileBid"), "14.76");
    EXPECT_EQ(Cell(page, "1001", "pcOrgBid"), "9.00");
    EXPECT_EQ(Cell(page, "1001", "change"), "3.30");
    // Every row other than 1001 must read as before.
    for (int r = 0; r < page.RowCount(); ++r)
        if (r != row) {
            EXPECT_EQ(page.CellText(r, 2) + page.CellText(r, 4), before[static_cast<size_t>(r)]) << r;
        }

    // The next sort places the new bid.
    ASSERT_TRUE(page.HeaderClick(db, Col(page, "pcBid"), true));
    // A descending bid sort now puts 12.30 first.
    EXPECT_EQ(page.FindRow("1001"), 0);
    EXPECT_EQ(page.CellText(0, 4), "12.30");
}

TEST_F(KeywordPage, CounterCopyAndCellTexts) {
    CSmartLogic page;
    KeywordFilter f;
    f.planIds = {"101"};
    page.SetFilter(f);
    ASSERT_TRUE(page.Load(db));
    std::vector<uint8_t> checks(static_cast<size_t>(page.RowCount()), 0);
    // No ticks: the counter shows 0 of the five rows, and copying is refused with a message.
    EXPECT_EQ(page.RowCounterText(checks), "0/5");
    std::string text, message;
    EXPECT_FALSE(page.CopyWordsText(checks, &text, &message));
    EXPECT_EQ(message, "请先选择要复制的关键词！");
    checks[static_cast<size_t>(page.FindRow("1003"))] = 1;
    checks[static_cast<size_t>(page.FindRow("1001"))] = 1;
    EXPECT_EQ(page.RowCounterText(checks), "2/5");
    // Copy follows row order, id DESC here, so 1003 comes before 1001, and lines are joined by
    // CRLF.
    ASSERT_TRUE(page.CopyWordsText(checks, &text, &message));
    // One keyword per line, the comma of "送花,上门" kept inside its line.
    EXPECT_EQ(text, "送花,上门\r\n鲜花");

    std::string notice;
    // Column 4 is the PC bid; the notice repeats the copied text.
    ASSERT_TRUE(page.CopyCell(page.FindRow("1001"), 4, &text, &notice));
    EXPECT_EQ(text, "9.50");
    EXPECT_EQ(notice, "已复制 9.50");
    EXPECT_FALSE(page.CopyCell(page.FindRow("1001"), 0, &text, &notice));  // the check box
    EXPECT_FALSE(page.CopyCell(page.FindRow("1002"), 7, &text, &notice));  // empty change
    // The context menu request names the row, then the column.
    EXPECT_EQ(CKeywordPageLogic::ContextMenuRequest(3, 8), "row=3&col=8");

    kav::STRUCT_TJLOG_KEYWORD k;
    // A link with col and row finds that row's keyword and returns its id, word and strategy.
    ASSERT_TRUE(page.BidLogKeyword("col=2&row=" + std::to_string(page.FindRow("1001")), &k, &message));
    EXPECT_EQ(k.wordId, "1001");
    EXPECT_EQ(k.word, "鲜花");
    EXPECT_EQ(k.strategy, "左1-左3 ¥0.3-¥9");
    // An empty link gets the plain message. The links below, with no row or an empty, too large or
    // negative one, get the message ending in 2.
    EXPECT_FALSE(page.BidLogKeyword("", &k, &message));
    EXPECT_EQ(message, "获取不到关键词！");
    for (const char* link : {"col=2", "row=", "row=99", "row=-1"}) {
        EXPECT_FALSE(page.BidLogKeyword(link, &k, &message)) << link;
        EXPECT_EQ(message, "获取不到关键词2！") << link;
    }
}

TEST(KeywordPageRouting, ControlsAndMenuItemsReachTheirCommands) {
    using kav::KeywordPageKind;
    using kav::PageCommand;
    struct Case {
        KeywordPageKind kind;
        const char* name;
        PageCommand command;
    };
    const Case cases[] = {
        {KeywordPageKind::Smart, "btn_smart_start", PageCommand::SmartStart},
        {KeywordPageKind::Smart, "smart_setcelv", PageCommand::SetStrategy},
        {KeywordPageKind::Smart, "btn_smart_delcelv", PageCommand::DeleteStrategy},
        {KeywordPageKind::Smart, "smart_restoreprice", PageCommand::RestorePrice},
        {KeywordPageKind::Smart, "smart_rankingstop", PageCommand::StopRank},
        {KeywordPageKind::Smart, "smart_settag", PageCommand::SetTag},
        {KeywordPageKind::Smart, "btn_smart_deltag", PageCommand::DeleteTag},
        {KeywordPageKind::Smart, "smart_addmonitorword", PageCommand::AddMonitorWords},
        {KeywordPageKind::Smart, "btn_smart_close_gaoji", PageCommand::ClearAdvancedSearch},
        {KeywordPageKind::Smart, "smart_huifucelv", PageCommand::RestoreStrategies},
        {KeywordPageKind::Smart, "opt_smart_jingque", PageCommand::NameSearch},
        {KeywordPageKind::Smart, "smart_copyword", PageCommand::CopyWords},
        {KeywordPageKind::Smart, "btn_monitor_start", PageCommand::None},
        {KeywordPageKind::Monitor, "btn_monitor_start", PageCommand::MonitorStart},
        {KeywordPageKind::Monitor, "monitor_deletemonitorword", PageCommand::MonitorDeleteWords},
        {KeywordPageKind::Monitor, "monitor_exportword", PageCommand::ExportWords},
        {KeywordPageKind::Monitor, "monitor_copyword", PageCommand::CopyWords},
        {KeywordPageKind::Monitor, "smart_settag", PageCommand::None},
        {KeywordPageKind::Monitor, "", PageCommand::None},
    };
    // Each page routes only its own controls: the monitor start button does nothing on the smart
    // page, the tag button nothing on the monitor page, and an empty name nothing. Both copy
    // buttons reach CopyWords.
    for (const Case& c : cases) EXPECT_EQ(kav::RouteCommand(c.kind, c.name), c.command) << c.name;
}

TEST(KeywordPageTexts, ChangeAndRankKeys) {
    // ChangeText(old, new) gives new − old with two decimals: 0.4 to 0.7 is 0.30, the reverse
    // −0.30.
    EXPECT_EQ(kav::ChangeText(0.4, 0.7), "0.30");
    EXPECT_EQ(kav::ChangeText(0.7, 0.4), "-0.30");
    // Differences that vanish at two decimals, such as float noise or 0.004, give empty text.
    EXPECT_EQ(kav::ChangeText(0.3, 0.30000000000000004), "");
    EXPECT_EQ(kav::ChangeText(1.0, 1.004), "");
    // Rank keys compare the bracketed place as a number, so 9 comes before 10; 顶部 ranks before 右侧.
    EXPECT_TRUE(kav::RankSortKey("左侧[9]") < kav::RankSortKey("左侧[10]"));
    EXPECT_TRUE(kav::RankSortKey("顶部[3]") < kav::RankSortKey("右侧[1]"));
    // Any page position sorts before 不在首页, and that before an empty, never measured rank.
    EXPECT_TRUE(kav::RankSortKey("底部[5]") < kav::RankSortKey("不在首页"));
    EXPECT_TRUE(kav::RankSortKey("不在首页") < kav::RankSortKey(""));
}

}  // namespace
