/*
 * Drives the built kavbid-cli program as a child process through the shell, then checks its exit
 * code, its stdout and stderr, and the files it leaves in a data folder. Cli builds a
 * single-quoted command line and sends both output streams into files in a scratch folder. It
 * reads those files back into a CliRun. Tests pass a fresh TempDir as --data-dir and then open the
 * resulting app.sqlite with CppSQLite3DB to see what the command wrote. In the cases checked here,
 * exit code 0 means success, 1 a runtime failure and 2 a usage error.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"
#include "test_support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Result of one run. exitCode stays -1 when the child did not exit normally, for example when a
// signal killed it. out and err hold what it wrote to stdout and stderr.
struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Wraps S in single quotes for the shell and turns each embedded quote into '\'' (close, escaped
// quote, reopen), so an argument with spaces or quotes reaches the program as one word. For
// example, it's becomes 'it'\''s'.
std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Returns the whole file as text. If the file cannot be opened, rdbuf inserts nothing, so the
// result is an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the real kavbid-cli with ARGS; the environment's data folder is pointed away from $HOME.
CliRun Cli(const kav::test::TempDir& scratch, const std::vector<std::string>& args) {
    // KAVBID_DATA_DIR is set only for the child, and it points at a folder under scratch that
    // nothing creates beforehand. A test can therefore tell whether the CLI used the environment
    // instead of --data-dir.
    std::string cmd =
        "KAVBID_DATA_DIR=" + Quoted(scratch.path() + "/env-root") + " " + Quoted(KAV_BINARY_DIR "/src/cli/kavbid-cli");
    for (const auto& a : args) cmd += " " + Quoted(a);
    std::string outPath = scratch.path() + "/stdout", errPath = scratch.path() + "/stderr";
    // stdin comes from /dev/null, so a command that would prompt reads end of file instead of
    // waiting forever.
    cmd += " >" + Quoted(outPath) + " 2>" + Quoted(errPath) + " </dev/null";
    // std::system returns a wait status; WIFEXITED and WEXITSTATUS unpack the program's own exit
    // code from it.
    int status = std::system(cmd.c_str());
    CliRun r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    return r;
}

// A fresh, empty --data-dir is filled with its subfolders, the app database and the default
// config, and the JSON report names each of them.
TEST(CliStatus, JsonOnEmptyFolderLaysOutTheDataRoot) {
    kav::test::TempDir scratch, data;
    CliRun r = Cli(scratch, {"--data-dir", data.path(), "status", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    rapidjson::Document doc;
    doc.Parse(r.out.c_str());
    ASSERT_FALSE(doc.HasParseError()) << r.out;
    // dataRoot is reported with a trailing slash, which the comparison adds to the TempDir path.
    EXPECT_EQ(std::string(doc["dataRoot"].GetString()), data.path() + "/");
    ASSERT_TRUE(doc["folders"].IsObject());
    // Seven folder entries are reported, and each reported path must already exist as a directory.
    // Six of the subfolders are also checked by name below.
    EXPECT_EQ(doc["folders"].MemberCount(), 7u);
    for (auto it = doc["folders"].MemberBegin(); it != doc["folders"].MemberEnd(); ++it)
        EXPECT_TRUE(fs::is_directory(it->value.GetString())) << it->value.GetString();
    for (const char* sub : {"log", "download", "users", "tmp", "db", "img"})
        EXPECT_TRUE(fs::is_directory(data.path() + "/" + sub)) << sub;
    std::string dbPath = doc["appDbPath"].GetString();
    EXPECT_EQ(dbPath, data.path() + "/db/app.sqlite");
    // Each of the four config keys starts at the integer 0.
    for (const char* key : {"skin", "logintype", "tiaojia_wizard", "close_mainwnd_type"})
        EXPECT_EQ(doc["config"][key].GetInt(), 0) << key;

    CppSQLite3DB db;
    db.Open(dbPath);
    // The app database holds exactly three tables (config, region and 3rduser), and config holds
    // exactly the four default rows, each stored as '0'.
    EXPECT_EQ(db.ExecuteScalar("select count(*) from sqlite_master where type='table';"), 3);
    EXPECT_EQ(db.ExecuteScalar("select count(*) from sqlite_master where type='table' and name in "
                               "('config', 'region', '3rduser');"),
              3);
    EXPECT_EQ(db.ExecuteScalar("select count(*) from config;"), 4);
    EXPECT_EQ(db.ExecuteScalar("select count(*) from config where value='0' and key in "
                               "('skin', 'logintype', 'tiaojia_wizard', 'close_mainwnd_type');"),
              4);
    EXPECT_FALSE(fs::exists(scratch.path() + "/env-root"));  // --data-dir wins over the environment
}

// Option order does not matter here: status comes before --data-dir. The sandbox URL's trailing
// slash is dropped in api_base_url.
TEST(CliStatus, HumanOutputAndSandboxOption) {
    kav::test::TempDir scratch, data;
    CliRun r = Cli(scratch, {"status", "--data-dir", data.path(), "--sandbox", "http://127.0.0.1:9/"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(data.path() + "/db/app.sqlite"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("api_base_url = http://127.0.0.1:9\n"), std::string::npos) << r.out;
    // Nothing answers there, so there is no update or notice server to use.
    EXPECT_NE(r.out.find("update_root_url = \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("notice_host = \n"), std::string::npos) << r.out;
    // The sandbox switch lives in memory only: settings.json keeps the real addresses.
    EXPECT_EQ(ReadFile(data.path() + "/settings.json").find("127.0.0.1"), std::string::npos);
}

// Asked to check the version with no update server to ask: a failure that says why.
TEST(CliStatus, UpdateCheckWithoutUpdateServerFails) {
    kav::test::TempDir scratch, data;
    // With --sandbox pointing at loopback port 9, update_root_url is empty, as the previous test
    // shows. So update check exits 1 and explains why on stderr.
    CliRun r = Cli(scratch, {"update", "check", "--data-dir", data.path(), "--sandbox", "http://127.0.0.1:9/"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.err.find("未设置升级服务器"), std::string::npos) << r.err;
}

// A data folder that is a plain file makes start-up fail. The exit code is nonzero, nothing
// reaches stdout even with --json, and the directory-creation error goes to stderr.
TEST(CliStatus, FailuresGoToStderrWithNonZeroExit) {
    kav::test::TempDir scratch;
    std::string plain = scratch.path() + "/plain-file";
    std::ofstream(plain) << "x";
    CliRun r = Cli(scratch, {"--data-dir", plain, "--json", "status"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("创建应用目录失败"), std::string::npos) << r.err;

    // Each usage mistake exits 2 with text on stderr: an unknown command, an option without its
    // value, an extra argument, a missing value, a non-number, an unknown key, a negative number,
    // and logintype 2, even though skin 3 is accepted in CliConfig.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    } usage[] = {
        {{"no-such-command"}, 2},
        {{"--data-dir"}, 2},
        {{"status", "extra"}, 2},
        {{"config", "set", "skin"}, 2},
        {{"config", "set", "skin", "blue"}, 2},
        {{"config", "set", "nokey", "1"}, 2},
        {{"config", "set", "skin", "-3"}, 2},
        {{"config", "set", "logintype", "2"}, 2},
    };
    for (const auto& c : usage) {
        // These runs pass no --data-dir, so anything the CLI would create falls under the env-root
        // folder that Cli sets in the environment.
        CliRun u = Cli(scratch, c.args);
        EXPECT_EQ(u.exitCode, c.exitCode) << c.args[0];
        EXPECT_FALSE(u.err.empty()) << c.args[0];
    }
}

// Ids are numbers: a bad one is a usage error before start-up touches the data folder.
TEST(CliIds, BadIdsAreUsageErrorsBeforeStartUp) {
    // Each run points --data-dir at a folder that does not exist yet. If that folder still does
    // not exist afterwards, argument parsing refused the input before start-up created anything.
    kav::test::TempDir scratch;
    const std::string data = scratch.path() + "/data";
    const std::string keywordIds = "关键词编号须为十进制数字";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"price", "set", "1.5", "12,x"}, keywordIds},
        {{"price", "restore", "7", "1e3"}, keywordIds},
        {{"rank", "12", "34a"}, keywordIds},
        {{"monitor", "add", "5,-6"}, keywordIds},
        {{"bid", "--words", "1,a"}, "--words 取逗号分隔的关键词编号"},
        {{"bid", "--words", ","}, "--words 取逗号分隔的关键词编号"},
        {{"sync", "--plans", "1,,b"}, "--plans 取逗号分隔的推广计划编号"},
        {{"sync", "--plans", ","}, "--plans 取逗号分隔的推广计划编号"},
        // Hours beyond any integer type are range errors, not a crash.
        {{"monitor", "strategy", "--hours", "99999999999"}, "--hours 取 8-20 或 0,1,5-7 这样的小时"},
        {{"monitor", "strategy", "--hours", "1-99999999999999999999"}, "--hours 取 8-20 或 0,1,5-7 这样的小时"},
        {{"monitor", "strategy", "--hours", "0,24"}, "--hours 取 8-20 或 0,1,5-7 这样的小时"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--data-dir", data};
        // The --data-dir pair goes first, followed by the case's own arguments.
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliRun r = Cli(scratch, args);
        // The last argument, which is the bad value in each case, labels any failure.
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(data));
    }
}

// A file that is not a database is named with what to do, and left as it was.
TEST(CliStatus, DamagedDatabaseIsNamedAndLeftAlone) {
    kav::test::TempDir scratch, data;
    fs::create_directories(data.path() + "/db");
    const std::string appDb = data.path() + "/db/app.sqlite";
    // A text file sits where app.sqlite belongs. status must exit 1, name the file, ask the user
    // to move or rename it, and leave its bytes unchanged.
    std::ofstream(appDb) << "not a database at all";
    CliRun r = Cli(scratch, {"--data-dir", data.path(), "status"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("文件 " + appDb + " 不是有效的数据库"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("请把它移到别处或改名后重新运行"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(appDb), "not a database at all");

    // The same for an account database, read by a command that needs no sign-in.
    fs::remove(appDb);
    // With the bad file removed, one status run recreates a valid app database, so the block below
    // can open it and add an account row.
    ASSERT_EQ(Cli(scratch, {"--data-dir", data.path(), "status"}).exitCode, 0);
    {
        // The handle lives only in this block, so it is destroyed before the next CLI run opens
        // the same file.
        CppSQLite3DB db;
        db.Open(appDb);
        // A 3rduser row named acc makes the CLI look for that account's database under users/acc,
        // where the garbage file is placed next.
        db.execDML("REPLACE INTO `3rduser` (`name`,`psw`,`logintime`) VALUES('acc','',1);");
    }
    fs::create_directories(data.path() + "/users/acc");
    const std::string accountDb = data.path() + "/users/acc/data.sqlite";
    std::ofstream(accountDb) << "garbage";
    r = Cli(scratch, {"--data-dir", data.path(), "stats"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("文件 " + accountDb + " 不是有效的数据库"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(accountDb), "garbage");
}

// When the account facts were fetched: never, then the time the download or the refresh stored.
TEST(CliStatus, ShowsWhenTheAccountFactsWereFetched) {
    kav::test::TempDir scratch, data;
    // A first status run creates app.sqlite, so the account row can be inserted into it.
    ASSERT_EQ(Cli(scratch, {"--data-dir", data.path(), "status"}).exitCode, 0);
    {
        CppSQLite3DB db;
        db.Open(data.path() + "/db/app.sqlite");
        db.execDML("REPLACE INTO `3rduser` (`name`,`psw`,`logintime`) VALUES('acc','',1);");
    }
    fs::create_directories(data.path() + "/users/acc");
    const std::string accountDb = data.path() + "/users/acc/data.sqlite";
    // UpgradeSchema applies the account DDL, giving a valid but empty account database that has
    // the account table.
    ASSERT_TRUE(UpgradeSchema(accountDb, kav::ddl::kAccountDdl));
    CliRun r = Cli(scratch, {"--data-dir", data.path(), "--json", "status"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    rapidjson::Document doc;
    doc.Parse(r.out.c_str());
    ASSERT_FALSE(doc.HasParseError()) << r.out;
    // With no facts_time row, factsFetched is JSON null and the text field carries the
    // never-fetched wording.
    EXPECT_TRUE(doc["account"]["factsFetched"].IsNull());
    EXPECT_EQ(std::string(doc["account"]["factsFetchedText"].GetString()), "从未获取");
    {
        CppSQLite3DB db;
        db.Open(accountDb);
        // facts_time holds epoch seconds as text. The JSON output then reports that value as an
        // Int64.
        db.execDML("REPLACE INTO `account` (`accKey`, `accContent`) VALUES('facts_time', '1700000000');");
    }
    r = Cli(scratch, {"--data-dir", data.path(), "--json", "status"});
    doc.Parse(r.out.c_str());
    ASSERT_FALSE(doc.HasParseError()) << r.out;
    ASSERT_TRUE(doc["account"]["factsFetched"].IsInt64());
    EXPECT_EQ(doc["account"]["factsFetched"].GetInt64(), 1700000000);
    r = Cli(scratch, {"--data-dir", data.path(), "status"});
    // The human output shows that time as a local date. The checked prefix stops before the day's
    // last digit, so a time zone that moves the day by one still matches.
    EXPECT_NE(r.out.find("账户信息：  2023-11-1"), std::string::npos) << r.out;
}

// Two set calls change only their own keys. The other two keys keep their default 0, so set
// updates single rows and leaves the rest of the table alone.
TEST(CliConfig, SetWritesTheConfigTable) {
    kav::test::TempDir scratch, data;
    CliRun r = Cli(scratch, {"--data-dir", data.path(), "config", "set", "close_mainwnd_type", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Cli(scratch, {"--data-dir", data.path(), "config", "set", "skin", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    CppSQLite3DB db;
    db.Open(data.path() + "/db/app.sqlite");
    std::map<std::string, std::string> rows;
    // Every config row goes into a map, so the comparison ignores row order. Values come back as
    // the text stored in the table.
    for (auto q = db.ExecuteQuery("select key, value from config;"); !q.eof(); q.nextRow())
        rows[q.getStringField("key")] = q.getStringField("value");
    EXPECT_EQ(rows, (std::map<std::string, std::string>{
                        {"skin", "3"}, {"logintype", "0"}, {"tiaojia_wizard", "0"}, {"close_mainwnd_type", "1"}}));

    // config get with --json returns the stored value as a JSON integer, not as a string.
    r = Cli(scratch, {"--data-dir", data.path(), "--json", "config", "get", "close_mainwnd_type"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    rapidjson::Document doc;
    doc.Parse(r.out.c_str());
    ASSERT_FALSE(doc.HasParseError()) << r.out;
    EXPECT_EQ(doc["value"].GetInt(), 1);
}

}  // namespace
