// Two kavbid-cli processes on one account: a looping `bid` runs while `rank`, `price set` and
// `sync` are tried from a second process. They are refused with the task message, keywords the bid
// did not choose are left alone and the looping keywords keep coming back.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "storage/CppSQLite3.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

// Passed to posix_spawn so the bid process inherits the test's environment.
extern char** environ;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every command is a separate kavbid-cli process sharing only the data folder. Only the looping
// bid is started with posix_spawn, so the test can signal it while other commands run.
class CrossProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sb.ok()) << sb.error();
        // Shortened timings go through a settings file, because each CLI process reads its
        // settings afresh.
        std::ofstream(dir.path() + "/settings.json")
            << R"({"bid_settle_s":1,"bid_loader_ms":100,"bid_submitter_ms":100,"bid_worker_wait_ms":50,)"
            << R"("bid_loop_unit_s":1,"writer_period_ms":50,"api_retry_sleep_ms":20})";
        // The password file is login's standard input.
        std::ofstream(dir.path() + "/pw") << sb.password() << "\n";
    }
    void TearDown() override {
        // Kills and reaps a bid process that a failed assertion left running. bidPid is -1 once
        // the test has ended it itself.
        if (bidPid > 0) {
            kill(bidPid, SIGKILL);
            waitpid(bidPid, nullptr, 0);
        }
    }
    // Shared by the shell commands and the spawned bid, so both reach the same account, settings
    // and sandbox.
    std::vector<std::string> BaseArgs() {
        return {std::string(KAV_BINARY_DIR) + "/src/cli/kavbid-cli",
                "--data-dir",
                dir.path() + "/data",
                "--settings",
                dir.path() + "/settings.json",
                "--sandbox",
                sb.url()};
    }
    int Cli(const std::string& args, const std::string& input = "/dev/null") {
        std::string cmd;
        // The base words are single-quoted for the shell. args are appended unquoted, so callers
        // quote paths themselves.
        for (const auto& a : BaseArgs()) cmd += "'" + a + "' ";
        cmd += args + " < '" + input + "' > '" + dir.path() + "/out' 2> '" + dir.path() + "/err'";
        int rc = std::system(cmd.c_str());
        lastErr = ReadFile(dir.path() + "/err");
        // std::system returns a wait status, so it is decoded like waitpid's. A signal gives -1.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::string AccountDir() { return dir.path() + "/data/users/" + sb.user() + "/"; }
    struct Row {
        // lasttime comes from the LEFT JOIN with celv and is 0 for a keyword with no strategy row.
        std::string bid, pcranking, showdetails;
        int64_t lasttime = 0;
    };
    std::map<std::string, Row> Rows() {
        std::map<std::string, Row> rows;
        CppSQLite3DB db;
        db.Open(AccountDir() + "data.sqlite");
        for (auto q = db.execQuery("SELECT w.`id`, w.`bid`, w.`pcranking`, w.`showdetails`, ifnull(c.`lasttime`, 0) "
                                   "FROM `word` AS w LEFT JOIN `celv` AS c ON c.`wordId`=w.`id` ORDER BY w.`id`;");
             !q.eof(); q.nextRow())
            rows[q.getStringField(0)] = {q.getStringField(1), q.getStringField(2), q.getStringField(3),
                                         q.getInt64Field(4)};
        return rows;
    }

    kav::test::SandboxProcess sb{{"--plans", "1", "--groups", "1", "--keywords", "6", "--seed", "5"}};
    kav::test::TempDir dir;
    std::string lastErr;
    pid_t bidPid = -1;
};

TEST_F(CrossProcess, RunningBidRefusesOtherTasksOfAnotherProcessAndKeepsItsKeywords) {
    ASSERT_EQ(Cli("login " + sb.user(), dir.path() + "/pw"), 0) << lastErr;
    ASSERT_EQ(Cli("sync"), 0) << lastErr;
    std::vector<std::string> ids;
    {
        CppSQLite3DB db;
        db.Open(AccountDir() + "data.sqlite");
        for (auto q = db.execQuery("SELECT `id` FROM `word` ORDER BY `id`;"); !q.eof(); q.nextRow())
            ids.push_back(q.getStringField(0));
        ASSERT_EQ(ids.size(), 6u);
        // Strategies for all six; the bid chooses the first three, which loop every second.
        for (size_t i = 0; i < ids.size(); ++i)
            db.execDML(
                "INSERT INTO `celv` (`wordId`,`device`,`regionId`,`lowpm1`,`heightpm1`,`minprice`,`maxprice`,"
                "`notReached`,`prioritytype`,`bidcelv`,`bloop`,`loopminute`) VALUES(?,1,110000,3,1,0.3,5,1,1,'s',1,1);",
                ids[i]);
    }
    const std::vector<std::string> chosen(ids.begin(), ids.begin() + 3);
    const std::vector<std::string> others(ids.begin() + 3, ids.end());
    // Taken before the bid starts, to prove later that the other three rows were never written.
    const auto before = Rows();
    // A backup of one strategy, to be restored (it would replace all six) while the bid runs.
    {
        CppSQLite3DB db;
        db.Open(AccountDir() + "data.sqlite");
        // Only ids[5]'s strategy is left, so the backup holds one. The loop then puts back
        // ids[0..4] (i + 1 < 6), leaving all six again.
        db.execDML("DELETE FROM `celv` WHERE `wordId`<>?;", ids[5]);
        ASSERT_EQ(Cli("strategies backup '" + dir.path() + "/one.celv'"), 0) << lastErr;
        for (size_t i = 0; i + 1 < ids.size(); ++i)
            db.execDML(
                "INSERT INTO `celv` (`wordId`,`device`,`regionId`,`lowpm1`,`heightpm1`,`minprice`,`maxprice`,"
                "`notReached`,`prioritytype`,`bidcelv`,`bloop`,`loopminute`) VALUES(?,1,110000,3,1,0.3,5,1,1,'s',1,1);",
                ids[i]);
    }

    // The bid runs in its own process until it is interrupted.
    std::vector<std::string> argv = BaseArgs();
    // No --until-done, so this bid keeps looping until it gets a signal.
    argv.insert(argv.end(), {"bid", "--words", chosen[0] + "," + chosen[1] + "," + chosen[2]});
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir.path() + "/bid.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (dir.path() + "/bid.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A non-zero return means the process never started, and the test stops there.
    ASSERT_EQ(posix_spawn(&bidPid, cargv[0], &fa, nullptr, cargv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);

    const std::string bidLock = AccountDir() + "task-bidding.lock";
    // Polls up to 600 × 50 ms = 30 s for the bid's task lock to be held by another process.
    for (int i = 0; i < 600 && !kav::platform::FileLock::IsLockedElsewhere(bidLock, false); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(kav::platform::FileLock::IsLockedElsewhere(bidLock, false)) << ReadFile(dir.path() + "/bid.err");
    // Every chosen keyword has been bid once.
    auto allBid = [&] {
        auto rows = Rows();
        for (const auto& id : chosen)
            if (rows[id].lasttime <= 0) return false;
        return true;
    };
    for (int i = 0; i < 600 && !allBid(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(allBid()) << ReadFile(dir.path() + "/bid.err");

    const std::string message = "正在执行调价任务，请停止调价后再操作！";
    // Both --all and a single keyword the bid did not choose are refused, so the refusal covers
    // the whole account, not only the chosen keywords.
    const std::vector<std::string> tries = {"rank --region 北京市 --all", "rank --region 北京市 " + others[0],
                                            "price set 1.5 --all", "price set 1.5 " + others[0], "sync"};
    for (const auto& t : tries) {
        EXPECT_NE(Cli(t), 0) << t;
        EXPECT_NE(lastErr.find(message), std::string::npos) << t << ": " << lastErr;
    }
    // Commands that work on the database without starting the account see the bid as well.
    const std::string fromBidding = "调价页面正在执行调价任务，请停止调价后再操作！";
    // These commands run on the database without starting the account. monitor add is refused with
    // its own wording.
    const std::vector<std::pair<std::string, std::string>> offline = {
        {"strategies restore '" + dir.path() + "/one.celv'", message},
        {"strategy delete " + others[0], message},
        {"monitor add " + others[0], fromBidding}};
    for (const auto& [t, refusal] : offline) {
        EXPECT_NE(Cli(t), 0) << t;
        EXPECT_NE(lastErr.find(refusal), std::string::npos) << t << ": " << lastErr;
    }
    {
        CppSQLite3DB db;
        db.Open(AccountDir() + "data.sqlite");
        // Six rows remain, so the refused restore, which would have left only the backed-up one,
        // changed nothing.
        EXPECT_EQ(db.execScalar("SELECT count(*) FROM `celv`;"), 6) << "the strategies under the bid are kept";
        EXPECT_EQ(db.execScalar("SELECT count(*) FROM `monitor`;"), 0);
    }
    // A second bid of the account is refused the same way.
    EXPECT_NE(Cli("bid --until-done --words " + others[0]), 0);
    EXPECT_NE(lastErr.find(message), std::string::npos) << lastErr;

    // The looping keywords come back after the refused tries.
    const auto mid = Rows();
    // Waits up to 200 × 50 ms = 10 s for every chosen keyword's lasttime to pass its value at mid.
    for (int i = 0; i < 200; ++i) {
        auto rows = Rows();
        bool all = true;
        for (const auto& id : chosen) all = all && rows[id].lasttime > mid.at(id).lasttime;
        if (all) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto after = Rows();
    for (const auto& id : chosen) EXPECT_GT(after.at(id).lasttime, mid.at(id).lasttime) << "looping keyword " << id;
    // Keywords the bid did not choose are untouched: no bid, rank or detail written for them.
    for (const auto& id : others) {
        // The bid and rank of the other three must match the snapshot taken before the bid
        // started.
        EXPECT_EQ(after.at(id).bid, before.at(id).bid) << id;
        EXPECT_EQ(after.at(id).pcranking, before.at(id).pcranking) << id;
        EXPECT_EQ(after.at(id).lasttime, 0) << id;
    }

    // SIGINT rather than SIGKILL, so the bid ends normally and WIFEXITED must hold. Clearing
    // bidPid keeps TearDown from killing it again.
    kill(bidPid, SIGINT);
    int status = 0;
    waitpid(bidPid, &status, 0);
    bidPid = -1;
    EXPECT_TRUE(WIFEXITED(status)) << status;
    // Once the bid has ended the account's tasks are free again.
    EXPECT_FALSE(kav::platform::FileLock::IsLockedElsewhere(bidLock, false));
    // The same kind of command refused above now succeeds.
    EXPECT_EQ(Cli("rank --region 北京市 " + others[0]), 0) << lastErr;
}

TEST_F(CrossProcess, StrategyShowReadsTheDatabaseWithoutSigningIn) {
    ASSERT_EQ(Cli("login " + sb.user(), dir.path() + "/pw"), 0) << lastErr;
    ASSERT_EQ(Cli("sync"), 0) << lastErr;
    std::string id;
    {
        CppSQLite3DB db;
        db.Open(AccountDir() + "data.sqlite");
        id = db.execQuery("SELECT `id` FROM `word` ORDER BY `id`;").getStringField(0);
        // The strategy text doubles as the marker searched for in show's output.
        db.execDML("INSERT INTO `celv` (`wordId`,`bidcelv`) VALUES(?,'左1-3');", id);
    }
    // Every sign-in now fails: a command that signs in cannot succeed, one that only reads can.
    ASSERT_TRUE(sb.setFaults(R"({"path":"/uc/account/clientLogin","rates":{"error5xx":1}})"));
    // rank has to sign in, so the forced login failure makes it fail.
    EXPECT_NE(Cli("rank --region 北京市 " + id), 0);
    EXPECT_EQ(Cli("strategy show " + id), 0) << lastErr;
    // show read the strategy straight from the database and printed it.
    EXPECT_NE(ReadFile(dir.path() + "/out").find("左1-3"), std::string::npos);
}

}  // namespace
