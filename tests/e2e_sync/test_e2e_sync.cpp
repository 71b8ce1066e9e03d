// kavbid-cli against kavsandbox: sign-in, full and chosen-plan downloads compared column by column
// with the sandbox's own replies, downloads under injected faults, and a download killed midway.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/DesCipher.h"
#include "common/Settings.h"
#include "storage/CppSQLite3.h"
#include "sync/StructureOracle.h"
#include "test_support/CliProcess.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

namespace {

using kav::test::ExpectedStructure;
using kav::test::ReadStructure;
using kav::test::SandboxApi;
using kav::test::SandboxProcess;
using kav::test::Structure;

using kav::test::CliResult;

// Runs the real kavbid-cli; PASSWORD (if any) reaches it through the environment only.
class Cli {
public:
    // Settings go to a sibling file named after the data directory, not inside it, so the CLI's
    // data directory holds only what the CLI itself writes there.
    Cli(const std::string& dataDir, const std::string& sandboxUrl) : m_data(dataDir), m_url(sandboxUrl) {
        m_settings = dataDir + "-settings.json";
        // Retry sleep and writer period are cut to a few milliseconds so that each CLI run,
        // including runs under injected faults, finishes quickly.
        std::ofstream(m_settings) << R"({"api_retry_sleep_ms": 5, "writer_period_ms": 50, "http_timeout_s": 10})";
    }

    // Starts the CLI without waiting; the fixed options come first and the caller's subcommand and
    // flags follow them.
    pid_t Spawn(const std::vector<std::string>& args, const std::string& password = {}) {
        std::vector<std::string> all = {std::string(KAV_BINARY_DIR) + "/src/cli/kavbid-cli",
                                        "--data-dir",
                                        m_data,
                                        "--settings",
                                        m_settings,
                                        "--sandbox",
                                        m_url};
        all.insert(all.end(), args.begin(), args.end());
        // Output goes to two files named after the data directory, and Wait reads the same names,
        // so a pid must be waited on through the Cli that spawned it; a second Spawn before Wait
        // overwrites the first run's output.
        return kav::test::SpawnCli(all, m_data + "-out.txt", m_data + "-err.txt", password);
    }
    CliResult Wait(pid_t pid) { return kav::test::WaitCli(pid, m_data + "-out.txt", m_data + "-err.txt"); }
    CliResult Run(const std::vector<std::string>& args, const std::string& password = {}) {
        // Blocking form: spawns, then waits for exit and collects code, stdout and stderr.
        return Wait(Spawn(args, password));
    }
    // Each signed-in account has its own database under users/<name>, while sign-in data lives in
    // the shared app database.
    std::string AccountDb(const std::string& user) const { return m_data + "/users/" + user + "/data.sqlite"; }
    std::string AppDb() const { return m_data + "/db/app.sqlite"; }

private:
    std::string m_data, m_url, m_settings;
};

class E2eSync : public ::testing::Test {
protected:
    // Must be called first in every test: sb, cli, api, user and password all stay empty until it
    // runs; a failed assertion here returns only from Start, not from the test.
    void Start(const std::vector<std::string>& args) {
        sb = std::make_unique<SandboxProcess>(args);
        ASSERT_TRUE(sb->ok()) << sb->error();
        user = sb->user();
        password = sb->password();
        ASSERT_FALSE(user.empty());
        // The data directory sits inside the fixture's temporary directory, so each test starts
        // with no local account or database.
        cli = std::make_unique<Cli>(dir.path() + "/data", sb->url());
        api = std::make_unique<SandboxApi>(*sb, user, password);
        ASSERT_TRUE(api->ok());
    }
    void LoginAndSync() {
        // Sign-in must succeed before sync; the password is given only to the login run.
        CliResult r = cli->Run({"login", user}, password);
        ASSERT_EQ(r.code, 0) << r.err;
        r = cli->Run({"sync"});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    // Changes the price of the first keyword of each given plan in the sandbox.
    void ChangePrice(const std::string& wordId, double price) {
        // The id is put into the JSON unquoted, as a number, and std::to_string writes the price
        // with six decimals.
        ASSERT_TRUE(
            sb->controlPost("/keyword", "{\"id\":" + wordId + ",\"price\":" + std::to_string(price) + "}").status ==
            200);
    }
    // Returns the first word in iteration order whose column 2 equals the plan id, or an empty
    // string when the plan has none.
    std::string FirstWordOfPlan(const Structure& s, const std::string& planId) {
        for (const auto& [id, row] : s.words)
            if (row[2] == planId) return id;
        return "";
    }

    kav::test::TempDir dir;
    std::unique_ptr<SandboxProcess> sb;
    std::unique_ptr<Cli> cli;
    std::unique_ptr<SandboxApi> api;
    std::string user, password;
};

const std::vector<std::string> kSmallHostile = {"--plans",         "5",   "--groups",   "3", "--keywords", "20",
                                                "--hostile-share", "0.4", "--no-notice"};

TEST_F(E2eSync, FullDownloadHoldsExactlyTheSandboxStructure) {
    Start(kSmallHostile);
    CliResult r = cli->Run({"login", user}, password);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("[沙盒]"), std::string::npos);
    EXPECT_EQ(r.out.find(password), std::string::npos);

    r = cli->Run({"sync"});
    ASSERT_EQ(r.code, 0) << r.err;
    // 5 plans × 3 groups × 20 keywords gives the 300 in the progress line and in the size check
    // below.
    EXPECT_NE(r.err.find("关键词 [300 / 300] - 同步完成"), std::string::npos) << r.err;
    Structure want = ExpectedStructure(*api);
    ASSERT_EQ(want.words.size(), 300u);
    Structure got = ReadStructure(cli->AccountDb(user));
    EXPECT_TRUE(want == got) << kav::test::FirstDifference(want, got);

    // Hostile texts did arrive unchanged (quotes, wildcards, emoji...).
    size_t odd = 0;
    for (const auto& [id, row] : got.words)
        if (row[1].find_first_of("'\"%_,") != std::string::npos) ++odd;
    EXPECT_GT(odd, 0u);

    // Account facts came with it.
    CppSQLite3DB db;
    db.Open(cli->AccountDb(user));
    EXPECT_EQ(db.execQuery("select `accContent` from `account` where `accKey`='name';").getStringField(0), user);

    // The listing filters with escaped patterns: "%" matches only a literal percent sign.
    r = cli->Run({"--json", "keywords", "--name", "%", "--limit", "1000"});
    ASSERT_EQ(r.code, 0) << r.err;
    rapidjson::Document d;
    d.Parse(r.out.c_str());
    ASSERT_TRUE(d.IsObject() && d["rows"].IsArray()) << r.out;
    size_t percent = 0;
    for (const auto& [id, row] : got.words)
        if (row[1].find('%') != std::string::npos) ++percent;
    EXPECT_EQ(d["rows"].Size(), percent);
}

TEST_F(E2eSync, StrategiesAndTagsAreCopiedBackAfterADownload) {
    Start(kSmallHostile);
    LoginAndSync();
    Structure before = ReadStructure(cli->AccountDb(user));
    auto it = before.words.begin();
    std::string a = it->first, b = (++it)->first;
    {
        CppSQLite3DB db;
        db.Open(cli->AccountDb(user));
        // Local-only rows added after the first download: a strategy for one keyword and a tag
        // containing a single quote for another.
        db.execDML("insert into `celv` (`wordId`,`bidcelv`) values (?, ?);", a, std::string("左1-左3 ¥0.3-¥9"));
        db.execDML("insert into `wordtag` (`wordId`,`tagName`) values (?, ?);", b, std::string("重点'词"));
    }
    CliResult r = cli->Run({"sync"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The expected structure carries both local rows, so the resync must keep them attached to the
    // same keyword ids.
    Structure want = ExpectedStructure(*api, {{a, "左1-左3 ¥0.3-¥9"}}, {{b, "重点'词"}});
    Structure got = ReadStructure(cli->AccountDb(user));
    EXPECT_TRUE(want == got) << kav::test::FirstDifference(want, got);
}

TEST_F(E2eSync, ChosenPlanDownloadReplacesOnlyThosePlans) {
    Start(kSmallHostile);
    LoginAndSync();
    Structure before = ReadStructure(cli->AccountDb(user));
    auto plan = before.plans.begin();
    std::string chosen = plan->first, other = (++plan)->first;
    std::string wChosen = FirstWordOfPlan(before, chosen), wOther = FirstWordOfPlan(before, other);
    {
        CppSQLite3DB db;
        db.Open(cli->AccountDb(user));
        db.execDML("insert into `wordtag` (`wordId`,`tagName`) values (?, ?);", wChosen, std::string("tag"));
    }
    // Both prices change in the sandbox after the last download; only the chosen plan's change
    // should arrive locally.
    ChangePrice(wChosen, 7.77);
    ChangePrice(wOther, 8.88);

    CliResult r = cli->Run({"sync", "--plans", chosen});
    ASSERT_EQ(r.code, 0) << r.err;
    Structure now = ExpectedStructure(*api, {}, {{wChosen, "tag"}});
    // Expected: the chosen plan's groups and keywords from now, everything else as before.
    Structure want = before;
    // All plan rows are expected to match the sandbox now, while groups and keywords change only
    // for the chosen plan.
    want.plans = now.plans;
    for (auto* table : {&want.groups, &want.words}) {
        // erase returns the next iterator, so rows of the chosen plan are removed without skipping
        // any; column 2 holds the plan id in both tables.
        for (auto i = table->begin(); i != table->end();) i = i->second[2] == chosen ? table->erase(i) : std::next(i);
    }
    for (const auto& [id, row] : now.groups)
        if (row[2] == chosen) want.groups[id] = row;
    for (const auto& [id, row] : now.words)
        if (row[2] == chosen) want.words[id] = row;
    Structure got = ReadStructure(cli->AccountDb(user));
    EXPECT_TRUE(want == got) << kav::test::FirstDifference(want, got);
    // Column 7 is the price as stored after download, and column 24 carries the tag copied back.
    EXPECT_EQ(got.words[wChosen][7], "7.770000");
    EXPECT_EQ(got.words[wChosen][24], "tag");
    // The other plan was not downloaded, so its keyword keeps the old price.
    EXPECT_NE(got.words[wOther][7], "8.880000");
}

TEST_F(E2eSync, FaultsLeaveEitherTheCompleteNewOrThePreviousStructure) {
    Start(kSmallHostile);
    LoginAndSync();
    Structure previous = ReadStructure(cli->AccountDb(user));
    // One price per plan changes, so a successful download is distinguishable from the previous
    // structure, as asserted next.
    for (const auto& [planId, row] : previous.plans) ChangePrice(FirstWordOfPlan(previous, planId), 5.55);
    Structure next = ExpectedStructure(*api);
    ASSERT_FALSE(next == previous);

    struct Round {
        std::string faults;
        std::string message;  // expected failure text, "" when the round may go either way
    };
    // The first three rounds fail one path every time and must report the named error; the last
    // two mix random faults over all paths and may succeed or fail.
    const std::vector<Round> rounds = {
        {R"({"path":"/dianjing/keyword/getInfoByIdList","rates":{"drop":1.0}})", "失败-word_获取关键词详情失败"},
        {R"({"path":"/dianjing/group/getIdListByCampaignId","rates":{"error5xx":1.0}})",
         "失败-group_获取推广组ID失败(0x002)"},
        {R"({"path":"/dianjing/group/getInfoByIdList","rates":{"malformed":1.0}})", "失败-group_解析推广组数据失败"},
        {R"({"rates":{"error5xx":0.3,"drop":0.2}})", ""},
        {R"({"rates":{"drop":0.5,"truncate":0.2}})", ""},
    };
    for (const Round& round : rounds) {
        ASSERT_TRUE(sb->setFaults(round.faults));
        CliResult r = cli->Run({"sync"});
        // Whatever the outcome, the database must equal the previous or the new structure as a
        // whole, never a mix of the two.
        Structure got = ReadStructure(cli->AccountDb(user));
        if (!round.message.empty()) {
            EXPECT_NE(r.code, 0) << round.faults;
            EXPECT_NE(r.err.find(round.message), std::string::npos) << r.err;
        }
        if (r.code == 0) {
            EXPECT_TRUE(got == next) << round.faults << ": " << kav::test::FirstDifference(next, got);
            previous = next;  // a success makes the new structure the previous one
        } else {
            EXPECT_TRUE(got == previous) << round.faults << ": " << kav::test::FirstDifference(previous, got);
        }
    }
    ASSERT_TRUE(sb->clearFaults());
    // With faults cleared, one more download must reach the new structure even if every faulted
    // round failed.
    CliResult r = cli->Run({"sync"});
    ASSERT_EQ(r.code, 0) << r.err;
    Structure got = ReadStructure(cli->AccountDb(user));
    EXPECT_TRUE(got == next) << kav::test::FirstDifference(next, got);
}

TEST_F(E2eSync, KilledDownloadLeavesASoundDatabaseWithThePreviousStructure) {
    Start({"--plans", "6", "--groups", "8", "--keywords", "30", "--no-notice"});
    LoginAndSync();
    Structure previous = ReadStructure(cli->AccountDb(user));
    for (const auto& [planId, row] : previous.plans) ChangePrice(FirstWordOfPlan(previous, planId), 3.33);
    // Keyword-id requests answer slowly; the download is killed while they run, after its plan and
    // group rows were queued.
    ASSERT_TRUE(sb->setFaults(R"({"path":"/dianjing/keyword/getIdListByGroupId","latencyMs":60})"));
    ASSERT_EQ(sb->controlPost("/counters/reset").status, 200);

    pid_t pid = cli->Spawn({"sync"});
    bool seen = false;
    // Polls every 10 ms, up to about 15 s, until 6 of the 48 keyword-id requests (6 plans × 8
    // groups) have been counted.
    for (int i = 0; i < 1500 && !seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        rapidjson::Document d;
        d.Parse(sb->controlGet("/counters").body.c_str());
        const char* path = "/dianjing/keyword/getIdListByGroupId";
        if (d.IsObject() && d.HasMember("requests") && d["requests"].HasMember(path))
            seen = d["requests"][path]["count"].GetInt() >= 6;  // of 48
    }
    ::kill(pid, SIGKILL);
    CliResult r = cli->Wait(pid);
    EXPECT_TRUE(seen);
    // The test expects -1 as the code of a process ended by a signal rather than by exit.
    EXPECT_EQ(r.code, -1);

    CppSQLite3DB db;
    db.Open(cli->AccountDb(user));
    // integrity_check returns the single row "ok" only when the file is sound.
    EXPECT_EQ(db.execQuery("PRAGMA integrity_check;").getStringField(0), "ok");
    // Closed before ReadStructure opens the same file on its own.
    db.Close();
    Structure got = ReadStructure(cli->AccountDb(user));
    EXPECT_TRUE(got == previous) << kav::test::FirstDifference(previous, got);

    // The next download completes normally.
    ASSERT_TRUE(sb->clearFaults());
    r = cli->Run({"sync"});
    ASSERT_EQ(r.code, 0) << r.err;
    Structure want = ExpectedStructure(*api);
    got = ReadStructure(cli->AccountDb(user));
    EXPECT_TRUE(want == got) << kav::test::FirstDifference(want, got);
}

TEST_F(E2eSync, StoredPasswordSignsInAndLegacyFormIsRestored) {
    Start({"--plans", "1", "--groups", "1", "--keywords", "1", "--no-notice"});
    CliResult r = cli->Run({"login", user}, password);
    ASSERT_EQ(r.code, 0) << r.err;
    // A value written by an older client: DES hex under the password key.
    {
        CppSQLite3DB db;
        db.Open(cli->AppDb());
        // The stored password is replaced by a DES hex value in the older format, so the --stored
        // login has to read that form.
        db.execDML("update `3rduser` set `psw`=? where `name`=?;", DesHexEncrypt(kav::DesKeyPassword(), password),
                   user);
    }
    r = cli->Run({"login", user, "--stored"});
    ASSERT_EQ(r.code, 0) << r.err;
    CppSQLite3DB db;
    db.Open(cli->AppDb());
    std::string stored = db.execQuery("select `psw` from `3rduser` where `name`=?;", user).getStringField(0);
    // rfind with position 0 is a prefix test: after the stored sign-in the value is rewritten with
    // the v2: prefix.
    EXPECT_EQ(stored.rfind("v2:", 0), 0u);

    // A wrong password is refused and stores nothing.
    r = cli->Run({"login", user}, "wrong-password");
    EXPECT_NE(r.code, 0);
    // The handle opened before the failed sign-in is queried again; the stored value must be byte
    // for byte the same.
    EXPECT_EQ(db.execQuery("select `psw` from `3rduser` where `name`=?;", user).getStringField(0), stored);

    r = cli->Run({"--json", "accounts"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The match relies on the JSON output putting one space after the colon.
    EXPECT_NE(r.out.find("\"passwordStored\": true"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(password), std::string::npos);
}

}  // namespace
