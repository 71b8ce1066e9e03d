// A page with a first screen answers before every row is read and completes on its own thread: the
// rows shown first are the first rows of the complete list, the complete list is the one a whole
// load gives, and what the user does meanwhile (a search, a sort, row updates, tags) ends in the
// complete answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "bidding/KeywordPage.h"
#include "pages/PageFixture.h"
#include "test_support/TempDir.h"

namespace {

using kav::CSmartLogic;
using kav::KeywordFilter;

using kav::test::Rows;
using kav::test::Whole;

constexpr size_t kFirstScreen = 40;

class KeywordPagePartial : public kav::test::LargeAccountTest {
protected:
    // The rows a whole load gives for FILTER and a database order.
    std::vector<std::string> Complete(const KeywordFilter& filter, const std::string& column = "",
                                      const std::string& direction = "") {
        CSmartLogic page;
        page.SetFilter(filter);
        EXPECT_TRUE(page.Load(db, column, direction));
        EXPECT_FALSE(page.Loading());
        return Rows(page);
    }
};

TEST_F(KeywordPagePartial, FirstScreenIsTheStartOfTheCompleteListInEveryDatabaseOrder) {
    struct Case {
        const char* what;
        KeywordFilter filter;
        const char* column;
        const char* direction;
    };
    KeywordFilter tag;
    tag.tags = {"重点"};
    KeywordFilter name = Whole();
    name.name = "花";
    KeywordFilter plans;
    plans.planIds = {"100", "102"};
    const Case cases[] = {
        {"whole account, id DESC", Whole(), "", ""},
        {"whole account, names", Whole(), "name", "ASC"},
        {"whole account, plans DESC", Whole(), "planName", "DESC"},
        {"whole account, tags", Whole(), "wordtag", "ASC"},
        {"a tag", tag, "", ""},
        {"a name search", name, "groupName", "ASC"},
        {"two plans", plans, "id", "ASC"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> complete = Complete(c.filter, c.column, c.direction);
        ASSERT_GT(complete.size(), 4 * kFirstScreen) << c.what;
        CSmartLogic page;
        page.SetFirstScreen(kFirstScreen);
        page.SetFilter(c.filter);
        std::vector<std::string> first;
        {
            // Holding the page keeps the loader from adding rows while the first screen is looked at.
            std::lock_guard<std::recursive_timed_mutex> hold(page.RowLock());
            ASSERT_TRUE(page.Load(db, c.column, c.direction)) << c.what;
            EXPECT_TRUE(page.Loading()) << c.what;
            first = Rows(page);
        }
        ASSERT_EQ(first.size(), kFirstScreen) << c.what;
        EXPECT_EQ(first, std::vector<std::string>(complete.begin(), complete.begin() + kFirstScreen)) << c.what;
        page.WaitLoaded();
        EXPECT_FALSE(page.Loading()) << c.what;
        EXPECT_EQ(Rows(page), complete) << c.what;
        // The complete rows are found by id again.
        kav::STRUCT_SMARTLIST last;
        ASSERT_TRUE(page.RowAt(page.RowCount() - 1, &last));
        EXPECT_EQ(page.FindRow(last.id), page.RowCount() - 1) << c.what;
    }
}

TEST_F(KeywordPagePartial, RowsGrowWhileTheyArriveAndTheEndIsToldOnce) {
    CSmartLogic page;
    page.SetFirstScreen(kFirstScreen);
    page.SetFilter(Whole());
    std::mutex lock;
    std::vector<std::pair<int, bool>> told;
    page.SetLoadListener([&](int rows, bool complete) {
        std::lock_guard<std::mutex> g(lock);
        told.emplace_back(rows, complete);
    });
    ASSERT_TRUE(page.Load(db));
    page.WaitLoaded();
    std::lock_guard<std::mutex> g(lock);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), std::make_pair(page.RowCount(), true));
    for (size_t i = 0; i + 1 < told.size(); ++i) {
        EXPECT_FALSE(told[i].second);
        EXPECT_LE(told[i].first, told[i + 1].first);
    }
    EXPECT_EQ(page.RowCount(), static_cast<int>(Complete(Whole()).size()));
}

TEST_F(KeywordPagePartial, SearchStartedOnAPartialListGivesTheCompleteAnswer) {
    struct Case {
        const char* what;
        void (*change)(KeywordFilter&);
    };
    const Case cases[] = {
        {"name typed", [](KeywordFilter& f) { f.name = "Flowers"; }},
        {"exact name", [](KeywordFilter& f) { f.name = "鲜花词", f.exact = true; }},
        {"result search",
         [](KeywordFilter& f) { f.searchType = "调价结果", f.searchAction = "等于", f.searchValue = "'调价失败'"; }},
        {"tag ticked", [](KeywordFilter& f) { f.tags = {"重点"}; }},
    };
    for (const Case& c : cases) {
        KeywordFilter searched = Whole();
        c.change(searched);
        const std::vector<std::string> expected = Complete(searched);
        ASSERT_FALSE(expected.empty()) << c.what;
        CSmartLogic page;
        page.SetFirstScreen(kFirstScreen);
        page.SetFilter(Whole());
        {
            std::lock_guard<std::recursive_timed_mutex> hold(page.RowLock());
            ASSERT_TRUE(page.Load(db));
            ASSERT_TRUE(page.Loading());
            // The search comes while most rows are still to be read.
            page.SetFilter(searched);
            ASSERT_TRUE(page.Load(db)) << c.what;
        }
        page.WaitLoaded();
        EXPECT_EQ(Rows(page), expected) << c.what;
    }
}

TEST_F(KeywordPagePartial, MemorySortOnAPartialListWaitsForTheLastRow) {
    const int column = kav::FindKeywordColumn(kav::KeywordPageKind::Smart, "pcBid");
    CSmartLogic whole;
    whole.SetFilter(Whole());
    ASSERT_TRUE(whole.Load(db));
    ASSERT_TRUE(whole.HeaderClick(db, column, true));
    CSmartLogic page;
    page.SetFirstScreen(kFirstScreen);
    page.SetFilter(Whole());
    std::vector<uint8_t> checks(kFirstScreen, 0);
    checks[3] = 1;
    {
        std::lock_guard<std::recursive_timed_mutex> hold(page.RowLock());
        ASSERT_TRUE(page.Load(db));
        const uint64_t shown = page.LoadCount();
        ASSERT_TRUE(page.HeaderClick(db, column, true, &checks));
        // Nothing moved yet: the ticks stay with the rows they were on.
        EXPECT_EQ(page.LoadCount(), shown);
        EXPECT_EQ(checks.size(), kFirstScreen);
        EXPECT_EQ(checks[3], 1);
        EXPECT_EQ(page.SortColumn(), "SPECIALFIELD-" + std::to_string(column));
    }
    page.WaitLoaded();
    EXPECT_EQ(Rows(page), Rows(whole));
}

TEST_F(KeywordPagePartial, UpdatesAndTagsOnAPartialListLandWithTheirRows) {
    CSmartLogic page;
    page.SetFirstScreen(kFirstScreen);
    page.SetFilter(Whole());
    const std::string early = "30000008999";  // among the first rows (id DESC)
    const std::string late = "30000000100";   // read long after the first screen
    {
        std::lock_guard<std::recursive_timed_mutex> hold(page.RowLock());
        ASSERT_TRUE(page.Load(db));
        ASSERT_TRUE(page.Loading());
        STRUCT_UPDATE_LISTITEM a;
        a.kind = LISTITEM_ROW;
        a.wordId = early;
        a.hasStatus = true;
        a.status = "调价中...";
        STRUCT_UPDATE_LISTITEM b = a;
        b.wordId = late;
        b.hasStatus = false;
        b.hasBid = true;
        b.bid = 7.77;
        EXPECT_TRUE(page.ApplyUpdates({a, b}).empty());  // the view takes every row again at the end
        EXPECT_TRUE(page.SetTag({late}, "新标签").empty());
    }
    page.WaitLoaded();
    const auto cell = [&](const std::string& id, const char* key) {
        return page.CellText(page.FindRow(id), kav::FindKeywordColumn(kav::KeywordPageKind::Smart, key));
    };
    ASSERT_GE(page.FindRow(early), 0);
    ASSERT_GE(page.FindRow(late), 0);
    EXPECT_EQ(cell(early, "details"), "调价中...");
    EXPECT_EQ(cell(late, "pcBid"), "7.77");
    EXPECT_EQ(cell(late, "tag"), "新标签");
    // Once complete, updates apply at once again.
    STRUCT_UPDATE_LISTITEM c;
    c.kind = LISTITEM_ROW;
    c.wordId = late;
    c.hasBid = true;
    c.bid = 1.25;
    EXPECT_EQ(page.ApplyUpdates({c}), std::vector<int>{page.FindRow(late)});
    EXPECT_EQ(cell(late, "pcBid"), "1.25");
}

TEST_F(KeywordPagePartial, FirstRowsAloneAndTheirCount) {
    KeywordFilter tag;
    tag.tags = {"重点"};
    for (const KeywordFilter& f : {Whole(), tag}) {
        const std::vector<std::string> complete = Complete(f, "name", "DESC");
        CSmartLogic page;
        page.SetFilter(f);
        std::string error;
        ASSERT_TRUE(page.LoadFirstRows(db, "name", "DESC", 25, &error)) << error;
        EXPECT_FALSE(page.Loading());
        EXPECT_EQ(Rows(page), std::vector<std::string>(complete.begin(), complete.begin() + 25));
        EXPECT_EQ(page.CountRows(db, &error), static_cast<int64_t>(complete.size())) << error;
        // A search on the first rows alone reads the database: it must not miss the rows not read.
        KeywordFilter searched = f;
        searched.name = "花店";
        page.SetFilter(searched);
        ASSERT_TRUE(page.Load(db));
        EXPECT_EQ(Rows(page), Complete(searched, "name", "DESC"));
    }
    CSmartLogic page;
    page.SetFilter(Whole());
    std::string error;
    EXPECT_FALSE(page.LoadFirstRows(db, "nosuch", "DESC", 5, &error));
    EXPECT_EQ(error, "排序列有误：nosuch");
}

TEST(TextPool, IdsStayValidWhileTheTableGrowsInBlocks) {
    kav::TextPool pool;
    std::vector<kav::TextPool::Id> ids;
    for (int i = 0; i < 40000; ++i) {
        ids.push_back(pool.Add("t" + std::to_string(i)));
        if (i == 20000) pool.ShrinkToFit();  // a load ends; later texts still land after it
    }
    pool.ShrinkToFit();
    const kav::TextPool::Id more = pool.Intern("another");
    EXPECT_EQ(pool.Intern("another"), more);
    EXPECT_EQ(pool.Count(), 40002u);  // with the empty text
    for (int i = 0; i < 40000; i += 997) EXPECT_EQ(pool.Get(ids[static_cast<size_t>(i)]), "t" + std::to_string(i));
    EXPECT_EQ(pool.Get(ids.back()), "t39999");
    EXPECT_EQ(pool.Get(kav::TextPool::kEmpty), "");
    pool.Clear();
    EXPECT_EQ(pool.Count(), 1u);
    EXPECT_EQ(pool.Get(pool.Add("x")), "x");
}

TEST(TextPool, InternedTextsAreFoundByEveryByteShortOrLong) {
    kav::TextPool pool;
    // Short texts are compared in the index, long ones also in the pool: texts that share their
    // first 16 bytes, differ in length only, or hold NUL bytes stay apart.
    const std::string head(16, 'p');
    std::vector<std::string> texts = {"1.090000",
                                      "1.09000",
                                      head,
                                      head + "a",
                                      head + "b",
                                      head + "ab",
                                      std::string("a\0b", 3),
                                      std::string("a\0c", 3),
                                      "北京平价"};
    for (int i = 0; i < 3000; ++i) texts.push_back(head + std::to_string(i));  // the index grows meanwhile
    std::vector<kav::TextPool::Id> ids;
    for (const std::string& t : texts) ids.push_back(pool.Intern(t));
    pool.Add("1.090000");  // an added copy is never what Intern answers
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(pool.Intern(texts[i]), ids[i]) << i;
        EXPECT_EQ(pool.Get(ids[i]), texts[i]) << i;
    }
    std::vector<kav::TextPool::Id> distinct = ids;
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(pool.Intern(""), kav::TextPool::kEmpty);
}

}  // namespace
