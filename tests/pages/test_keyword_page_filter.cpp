// Filter changes the page answers from the rows it holds must show exactly the rows, in the order,
// that the page's query gives: names with LIKE wildcards, quotes, backslashes, CJK and letters in
// both cases, under every sort kind; writes by another connection and wider filters read again.
#include <gtest/gtest.h>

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

// Names that trip a LIKE pattern built by hand, and letters SQLite folds (ASCII) or does not.
void AddTrickyWords(const std::string& path) {
    // One tricky word row: its id, its name, the group it joins and the text stored in
    // `showdetails`, which the result search matches; the `bid` and the plan are derived in the
    // loop below.
    struct W {
        const char* id;
        const char* name;
        const char* group;
        const char* details;
    };
    // The `details` texts come both bare and wrapped in quotes (2002 stores '符合目标' with its
    // quotes), so the result-search cases can tell a kept quote from a stripped one.
    const W words[] = {
        {"2001", "O'Brien花店", "1101", "符合目标"},
        {"2002", "back\\slash鲜花", "1101", "'符合目标'"},
        {"2003", "ABC鲜花", "1102", "超出目标"},
        {"2004", "abc", "1102", ""},
        {"2005", "ÄBC", "1201", "调价失败"},
        {"2006", "äbc", "1201", "未达目标"},
        {"2007", "ａｂｃ全角", "1101", ""},
        {"2008", "50%_off", "1101", "符合目标"},
        {"2009", "50x off", "1102", ""},
        {"2010", "鲜花", "1201", "调价失败"},
        {"2011", "%", "1101", ""},
        {"2012", "_", "1102", ""},
        {"2013", "\\", "1201", ""},
        {"2014", "a,b", "1101", "手动停止"},
        {"2015", "上门送花 ABC", "1102", "超出目标"},
        {"2016", "新品鲜花", "1301", ""},
    };
    CppSQLite3DB db;
    db.Open(path);
    // A plan and a group whose names hold LIKE wildcards, a quote, a backslash and capitals.
    db.execDML("insert into `plan` (`id`,`name`,`status`,`mobilePriceRate`) values (?,?,?,?);", "103", "50%_计划'\\",
               "enable", "100");
    // Group 1301 "Ab_组" sits under plan 103, and word 2016 is the only tricky word placed in it,
    // so the plan-name and group-name wildcard cases have exactly one row of this set to find.
    db.execDML("insert into `group` (`id`,`name`,`planId`,`planName`,`status`,`price`) values (?,?,?,?,?,?);", "1301",
               "Ab_组", "103", "50%_计划'\\", "enable", "1.50");
    for (const W& w : words) {
        const std::string g = w.group;
        // The plan follows from the group id: 1301 goes to 103, any group starting "11" (1101,
        // 1102) goes to 101, and the rest (1201) go to 102.
        const std::string plan = g == "1301" ? "103" : g.substr(0, 2) == "11" ? "101" : "102";
        // The `bid` is 1 + id % 7 with ".00" appended, so 2001 gets "7.00" and 2002 gets "1.00".
        // With only seven values across sixteen words, the pcBid sort meets ties.
        db.execDML(
            "insert into `word` (`id`,`name`,`planId`,`groupId`,`showdetails`,`bid`,`orgbid`) "
            "values (?,?,?,?,?,?,?);",
            w.id, w.name, plan, g, w.details, std::to_string(1 + std::atoi(w.id) % 7) + ".00", "2.00");
    }
}

// A filter over every plan with no name, tag or search. It is the usual starting point, since a
// default filter leaves `allPlans` false.
KeywordFilter Whole() {
    KeywordFilter f;
    f.allPlans = true;
    return f;
}

// Takes the filter by value and returns the changed copy, so calls nest, as in Search(Name(w,
// ...), ...).
KeywordFilter Name(KeywordFilter f, const std::string& name, bool exact = false) {
    f.name = name;
    f.exact = exact;
    return f;
}

KeywordFilter Search(KeywordFilter f, const std::string& type, const std::string& action, const std::string& value) {
    f.searchType = type;
    f.searchAction = action;
    f.searchValue = value;
    return f;
}

// Walks rows from 0 until `RowAt` fails and collects the ids as decimal strings, giving the rows
// in the page's shown order.
std::vector<std::string> Ids(const CKeywordPageLogic& page) {
    std::vector<std::string> ids;
    kav::STRUCT_SMARTLIST r;
    for (int row = 0; page.RowAt(row, &r); ++row) ids.push_back(std::to_string(r.id));
    return ids;
}

// How the page is sorted before the filter changes: the first order, a database column, an
// in-memory column.
enum class SortKind { First, NameAsc, PcBidDesc };

// One filter change: the page loads `from` and is sorted, then gets `to`; its rows must equal a
// fresh page's rows for `to`.
struct FilterCase {
    const char* what;
    KeywordFilter from;  // what the page shows first
    KeywordFilter to;    // the filter typed next
    bool inMemory;       // answered without reading the database
};

// Parameterised by SortKind, so each test body runs once per sort kind against a fresh database.
class KeywordPageFilter : public ::testing::TestWithParam<SortKind> {
protected:
    // Each test gets its own temporary database: the fixture account first, then the tricky words
    // added to it.
    void SetUp() override {
        db = dir.path() + "/data.sqlite";
        kav::test::WriteFixtureAccount(db);
        AddTrickyWords(db);
    }
    // SortKind::First clicks no header, keeping the page's first order. NameAsc passes false and
    // PcBidDesc passes true as the last argument. A failed ASSERT here returns only from Sort, not
    // from the test.
    void Sort(CKeywordPageLogic& page) {
        if (GetParam() == SortKind::NameAsc) {
            ASSERT_TRUE(page.HeaderClick(db, kav::FindKeywordColumn(page.kind(), "name"), false));
        } else if (GetParam() == SortKind::PcBidDesc) {
            ASSERT_TRUE(page.HeaderClick(db, kav::FindKeywordColumn(page.kind(), "pcBid"), true));
        }
    }
    // The rows of FILTER as a page that reads them from the database shows them.
    std::vector<std::string> FromQuery(CKeywordPageLogic& page, const KeywordFilter& filter) {
        // The page must be fresh: exactly one database load is expected, so this page's answer
        // comes from the query and not from memory.
        page.SetFilter(filter);
        EXPECT_TRUE(page.Load(db));
        EXPECT_EQ(page.DatabaseLoads(), 1u);
        // Sorting after the load orders the filtered rows the same way AfterChange sorts before
        // its change, so both lists should agree.
        Sort(page);
        return Ids(page);
    }
    // The rows after a change from FROM to TO; *READ tells whether the change read the database.
    std::vector<std::string> AfterChange(CKeywordPageLogic& page, const KeywordFilter& from, const KeywordFilter& to,
                                         bool* read) {
        page.SetFilter(from);
        EXPECT_TRUE(page.Load(db));
        Sort(page);
        // Both counters are taken after the first load and the sort, so only the change to TO can
        // move them.
        const uint64_t reads = page.DatabaseLoads();
        const uint64_t shown = page.LoadCount();
        page.SetFilter(to);
        EXPECT_TRUE(page.Load(db));
        *read = page.DatabaseLoads() != reads;
        // A view resets its rows on a new row set, read or filtered in memory.
        EXPECT_NE(page.LoadCount(), shown);
        return Ids(page);
    }
    kav::test::TempDir dir;
    std::string db;
};

// Built once by an immediately run lambda and shared by all three sort kinds.
const std::vector<FilterCase>& SmartCases() {
    using T = std::vector<FilterCase>;
    static const T cases = [] {
        const KeywordFilter w = Whole();
        const char* kName = "关键词名称";
        const char* kResult = "调价结果";
        // `plan` limits rows to plan 101 without setting `allPlans`, and `tag` keeps only rows
        // tagged "A". Both start cases whose `from` is narrower than the whole account.
        KeywordFilter plan;
        plan.planIds = {"101"};
        KeywordFilter tag;
        tag.tags = {"A"};
        // Cases marked false must read the database. They widen the row set (a shorter name, exact
        // changed to contains, a removed search, another plan) or use a search type the page does
        // not answer in memory.
        return T{
            {"percent is a plain character", w, Name(w, "%"), true},
            {"underscore is a plain character", w, Name(w, "_"), true},
            {"backslash, the escape character", w, Name(w, "\\"), true},
            {"quote", w, Name(w, "O'B"), true},
            {"wildcards together", w, Name(w, "50%_"), true},
            {"ASCII letters fold", w, Name(w, "abc"), true},
            {"upper case typed", w, Name(w, "ABC"), true},
            {"other letters do not fold", w, Name(w, "äbc"), true},
            {"full-width letters do not fold", w, Name(w, "ＡＢＣ"), true},
            {"CJK part", w, Name(w, "鲜花"), true},
            {"exact name", w, Name(w, "鲜花", true), true},
            {"exact name is case-sensitive", w, Name(w, "ABC", true), true},
            {"exact name with a comma", w, Name(w, "a,b", true), true},
            {"nothing matches", w, Name(w, "不存在的词"), true},
            {"name within a plan", plan, Name(plan, "花"), true},
            {"name within a tag", tag, Name(tag, "鲜"), true},
            {"lengthened name", Name(w, "鲜"), Name(w, "鲜花"), true},
            {"lengthened name, other case", Name(w, "b"), Name(w, "aBc"), true},
            {"contains, then exact", Name(w, "鲜"), Name(w, "鲜花", true), true},
            {"advanced contains, two items", w, Search(w, kName, "包含", "鲜花,%"), true},
            {"advanced contains none", w, Search(w, kName, "不包含", "abc,_,鲜"), true},
            {"advanced equals", w, Search(w, kName, "等于", "abc,鲜花,\\"), true},
            {"advanced not equals", w, Search(w, kName, "不等于", "abc,鲜花"), true},
            {"advanced empty items", w, Search(w, kName, "包含", ",,"), true},
            {"advanced unknown action", w, Search(w, kName, "开头是", "abc"), true},
            {"advanced and name", w, Search(Name(w, "花"), kName, "不包含", "店"), true},
            {"result equals", w, Search(w, kResult, "等于", "'符合目标','调价失败'"), true},
            {"result not equals", w, Search(w, kResult, "不等于", "'符合目标'"), true},
            {"result with quotes kept", w, Search(w, kResult, "等于", "''符合目标''"), true},
            {"result, unquoted item", w, Search(w, kResult, "等于", "超出目标"), true},
            {"name added to a search", Search(w, kResult, "不等于", "'符合目标'"),
             Search(Name(w, "abc"), kResult, "不等于", "'符合目标'"), true},
            {"plan name contains", w, Search(w, "推广计划名称", "包含", "品牌"), true},
            {"plan name contains none", w, Search(w, "推广计划名称", "不包含", "品牌,不存在"), true},
            {"plan name equals", w, Search(w, "推广计划名称", "等于", "通用计划"), true},
            {"group name equals", w, Search(w, "推广组名称", "等于", "活动组,品牌组"), true},
            {"group name not equals", w, Search(w, "推广组名称", "不等于", "活动组"), true},
            {"group name contains, with a name", w, Search(Name(w, "花"), "推广组名称", "包含", "组"), true},
            {"plan name with wildcards", w, Search(w, "推广计划名称", "包含", "%_计"), true},
            {"plan name with a quote and backslash", w, Search(w, "推广计划名称", "等于", "50%_计划'\\"), true},
            {"group name folds ASCII", w, Search(w, "推广组名称", "包含", "aB_"), true},
            {"group name underscore is plain", w, Search(w, "推广组名称", "不包含", "b_"), true},
            {"unknown search type reads", w, Search(w, "创意标题", "包含", "花"), false},
            {"shorter name reads", Name(w, "鲜花"), Name(w, "鲜"), false},
            {"other name reads", Name(w, "鲜花"), Name(w, "abc"), false},
            {"exact, then contains reads", Name(w, "鲜花", true), Name(w, "鲜花"), false},
            {"search removed reads", Search(w, kName, "包含", "abc"), w, false},
            {"other plan reads", plan, Name(Whole(), "花"), false},
        };
    }();
    return cases;
}

TEST_P(KeywordPageFilter, ChangesShowTheQuerysRows) {
    for (const FilterCase& c : SmartCases()) {
        SCOPED_TRACE(c.what);
        // Two fresh pages per case: `reference` gives the query's rows, and `page` reaches the
        // same filter by a change, so neither page's counters carry over.
        CSmartLogic reference, page;
        const std::vector<std::string> expected = FromQuery(reference, c.to);
        // `read` starts false. A case that must read is only satisfied if AfterChange sets it
        // true.
        bool read = false;
        EXPECT_EQ(AfterChange(page, c.from, c.to, &read), expected);
        EXPECT_EQ(read, !c.inMemory);
    }
}

// The monitor page starts from a default filter with `allPlans` unset. Narrowing by a name, even
// "_" or "%", must stay in memory.
TEST_P(KeywordPageFilter, MonitorPageNameSearch) {
    // 1005 "玫瑰_花" and 1010 "鲜花批发" are monitored.
    for (const auto& [name, exact] :
         std::vector<std::pair<std::string, bool>>{{"_", false}, {"花", false}, {"鲜花批发", true}, {"%", false}}) {
        SCOPED_TRACE(name);
        CMonitorLogic reference, page;
        const std::vector<std::string> expected = FromQuery(reference, Name({}, name, exact));
        // `read` starts true, so EXPECT_FALSE passes only if AfterChange really cleared it.
        bool read = true;
        EXPECT_EQ(AfterChange(page, {}, Name({}, name, exact), &read), expected);
        EXPECT_FALSE(read);
    }
}

// Runs both parameterised tests under each of the three sort kinds.
INSTANTIATE_TEST_SUITE_P(Sorts, KeywordPageFilter,
                         ::testing::Values(SortKind::First, SortKind::NameAsc, SortKind::PcBidDesc));

// Same database setup without a sort parameter, for tests that count database loads step by step.
class KeywordPageFilterReads : public ::testing::Test {
protected:
    void SetUp() override {
        db = dir.path() + "/data.sqlite";
        kav::test::WriteFixtureAccount(db);
        AddTrickyWords(db);
    }
    kav::test::TempDir dir;
    std::string db;
};

TEST_F(KeywordPageFilterReads, AWriteByAnotherConnectionReadsAgain) {
    CSmartLogic page;
    page.SetFilter(Whole());
    ASSERT_TRUE(page.Load(db));
    {
        CppSQLite3DB other;
        other.Open(db);
        // Word 2004 was "abc". The narrowing to "鲜花" below must read the database (a second load)
        // to see the new name, because the rows held in memory still carry "abc".
        other.execDML("update `word` set `name`=? where `id`=?;", "鲜花新名", "2004");
    }
    page.SetFilter(Name(Whole(), "鲜花"));
    ASSERT_TRUE(page.Load(db));
    EXPECT_EQ(page.DatabaseLoads(), 2u);
    EXPECT_GE(page.FindRow("2004"), 0);
    // Nobody wrote since: the next narrowing stays in memory.
    page.SetFilter(Name(Whole(), "鲜花新"));
    ASSERT_TRUE(page.Load(db));
    // Still two loads: "鲜花新" narrows "鲜花" and nothing was written after the second read.
    EXPECT_EQ(page.DatabaseLoads(), 2u);
    EXPECT_EQ(Ids(page), std::vector<std::string>{"2004"});
}

TEST_F(KeywordPageFilterReads, ReloadWithTheSameFilterReads) {
    CSmartLogic page;
    page.SetFilter(Whole());
    ASSERT_TRUE(page.Load(db));
    page.SetFilter(Name(Whole(), "花"));
    ASSERT_TRUE(page.Load(db));
    // Narrowing from the whole account stays in memory, so one load. Loading again with the same
    // filter then counts a second.
    EXPECT_EQ(page.DatabaseLoads(), 1u);
    ASSERT_TRUE(page.Load(db));
    EXPECT_EQ(page.DatabaseLoads(), 2u);
    // An account switch reads the other database.
    const std::string other = dir.path() + "/other.sqlite";
    kav::test::WriteFixtureAccount(other);
    // other.sqlite holds only the fixture account, so word 2001 "O'Brien花店" is absent and only
    // 1006 matches "花店".
    page.SetFilter(Name(Whole(), "花店"));
    ASSERT_TRUE(page.Load(other));
    EXPECT_EQ(page.DatabaseLoads(), 3u);
    EXPECT_EQ(Ids(page), std::vector<std::string>{"1006"});
}

// Narrowing to "abc" stays in memory, yet updates, tags and ticks must reach only the rows still
// shown.
TEST_F(KeywordPageFilterReads, HiddenRowsTakeNoUpdatesOrTicks) {
    CSmartLogic page;
    page.SetFilter(Whole());
    ASSERT_TRUE(page.Load(db));
    page.SetFilter(Name(Whole(), "abc"));
    ASSERT_TRUE(page.Load(db));
    ASSERT_EQ(page.DatabaseLoads(), 1u);
    EXPECT_EQ(page.FindRow("2010"), -1);  // 鲜花: filtered out
    const int shown = page.FindRow("2004");
    ASSERT_GE(shown, 0);
    STRUCT_UPDATE_LISTITEM hidden, visible;
    hidden.kind = visible.kind = LISTITEM_ROW;
    hidden.wordId = "2010";
    visible.wordId = "2004";
    hidden.hasStatus = visible.hasStatus = true;
    hidden.status = visible.status = "调价中...";
    // ApplyUpdates returns the shown indexes it changed. Hidden 2010 adds none, so only 2004's
    // index comes back, and SetTag below answers the same way.
    EXPECT_EQ(page.ApplyUpdates({hidden, visible}), std::vector<int>{shown});
    EXPECT_EQ(page.SetTag({"2010", "2004"}, "新"), std::vector<int>{shown});
    // Every shown row is ticked, so CheckedIds must give all shown ids in shown order.
    std::vector<uint8_t> checks(static_cast<size_t>(page.RowCount()), 1);
    std::vector<std::string> ids = page.CheckedIds(checks);
    EXPECT_EQ(ids, Ids(page));
    // An engine's shown status is not what the result search matches: that is the stored one.
    page.SetFilter(Search(Name(Whole(), "abc"), "调价结果", "等于", "'调价中...'"));
    ASSERT_TRUE(page.Load(db));
    // The search stays in memory (still one load). The status "调价中..." was only applied as an
    // update, while the stored `showdetails` values of the tricky "abc" rows are other texts, so
    // nothing matches.
    EXPECT_EQ(page.DatabaseLoads(), 1u);
    EXPECT_EQ(page.RowCount(), 0);
}

}  // namespace
