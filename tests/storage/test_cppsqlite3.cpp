/*
 * Tests the CppSQLite3 wrapper over SQLite: exception message form, scalar and field reads,
 * bound-parameter helpers, prepared statements, who owns a query's statement, transactions, LIKE
 * escaping and concurrent writers. Most tests use the SqliteTest fixture, which opens a new file
 * in a temporary directory holding a two-row table t. They also use Caught, which runs a lambda
 * and returns the CppSQLite3Exception it throws so that its code and message can be compared.
 * Errors raised by the wrapper itself carry code 1000, named CPPSQLITE_ERROR, while SQLite
 * failures keep the library's code.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "storage/CppSQLite3.h"
#include "test_support/TempDir.h"

namespace {

// Fixture rows are id 1 with 'a' and 1.5, and id 2 with NULL value and price, which the null-read
// tests depend on. Both inserts run from one ExecuteUpdate string.
class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.Open(dir.path() + "/t.sqlite");
        db.ExecuteUpdate("create table t(id integer, value text, price real);");
        db.ExecuteUpdate("insert into t values(1, 'a', 1.5);insert into t values(2, NULL, NULL);");
    }
    kav::test::TempDir dir;
    CppSQLite3DB db;
};

// Throws, and returns the exception for inspection.
template <class F>
CppSQLite3Exception Caught(F f) {
    try {
        f();
    } catch (const CppSQLite3Exception& e) {
        return e;
    }
    // Reached only when f did not throw. The placeholder with code -1 lets the caller's checks run
    // and fail too.
    ADD_FAILURE() << "no exception";
    return CppSQLite3Exception(-1, "none");
}

// The message form is NAME[code]: detail. Codes with no name, such as 26 or -1, map to
// UNKNOWN_ERROR. A copy must give the same what() text.
TEST(CppSQLite3Exception, MessageFormAndCodeNames) {
    struct Case {
        int code;
        const char* name;
    } cases[] = {{0, "SQLITE_OK"},          {1, "SQLITE_ERROR"},   {5, "SQLITE_BUSY"},   {14, "SQLITE_CANTOPEN"},
                 {19, "SQLITE_CONSTRAINT"}, {25, "SQLITE_RANGE"},  {100, "SQLITE_ROW"},  {101, "SQLITE_DONE"},
                 {1000, "CPPSQLITE_ERROR"}, {26, "UNKNOWN_ERROR"}, {-1, "UNKNOWN_ERROR"}};
    for (const auto& c : cases) {
        CppSQLite3Exception e(c.code, "detail");
        EXPECT_EQ(e.ErrorCode(), c.code);
        EXPECT_EQ(e.ErrorMessage(), std::string(c.name) + "[" + std::to_string(c.code) + "]: detail");
        CppSQLite3Exception copy = e;
        EXPECT_STREQ(copy.what(), e.what());
    }
}

// The first column of the first row is read as an integer. NULL reads 0, '12abc' reads its leading
// digits as 12, and a query with no row throws code 1000.
TEST_F(SqliteTest, ScalarCountNullAndNoRow) {
    EXPECT_EQ(db.ExecuteScalar("select count(*) from t;"), 2);
    EXPECT_EQ(db.ExecuteScalar("select value from t where id=2;"), 0);
    EXPECT_EQ(db.ExecuteScalar("select '12abc';"), 12);
    auto e = Caught([&] { db.ExecuteScalar("select id from t where id=99;"); });
    EXPECT_EQ(e.ErrorCode(), 1000);
    EXPECT_EQ(e.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Invalid scalar query");
}

// Indexes outside 0..2 throw. Name lookup is case-sensitive, so "Value" is not found while "value"
// is index 1.
TEST_F(SqliteTest, FieldIndexAndNameErrors) {
    CppSQLite3Query q = db.ExecuteQuery("select id, value, price from t order by id;");
    ASSERT_EQ(q.ColumnCount(), 3);
    auto e = Caught([&] { q.ColumnText(5); });
    EXPECT_EQ(e.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    e = Caught([&] { q.ColumnName(-1); });
    EXPECT_EQ(e.ErrorCode(), 1000);
    e = Caught([&] { q.ColumnIndex("Value"); });  // the column is `value`
    EXPECT_EQ(e.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Invalid field name requested");
    EXPECT_EQ(q.ColumnIndex("value"), 1);
}

// A syntax error keeps SQLite's code 1, and its detail comes from sqlite3_errmsg on the
// connection.
TEST_F(SqliteTest, SyntaxErrorCarriesLibraryText) {
    auto e = Caught([&] { db.ExecuteUpdate("updat t set id=1;"); });
    EXPECT_EQ(e.ErrorCode(), 1);
    EXPECT_EQ(e.ErrorMessage(), std::string("SQLITE_ERROR[1]: ") + sqlite3_errmsg(db.Handle()));
    EXPECT_NE(e.ErrorMessage().find("syntax error"), std::string::npos);
}

// A closed database, and a statement or query built by default, throw wrapper errors instead of
// reaching SQLite with a null handle.
TEST(CppSQLite3DB, ClosedConnectionAndNullStatement) {
    CppSQLite3DB db;
    auto e = Caught([&] { db.ExecuteUpdate("select 1;"); });
    EXPECT_EQ(e.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Database not open");
    e = Caught([&] { db.CompileStatement("select 1;"); });
    EXPECT_EQ(e.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Database not open");
    CppSQLite3Statement st;
    e = Caught([&] { st.BindInt(1, 1); });
    EXPECT_EQ(e.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    CppSQLite3Query q;
    e = Caught([&] { q.ColumnCount(); });
    EXPECT_EQ(e.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

// Opening in a directory that does not exist raises SQLITE_CANTOPEN and leaves the object closed.
TEST(CppSQLite3DB, OpenFailureUsesOpenCode) {
    kav::test::TempDir dir;
    CppSQLite3DB db;
    auto e = Caught([&] { db.Open(dir.path() + "/missing/folder/x.sqlite"); });
    EXPECT_EQ(e.ErrorCode(), SQLITE_CANTOPEN);
    EXPECT_FALSE(db.IsOpen());
}

TEST_F(SqliteTest, ExecuteUpdateCountsChangedRows) {
    // The result is the number of changed rows: 2 when all rows change, 1 for id 1 alone.
    EXPECT_EQ(db.ExecuteUpdate("update t set value='x';"), 2);
    EXPECT_EQ(db.ExecuteUpdate("update t set value='y' where id=1;"), 1);
}

// Text with quotes, a semicolon, a comment marker and non-ASCII characters is bound rather than
// placed in the SQL, so it reads back unchanged and the table survives. The 2^40 id checks 64-bit
// binding.
TEST_F(SqliteTest, BoundValuesRoundTripHostileText) {
    const std::string text = "it's \"quoted\"; drop table t; -- 表情😀";
    EXPECT_EQ(db.execDML("insert into t(id, value, price) values(?, ?, ?);", int64_t(1) << 40, text, 2.25), 1);
    auto q = db.execQuery("select id, value, price from t where value=?;", text);
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.getInt64Field("id"), int64_t(1) << 40);
    EXPECT_EQ(q.getStringField("value"), text);
    EXPECT_DOUBLE_EQ(q.getFloatField("price"), 2.25);
    q.nextRow();
    EXPECT_TRUE(q.eof());
    // Three rows: the two fixture rows and this insert.
    EXPECT_EQ(db.execScalar("select count(*) from t;"), 3);

    // Empty text stays "", not NULL; nullptr and empty optionals bind NULL.
    db.execDML("insert into t(id, value) values(?, ?);", 7, std::string());
    EXPECT_EQ(db.execScalar("select count(*) from t where id=7 and value='';"), 1);
    db.execDML("insert into t(id, value) values(?, ?);", 8, nullptr);
    db.execDML("insert into t(id, value) values(?, ?);", 9, std::optional<std::string>());
    EXPECT_EQ(db.execScalar("select count(*) from t where id in (8, 9) and value is null;"), 2);

    // BoundSql holds SQL together with its values so it can be built in one place and run later.
    // Here it updates the id 7 row.
    kav::BoundSql s{"update t set value=? where id=?;", {kav::SqlValue(std::string("z")), kav::SqlValue(int64_t(7))}};
    EXPECT_EQ(db.execDML(s), 1);
}

TEST_F(SqliteTest, NullFieldsReadDefaults) {
    // On row 2, NULL fields read as a nullptr text pointer and as each caller-given default.
    auto q = db.execQuery("select id, value, price from t where id=?;", 2);
    ASSERT_FALSE(q.eof());
    EXPECT_TRUE(q.fieldIsNull("value"));
    EXPECT_EQ(q.ColumnText(1), nullptr);
    EXPECT_EQ(q.getStringField("value", "none"), "none");
    EXPECT_EQ(q.getIntField("price", -1), -1);
    EXPECT_DOUBLE_EQ(q.getFloatField("price", 9.5), 9.5);
}

// Integer reads take the leading digits, so "3.9" gives 3. Text with no leading digits, or empty
// text, gives 0.
TEST_F(SqliteTest, IntegerFieldsReadLeadingDigits) {
    struct Case {
        const char* text;
        int expected;
    } cases[] = {{"42", 42}, {"-7", -7}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"3.9", 3}};
    for (const auto& c : cases) {
        auto q = db.execQuery("select ? as v;", c.text);
        EXPECT_EQ(q.getIntField("v"), c.expected) << c.text;
    }
}

TEST_F(SqliteTest, PreparedStatementRunsAgainAfterReset) {
    CppSQLite3Statement st = db.CompileStatement("insert into t(id, value) values(?, ?);");
    // The loop rebinds and runs again with no Reset in between, so ExecuteUpdate must leave the
    // statement ready for its next run.
    for (int i = 10; i < 13; ++i) {
        st.bind(1, i).bind(2, "row" + std::to_string(i));
        EXPECT_EQ(st.ExecuteUpdate(), 1);
    }
    EXPECT_EQ(db.ExecuteScalar("select count(*) from t where value like 'row%';"), 3);

    // The statement has two parameters, so index 9 makes every Bind throw SQLITE_RANGE, with a
    // message that names the bound type.
    auto e = Caught([&] { st.BindText(9, "x"); });
    EXPECT_EQ(e.ErrorCode(), SQLITE_RANGE);
    EXPECT_EQ(e.ErrorMessage(), "SQLITE_RANGE[25]: Error binding string param");
    e = Caught([&] { st.BindInt(9, 1); });
    EXPECT_EQ(e.ErrorMessage(), "SQLITE_RANGE[25]: Error binding int param");
    e = Caught([&] { st.BindDouble(9, 1.0); });
    EXPECT_EQ(e.ErrorMessage(), "SQLITE_RANGE[25]: Error binding double param");
}

TEST_F(SqliteTest, StatementConstraintFailureKeepsStatementUsable) {
    // The unique index makes id 1 a duplicate. After the constraint failure the statement still
    // runs with a new binding.
    db.ExecuteUpdate("create unique index u on t(id);");
    CppSQLite3Statement st = db.CompileStatement("insert into t(id) values(?);");
    st.bind(1, 1);
    auto e = Caught([&] { st.ExecuteUpdate(); });
    EXPECT_EQ(e.ErrorCode(), SQLITE_CONSTRAINT);
    st.bind(1, 3);
    EXPECT_EQ(st.ExecuteUpdate(), 1);
}

TEST_F(SqliteTest, StatementQueryDoesNotOwnStatement) {
    // A query from a statement only borrows the statement's handle. The statement therefore needs
    // Reset before its next round, and both rounds read the same row.
    CppSQLite3Statement st = db.CompileStatement("select value from t where id=?;");
    for (int round = 0; round < 2; ++round) {
        st.bind(1, 1);
        {
            CppSQLite3Query q = st.ExecuteQuery();
            ASSERT_FALSE(q.eof());
            EXPECT_EQ(q.getStringField("value"), "a");
            q.Finalize();  // does nothing: the statement owns it
        }
        st.Reset();
    }
}

TEST_F(SqliteTest, MovedQueryLeavesSourceEmpty) {
    CppSQLite3Query a = db.ExecuteQuery("select id from t order by id;");
    CppSQLite3Query b = db.ExecuteQuery("select value from t;");
    // Move assignment hands a's cursor to b and drops b's own query. a is left empty, so using it
    // throws.
    b = std::move(a);
    EXPECT_EQ(b.getIntField("id"), 1);
    auto e = Caught([&] { a.ColumnCount(); });
    EXPECT_EQ(e.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    b.nextRow();
    EXPECT_EQ(b.getIntField("id"), 2);
}

TEST_F(SqliteTest, CloseRefusedWhileStatementLives) {
    CppSQLite3Statement st = db.CompileStatement("select 1;");
    // Close is refused while a compiled statement is still live, and the database stays open.
    // After Finalize the close succeeds.
    auto e = Caught([&] { db.Close(); });
    EXPECT_EQ(e.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Unable to close database");
    EXPECT_TRUE(db.IsOpen());
    st.Finalize();
    db.Close();
    EXPECT_FALSE(db.IsOpen());
}

// The transaction rolls back in its destructor unless Commit was called, so the first delete is
// undone and the second is kept.
TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
    {
        kav::SqlTransaction tx(db);
        db.ExecuteUpdate("delete from t;");
    }
    EXPECT_EQ(db.ExecuteScalar("select count(*) from t;"), 2);
    {
        kav::SqlTransaction tx(db);
        db.ExecuteUpdate("delete from t;");
        tx.Commit();
    }
    EXPECT_EQ(db.ExecuteScalar("select count(*) from t;"), 0);
}

// LikeContains escapes the needle for use with the ESCAPE clause in kLikeEscape, so wildcards
// match literally. "50%" does not match "500 off", and "a_b" does not match "axb". Each needle
// must find exactly one row.
TEST_F(SqliteTest, LikePatternsMatchLiterally) {
    db.ExecuteUpdate("delete from t;");
    for (const char* v : {"50% off", "500 off", "a_b", "axb", "back\\slash", "back/slash"})
        db.execDML("insert into t(value) values(?);", v);
    struct Case {
        const char* needle;
        const char* only;
    } cases[] = {{"50%", "50% off"}, {"a_b", "a_b"}, {"k\\s", "back\\slash"}};
    for (const auto& c : cases) {
        auto q = db.execQuery(std::string("select value from t where value like ?") + kav::kLikeEscape + ";",
                              kav::LikeContains(c.needle));
        ASSERT_FALSE(q.eof()) << c.needle;
        EXPECT_EQ(q.getStringField("value"), c.only);
        q.nextRow();
        EXPECT_TRUE(q.eof()) << c.needle;
    }
}

TEST(CppSQLite3DB, WritersOnSeparateConnectionsWaitForEachOther) {
    // Without the busy time-out, concurrent writers fail at once with SQLITE_BUSY.
    kav::test::TempDir dir;
    const std::string path = dir.path() + "/shared.sqlite";
    {
        CppSQLite3DB db;
        db.Open(path);
        db.ExecuteUpdate("create table t(thread integer, n integer);");
    }
    const int kThreads = 4, kRows = 100;
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            try {
                CppSQLite3DB db;
                db.Open(path);
                for (int n = 0; n < kRows; ++n) db.execDML("insert into t values(?, ?);", t, n);
            } catch (const CppSQLite3Exception& e) {
                errors[t] = e.ErrorMessage();
            }
        });
    }
    for (auto& th : threads) th.join();
    // Each thread writes only its own slot, and the reads happen after every join, so no lock is
    // needed.
    for (const auto& e : errors) EXPECT_EQ(e, "");
    CppSQLite3DB db;
    db.Open(path);
    EXPECT_EQ(db.ExecuteScalar("select count(*) from t;"), kThreads * kRows);
}

}  // namespace
