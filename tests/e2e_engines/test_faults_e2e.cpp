// A 1,000-keyword smart run against a sandbox that fails 5 % of its replies and drops connections:
// every keyword must end with a result, no bid outside its limits may reach the platform, and the
// account database must stay sound.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "bidding/SmartEngine.h"
#include "e2e_engines/EngineSandbox.h"

namespace {

using kav::test::EngineSandbox;

struct Limits {
    double min = 0, max = 0, load = 0;
};

TEST(EnginesFaultsE2E, ThousandKeywordsEndAndStayWithinLimits) {
    EngineSandbox env;
    std::string err;
    ASSERT_TRUE(env.Start({"--plans", "5", "--groups", "10", "--keywords", "20", "--seed", "11"}, &err)) << err;
    auto& settings = kav::Settings::Instance();
    settings.SetInt("bid_settle_s", 0);
    settings.SetInt("bid_loader_ms", 20);
    settings.SetInt("bid_submitter_ms", 20);
    settings.SetInt("bid_worker_wait_ms", 10);
    settings.SetInt("api_retry_sleep_ms", 10);

    // A strategy per keyword around its own bid, computer and mobile, every notReached choice.
    std::map<std::string, Limits> limits;
    std::vector<std::string> ids;
    {
        CppSQLite3DB db;
        db.Open(env.dbPath());
        for (auto q = db.execQuery("SELECT `id`, `bid` FROM `word` ORDER BY `id`;"); !q.eof(); q.nextRow())
            ids.push_back(q.getStringField(0)), limits[q.getStringField(0)].load = q.getFloatField(1);
    }
    ASSERT_EQ(ids.size(), 1000u);
    int n = 0;
    for (const auto& id : ids) {
        Limits& l = limits[id];
        EngineSandbox::Strategy s;
        s.device = n % 5 == 0 ? 2 : 1;
        s.minprice = std::max(0.3, std::floor(l.load * 50) / 100);
        s.maxprice = std::floor(l.load * 200) / 100 + 0.5;
        s.notReached = 1 + n % 3;
        s.prioritytype = 1 + n % 2;
        s.heightpm2 = n % 4 == 0 ? 1 : 0;
        s.lowpm2 = n % 4 == 0 ? 4 : 0;
        l.min = s.minprice;
        l.max = s.maxprice;
        env.PutStrategy(id, s);
        ++n;
    }
    const uint64_t before = [&] {
        rapidjson::Document d;
        d.Parse(env.sandbox().controlGet("/updates?limit=0").body.c_str());
        return d["last"].GetUint64();
    }();
    ASSERT_TRUE(env.sandbox().setFaults(R"({"rates":{"error5xx":0.05,"drop":0.02}})"));

    CSmartTiaoJia smart(env.engine());
    ASSERT_TRUE(kav::PrepareSmartRun(env.dbPath(), ids, &err)) << err;
    ASSERT_TRUE(smart.Start());
    bool finished = kav::test::WaitFor([&] { return kav::SmartRunFinished(env.engine(), smart); }, 400);
    smart.Stop();
    smart.EndRun();
    int64_t injected = 0;  // replies the sandbox failed on purpose
    {
        rapidjson::Document c;
        c.Parse(env.sandbox().controlGet("/counters").body.c_str());
        injected = c["faults"]["applied"]["error5xx"].GetInt64() + c["faults"]["applied"]["drop"].GetInt64();
    }
    env.sandbox().clearFaults();
    EXPECT_GT(injected, 100);
    ASSERT_TRUE(env.engine().WaitForQueuedWrites(30000));
    EXPECT_TRUE(finished);

    // Every keyword has its outcome.
    {
        CppSQLite3DB db;
        db.Open(env.dbPath());
        EXPECT_EQ(db.execScalar("SELECT COUNT(*) FROM `celv` WHERE `tjresult` IN (0,1);"), 0);
        EXPECT_EQ(db.execScalar("SELECT COUNT(*) FROM `word` WHERE `showdetails`='' OR `showdetails`='准备中...';"), 0);
        auto q = db.execQuery("PRAGMA integrity_check;");
        EXPECT_EQ(q.getStringField(0), "ok");
    }

    // Every bid the platform received lies within its keyword's limits (or is the loaded bid,
    // which "还原出价" returns to) and within the platform's range.
    rapidjson::Document d;
    d.Parse(env.sandbox().controlGet("/updates?since=" + std::to_string(before)).body.c_str());
    ASSERT_FALSE(d.HasParseError());
    size_t checked = 0;
    for (const auto& e : d["entries"].GetArray()) {
        if (!e["price"].IsNumber()) continue;
        const std::string id = std::to_string(e["id"].GetUint64());
        const double p = e["price"].GetDouble();
        ASSERT_TRUE(limits.count(id)) << id;
        const Limits& l = limits[id];
        EXPECT_TRUE((p >= l.min - 1e-9 && p <= l.max + 1e-9) || std::fabs(p - l.load) < 1e-9)
            << id << " got " << p << " limits " << l.min << ".." << l.max << " loaded " << l.load;
        EXPECT_GE(p, 0.3);
        EXPECT_LT(p, 1000.0);
        ++checked;
    }
    EXPECT_GT(checked, 1000u);
}

}  // namespace
