/*
 * Tests UpgradeSchema, which brings an SQLite file in line with a DDL text, and the TextBetween
 * helper it relies on. Each test makes a file in a temporary directory and sometimes shapes it by
 * hand with CppSQLite3DB first. It then runs UpgradeSchema once or twice and inspects the result
 * through the helpers at the top. Each helper opens its own connection, so it reads only what
 * reached the file. The cases cover fresh files, added columns, tables and indexes, rejected or
 * partial DDL texts, and a second run that must change nothing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"
#include "test_support/TempDir.h"

namespace {

// Names of the schema objects of one type. The underscore in 'sqlite_%' is a LIKE wildcard, so
// this drops SQLite's internal objects and also any name made of "sqlite", one more character and
// anything after it.
std::set<std::string> Objects(const std::string& path, const char* type) {
    CppSQLite3DB db;
    db.Open(path);
    std::set<std::string> out;
    for (auto q = db.execQuery("select name from sqlite_master where type=? and name not like 'sqlite_%';", type);
         !q.eof(); q.nextRow())
        out.insert(q.getStringField("name"));
    return out;
}

// The whole schema as one text ordered by type and then name, so two snapshots compare equal
// regardless of creation order and differ on any change to a stored CREATE statement.
std::string SchemaText(const std::string& path) {
    CppSQLite3DB db;
    db.Open(path);
    std::string out;
    for (auto q = db.ExecuteQuery("select type, name, sql from sqlite_master order by type, name;"); !q.eof();
         q.nextRow())
        out += q.getStringField("type") + " " + q.getStringField("name") + " " + q.getStringField("sql") + "\n";
    return out;
}

std::set<std::string> Columns(const std::string& path, const std::string& table) {
    CppSQLite3DB db;
    db.Open(path);
    std::set<std::string> out;
    for (auto q = db.execQuery("select name from pragma_table_info(?);", table); !q.eof(); q.nextRow())
        out.insert(q.getStringField("name"));
    return out;
}

// F_OK asks only whether the path exists, which is how the empty-text test tells whether
// UpgradeSchema opened the file.
bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The cases show the contract: "[" then "word" then "]" gives "word"; a missing start gives ""; a
// missing end gives everything after the start; a start right before the end gives "".
TEST(TextBetween, StartMissingEndMissing) {
    EXPECT_EQ(kav::TextBetween("CREATE TABLE [word] (", "CREATE TABLE [", "]"), "word");
    EXPECT_EQ(kav::TextBetween("abc", "x", "]"), "");
    EXPECT_EQ(kav::TextBetween("a[rest", "[", "]"), "rest");
    EXPECT_EQ(kav::TextBetween("a[]b", "[", "]"), "");
}

// Table names are compared exactly, but indexes only by count, so a renamed index with the same
// total still passes.
TEST(UpgradeSchema, NewFileGetsEveryTableAndIndexAndSecondRunChangesNothing) {
    struct Case {
        const char* ddl;
        std::set<std::string> tables;
        size_t indexes;
    } cases[] = {
        {kav::ddl::kAppDdl, {"config", "region", "3rduser"}, 6},
        {kav::ddl::kAccountDdl,
         {"account", "plan", "group", "word", "celv", "tclog", "tchistory", "wordtag", "monitor", "celv_monitor",
          "wordclicks"},
         28},
    };
    for (const auto& c : cases) {
        kav::test::TempDir dir;
        std::string path = dir.path() + "/x.sqlite";
        std::string err;
        // err is streamed so a failure shows SQLite's message.
        ASSERT_TRUE(UpgradeSchema(path, c.ddl, &err)) << err;
        EXPECT_EQ(Objects(path, "table"), c.tables);
        EXPECT_EQ(Objects(path, "index").size(), c.indexes);
        // The full stored SQL of the first run is kept, so a second run that rewrote or widened
        // any object would show up as a text difference.
        std::string first = SchemaText(path);
        ASSERT_TRUE(UpgradeSchema(path, c.ddl, &err)) << err;
        EXPECT_EQ(SchemaText(path), first);
    }
}

TEST(UpgradeSchema, MissingColumnIsAddedWithItsDefinition) {
    kav::test::TempDir dir;
    std::string path = dir.path() + "/data.sqlite";
    {
        CppSQLite3DB db;
        db.Open(path);
        // The word table has only two of its columns, and two rows exist before the upgrade.
        db.ExecuteUpdate("CREATE TABLE [word] ([id] VARCHAR(32) NOT NULL DEFAULT (''), [bid] VARCHAR(12));");
        db.ExecuteUpdate("insert into word(id, bid) values('1', '0.50'), ('2', '1.00');");
    }
    ASSERT_TRUE(UpgradeSchema(path, kav::ddl::kAccountDdl));
    CppSQLite3DB db;
    db.Open(path);
    // Both old rows read bRead as 0, so the added column carries its DEFAULT from the DDL rather
    // than NULL.
    EXPECT_EQ(db.ExecuteScalar("select count(*) from word where bRead=0;"), 2);
    EXPECT_EQ(db.ExecuteScalar("select count(*) from word where bid='0.50';"), 1);
    std::string sql = db.execQuery("select sql from sqlite_master where name='word';").getStringField("sql");
    // The added definition appears in the stored CREATE text, because SQLite appends ALTER TABLE
    // ADD COLUMN text to it.
    EXPECT_NE(sql.find("[bRead] INTEGER(4) DEFAULT 0"), std::string::npos) << sql;
    // 30 is the number of columns the word definition in kAccountDdl yields once every missing one
    // is added to the two existing ones.
    EXPECT_EQ(Columns(path, "word").size(), 30u);
}

TEST(UpgradeSchema, MissingTableIsCreatedAndExistingRowsStay) {
    kav::test::TempDir dir;
    std::string path = dir.path() + "/data.sqlite";
    ASSERT_TRUE(UpgradeSchema(path, kav::ddl::kAccountDdl));
    {
        CppSQLite3DB db;
        db.Open(path);
        // Two statements in one call: monitor is removed, and a celv row is written that the
        // second upgrade must leave alone.
        db.ExecuteUpdate("drop table monitor; insert into celv(wordId) values('9');");
    }
    ASSERT_TRUE(UpgradeSchema(path, kav::ddl::kAccountDdl));
    EXPECT_EQ(Objects(path, "table").count("monitor"), 1u);
    // Recreating a missing table also brings back its index from the same DDL.
    EXPECT_EQ(Objects(path, "index").count("index_monitor_unique_wordId"), 1u);
    CppSQLite3DB db;
    db.Open(path);
    EXPECT_EQ(db.ExecuteScalar("select count(*) from celv where wordId='9';"), 1);
}

TEST(UpgradeSchema, AccountFileWithoutTheTagIndexGetsIt) {
    kav::test::TempDir dir;
    std::string path = dir.path() + "/data.sqlite";
    ASSERT_TRUE(UpgradeSchema(path, kav::ddl::kAccountDdl));
    {
        CppSQLite3DB db;
        db.Open(path);
        // The non-ASCII tag checks that the row and its text survive the index being added again.
        db.ExecuteUpdate("drop index index_word_wordtag; insert into word(id, wordtag) values('7', '品牌');");
    }
    ASSERT_TRUE(UpgradeSchema(path, kav::ddl::kAccountDdl));
    EXPECT_EQ(Objects(path, "index").count("index_word_wordtag"), 1u);
    CppSQLite3DB db;
    db.Open(path);
    EXPECT_EQ(db.ExecuteScalar("select count(*) from word where wordtag='品牌';"), 1);
}

TEST(UpgradeSchema, KeyValueTablesNeverGainColumns) {
    // "CREATE TABLE [config](" has no blank before the parenthesis: created, never widened.
    kav::test::TempDir dir;
    std::string path = dir.path() + "/app.sqlite";
    {
        CppSQLite3DB db;
        db.Open(path);
        db.ExecuteUpdate("CREATE TABLE [config]([key] VARCHAR(32), [value] VARCHAR(512), [old] TEXT);");
        db.ExecuteUpdate("insert into config values('skin', '2', 'x');");
    }
    ASSERT_TRUE(UpgradeSchema(path, kav::ddl::kAppDdl));
    // "old", which the DDL does not name, is still there: the upgrade never removes columns.
    EXPECT_EQ(Columns(path, "config"), (std::set<std::string>{"key", "value", "old"}));
    // A column the DDL lacks would not be added either: this table's text yields no definitions.
    EXPECT_TRUE(UpgradeSchema(path, "CREATE TABLE [config]([key] VARCHAR(32),[value] VARCHAR(512),[extra] TEXT);"));
    EXPECT_EQ(Columns(path, "config").count("extra"), 0u);
    CppSQLite3DB db;
    db.Open(path);
    // The value was stored as the text '2'; ExpectedScalar's result is compared with the integer
    // 2.
    EXPECT_EQ(db.ExecuteScalar("select value from config where key='skin';"), 2);
}

TEST(UpgradeSchema, EmptyAndSemicolonOnlyTexts) {
    kav::test::TempDir dir;
    std::string path = dir.path() + "/x.sqlite";
    // An empty DDL fails before the file is opened, so no file is left behind.
    EXPECT_FALSE(UpgradeSchema(path, ""));
    EXPECT_FALSE(FileExists(path));  // not even opened
    EXPECT_FALSE(UpgradeSchema("", kav::ddl::kAppDdl));

    // Only semicolons: the file is opened and thus created, but no statement runs and the call
    // fails.
    EXPECT_FALSE(UpgradeSchema(path, ";;;"));
    EXPECT_TRUE(FileExists(path));  // opened and closed
    EXPECT_TRUE(Objects(path, "table").empty());

    EXPECT_FALSE(UpgradeSchema(path, "\r\n;\n;"));  // line breaks go first, leaving only ";"
}

TEST(UpgradeSchema, WhiteSpacePieceRunsAsEmptyStatement) {
    kav::test::TempDir dir;
    std::string path = dir.path() + "/x.sqlite";
    // The blank and tab piece between the two semicolons runs as an empty statement without
    // failing the call.
    EXPECT_TRUE(UpgradeSchema(path, "CREATE TABLE [a] ([x] INTEGER);  \t ;CREATE TABLE [b] ([y] INTEGER);"));
    EXPECT_EQ(Objects(path, "table"), (std::set<std::string>{"a", "b"}));
}

TEST(UpgradeSchema, FailureStopsAndKeepsEarlierWork) {
    kav::test::TempDir dir;
    std::string path = dir.path() + "/x.sqlite";
    std::string err;
    EXPECT_FALSE(UpgradeSchema(path,
                               "CREATE TABLE [a] ([x] INTEGER);"
                               "CREATE TABLE [b] ([y] INTEGER NOT NULL DEFAULT 0 oops);"
                               "CREATE TABLE [c] ([z] INTEGER);",
                               &err));
    // rfind(prefix, 0) == 0 is a starts-with test: err opens with SQLite's code name and number.
    EXPECT_EQ(err.rfind("SQLITE_ERROR[1]: ", 0), 0u) << err;
    // Only "a" exists: "b" failed, and "c" after it was never tried.
    EXPECT_EQ(Objects(path, "table"), (std::set<std::string>{"a"}));
}

TEST(UpgradeSchema, StatementsWithoutNamesAreSkipped) {
    kav::test::TempDir dir;
    std::string path = dir.path() + "/x.sqlite";
    // No bracketed name: neither the table nor the index statement runs (both would be valid SQL).
    EXPECT_TRUE(UpgradeSchema(path,
                              "CREATE TABLE t (x INTEGER);"
                              "CREATE TABLE [u] ([x] INTEGER);"
                              "CREATE INDEX i ON [u] ([x]);"
                              "CREATE INDEX [j] ON u (x);"));
    // "t" has no bracketed name, so it is skipped even though it is valid SQL.
    EXPECT_EQ(Objects(path, "table"), (std::set<std::string>{"u"}));
    // Neither index runs: "i" lacks a bracketed index name, and "j" names its table without
    // brackets.
    EXPECT_TRUE(Objects(path, "index").empty());
}

TEST(UpgradeSchema, ExistingIndexNameIsNotRecreated) {
    kav::test::TempDir dir;
    std::string path = dir.path() + "/x.sqlite";
    {
        CppSQLite3DB db;
        db.Open(path);
        // Same name, other column: the name decides, so the old index stays as it is.
        db.ExecuteUpdate("CREATE TABLE [monitor] ([wordId] VARCHAR(32), [lasttime] BIGINT(16));");
        db.ExecuteUpdate("CREATE INDEX [index_monitor_unique_wordId] ON [monitor] ([lasttime]);");
        // Two rows share wordId '1', and the upgrade must still succeed with both in place.
        db.ExecuteUpdate("insert into monitor values('1', 1), ('1', 2);");
    }
    EXPECT_TRUE(UpgradeSchema(path, kav::ddl::kAccountDdl));
    CppSQLite3DB db;
    db.Open(path);
    // Both rows remain, so the index of that name was left as it was.
    EXPECT_EQ(db.ExecuteScalar("select count(*) from monitor;"), 2);
}

}  // namespace
