// The page's rows on the larger account: a batch of engine row updates after a re-sort leaves the
// rows a fresh load of the same values gives, every in-memory sort gives the order of a plain
// stable sort of the cells, and a tag filter read by walking the id index gives the plain query's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bidding/KeywordPage.h"
#include "pages/PageFixture.h"
#include "ranking/RankText.h"
#include "storage/CppSQLite3.h"
#include "test_support/TempDir.h"

namespace {

using kav::CSmartLogic;
using kav::KeywordFilter;
using kav::test::Whole;

int Col(const char* key) { return kav::FindKeywordColumn(kav::KeywordPageKind::Smart, key); }

std::string Id(int n) { return std::to_string(30000000000LL + n); }

// Every cell of every row but the row number, by keyword id.
std::map<int64_t, std::vector<std::string>> CellsById(const kav::CKeywordPageLogic& page) {
    std::map<int64_t, std::vector<std::string>> out;
    for (int row = 0; row < page.RowCount(); ++row) {
        kav::STRUCT_SMARTLIST r;
        page.RowAt(row, &r);
        std::vector<std::string>& cells = out[r.id];
        for (int c = 0; c < page.ColumnCount(); ++c)
            if (c != Col("no")) cells.push_back(page.CellText(row, c));
    }
    return out;
}

// The first column (the keyword id) of every row QUERY gives.
std::vector<int64_t> QueryIds(const std::string& path, const kav::BoundSql& query) {
    CppSQLite3DB db;
    db.Open(path);
    CppSQLite3Statement st = db.CompileStatement(query.sql);
    st.BindValues(query.values);
    std::vector<int64_t> ids;
    for (CppSQLite3Query q = st.ExecuteQuery(); !q.eof(); q.nextRow()) ids.push_back(q.getInt64Field(0));
    return ids;
}

using KeywordPageRows = kav::test::LargeAccountTest;

TEST_F(KeywordPageRows, ABatchOfUpdatesAfterAReSortLeavesTheRowsOfAFreshLoad) {
    CSmartLogic page;
    page.SetFilter(Whole());
    ASSERT_TRUE(page.Load(db));
    ASSERT_TRUE(page.HeaderClick(db, Col("pcBid"), true));
    const auto before = CellsById(page);

    // Every seventh keyword, one kind of change each; a keyword named twice takes the later one.
    std::vector<STRUCT_UPDATE_LISTITEM> batch;
    for (int n = 0; n < kav::test::kLargeAccountWords; n += 7) {
        STRUCT_UPDATE_LISTITEM u;
        u.kind = LISTITEM_ROW;
        u.wordId = Id(n);
        switch (n % 5) {
            case 0:
                u.hasStatus = true;
                u.status = n % 2 ? "调价中..." : "未达目标";
                break;
            case 1:
                u.rankDevice = 1;
                u.rankText = "左侧[" + std::to_string(1 + n % 9) + "]";
                break;
            case 2:
                u.rankDevice = 2;
                u.rankText = "右侧[2]";
                break;
            case 3:
                u.hasBid = true;
                u.bid = 0.25 + (n % 40) * 0.5;
                break;
            default:
                u.tjresult = 2;  // no texts: a repaint only
        }
        batch.push_back(u);
    }
    STRUCT_UPDATE_LISTITEM again = batch[0];
    again.status = "符合目标";
    batch.push_back(again);
    // Not on this page (monitored, unknown, not an id): nothing happens.
    for (const std::string& id : {Id(397), std::string("39999999999"), std::string("12a"), std::string()}) {
        STRUCT_UPDATE_LISTITEM u;
        u.kind = LISTITEM_ROW;
        u.wordId = id;
        u.hasStatus = true;
        u.status = "x";
        batch.push_back(u);
    }

    std::vector<int> expected;
    for (const STRUCT_UPDATE_LISTITEM& u : batch)
        if (page.FindRow(u.wordId) >= 0) expected.push_back(page.FindRow(u.wordId));
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    ASSERT_GT(expected.size(), 1000u);
    EXPECT_EQ(page.ApplyUpdates(batch), expected);

    // The same values written to a copy of the account: bids, results and ranks (the ranks marked
    // as measured at the old bid where the bid moved); a keyword without an original bid keeps the
    // one it was shown with.
    const std::string copy = dir->path() + "/updated.sqlite";
    std::filesystem::copy_file(db, copy, std::filesystem::copy_options::overwrite_existing);
    {
        CppSQLite3DB w;
        w.Open(copy);
        kav::SqlTransaction tx(w);
        for (const STRUCT_UPDATE_LISTITEM& u : batch) {
            if (page.FindRow(u.wordId) < 0) continue;
            const std::vector<std::string>& was = before.at(std::atoll(u.wordId.c_str()));
            auto cell = [&](const char* key) {
                const int c = Col(key);
                return was[static_cast<size_t>(c > Col("no") ? c - 1 : c)];
            };
            if (u.hasStatus) w.execDML("update `word` set `showdetails`=? where `id`=?;", u.status, u.wordId);
            if (u.rankDevice == 1) w.execDML("update `word` set `pcranking`=? where `id`=?;", u.rankText, u.wordId);
            if (u.rankDevice == 2) w.execDML("update `word` set `mranking`=? where `id`=?;", u.rankText, u.wordId);
            if (u.hasBid) {
                char bid[32];
                std::snprintf(bid, sizeof bid, "%.2f", u.bid);
                w.execDML("update `word` set `bid`=?, `orgbid`=? where `id`=?;", bid, cell("pcOrgBid"), u.wordId);
                if (cell("pcBid") != bid)
                    w.execDML("update `word` set `pcranking`=?, `mranking`=? where `id`=?;",
                              kav::StaleRankText(cell("pcRank")), kav::StaleRankText(cell("mobileRank")), u.wordId);
            }
        }
        tx.Commit();
    }
    CSmartLogic fresh;
    fresh.SetFilter(Whole());
    ASSERT_TRUE(fresh.Load(copy));
    const auto updated = CellsById(page), loaded = CellsById(fresh);
    ASSERT_EQ(updated.size(), loaded.size());
    for (const auto& [id, cells] : loaded) EXPECT_EQ(updated.at(id), cells) << id;
    // Unchanged rows are untouched, and every changed one was told.
    size_t differ = 0;
    for (const auto& [id, cells] : before) differ += updated.at(id) != cells ? 1 : 0;
    EXPECT_GT(differ, 500u);
    EXPECT_LE(differ, expected.size());
}

TEST_F(KeywordPageRows, InMemorySortsGiveTheOrderOfAStableSortOfTheCells) {
    enum class Kind { Number, Rank, Bytes };
    struct Case {
        const char* key;
        Kind kind;
        bool descending;
    };
    // Each case sorts the order the one before left: ties keep it.
    const Case cases[] = {
        {"details", Kind::Bytes, false},      {"pcBid", Kind::Number, true},
        {"pcRank", Kind::Rank, false},        {"lowestPrice", Kind::Number, true},
        {"mobileRank", Kind::Rank, true},     {"change", Kind::Number, false},
        {"mobileBid", Kind::Number, false},   {"status", Kind::Bytes, true},
        {"pcOrgBid", Kind::Number, true},     {"mobileRatio", Kind::Number, false},
        {"lowestPrice", Kind::Number, false}, {"mobileOrgBid", Kind::Number, true},
        {"matchType", Kind::Bytes, false},    {"pcStatus", Kind::Bytes, true},
        {"mobileStatus", Kind::Bytes, false}, {"leftPrice", Kind::Number, true},
        {"left3Price", Kind::Number, false},  {"details", Kind::Bytes, true},
    };
    CSmartLogic page;
    // Every column sorted in memory is among the cases: a new one must say how its cells order.
    for (const kav::KeywordColumn& column : page.Columns()) {
        if (column.sort != kav::ColumnSort::Memory) continue;
        EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) {
            return std::string(c.key) == column.key;
        })) << column.key;
    }
    page.SetFilter(Whole());
    ASSERT_TRUE(page.Load(db));
    std::vector<uint8_t> checks(static_cast<size_t>(page.RowCount()), 0);
    for (size_t i = 0; i < checks.size(); i += 3) checks[i] = 1;
    for (const Case& c : cases) {
        const int col = Col(c.key);
        struct Row {
            int64_t id;
            std::string cell;
            uint8_t tick;
        };
        std::vector<Row> rows;
        for (int row = 0; row < page.RowCount(); ++row) {
            kav::STRUCT_SMARTLIST r;
            page.RowAt(row, &r);
            rows.push_back({r.id, page.CellText(row, col), checks[static_cast<size_t>(row)]});
        }
        // The reference: numbers by value ("" and text that is no number read 0), ranks by their
        // key, texts by bytes.
        auto less = [&](const Row& a, const Row& b) {
            switch (c.kind) {
                case Kind::Number:
                    return std::strtod(a.cell.c_str(), nullptr) < std::strtod(b.cell.c_str(), nullptr);
                case Kind::Rank:
                    return kav::RankSortKey(a.cell) < kav::RankSortKey(b.cell);
                case Kind::Bytes:
                    return a.cell < b.cell;
            }
            return false;
        };
        if (c.descending)
            std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return less(b, a); });
        else
            std::stable_sort(rows.begin(), rows.end(), less);
        ASSERT_TRUE(page.HeaderClick(db, col, c.descending, &checks)) << c.key;
        std::vector<int64_t> want, got;
        std::vector<uint8_t> wantTicks;
        for (const Row& r : rows) want.push_back(r.id), wantTicks.push_back(r.tick);
        for (int row = 0; row < page.RowCount(); ++row) {
            kav::STRUCT_SMARTLIST r;
            page.RowAt(row, &r);
            got.push_back(r.id);
        }
        ASSERT_EQ(got, want) << c.key << (c.descending ? " desc" : " asc");
        EXPECT_EQ(checks, wantTicks) << c.key;
        // Rows are found where they now are.
        for (size_t row = 0; row < got.size(); row += 97) EXPECT_EQ(page.FindRow(got[row]), static_cast<int>(row));
    }
}

TEST_F(KeywordPageRows, TagFiltersGiveThePlainQuerysRowsInEveryIdOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> tags;
        std::string name;
        bool walks;  // the tags cover enough keywords for the page to walk the id index
    };
    const Case cases[] = {
        {"a common tag", {"常用"}, "", true},     {"a rarer tag", {"重点"}, "", false},
        {"two tags", {"重点", "常用"}, "", true}, {"a common tag and a name", {"常用"}, "Flowers", true},
        {"no such tag", {"无此标签"}, "", false},
    };
    for (const Case& c : cases) {
        for (const char* direction : {"DESC", "ASC"}) {
            for (size_t firstScreen : {size_t{0}, size_t{40}}) {
                KeywordFilter f;
                f.tags = c.tags;
                f.name = c.name;
                const std::string what =
                    std::string(c.what) + " " + direction + " first screen " + std::to_string(firstScreen);
                const kav::BoundSql plain = kav::KeywordPageQuery(kav::KeywordPageKind::Smart, f, "id", direction);
                const kav::BoundSql walk = kav::KeywordPageQuery(kav::KeywordPageKind::Smart, f, "id", direction, true);
                EXPECT_NE(walk.sql.find("INDEXED BY"), std::string::npos) << what;
                const std::vector<int64_t> expected = QueryIds(db, plain);
                EXPECT_EQ(QueryIds(db, walk), expected) << what;
                if (c.walks && c.name.empty()) {
                    EXPECT_GE(expected.size(), 5000u) << what;
                }

                CSmartLogic page;
                page.SetFirstScreen(firstScreen);
                page.SetFilter(f);
                ASSERT_TRUE(page.Load(db, "id", direction)) << what;
                page.WaitLoaded();
                EXPECT_EQ(page.RowIds(), expected) << what;
                for (size_t row = 0; row < expected.size(); row += 101)
                    EXPECT_EQ(page.FindRow(expected[row]), static_cast<int>(row)) << what;
            }
        }
    }
    // With plans or groups, or in another order, the page's statement stays the plain one.
    KeywordFilter planAndTag;
    planAndTag.planIds = {"100"};
    planAndTag.tags = {"常用"};
    KeywordFilter tag;
    tag.tags = {"常用"};
    EXPECT_EQ(kav::KeywordPageQuery(kav::KeywordPageKind::Smart, planAndTag, "id", "DESC", true).sql,
              kav::KeywordPageQuery(kav::KeywordPageKind::Smart, planAndTag, "id", "DESC").sql);
    EXPECT_EQ(kav::KeywordPageQuery(kav::KeywordPageKind::Smart, tag, "name", "DESC", true).sql,
              kav::KeywordPageQuery(kav::KeywordPageKind::Smart, tag, "name", "DESC").sql);
    EXPECT_EQ(kav::KeywordPageQuery(kav::KeywordPageKind::Monitor, tag, "id", "DESC", true).sql,
              kav::KeywordPageQuery(kav::KeywordPageKind::Monitor, tag, "id", "DESC").sql);

    // An account without the unique id index (its upgrade met an id twice) reads the plain way.
    const std::string copy = dir->path() + "/no-id-index.sqlite";
    std::filesystem::copy_file(db, copy, std::filesystem::copy_options::overwrite_existing);
    {
        CppSQLite3DB w;
        w.Open(copy);
        w.execDML("drop index `index_word_unique_id`;");
    }
    CSmartLogic page;
    page.SetFilter(tag);
    std::string error;
    ASSERT_TRUE(page.Load(copy, "", "", &error)) << error;
    EXPECT_EQ(page.RowIds(), QueryIds(copy, kav::KeywordPageQuery(kav::KeywordPageKind::Smart, tag, "id", "DESC")));
}

}  // namespace
