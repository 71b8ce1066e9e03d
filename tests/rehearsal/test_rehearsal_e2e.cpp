// Rehearsal end to end: an account bids for real against a kavsandbox (the "platform"), then
// `kavbid-cli rehearse` estimates its keywords on markets drawn from what that run observed. The
// rehearsal must leave the user's database and strategies as they were and send the platform nothing.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storage/CppSQLite3.h"
#include "test_support/CliProcess.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

namespace {

using kav::test::CliResult;

// KAV_BINARY_DIR comes from the build; every Cli call runs this binary.
const std::string kCli = std::string(KAV_BINARY_DIR) + "/src/cli/kavbid-cli";

// Each test gets a fresh temporary directory and a sandbox seeded with 5 and holding 10 keywords.
// It logs in, syncs, sets a strategy on four eligible keywords and bids until done. The account
// therefore has real observations before any rehearsal runs.
class Rehearse : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sb.ok()) << sb.error();
        data = dir.path() + "/data";
        std::filesystem::create_directories(data);
        ::chmod(data.c_str(), 0700);
        {
            // Short engine timings for the real run (the rehearsal brings its own).
            std::ofstream s(data + "/settings.json");
            s << "{\"bid_settle_s\":0,\"bid_loader_ms\":20,\"bid_submitter_ms\":10,\"bid_worker_wait_ms\":10,"
                 "\"writer_period_ms\":50}";
        }
        ::chmod((data + "/settings.json").c_str(), 0600);
        // The password is handed to SpawnCli separately from argv rather than as an argument.
        CliResult r = Cli({"login", sb.user()}, sb.password());
        ASSERT_EQ(r.code, 0) << r.err;
        r = Cli({"sync"});
        ASSERT_EQ(r.code, 0) << r.err;
        rapidjson::Document d;
        // Asks the sandbox for four eligible keyword ids and keeps them as decimal strings for the
        // CLI arguments.
        d.Parse(sb.controlGet("/keywords?eligible=1&limit=4").body.c_str());
        ASSERT_TRUE(d.IsObject() && d.HasMember("keywords"));
        for (const auto& k : d["keywords"].GetArray()) ids.push_back(std::to_string(k["id"].GetUint64()));
        ASSERT_EQ(ids.size(), 4u);
        r = Cli({"strategy", "set", "--range1", "1~3", "--max", "9", "--region", "北京市", Join(ids)});
        ASSERT_EQ(r.code, 0) << r.err;
        r = Cli({"bid", "--until-done"});
        ASSERT_EQ(r.code, 0) << r.err;
        // The per-user database that Snapshot reads and that later tests edit directly.
        dbPath = data + "/users/" + sb.user() + "/data.sqlite";
    }

    static std::string Join(const std::vector<std::string>& v) {
        std::string s;
        // Comma-joined with no trailing comma; an empty vector gives "".
        for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
        return s;
    }

    CliResult Cli(std::vector<std::string> args, const std::string& password = {}) {
        // Every run is pointed at the test's data directory and the sandbox URL ahead of the
        // subcommand arguments.
        std::vector<std::string> argv = {kCli, "--data-dir", data, "--sandbox", sb.url()};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = dir.path() + "/out.txt", err = dir.path() + "/err.txt";
        return kav::test::WaitCli(kav::test::SpawnCli(argv, out, err, password), out, err);
    }

    // Everything of the account database a rehearsal might touch, as text.
    std::string Snapshot() {
        // The raw file bytes plus every field of the four tables, each followed by "|". Any change
        // to the file or to those rows makes two snapshots differ.
        std::string s = kav::test::ReadFileText(dbPath);
        CppSQLite3DB db;
        db.Open(dbPath);
        for (const char* table : {"celv", "word", "tchistory", "tclog"}) {
            for (auto q = db.execQuery(std::string("SELECT * FROM `") + table + "`;"); !q.eof(); q.nextRow())
                for (int c = 0; c < q.numFields(); ++c) s += q.getStringField(c) + "|";
        }
        return s;
    }

    kav::test::TempDir dir;
    kav::test::SandboxProcess sb{{"--plans", "1", "--groups", "1", "--keywords", "10", "--seed", "5"}};
    std::string data, dbPath;
    std::vector<std::string> ids;
};

TEST_F(Rehearse, EstimatesFromTheRunsObservationsAndTouchesNothing) {
    // The snapshot and the platform counters are taken before the rehearsal. The counters must
    // already show realTimeQueryResult, proving that the bidding run queried the platform.
    const std::string before = Snapshot();
    const std::string counters = sb.controlGet("/counters").body;
    ASSERT_NE(counters.find("realTimeQueryResult"), std::string::npos);

    // Two candidate strategies are tried over four markets; the output has one entry per keyword
    // per strategy, so 4 × 2 = 8.
    CliResult r = Cli({"--json", "rehearse", Join(ids), "--strategy", "左[1~3]|￥[0.5~9]", "--strategy",
                       "左[6~9]|￥[0.3~9]|成本优先", "--markets", "4"});
    ASSERT_EQ(r.code, 0) << r.err;
    rapidjson::Document d;
    d.Parse(r.out.c_str());
    ASSERT_FALSE(d.HasParseError()) << r.out;
    EXPECT_EQ(d["markets"].GetInt(), 4);
    EXPECT_GT(d["observations"].GetInt(), 0);
    EXPECT_GT(d["newestObservation"].GetInt64(), 0);
    ASSERT_EQ(d["strategies"].Size(), 2u);
    // The label normalises prices to two decimals, so 0.5 becomes 0.50 and 9 becomes 9.00.
    EXPECT_STREQ(d["strategies"][0]["strategy"].GetString(), "左[1~3]|￥[0.50~9.00]");
    ASSERT_EQ(d["keywords"].Size(), ids.size() * 2);
    double top = 0, lower = 0;
    for (const auto& k : d["keywords"].GetArray()) {
        // Every market either yields an estimate or counts as failed, and at least one must
        // succeed for each keyword.
        EXPECT_EQ(k["markets"].GetInt() + k["failed"].GetInt(), 4) << k["name"].GetString();
        EXPECT_GT(k["markets"].GetInt(), 0) << k["name"].GetString();
        ASSERT_TRUE(k["bid"]["median"].IsNumber());
        EXPECT_LE(k["bid"]["low"].GetDouble(), k["bid"]["high"].GetDouble());
        EXPECT_LE(k["costPerClick"]["median"].GetDouble(), k["bid"]["high"].GetDouble() * 1.5 + 0.01);
        EXPECT_GT(k["observations"].GetInt(), 0);
        EXPECT_FALSE(k.HasMember("guessedFrom"));
        (k["strategy"].GetInt() == 0 ? top : lower) += k["bid"]["median"].GetDouble();
    }
    // Holding left 1-3 costs more than sitting at left 6-9 on the same markets.
    EXPECT_GT(top, lower);

    EXPECT_EQ(Snapshot(), before) << "the rehearsal changed the account database";
    EXPECT_EQ(sb.controlGet("/counters").body, counters) << "the rehearsal sent requests to the platform";
    std::error_code ec;
    // A missing tmp directory is not a failure: the error goes into ec and nothing is iterated.
    for (const auto& e : std::filesystem::directory_iterator(data + "/tmp", ec))
        ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(Rehearse, OwnStrategiesAndBorrowedMarkets) {
    // A keyword without observations of its own borrows the plan's, and says so.
    {
        CppSQLite3DB db;
        db.Open(dbPath);
        // Removing the keyword's history and clearing its pcranking leaves it with no observations
        // of its own, so it must borrow the plan's, reported as "计划".
        db.execDML("DELETE FROM `tchistory` WHERE `word`=(SELECT `name` FROM `word` WHERE `id`=?);", ids[0]);
        db.execDML("UPDATE `word` SET `pcranking`='' WHERE `id`=?;", ids[0]);
    }
    // Without --strategy each keyword uses its stored strategy, so there is one entry per keyword.
    CliResult r = Cli({"--json", "rehearse", Join(ids), "--markets", "3"});
    ASSERT_EQ(r.code, 0) << r.err;
    rapidjson::Document d;
    d.Parse(r.out.c_str());
    ASSERT_FALSE(d.HasParseError()) << r.out;
    ASSERT_EQ(d["keywords"].Size(), ids.size());
    for (const auto& k : d["keywords"].GetArray()) {
        // The keyword id comes back as a JSON string and is compared with the decimal id text.
        const bool borrowed = ids[0] == k["id"].GetString();
        EXPECT_EQ(k.HasMember("guessedFrom"), borrowed) << k["name"].GetString();
        if (borrowed) {
            EXPECT_STREQ(k["guessedFrom"].GetString(), "计划");
        }
        EXPECT_EQ(k["markets"].GetInt() + k["failed"].GetInt(), 3);
        EXPECT_TRUE(k["clicksPerDay"].IsNull());
    }
    EXPECT_EQ(d["guessedKeywords"].GetInt(), 1);

    // Human output: the estimate, the cost rule and that nothing was sent.
    r = Cli({"rehearse", ids[1], "--markets", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("点击价格按广义第二价格计算"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("不会向推广平台提交任何出价"), std::string::npos) << r.err;
}

TEST_F(Rehearse, BadInput) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* text;
    } cases[] = {
        {{"rehearse"}, 2, "关键词编号"},
        {{"rehearse", "12x"}, 2, "十进制"},
        {{"rehearse", "1", "--strategy", "左[3~1]|￥[1~2]"}, 2, "左[3~1]"},
        {{"rehearse", "1", "--strategy", "左[1~3]"}, 2, "缺少价格"},
        {{"rehearse", "1", "--markets", "0"}, 2, "--markets"},
        {{"rehearse", "999999999"}, 1, "不存在"},
    };
    // Argument errors exit with 2, a keyword that does not exist exits with 1. Each case also
    // checks that a telling phrase appears in stderr.
    for (const auto& c : cases) {
        CliResult r = Cli(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
    // A keyword without a strategy needs a candidate.
    {
        CppSQLite3DB db;
        db.Open(dbPath);
        // Without its strategy, ids[2] can only be rehearsed if a candidate is given.
        db.execDML("DELETE FROM `celv` WHERE `wordId`=?;", ids[2]);
    }
    CliResult r = Cli({"rehearse", ids[2]});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("还没有调价策略"), std::string::npos) << r.err;
    // ... and with one it runs, also in an account without any strategy.
    {
        CppSQLite3DB db;
        db.Open(dbPath);
        // Deleting every strategy shows that a given candidate is enough even in an account with
        // none at all.
        db.ExecuteUpdate("DELETE FROM `celv`;");
    }
    r = Cli({"--json", "rehearse", ids[2], "--markets", "2", "--strategy", "左[1~3]|￥[0.5~9]"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"markets\":2"), std::string::npos) << r.out;
}

// The sandbox serves a market file: the keywords with the ids the file implies, the competitors it
// lists, and the click price of the generalised second-price rule.
TEST(RehearsalSandbox, MarketFile) {
    kav::test::TempDir dir;
    const std::string file = dir.path() + "/market.json";
    {
        std::ofstream m(file);
        // The keywords get ids keywordBase + 1 and + 2 in file order, 5001 and 5002. The own bid
        // is price, scaled by mobileRate percent on mobile.
        m << R"({"user":"r","keywordBase":5000,"keywords":[)"
             R"({"word":"甲","price":2.00,"lowestPrice":0.5,"computer":[5.00,3.00,1.00]},)"
             R"({"word":"乙","price":3.00,"mobileRate":50,"mobile":[2.00,1.00]}]})";
    }
    kav::test::SandboxProcess sb({"--market", file, "--no-notice"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    // The account from a market file prints an empty password.
    EXPECT_EQ(sb.password(), "") << "a market file's account password stays off the output";
    EXPECT_NE(sb.controlGet("/keyword?id=5001&user=r").body.find("\"甲\""), std::string::npos);
    EXPECT_NE(sb.controlGet("/keyword?id=5002&user=r").body.find("\"乙\""), std::string::npos);
    struct Case {
        const char* query;
        int place;
        double price;
    } cases[] = {
        {"/rank?user=r&device=computer&word=%E7%94%B2", 3, 1.01},  // 2.00 between 3.00 and 1.00
        {"/rank?user=r&device=mobile&word=%E4%B9%99", 2, 1.01},    // 3.00 x 50 % = 1.50
    };
    for (const auto& c : cases) {
        rapidjson::Document d;
        d.Parse(sb.controlGet(c.query).body.c_str());
        ASSERT_TRUE(d.IsObject()) << c.query;
        EXPECT_EQ(d["place"].GetInt(), c.place) << c.query;
        EXPECT_DOUBLE_EQ(d["clickPrice"].GetDouble(), c.price) << c.query;
    }
    // A tie goes to the competitor: at exactly 3.00 the own ad stays third.
    ASSERT_EQ(sb.controlPost("/keyword", R"({"id":5001,"price":3.00})").status, 200);
    rapidjson::Document d;
    d.Parse(sb.controlGet(cases[0].query).body.c_str());
    EXPECT_EQ(d["place"].GetInt(), 3);
    EXPECT_DOUBLE_EQ(d["clickPrice"].GetDouble(), 1.01);
}

}  // namespace
