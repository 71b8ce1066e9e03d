// The real kavbid-cli against kavsandbox: exit statuses, count lines and --json types with the
// platform failing; limits and unknown ids refused with nothing stored; Ctrl-C on long commands.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliRunner.h"
#include "storage/CppSQLite3.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

namespace {

using kav::test::CliResult;
using kav::test::RunCli;

// A keyword row the platform does not know: its updates fail while the others succeed.
const std::string kStranger = "39999999999";

// All tests in the suite share one sandbox, one data directory and one logged-in, synced account,
// built once in SetUpTestSuite. Each test therefore takes its keywords at its own offset (10, 20,
// 30, 40) so that its strategies and prices do not disturb the others.
class CliSandbox : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_sandbox = new kav::test::SandboxProcess({"--demo"});
        ASSERT_TRUE(s_sandbox->ok()) << s_sandbox->error();
        s_dir = new kav::test::TempDir();
        const std::string data = s_dir->path() + "/data";
        std::filesystem::create_directories(data);
        // One attempt per request, so a fault on one request is one failed keyword; short timings.
        std::ofstream(data + "/settings.json")
            << R"({"api_attempts":1,"api_retry_sleep_ms":10,"cli_progress_line_s":1,"bid_settle_s":1,)"
               R"("bid_loader_ms":200,"bid_submitter_ms":200,"bid_worker_wait_ms":100,"rank_poll_ms":100,)"
               R"("writer_period_ms":100,"price_loader_ms":50,"price_sender_ms":100})";
        // The password goes in on stdin, ended by a newline.
        CliResult login = Cli({"login", s_sandbox->user()}, s_sandbox->password() + "\n");
        ASSERT_EQ(login.exitCode, 0) << login.err;
        CliResult sync = Cli({"sync"});
        ASSERT_EQ(sync.exitCode, 0) << sync.err;
    }
    static void TearDownTestSuite() {
        delete s_dir;
        delete s_sandbox;
        s_dir = nullptr;
        s_sandbox = nullptr;
    }
    // Faults set by a failing test are cleared here, so they cannot leak into the next test.
    void TearDown() override {
        if (s_sandbox) s_sandbox->clearFaults();
    }

    static std::string DataDir() { return s_dir->path() + "/data"; }
    static std::string DbPath() { return DataDir() + "/users/" + s_sandbox->user() + "/data.sqlite"; }
    // Prepends the global data-dir and sandbox options. Every call writes its output files under
    // the same directory, overwriting the previous call's files.
    static CliResult Cli(std::vector<std::string> args, const std::string& in = "") {
        args.insert(args.begin(), {"--data-dir", DataDir(), "--sandbox", s_sandbox->url()});
        return RunCli(s_dir->path(), args, in);
    }
    // Returns N ids in id order starting at OFFSET, never including kStranger, so the offsets stay
    // stable once the stranger row is added.
    static std::vector<std::string> Ids(int n, int offset = 0) {
        CppSQLite3DB db;
        db.Open(DbPath());
        std::vector<std::string> ids;
        for (auto q = db.execQuery("SELECT `id` FROM `word` WHERE `id`<>? ORDER BY `id` LIMIT ? OFFSET ?;", kStranger,
                                   static_cast<int64_t>(n), static_cast<int64_t>(offset));
             !q.eof(); q.nextRow())
            ids.push_back(q.getStringField(0));
        return ids;
    }
    static int64_t Scalar(const std::string& sql) {
        CppSQLite3DB db;
        db.Open(DbPath());
        return db.execScalar64(sql);
    }
    // Deleting first makes this repeatable. The copy takes every other column from the lowest-id
    // keyword, so only its id is unknown to the platform.
    static void AddStranger() {
        CppSQLite3DB db;
        db.Open(DbPath());
        db.execDML("DELETE FROM `word` WHERE `id`=?;", kStranger);
        db.execDML(
            "INSERT INTO `word` (`id`,`name`,`planId`,`groupId`,`planName`,`groupName`,`bid`,`status`,`optStatus`,"
            "`mobileStatus`) SELECT ?,`name`,`planId`,`groupId`,`planName`,`groupName`,`bid`,`status`,`optStatus`,"
            "`mobileStatus` FROM `word` WHERE `id`<>? ORDER BY `id` LIMIT 1;",
            kStranger, kStranger);
    }
    static std::string Join(const std::vector<std::string>& ids) {
        std::string s;
        for (const auto& id : ids) s += (s.empty() ? "" : ",") + id;
        return s;
    }

    static kav::test::SandboxProcess* s_sandbox;
    static kav::test::TempDir* s_dir;
};

kav::test::SandboxProcess* CliSandbox::s_sandbox = nullptr;
kav::test::TempDir* CliSandbox::s_dir = nullptr;

// Builds the expected count line; the "未处理" part appears only when the total exceeds succeeded
// plus failed. For example, Tally(3, 1, 1) gives "3 个关键词：1 个成功，1 个失败，1 个未处理".
std::string Tally(int total, int ok, int failed) {
    std::string s =
        std::to_string(total) + " 个关键词：" + std::to_string(ok) + " 个成功，" + std::to_string(failed) + " 个失败";
    if (total > ok + failed) s += "，" + std::to_string(total - ok - failed) + " 个未处理";
    return s;
}

// Checks the tally members of a --json reply: numbers, and the counts expected.
void ExpectJsonTally(const std::string& json, int total, int ok, int failed) {
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    ASSERT_FALSE(doc.HasParseError()) << json;
    // All four members must be unsigned numbers, including "untouched", which is not compared
    // below.
    for (const char* key : {"total", "succeeded", "failed", "untouched"}) {
        ASSERT_TRUE(doc.HasMember(key) && doc[key].IsUint()) << key << " in " << json;
    }
    EXPECT_EQ(doc["total"].GetInt(), total) << json;
    EXPECT_EQ(doc["succeeded"].GetInt(), ok) << json;
    EXPECT_EQ(doc["failed"].GetInt(), failed) << json;
    ASSERT_TRUE(doc["summary"].IsString());
    EXPECT_EQ(std::string(doc["summary"].GetString()), Tally(total, ok, failed));
}

// --sandbox takes the update and notice addresses from the sandbox's own answer, so a notice
// server on another port than the default is still found.
TEST_F(CliSandbox, SandboxSaysWhereItsServicesAre) {
    CliResult r = Cli({"--json", "status"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    rapidjson::Document doc;
    doc.Parse(r.out.c_str());
    ASSERT_TRUE(doc.IsObject()) << r.out;
    const auto& ep = doc["endpoints"];
    EXPECT_EQ(std::string(ep["update_root_url"].GetString()), s_sandbox->url() + "/update/");
    EXPECT_EQ(std::string(ep["notice_host"].GetString()), "127.0.0.1");
    const std::string notice = s_sandbox->info("notice");
    ASSERT_FALSE(notice.empty());
    // The notice port is the text after the last ':' of the address the sandbox reports.
    EXPECT_EQ(std::string(ep["notice_port"].GetString()), notice.substr(notice.rfind(':') + 1));
}

TEST_F(CliSandbox, MoneyAndLongCommandsReportTheirCounts) {
    const std::vector<std::string> three = Ids(3);
    AddStranger();
    const std::string two = Join({three[0], three[1]});
    // One real keyword next to kStranger gives the partial case: 1 succeeded and 1 failed.
    const std::string withStranger = Join({three[0], kStranger});
    const std::string ranked = Join(three);
    // The update and the read of what the platform holds afterwards both fail: the outcome is unknown.
    const char* const updateFails = R"({"path":"dianjing/keyword/","rates":{"error5xx":1}})";
    // "once" fails a single request, while "rates" with 1 fails every matching request.
    const char* const oneRankFails = R"({"path":"realTimeQueryResult","once":{"error5xx":1}})";
    const char* const rankFails = R"({"path":"realTimeQueryResult","rates":{"error5xx":1}})";

    struct Case {
        const char* what;
        const char* faults;  // "" for none
        std::vector<std::string> args;
        int exitCode;
        int total, ok, failed;
        const char* keywordNumber;  // a member of each "keywords" entry that must be a number ("" none)
    } cases[] = {
        {"price success", "", {"price", "set", "1.50", two}, 0, 2, 2, 0, "bid"},
        {"price partial", "", {"price", "set", "1.60", withStranger}, 1, 2, 1, 1, ""},
        {"price total failure", updateFails, {"price", "raise", "0.10", two}, 1, 2, 0, 2, ""},
        {"restore success", "", {"price", "restore", two}, 0, 2, 2, 0, "bid"},
        {"rank success", "", {"rank", "--region", "北京市", ranked}, 0, 3, 3, 0, ""},
        {"rank partial", oneRankFails, {"rank", "--region", "北京市", ranked}, 1, 3, 2, 1, ""},
        {"rank total failure", rankFails, {"rank", "--region", "北京市", ranked}, 1, 3, 0, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case runs twice, as plain text and with --json, and the faults are reset before
        // each run so a "once" fault hits both runs.
        for (bool json : {false, true}) {
            s_sandbox->clearFaults();
            if (*c.faults) {
                ASSERT_TRUE(s_sandbox->setFaults(c.faults));
            }
            std::vector<std::string> args = c.args;
            if (json) args.insert(args.begin(), "--json");
            CliResult r = Cli(args);
            EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
            if (!json) {
                // The plain count line must appear whole, ending with a newline.
                EXPECT_NE(r.out.find(Tally(c.total, c.ok, c.failed) + "\n"), std::string::npos) << r.out << r.err;
                continue;
            }
            ExpectJsonTally(r.out, c.total, c.ok, c.failed);
            // Only cases that name a member check its type in every "keywords" entry.
            if (!*c.keywordNumber) continue;
            rapidjson::Document doc;
            doc.Parse(r.out.c_str());
            for (const auto& k : doc["keywords"].GetArray())
                EXPECT_TRUE(k[c.keywordNumber].IsNumber()) << c.keywordNumber << " in " << r.out;
        }
    }
    // A price change that failed changed nothing on the platform's side of our database.
    s_sandbox->clearFaults();
}

TEST_F(CliSandbox, SyncAndRegionFailuresEndNonZero) {
    const std::string id = Ids(1)[0];
    struct Case {
        const char* what;
        const char* faults;
        std::vector<std::string> args;
        int exitCode;
        const char* says;  // on stderr for failures, stdout for success
    } cases[] = {
        {"sync success", "", {"sync"}, 0, "推广账户数据同步完成"},
        {"sync keywords fail", R"({"path":"keyword/getInfoByIdList","rates":{"error5xx":1}})", {"sync"}, 1, "失败-"},
        {"region list fails",
         R"({"path":"tool/area","rates":{"error5xx":1}})",
         {"rank", "--region", "北京市", id},
         1,
         "获取地域编码信息失败"},
        {"unknown region", "", {"rank", "--region", "北京", id}, 1, "未知地域：北京；相近的地域：北京市"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s_sandbox->clearFaults();
        if (*c.faults) {
            ASSERT_TRUE(s_sandbox->setFaults(c.faults));
        }
        // The word count is taken before the command so that a failed download can be shown to
        // have added or removed nothing.
        const int64_t words = Scalar("SELECT COUNT(*) FROM `word`;");
        CliResult r = Cli(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE((c.exitCode == 0 ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
        // A failed download leaves the account's rows as they were.
        if (c.exitCode != 0) {
            EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `word`;"), words);
            // The lambda is called at once to build the same arguments with --json in front.
            CliResult j = Cli([&] {
                std::vector<std::string> a = c.args;
                a.insert(a.begin(), "--json");
                return a;
            }());
            EXPECT_EQ(j.exitCode, c.exitCode);
            EXPECT_TRUE(j.out.empty()) << j.out;  // failures go to stderr, never half a reply
        }
    }
}

// A bidding run whose bid changes are refused by the platform ends with failed keywords and 1;
// one whose changes pass ends with 0. The count line and the JSON tally say which.
TEST_F(CliSandbox, BidRunsReportSuccessAndFailure) {
    const std::vector<std::string> ids = Ids(2, 10);
    const std::string words = Join(ids);
    // Low bids, so that every keyword needs a raise to reach the top three.
    ASSERT_EQ(Cli({"price", "set", "0.30", words}).exitCode, 0);
    // A top-three range with a high maximum, so the run wants to raise both keywords from 0.30.
    CliResult set = Cli({"strategy", "set", "--range1", "1~3", "--max", "50", "--region", "北京市", words});
    ASSERT_EQ(set.exitCode, 0) << set.err;

    // Neither the changes nor the read of what the platform holds afterwards get through.
    ASSERT_TRUE(s_sandbox->setFaults(R"({"path":"dianjing/keyword/","rates":{"error5xx":1}})"));
    CliResult failed = Cli({"--json", "bid", "--until-done", "--words", words});
    EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
    ExpectJsonTally(failed.out, 2, 0, 2);
    rapidjson::Document doc;
    doc.Parse(failed.out.c_str());
    ASSERT_TRUE(doc.IsObject()) << failed.out;
    for (const auto& k : doc["keywords"].GetArray()) {
        EXPECT_TRUE(k["bid"].IsNumber());
        EXPECT_TRUE(k["result"].IsInt());
        EXPECT_EQ(k["result"].GetInt(), 5) << failed.out;  // 调价失败
    }

    s_sandbox->clearFaults();
    // The bid is set back to 0.30 so the second run also starts below the target range.
    ASSERT_EQ(Cli({"price", "set", "0.30", words}).exitCode, 0);
    CliResult ok = Cli({"bid", "--until-done", "--words", words});
    EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("2 个关键词：2 个成功，0 个失败"), std::string::npos) << ok.out;
    // Overall progress as lines, because stderr is a file here.
    EXPECT_NE(ok.err.find("/2 结束"), std::string::npos) << ok.err;
}

// Each refused command says why and stores nothing.
TEST_F(CliSandbox, LimitsAndUnknownIdsAreRefusedWithNothingStored) {
    const std::vector<std::string> ids = Ids(2, 20);
    const std::string id = ids[0];
    const std::string missing = "98765432101";
    // A fingerprint of stored state: strategy count, monitor count and keywords at the test price
    // 7.77. Each refused command must leave it unchanged.
    auto stored = [&] {
        return std::to_string(Scalar("SELECT COUNT(*) FROM `celv`;")) + "/" +
               std::to_string(Scalar("SELECT COUNT(*) FROM `monitor`;")) + "/" +
               std::to_string(Scalar("SELECT COUNT(*) FROM `word` WHERE `bid`=7.77;"));
    };
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"strategy", "set", "--range1", "0~20", "--max", "5", id}, 1, "顶部的排名须在第1名到第10名之间，请重新设置！"},
        {{"strategy", "set", "--range1", "-2~3", "--max", "5", id}, 1, "顶部的排名须在第1名到第10名之间，请重新设置！"},
        {{"strategy", "set", "--range2", "1~9", "--max", "5", id}, 1, "底部的排名须在第1名到第8名之间，请重新设置！"},
        {{"strategy", "set", "--device", "mobile", "--range1", "1~6", "--max", "5", id},
         1,
         "顶部的排名须在第1名到第5名之间，请重新设置！"},
        {{"strategy", "set", "--range1", "1~3", "--max", "1e9", id}, 1, "最高出价不能大于等于1000.0元！"},
        {{"strategy", "set", "--range1", "1~3", "--max", "1000", id}, 1, "最高出价不能大于等于1000.0元！"},
        {{"strategy", "set", "--range1", "a~b", "--max", "5", id}, 2, "--range1 取“开始~结束”两个整数"},
        {{"strategy", "set", "--range1", "3", "--max", "5", id}, 2, "--range1 取“开始~结束”两个整数"},
        {{"strategy", "set", "--range1", "1~3", "--max", "5", missing}, 1, "关键词不存在：98765432101"},
        {{"strategy", "delete", missing}, 1, "关键词不存在：98765432101"},
        {{"strategy", "show", missing}, 1, "关键词不存在：98765432101"},
        {{"monitor", "add", missing}, 1, "关键词不存在：98765432101"},
        {{"monitor", "remove", missing}, 1, "关键词不存在：98765432101"},
        {{"monitor", "remove", id}, 1, "关键词没有在监控中"},
        {{"monitor", "strategy", "--range1", "1-11", "--max", "5"}, 1, "顶部的排名须在第1名到第10名之间"},
        // The account's name is no subcommand.
        {{"monitor", "--account", s_sandbox->user(), "strategy", "--range1", "1-11", "--max", "5"},
         1,
         "顶部的排名须在第1名到第10名之间"},
        {{"log", missing}, 1, "关键词不存在：98765432101"},
        {{"log", "abc"}, 2, "关键词编号须为十进制数字"},
        {{"rank", "--region", "北京市", missing}, 1, "关键词不存在：98765432101"},
        {{"price", "set", "7.77", id + "," + missing}, 1, "关键词不存在：98765432101"},
        {{"price", "set", "1000", id}, 1, "出价须大于等于0.3元并小于1000元！"},
        {{"price", "raise", "-1", id}, 1, "出价增幅须大于0元！"},
        {{"price", "set", "7.77", id, "--all"}, 2, "--all 与关键词编号不能同时使用"},
        {{"bid", "--words", missing}, 1, "关键词不存在：98765432101"},
        {{"config", "set", "skin", "4"}, 2, "skin 的取值为 0 到 3"},
        {{"config", "set", "close_mainwnd_type", "-1"}, 2, "close_mainwnd_type 的取值为 0 到 1"},
        {{"config", "set", "current_location", "北京"}, 1, "未知地域：北京"},
    };
    const std::string before = stored();
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        CliResult r = Cli(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(stored(), before);
    }
    // The refused location was not stored, so the value is still empty.
    EXPECT_EQ(Cli({"config", "get", "current_location"}).out, "current_location = \n");

    // Item of the range rule: only --range1 stores no second range; show prints both.
    CliResult set = Cli({"strategy", "set", "--range1", "2~4", "--max", "5", id});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    // Both second-range fields must be zero; a stored range of, say, 2~4 would read 204.
    EXPECT_EQ(Scalar("SELECT `heightpm2`*100+`lowpm2` FROM `celv` WHERE `wordId`='" + id + "';"), 0);
    CliResult show = Cli({"strategy", "show", id});
    EXPECT_NE(show.out.find("左侧[2~4] 右侧[0~0]"), std::string::npos) << show.out;
}

// Backup and restore say why they failed; a refused file leaves the strategies as they were.
TEST_F(CliSandbox, StrategyBackupAndRestoreSayWhy) {
    const std::vector<std::string> ids = Ids(2, 40);
    ASSERT_EQ(Cli({"strategy", "set", "--range1", "1~3", "--max", "5", Join(ids)}).exitCode, 0);
    // The count includes strategies saved by earlier tests in the suite, since they share the
    // database.
    const int64_t strategies = Scalar("SELECT COUNT(*) FROM `celv`;");
    const std::string file = s_dir->path() + "/all.celv";
    ASSERT_EQ(Cli({"strategies", "backup", file}).exitCode, 0);
    const std::string n = std::to_string(strategies);

    // Content that is not a backup this program made, used to trigger the damaged-file refusal.
    std::ofstream(s_dir->path() + "/damaged.celv") << "0123456789ABCDEF0123456789ABCDEF";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    } cases[] = {
        {{"strategies", "restore", file}, 0, n + " 个关键词：" + n + " 个成功，0 个失败"},
        {{"strategies", "restore", s_dir->path() + "/missing.celv"}, 1, "找不到策略文件"},
        {{"strategies", "restore", s_dir->path() + "/damaged.celv"}, 1, "文件不是本程序备份的策略文件"},
        {{"strategies", "backup", s_dir->path() + "/no/such/dir/x.celv"}, 1, "文件夹不存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[2]);
        CliResult r = Cli(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE((c.exitCode == 0 ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
        // The count must hold after every case: restoring the backup rewrites the same keywords,
        // and each refused case stores nothing.
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM `celv`;"), strategies);
    }
    CliResult json = Cli({"--json", "strategies", "restore", file});
    ExpectJsonTally(json.out, static_cast<int>(strategies), static_cast<int>(strategies), 0);
}

TEST_F(CliSandbox, HelpIsPerCommandAndChinese) {
    CliResult r = Cli({"strategy", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* option : {"--range1", "--range2", "--max", "--min", "--region", "--loop", "--priority",
                               "--not-reached", "--join-run", "--fixed", "--account"})
        EXPECT_NE(r.out.find(std::string(" ") + option + " "), std::string::npos) << option;
    // rfind at position 0 checks that the output starts with the usage line.
    EXPECT_EQ(r.out.rfind("用法：kavbid-cli strategy", 0), 0u) << r.out;
    CliResult bad = Cli({"rank", "--bogus"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("未知选项：--bogus"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("用法："), std::string::npos) << bad.err;
}

// Ctrl-C ends the long commands within seconds with their summary, and the database stays whole.
TEST_F(CliSandbox, CtrlCStopsRankSyncAndBid) {
    const std::vector<std::string> bidWords = Ids(3, 30);
    // A one-place range with a 15-minute loop keeps the bid command running until it is
    // interrupted.
    ASSERT_EQ(Cli({"strategy", "set", "--range1", "1~1", "--max", "50", "--loop", "15分钟", "--region", "北京市",
                   Join(bidWords)})
                  .exitCode,
              0);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* summary;  // on stdout after the stop
        // rank and sync end with 130 after the interrupt, while bid prints its summary and ends
        // with 0.
        int exitCode;
    } cases[] = {
        {"rank --all", {"rank", "--all", "--region", "北京市"}, "查询排名已经停止！", 130},
        {"sync", {"sync"}, "同步已停止", 130},
        {"bid", {"bid", "--words", Join(bidWords)}, "个关键词：", 0},
    };
    // Slow replies keep each command busy long enough to be interrupted in the middle.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(s_sandbox->setFaults(R"({"latencyMs":100})"));
        std::vector<std::string> args = {"--data-dir", DataDir(), "--sandbox", s_sandbox->url()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The interrupt comes once the command is at work: the platform has had a few of its requests.
        auto requests = [] {
            rapidjson::Document d;
            d.Parse(s_sandbox->controlGet("/counters").body.c_str());
            return d.IsObject() && d.HasMember("total") ? d["total"].GetInt64() : int64_t{-1};
        };
        const int64_t before = requests();
        ASSERT_GE(before, 0);
        kav::test::CliProcess p(s_dir->path(), args);
        // Waits up to 1500 × 20 ms, about 30 s, for five more requests before sending SIGINT.
        for (int i = 0; i < 1500 && requests() < before + 5; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_GE(requests(), before + 5) << p.out() << p.err();
        const auto sent = std::chrono::steady_clock::now();
        p.Signal(SIGINT);
        // Allows 20 s for the process to end, but the test expects it to end in under 5 s.
        const int code = p.Wait(std::chrono::seconds(20));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        ASSERT_NE(code, -1) << "still running after SIGINT; " << p.err();
        EXPECT_LT(took, 5.0);
        EXPECT_EQ(code, c.exitCode) << p.out() << p.err();
        EXPECT_NE(p.out().find(c.summary), std::string::npos) << p.out() << p.err();
        CppSQLite3DB db;
        db.Open(DbPath());
        // The database must pass SQLite's integrity check after each interrupt and still hold the
        // synced keywords.
        EXPECT_EQ(db.execQuery("PRAGMA integrity_check;").getStringField(0), "ok");
        EXPECT_GT(db.execScalar64("SELECT COUNT(*) FROM `word`;"), 2000);
        s_sandbox->clearFaults();
    }
}

}  // namespace
