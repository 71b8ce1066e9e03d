// The statement queue: order, one transaction per flush, per-statement savepoints, statements
// kept on busy or unopenable files, and statements bound to the database they were queued for.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/SqlWriter.h"
#include "common/Settings.h"
#include "storage/CppSQLite3.h"
#include "test_support/TempDir.h"

namespace {

// Each test gets a temporary database with one table t whose id is the primary key and whose v may
// not be NULL, so a repeated id or a missing value makes a statement fail.
class SqlWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.path() + "/data.sqlite";
        CppSQLite3DB db;
        db.Open(path);
        db.ExecuteUpdate("create table t (id integer primary key, v text not null);");
    }
    void TearDown() override { kav::Settings::Instance().Reset(); }

    // Reads t in rowid order, which for these inserts is the order the writer applied them in.
    std::vector<std::pair<int64_t, std::string>> Rows(const std::string& p) {
        std::vector<std::pair<int64_t, std::string>> rows;
        CppSQLite3DB db;
        db.Open(p);
        for (auto q = db.execQuery("select id, v from t order by rowid;"); !q.eof(); q.nextRow())
            rows.emplace_back(q.getInt64Field(0), q.getStringField(1));
        return rows;
    }

    kav::test::TempDir dir;
    std::string path;
};

// Ten inserts with id 4 replaced by 1: the repeat violates the primary key and only it is dropped,
// so ids 1, 2, 3 and 5 to 10 remain and one report says dropped with SQLITE_CONSTRAINT in its
// message.
TEST_F(SqlWriterTest, AppliesInOrderAndDropsOnlyTheFailingStatement) {
    kav::SqlWriter w;
    std::vector<kav::SqlWriterReport> reports;
    w.SetReportHandler([&](const kav::SqlWriterReport& r) { reports.push_back(r); });
    // The fourth statement repeats a primary key: it alone fails.
    for (int i = 1; i <= 10; ++i) {
        int64_t id = i == 4 ? 1 : i;
        // A nonzero return means the statement was accepted; zero is the refusal seen for empty
        // input below.
        EXPECT_NE(w.Enqueue(path, "insert into t (id, v) values (?, ?);", {id, "v" + std::to_string(i)}), 0u);
    }
    EXPECT_TRUE(w.Flush());
    auto rows = Rows(path);
    ASSERT_EQ(rows.size(), 9u);
    std::vector<int64_t> ids;
    for (auto& r : rows) ids.push_back(r.first);
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(w.Pending(), 0u);
    EXPECT_EQ(w.DroppedCount(), 1u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].dropped);
    EXPECT_NE(reports[0].message.find("SQLITE_CONSTRAINT"), std::string::npos);
}

// A statement that can never succeed is dropped: the unknown table and the unbound second value
// each fail on their own while ids 1 and 4 are written.
TEST_F(SqlWriterTest, SyntaxErrorAndWrongValueCountAreDroppedOthersKept) {
    kav::SqlWriter w;
    w.Enqueue(path, "insert into t (id, v) values (?, ?);", {int64_t{1}, std::string("a")});
    w.Enqueue(path, "insert into nosuchtable values (?);", {int64_t{2}});
    w.Enqueue(path, "insert into t (id, v) values (?, ?);", {int64_t{3}});  // v left NULL: NOT NULL fails
    w.Enqueue(path, "insert into t (id, v) values (?, ?);", {int64_t{4}, std::string("d")});
    EXPECT_TRUE(w.Flush());
    EXPECT_EQ(Rows(path), (std::vector<std::pair<int64_t, std::string>>{{1, "a"}, {4, "d"}}));
    EXPECT_EQ(w.DroppedCount(), 2u);
}

// Values are bound, not pasted into the SQL, so quotes, a statement-ending text, LIKE wildcards, a
// backslash, commas and an emoji come back byte for byte.
TEST_F(SqlWriterTest, BoundTextIsStoredVerbatim) {
    kav::SqlWriter w;
    const std::vector<std::string> texts = {"it's", "'); drop table t; --", "%_\\", "\"q\",\"r\"", "表情😀"};
    int64_t id = 0;
    for (const auto& t : texts) w.Enqueue(path, "insert into t (id, v) values (?, ?);", {++id, t});
    EXPECT_TRUE(w.Flush());
    auto rows = Rows(path);
    ASSERT_EQ(rows.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(rows[i].second, texts[i]);
}

// An exclusive transaction from another connection keeps the file busy; with a 50 ms busy timeout
// the flush gives up fast, keeps all three statements pending, drops none and reports SQLITE_BUSY,
// and after the rollback the same statements are written.
TEST_F(SqlWriterTest, BusyDatabaseKeepsEverythingQueued) {
    kav::Settings::Instance().SetInt("writer_busy_timeout_ms", 50);
    kav::SqlWriter w;
    for (int64_t i = 1; i <= 3; ++i) w.Enqueue(path, "insert into t (id, v) values (?, ?);", {i, std::string("x")});
    {
        CppSQLite3DB holder;
        holder.Open(path);
        holder.ExecuteUpdate("begin exclusive transaction;");
        EXPECT_FALSE(w.Flush());
        EXPECT_EQ(w.Pending(), 3u);
        EXPECT_EQ(w.DroppedCount(), 0u);
        EXPECT_NE(w.LastError().find("SQLITE_BUSY"), std::string::npos);
        holder.ExecuteUpdate("rollback transaction;");
    }
    EXPECT_TRUE(w.Flush());
    EXPECT_EQ(Rows(path).size(), 3u);
    EXPECT_EQ(w.Pending(), 0u);
}

// Statements for a path that cannot be opened stay queued and are reported as kept, not dropped,
// while the good database's are written; WaitApplied without a path is false since the kept
// statements come first, but with the good path it is true.
TEST_F(SqlWriterTest, UnopenableFileKeepsItsOwnStatementsWhileOtherDatabasesAreWritten) {
    kav::SqlWriter w;
    std::vector<kav::SqlWriterReport> reports;
    w.SetReportHandler([&](const kav::SqlWriterReport& r) { reports.push_back(r); });
    const std::string missing = dir.path() + "/no/such/folder/data.sqlite";
    w.Enqueue(missing, "insert into t (id, v) values (?, ?);", {int64_t{1}, std::string("lost?")});
    w.Enqueue(missing, "insert into t (id, v) values (?, ?);", {int64_t{2}, std::string("lost?")});
    uint64_t good = 0;
    for (int64_t i = 1; i <= 3; ++i)
        good = w.Enqueue(path, "insert into t (id, v) values (?, ?);", {i, std::string("after")});
    EXPECT_FALSE(w.Flush());
    EXPECT_EQ(Rows(path).size(), 3u);  // not held up behind the unopenable file
    EXPECT_EQ(w.Pending(), 2u);
    EXPECT_FALSE(w.WaitApplied(good, 1000));       // the unopenable file's statements are not done
    EXPECT_TRUE(w.WaitApplied(good, 1000, path));  // while the good database's are
    ASSERT_FALSE(reports.empty());
    EXPECT_FALSE(reports[0].dropped);
    EXPECT_EQ(reports[0].dbPath, missing);

    // Statements queued later for the good database are written too, flush after flush.
    w.Enqueue(path, "insert into t (id, v) values (?, ?);", {int64_t{4}, std::string("later")});
    EXPECT_FALSE(w.Flush());
    EXPECT_EQ(Rows(path).size(), 4u);
    EXPECT_EQ(w.Pending(), 2u);

    // At the end what could not be written is reported, counted and reported as failure.
    reports.clear();
    // Stop returns false when it had to give up statements, and UnwrittenAtStop counts them.
    EXPECT_FALSE(w.Stop());
    EXPECT_EQ(w.UnwrittenAtStop(), 2u);
    EXPECT_EQ(w.Pending(), 0u);
    size_t dropped = 0;
    for (const auto& r : reports) {
        EXPECT_EQ(r.dbPath, missing);
        dropped += r.dropped ? 1 : 0;
    }
    EXPECT_EQ(dropped, 2u);
}

// The same with the writer thread running every 20 ms: the one statement for a missing folder must
// not keep the fifty good ones from being written.
TEST_F(SqlWriterTest, FailingDatabaseDoesNotHoldUpTheThreadForOthers) {
    kav::Settings::Instance().SetInt("writer_period_ms", 20);
    kav::SqlWriter w;
    w.Start();
    const std::string missing = dir.path() + "/gone/data.sqlite";
    w.Enqueue(missing, "insert into t (id, v) values (?, ?);", {int64_t{1}, std::string("x")});
    uint64_t last = 0;
    for (int64_t i = 1; i <= 50; ++i)
        last = w.Enqueue(path, "insert into t (id, v) values (?, ?);", {i, std::string("x")});
    // Only everything up to the unwritable statement counts as done; the others are written anyway.
    for (int i = 0; i < 500 && Rows(path).size() < 50; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Rows(path).size(), 50u);
    EXPECT_FALSE(w.WaitApplied(last, 200));
    EXPECT_TRUE(w.WaitApplied(last, 5000, path));
    EXPECT_FALSE(w.Stop());
    EXPECT_EQ(w.UnwrittenAtStop(), 1u);
}

// A statement that yields rows is treated as one that can never succeed: it is dropped once, and
// the inserts before and after it are written.
TEST_F(SqlWriterTest, StatementThatReturnsRowsIsDroppedNotRetried) {
    kav::SqlWriter w;
    w.Enqueue(path, "insert into t (id, v) values (?, ?);", {int64_t{1}, std::string("a")});
    w.Enqueue(path, "select * from t where id=?;", {int64_t{1}});
    w.Enqueue(path, "insert into t (id, v) values (?, ?);", {int64_t{2}, std::string("b")});
    EXPECT_TRUE(w.Flush());
    EXPECT_EQ(Rows(path), (std::vector<std::pair<int64_t, std::string>>{{1, "a"}, {2, "b"}}));
    EXPECT_EQ(w.Pending(), 0u);
    EXPECT_EQ(w.DroppedCount(), 1u);
    EXPECT_TRUE(w.Stop());
}

// Interleaved statements for two files each go to their own file: other.sqlite holds second under
// id 1 while path holds first under ids 1 and 2.
TEST_F(SqlWriterTest, StatementsGoToTheDatabaseTheyWereQueuedFor) {
    const std::string other = dir.path() + "/other.sqlite";
    {
        CppSQLite3DB db;
        db.Open(other);
        db.ExecuteUpdate("create table t (id integer primary key, v text not null);");
    }
    kav::SqlWriter w;
    w.Enqueue(path, "insert into t (id, v) values (?, ?);", {int64_t{1}, std::string("first")});
    w.Enqueue(other, "insert into t (id, v) values (?, ?);", {int64_t{1}, std::string("second")});
    w.Enqueue(path, "insert into t (id, v) values (?, ?);", {int64_t{2}, std::string("first")});
    EXPECT_TRUE(w.Flush());
    EXPECT_EQ(Rows(path), (std::vector<std::pair<int64_t, std::string>>{{1, "first"}, {2, "first"}}));
    EXPECT_EQ(Rows(other), (std::vector<std::pair<int64_t, std::string>>{{1, "second"}}));
}

// An empty statement or an empty path is refused with 0 and nothing is queued.
TEST_F(SqlWriterTest, EmptyStatementOrPathIsRefused) {
    kav::SqlWriter w;
    EXPECT_EQ(w.Enqueue(path, ""), 0u);
    EXPECT_EQ(w.Enqueue("", "insert into t values (1, 'a');"), 0u);
    EXPECT_EQ(w.Pending(), 0u);
}

// With the thread flushing every 20 ms, WaitApplied on the number of the hundredth statement
// returns once all hundred are in the file.
TEST_F(SqlWriterTest, ThreadWritesWithinItsPeriodAndWaitAppliedSeesIt) {
    kav::Settings::Instance().SetInt("writer_period_ms", 20);
    kav::SqlWriter w;
    w.Start();
    uint64_t last = 0;
    for (int64_t i = 1; i <= 100; ++i)
        last = w.Enqueue(path, "insert into t (id, v) values (?, ?);", {i, std::string("x")});
    EXPECT_TRUE(w.WaitApplied(last, 30000));
    EXPECT_EQ(Rows(path).size(), 100u);
    // Statements queued after the last flush are written by the final flush of Stop().
    w.Enqueue(path, "insert into t (id, v) values (?, ?);", {int64_t{101}, std::string("x")});
    w.Stop();
    EXPECT_EQ(Rows(path).size(), 101u);
}

}  // namespace
