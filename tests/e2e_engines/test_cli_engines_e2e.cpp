// kavbid-cli's bidding and records commands against a sandbox: bid --until-done, history with a
// hostile search text, log, stats, strategies backup/restore and the monitor set.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "storage/CppSQLite3.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CliEngines : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sb.ok()) << sb.error();
        rapidjson::Document d;
        d.Parse(sb.controlGet("/keywords?limit=100").body.c_str());
        std::set<uint64_t> plans;
        for (const auto& k : d["keywords"].GetArray()) plans.insert(k["planId"].GetUint64());
        for (uint64_t p : plans)
            sb.controlPost("/plan",
                           "{\"id\":" + std::to_string(p) + R"(,"enabled":true,"allHours":true,"regions":[]})");
        std::ofstream(dir.path() + "/settings.json")
            << R"({"bid_settle_s":1,"bid_loader_ms":100,"bid_submitter_ms":100,"bid_worker_wait_ms":50,)"
            << R"("writer_period_ms":50,"api_retry_sleep_ms":20})";
        std::ofstream(dir.path() + "/pw") << sb.password() << "\n";
    }

    // Runs kavbid-cli with ARGS (shell words, already quoted); stdout in *OUT. Returns the exit code.
    int Cli(const std::string& args, std::string* out = nullptr, const std::string& input = "/dev/null") {
        const std::string outFile = dir.path() + "/out", errFile = dir.path() + "/err";
        const std::string cmd = std::string(KAV_BINARY_DIR) + "/src/cli/kavbid-cli --data-dir '" + dir.path() +
                                "/data' --settings '" + dir.path() + "/settings.json' --sandbox " + sb.url() + " " +
                                args + " < '" + input + "' > '" + outFile + "' 2> '" + errFile + "'";
        int rc = std::system(cmd.c_str());
        if (out) *out = ReadFile(outFile);
        lastErr = ReadFile(errFile);
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::string DbPath() { return dir.path() + "/data/users/" + sb.user() + "/data.sqlite"; }

    kav::test::SandboxProcess sb{{"--plans", "1", "--groups", "1", "--keywords", "4", "--seed", "3"}};
    kav::test::TempDir dir;
    std::string lastErr;
};

TEST_F(CliEngines, BidHistoryLogStatsStrategiesAndMonitor) {
    ASSERT_EQ(Cli("login " + sb.user(), nullptr, dir.path() + "/pw"), 0) << lastErr;
    ASSERT_EQ(Cli("sync"), 0) << lastErr;
    std::vector<std::string> ids;
    std::string firstWord;
    {
        CppSQLite3DB db;
        db.Open(DbPath());
        for (auto q = db.execQuery("SELECT `id`, `name` FROM `word` ORDER BY `id`;"); !q.eof(); q.nextRow()) {
            ids.push_back(q.getStringField(0));
            if (firstWord.empty()) firstWord = q.getStringField(1);
        }
        for (const auto& id : ids)
            db.execDML(
                "INSERT INTO `celv` (`wordId`,`device`,`regionId`,`lowpm1`,`heightpm1`,`minprice`,`maxprice`,"
                "`notReached`,`prioritytype`,`bidcelv`) VALUES(?,1,110000,3,1,0.3,5,1,1,'s');",
                id);
    }
    ASSERT_EQ(ids.size(), 4u);

    std::string out;
    ASSERT_EQ(Cli("--json bid --until-done", &out), 0) << lastErr;
    rapidjson::Document d;
    d.Parse(out.c_str());
    ASSERT_FALSE(d.HasParseError()) << out;
    // Every keyword ended: the run is complete (the engine or the command noticed it first).
    EXPECT_STREQ(d["message"].GetString(), "调价已完成！");
    ASSERT_EQ(d["keywords"].Size(), 4u);
    for (const auto& k : d["keywords"].GetArray()) {
        const int r = k["result"].GetInt();
        EXPECT_TRUE(r >= 2 && r <= 7) << k["name"].GetString() << " " << r;
    }
    EXPECT_STREQ(d["log"][0].GetString(), "开始调价");

    // Human output prints the log lines as they come.
    ASSERT_EQ(Cli("bid --until-done --words " + ids[0], &out), 0) << lastErr;
    EXPECT_EQ(out.rfind("开始调价\n", 0), 0u) << out;
    EXPECT_NE(out.find("] 调价结束 "), std::string::npos) << out;

    // History: a hostile search text finds itself only (nothing here); a keyword text finds its rows.
    ASSERT_EQ(Cli("--json history --search \"a' OR '1'='1\"", &out), 0) << lastErr;
    d.Parse(out.c_str());
    EXPECT_EQ(d["count"].GetInt(), 0) << out;
    ASSERT_EQ(Cli("--json history --sort newbid --asc --search '" + firstWord + "'", &out), 0) << lastErr;
    d.Parse(out.c_str());
    ASSERT_GT(d["count"].GetInt(), 0) << out;
    double prev = -1;
    for (const auto& r : d["rows"].GetArray()) {
        EXPECT_EQ(std::string(r["word"].GetString()), firstWord);
        const double v = r["newbid"].GetDouble();
        EXPECT_GE(v, prev);
        prev = v;
    }

    ASSERT_EQ(Cli("--json log " + ids[0], &out), 0) << lastErr;
    d.Parse(out.c_str());
    EXPECT_GT(d["rows"].Size(), 0u) << out;
    ASSERT_EQ(Cli("stats", &out), 0) << lastErr;
    // the last run was the one keyword
    EXPECT_NE(out.find("单次调价词数：1"), std::string::npos) << out;

    // Strategies: backup, lose them, restore.
    const std::string file = dir.path() + "/s.celv";
    ASSERT_EQ(Cli("strategies backup '" + file + "'", &out), 0) << lastErr;
    {
        CppSQLite3DB db;
        db.Open(DbPath());
        db.execDML("DELETE FROM `celv`;");
    }
    ASSERT_EQ(Cli("strategies backup '" + file + ".2'"), 1);
    EXPECT_NE(lastErr.find("您还没有设置任何策略，无法备份！"), std::string::npos) << lastErr;
    ASSERT_EQ(Cli("strategies restore '" + file + "'", &out), 0) << lastErr;
    EXPECT_NE(out.find("恢复策略成功！"), std::string::npos);
    {
        CppSQLite3DB db;
        db.Open(DbPath());
        EXPECT_EQ(db.execScalar("SELECT COUNT(*) FROM `celv`;"), 4);
    }

    // The monitor set.
    ASSERT_EQ(Cli("monitor add " + ids[1] + "," + ids[2], &out), 0) << lastErr;
    EXPECT_NE(out.find("添加监控词成功！"), std::string::npos);
    ASSERT_EQ(Cli("--json monitor list", &out), 0) << lastErr;
    d.Parse(out.c_str());
    EXPECT_EQ(d.Size(), 2u);
    ASSERT_EQ(Cli("monitor remove " + ids[1], &out), 0) << lastErr;
    ASSERT_EQ(Cli("--json monitor list", &out), 0) << lastErr;
    d.Parse(out.c_str());
    ASSERT_EQ(d.Size(), 1u);
    EXPECT_EQ(std::string(d[0]["id"].GetString()), ids[2]);
    ASSERT_EQ(Cli("monitor strategy --device pc --max 5"), 1);
    EXPECT_NE(lastErr.find("左侧开始排名不能为空，请设置！"), std::string::npos) << lastErr;
}

// Only login begins a session; later commands continue it, so a restore in a later command goes
// back to the bids the session began with and the last run's results stay for stats.
TEST_F(CliEngines, CommandsContinueTheSessionThatLoginBegan) {
    ASSERT_EQ(Cli("login " + sb.user(), nullptr, dir.path() + "/pw"), 0) << lastErr;
    ASSERT_EQ(Cli("sync"), 0) << lastErr;
    std::string id, bid;
    {
        CppSQLite3DB db;
        db.Open(DbPath());
        auto q = db.execQuery("SELECT `id`, `bid` FROM `word` ORDER BY `id` LIMIT 1;");
        id = q.getStringField(0);
        bid = q.getStringField(1);
        db.execDML("INSERT INTO `celv` (`wordId`,`tjresult`,`bidcelv`) VALUES(?,2,'s');", id);
        db.execDML("UPDATE `word` SET `pcranking`='左侧[2]' WHERE `id`=?;", id);
    }
    auto column = [&](const char* sql) {
        CppSQLite3DB db;
        db.Open(DbPath());
        return db.execQuery(sql, id).getStringField(0);
    };
    ASSERT_EQ(Cli("price set 7.77 " + id), 0) << lastErr;
    EXPECT_EQ(std::atof(column("SELECT `bid` FROM `word` WHERE `id`=?;").c_str()), 7.77);
    EXPECT_EQ(column("SELECT `tjresult` FROM `celv` WHERE `wordId`=?;"), "2");
    // The session's rank stays, marked as measured before the bid changed.
    EXPECT_EQ(column("SELECT `pcranking` FROM `word` WHERE `id`=?;"), "左侧[2]（改价前）");
    ASSERT_EQ(Cli("price restore " + id), 0) << lastErr;
    EXPECT_EQ(column("SELECT `pcranking` FROM `word` WHERE `id`=?;"), "左侧[2]（改价前）");
    EXPECT_EQ(std::atof(column("SELECT `bid` FROM `word` WHERE `id`=?;").c_str()), std::atof(bid.c_str()));

    // A new login is a new session: results and ranks of the old one are cleared.
    ASSERT_EQ(Cli("login " + sb.user(), nullptr, dir.path() + "/pw"), 0) << lastErr;
    EXPECT_EQ(column("SELECT `tjresult` FROM `celv` WHERE `wordId`=?;"), "0");
    EXPECT_EQ(column("SELECT `pcranking` FROM `word` WHERE `id`=?;"), "");
}

}  // namespace
