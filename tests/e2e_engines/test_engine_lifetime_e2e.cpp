// Engines around a run, against a real sandbox: destroyed mid-run, started from many threads at
// once, stopped all together by the account engine during every kind of task, and listeners that
// call back into the engine. Under ASan/LSan a pure virtual call, a use after free, a thread left
// running or a leak fails these tests.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <dirent.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bidding/MonitorEngine.h"
#include "bidding/PriceSubmit.h"
#include "bidding/SmartEngine.h"
#include "e2e_engines/EngineSandbox.h"
#include "ranking/RankingCore.h"
#include "sync/SyncAccountCore.h"

namespace {

using kav::test::EngineSandbox;
using kav::test::WaitFor;
using namespace std::chrono_literals;

// Everything a task reported, for the checks.
class Recorder : public kav::ITaskListener {
public:
    void OnProgress(const kav::TaskProgress&) override { ++events; }
    void OnListItem(const STRUCT_UPDATE_LISTITEM&) override { ++events; }
    void OnLog(const std::string& line) override {
        ++events;
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(line);
    }
    void OnFinished(const kav::TaskFinished& f) override {
        std::lock_guard<std::mutex> g(lock);
        ends.push_back(f);
        ++events;
    }
    int Count(const std::string& part) {
        std::lock_guard<std::mutex> g(lock);
        int n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
    std::vector<kav::TaskFinished> Ends() {
        std::lock_guard<std::mutex> g(lock);
        return ends;
    }
    std::string All() {
        std::lock_guard<std::mutex> g(lock);
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    }
    std::atomic<int> events{0};

private:
    std::mutex lock;
    std::vector<std::string> lines;
    std::vector<kav::TaskFinished> ends;
};

size_t ThreadCount() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// A sandbox account whose keywords all carry a strategy; every request is slowed down so that
// tasks are still running when the test acts.
class Lifetime : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(env.Start({"--plans", "2", "--groups", "2", "--keywords", "10", "--seed", "7"}, &err)) << err;
        for (const auto& k : env.keywords()) {
            ids.push_back(k.id);
            EngineSandbox::Strategy s;
            s.bloop = ids.size() % 2;
            s.loopminute = 1;
            env.PutStrategy(k.id, s);
        }
    }
    void Slow() { ASSERT_TRUE(env.sandbox().setFaults(R"({"latencyMs":40})")); }
    std::string Scalar(const char* sql) { return env.Text(sql); }

    EngineSandbox env;
    std::vector<std::string> ids;
};

TEST_F(Lifetime, EngineDestroyedMidRunEndsItsKeywordsAndThreads) {
    Slow();
    const size_t baseline = ThreadCount();
    std::string err;
    ASSERT_TRUE(kav::PrepareSmartRun(env.dbPath(), ids, &err)) << err;
    Recorder rec;
    {
        auto smart = std::make_unique<CSmartTiaoJia>(env.engine());
        smart->Events().AddListener(&rec);  // the hub goes with the engine
        ASSERT_TRUE(smart->Start());
        ASSERT_TRUE(WaitFor([&] { return rec.Count("] 开始第 ") >= 3; }, 60)) << rec.All();
        EXPECT_NE(env.engine().CheckStartAccount(), "");
        smart.reset();  // mid-run: the threads still call the engine's overrides
    }
    ASSERT_EQ(rec.Ends().size(), 1u);
    EXPECT_EQ(rec.Ends()[0].end, kav::TaskEnd::Stopped);
    EXPECT_EQ(rec.Ends()[0].message, kav::kMsgBidStopped);
    EXPECT_GE(rec.Count("调价结束 手动停止"), 1);
    EXPECT_EQ(ThreadCount(), baseline);
    EXPECT_EQ(env.engine().CheckStartAccount(), "");
    ASSERT_TRUE(env.engine().WaitForQueuedWrites(30000));
    EXPECT_EQ(Scalar("PRAGMA integrity_check;"), "ok");
    // Every keyword either ended with a result or is still waiting in the database for a next run.
    EXPECT_EQ(env.Int("SELECT COUNT(*) FROM `celv` AS c INNER JOIN `word` AS w ON w.`id`=c.`wordId` WHERE "
                      "c.`tjresult`=1 AND w.`bRead`=0;"),
              0);
}

TEST_F(Lifetime, ConcurrentStartsStartOneRun) {
    std::string err;
    ASSERT_TRUE(kav::PrepareSmartRun(env.dbPath(), ids, &err)) << err;
    CSmartTiaoJia& smart = env.engine().Task<CSmartTiaoJia>();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> ready{0}, started{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < 8; ++i)
            callers.emplace_back([&] {
                ++ready;
                while (ready < 8) std::this_thread::yield();
                started += smart.Start() ? 1 : 0;
            });
        for (auto& t : callers) t.join();
        EXPECT_EQ(started.load(), 1);
        // Stopped from another thread while this one ends the run.
        std::thread stopper([&] { smart.Stop(); });
        stopper.join();
        smart.EndRun();
        EXPECT_EQ(smart.GetState(), TJENGINE_IDLE);
    }
}

// A listener that removes itself and stops the engine from inside its call: the old view lock made
// this deadlock.
TEST_F(Lifetime, ListenerMayCallTheEngine) {
    std::string err;
    ASSERT_TRUE(kav::PrepareSmartRun(env.dbPath(), ids, &err)) << err;
    CSmartTiaoJia& smart = env.engine().Task<CSmartTiaoJia>();
    struct Rude : kav::ITaskListener {
        CSmartTiaoJia* engine = nullptr;
        kav::ListenerToken token = 0;
        std::atomic<int> calls{0};
        std::atomic<bool> removed{false};
        std::atomic<int> lateCalls{0};  // calls that began after the removal had returned
        void OnLog(const std::string& line) override {
            if (line.find("] 开始第 ") == std::string::npos) return;
            if (removed) ++lateCalls;
            ++calls;
            engine->GetState();
            engine->Stop();
            engine->Events().RemoveListener(token);
            removed = true;
        }
    } rude;
    rude.engine = &smart;
    rude.token = smart.Events().AddListener(&rude);
    Recorder after;
    kav::ScopedListener listening(smart.Events(), after);
    ASSERT_TRUE(smart.Start());
    auto ended = std::async(std::launch::async, [&] { return smart.EndRun(); });
    ASSERT_EQ(ended.wait_for(120s), std::future_status::ready) << "deadlock";
    EXPECT_EQ(ended.get(), TJENGINE_STOPPED);
    // Removed at its first call; a worker's call already under way then may still end, none begins.
    EXPECT_GE(rude.calls.load(), 1);
    EXPECT_EQ(rude.lateCalls.load(), 0);
    ASSERT_EQ(after.Ends().size(), 1u);
    EXPECT_EQ(after.Ends()[0].end, kav::TaskEnd::Stopped);
}

// A listener removed while the run goes on is never called afterwards.
TEST_F(Lifetime, ListenerRemovedDuringARunIsNotCalledAgain) {
    Slow();
    std::string err;
    ASSERT_TRUE(kav::PrepareSmartRun(env.dbPath(), ids, &err)) << err;
    CSmartTiaoJia& smart = env.engine().Task<CSmartTiaoJia>();
    Recorder removed, kept;
    const kav::ListenerToken token = smart.Events().AddListener(&removed);
    kav::ScopedListener keeping(smart.Events(), kept);
    ASSERT_TRUE(smart.Start());
    ASSERT_TRUE(WaitFor([&] { return removed.events >= 20; }, 60));
    smart.Events().RemoveListener(token);
    const int frozen = removed.events.load();
    const int keptBefore = kept.events.load();
    ASSERT_TRUE(WaitFor([&] { return kept.events > keptBefore + 20; }, 60));
    smart.StopAndWait();
    EXPECT_EQ(removed.events.load(), frozen);
    EXPECT_EQ(kept.Ends().size(), 1u);
}

// StopAllTasks during every kind of task: it returns with every thread ended, no task running, the
// database sound and the structure untouched by a download that was cut off.
TEST_F(Lifetime, StopAllTasksDuringEveryTask) {
    CMainEngine& engine = env.engine();
    const std::string db = env.dbPath();
    const int region = EngineSandbox::Strategy{}.regionId;
    std::vector<std::string> monitored(ids.begin(), ids.begin() + 5);
    {
        STRUCT_MONITOR_CELV m;
        m.celv.device = 1;
        m.celv.regionId = region;
        m.celv.heightpm1 = 1, m.celv.lowpm1 = 3;
        m.celv.minprice = 0.3, m.celv.maxprice = 5;
        m.celv.notReached = 1, m.celv.prioritytype = 1;
        std::vector<int> hours;
        for (int h = 0; h < 24; ++h) hours.push_back(h);
        m.monitorTime = kav::MonitorTimeText(hours);
        std::string err;
        ASSERT_TRUE(kav::SaveMonitorStrategy(db, m, &err)) << err;
        engine.Task<CMonitorTiaoJia>().SetStrategy(m);
    }
    struct Case {
        const char* name;
        std::function<kav::TaskEventHub&()> events;
        std::function<bool()> start;
    };
    std::string err;
    const std::vector<Case> cases = {
        {"sync", [&]() -> kav::TaskEventHub& { return engine.Task<CSyncAccountCore>().Events(); },
         [&] { return engine.Task<CSyncAccountCore>().StartAsync({}); }},
        {"rank", [&]() -> kav::TaskEventHub& { return engine.Task<CRankingCore>().Events(); },
         [&] {
             return CRankingCore::PrepareRankQuery(db, ids, 0, &err) &&
                    engine.Task<CRankingCore>().StartRankQuery({0, region});
         }},
        {"smart", [&]() -> kav::TaskEventHub& { return engine.Task<CSmartTiaoJia>().Events(); },
         [&] { return kav::PrepareSmartRun(db, ids, &err) && engine.Task<CSmartTiaoJia>().Start(); }},
        {"monitor", [&]() -> kav::TaskEventHub& { return engine.Task<CMonitorTiaoJia>().Events(); },
         [&] {
             return kav::AddMonitorWords(db, monitored).ok && kav::PrepareMonitorRun(db, nullptr, &err) &&
                    engine.Task<CMonitorTiaoJia>().Start();
         }},
        {"price", [&]() -> kav::TaskEventHub& { return engine.Task<CModifyPrice>().Events(); },
         [&] {
             engine.Task<CModifyPrice>().SetChange(CModifyPrice::SET, 1.5);
             return engine.Task<CModifyPrice>().StartForKeywords(ids);
         }},
        {"restore", [&]() -> kav::TaskEventHub& { return engine.Task<CRestorePrice>().Events(); },
         [&] { return engine.Task<CRestorePrice>().StartForKeywords(ids); }},
    };
    const int plans = env.Int("SELECT COUNT(*) FROM `plan`;");
    const int groups = env.Int("SELECT COUNT(*) FROM `group`;");
    const int words = env.Int("SELECT COUNT(*) FROM `word`;");
    Slow();
    const size_t baseline = ThreadCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        kav::ScopedListener listening(c.events(), rec);
        ASSERT_TRUE(c.start()) << err;
        ASSERT_TRUE(WaitFor([&] { return rec.events >= 3; }, 60));
        auto stopped = std::async(std::launch::async, [&] { engine.StopAllTasks(); });
        ASSERT_EQ(stopped.wait_for(120s), std::future_status::ready);
        EXPECT_EQ(ThreadCount(), baseline);
        EXPECT_EQ(engine.CheckStartAccount(), "");
        const auto ends = rec.Ends();
        ASSERT_GE(ends.size(), 1u);
        EXPECT_NE(ends.back().end, kav::TaskEnd::Failed) << ends.back().message;
        ASSERT_TRUE(engine.WaitForQueuedWrites(30000));
        EXPECT_EQ(Scalar("PRAGMA integrity_check;"), "ok");
        EXPECT_EQ(env.Int("SELECT COUNT(*) FROM `plan`;"), plans);
        EXPECT_EQ(env.Int("SELECT COUNT(*) FROM `group`;"), groups);
        EXPECT_EQ(env.Int("SELECT COUNT(*) FROM `word`;"), words);
    }
    env.sandbox().clearFaults();
}

// A run that ends on a load error (here the account database loses a table mid-run) still ends
// the keywords it holds: the bids they changed are in the history, none stays "waiting", and the
// looping ones are marked for the next run.
TEST_F(Lifetime, LoadErrorEndsHeldKeywordsWithTheirBidsRecorded) {
    for (const auto& k : env.keywords()) ASSERT_TRUE(env.SetKeyword(k, 0.5));
    // Every first pass moves the bid up to its lowest price; the change then waits to settle. Fewer
    // keywords than a load takes: the loader keeps reading the database.
    env.Exec("UPDATE `celv` SET `minprice`=1.2;");
    const std::vector<std::string> chosen(ids.begin(), ids.begin() + 6);
    kav::Settings::Instance().SetInt("bid_settle_s", 600);
    rapidjson::Document d;
    d.Parse(env.sandbox().controlGet("/updates?limit=0").body.c_str());
    const uint64_t before = d["last"].GetUint64();
    auto received = [&] {
        rapidjson::Document u;
        u.Parse(env.sandbox().controlGet("/updates?since=" + std::to_string(before)).body.c_str());
        std::vector<std::pair<std::string, std::string>> out;  // keyword, price
        for (const auto& e : u["entries"].GetArray()) {
            char price[32];
            std::snprintf(price, sizeof price, "%.2f", e["price"].GetDouble());
            out.emplace_back(std::to_string(e["id"].GetUint64()), price);
        }
        return out;
    };
    std::string err;
    ASSERT_TRUE(kav::PrepareSmartRun(env.dbPath(), chosen, &err)) << err;
    CSmartTiaoJia& smart = env.engine().Task<CSmartTiaoJia>();
    Recorder rec;
    kav::ScopedListener listening(smart.Events(), rec);
    ASSERT_TRUE(smart.Start());
    ASSERT_TRUE(WaitFor([&] { return received().size() >= chosen.size(); }, 60)) << rec.All();
    env.Exec("ALTER TABLE `monitor` RENAME TO `monitor_gone`;");
    ASSERT_TRUE(smart.WaitDone(60000));
    EXPECT_EQ(smart.EndRun(), TJENGINE_LOAD_ERROR);
    env.Exec("ALTER TABLE `monitor_gone` RENAME TO `monitor`;");
    ASSERT_TRUE(env.engine().WaitForQueuedWrites(30000));
    ASSERT_EQ(rec.Ends().size(), 1u);
    EXPECT_EQ(rec.Ends()[0].end, kav::TaskEnd::Failed);

    const auto bids = received();
    ASSERT_EQ(bids.size(), chosen.size());
    for (const auto& [id, price] : bids) {
        SCOPED_TRACE(id + " " + price);
        const std::string name = env.Text("SELECT `name` FROM `word` WHERE `id`=?;", id);
        EXPECT_GE(env.Int("SELECT COUNT(*) FROM `tchistory` WHERE `word`=? AND `newbid`=?;", name, price), 1);
        EXPECT_NE(env.Int("SELECT `tjresult` FROM `celv` WHERE `wordId`=?;", id), kav::TJR_WAITING);
        // A looping keyword is marked for the next run, a single-run one is done.
        EXPECT_EQ(env.Text("SELECT `bRead` FROM `word` WHERE `id`=?;", id),
                  env.Text("SELECT `bloop` FROM `celv` WHERE `wordId`=?;", id));
    }
}

// ---- failed rank queries --------------------------------------------------------------------

class RankFailures : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(env.Start({"--plans", "1", "--groups", "1", "--keywords", "4", "--seed", "3"}, &err)) << err;
        for (const auto& k : env.keywords()) {
            ASSERT_TRUE(env.SetKeyword(k, 1.0));
            env.PutStrategy(k.id, EngineSandbox::Strategy{});
            ids.push_back(k.id);
        }
        kav::Settings::Instance().SetInt("bid_settle_s", 0);
    }
    uint64_t LastUpdate() {
        rapidjson::Document d;
        d.Parse(env.sandbox().controlGet("/updates?limit=0").body.c_str());
        return d["last"].GetUint64();
    }
    // Runs the smart engine over IDS until every keyword ended.
    void Run(Recorder& rec) {
        std::string err;
        ASSERT_TRUE(kav::PrepareSmartRun(env.dbPath(), ids, &err)) << err;
        CSmartTiaoJia& smart = env.engine().Task<CSmartTiaoJia>();
        kav::ScopedListener listening(smart.Events(), rec);
        ASSERT_TRUE(smart.Start());
        EXPECT_TRUE(WaitFor([&] { return kav::SmartRunFinished(env.engine(), smart); }, 120)) << rec.All();
        smart.Stop();
        smart.EndRun();
        ASSERT_TRUE(env.engine().WaitForQueuedWrites(30000));
    }

    EngineSandbox env;
    std::vector<std::string> ids;
};

// Every rank query and the region list fail: no bid moves, each keyword is tried three times and
// ends "调价失败" with the failure in its log lines.
TEST_F(RankFailures, FailedQueriesMoveNoMoneyAndEndTheKeyword) {
    const uint64_t before = LastUpdate();
    ASSERT_TRUE(env.sandbox().setFaults(R"({"path":"/dianjing/tool/","rates":{"error5xx":1.0}})"));
    Recorder rec;
    Run(rec);
    env.sandbox().clearFaults();
    EXPECT_EQ(LastUpdate(), before) << "a bid went out";
    for (const auto& k : env.keywords()) {
        SCOPED_TRACE(k.word);
        EXPECT_EQ(env.Int("SELECT `tjresult` FROM `celv` WHERE `wordId`=?;", k.id), kav::TJR_FAILED);
        EXPECT_EQ(env.Text("SELECT `showdetails` FROM `word` WHERE `id`=?;", k.id), "调价失败");
        EXPECT_EQ(std::stod(env.Text("SELECT `bid` FROM `word` WHERE `id`=?;", k.id)), 1.0);
        EXPECT_EQ(env.Int("SELECT COUNT(*) FROM `tchistory` WHERE `word`=?;", k.word), 0);
        const std::string head = "[" + k.word + "] 查询排名失败（第 ";
        EXPECT_EQ(rec.Count(head + "1 次）"), 1);
        EXPECT_EQ(rec.Count(head + "3 次）"), 1);
        EXPECT_EQ(rec.Count(head + "4 次）"), 0);
        EXPECT_EQ(rec.Count("[" + k.word + "] 调价结束 调价失败"), 1) << rec.All();
    }
}

// One failed query (all its tries) costs one pass; the keyword goes on and ends with a real result.
TEST_F(RankFailures, OneFailedQueryIsTriedAgainNextPass) {
    ids.resize(1);
    const auto& k = env.keywords()[0];
    // The query's tries, each a request with its own attempts.
    const int64_t attempts = kav::Settings::Instance().Int("api_attempts");
    const int tries = static_cast<int>(attempts * attempts);
    ASSERT_TRUE(env.sandbox().setFaults(R"({"path":"/dianjing/tool/realTimeQueryResult","once":{"error5xx":)" +
                                        std::to_string(tries) + "}}"));
    Recorder rec;
    Run(rec);
    env.sandbox().clearFaults();
    EXPECT_EQ(rec.Count("[" + k.word + "] 查询排名失败（第 1 次）"), 1) << rec.All();
    EXPECT_EQ(rec.Count("[" + k.word + "] 查询排名失败（第 2 次）"), 0);
    const int result = env.Int("SELECT `tjresult` FROM `celv` WHERE `wordId`=?;", k.id);
    EXPECT_TRUE(result == kav::TJR_REACHED || result == kav::TJR_EXCEEDED || result == kav::TJR_NOT_REACHED)
        << result << "\n"
        << rec.All();
}

// A region directory whose build failed is built again at the next sign-in, not left empty.
TEST_F(RankFailures, RegionDirectoryIsBuiltAgainAfterAFailedBuild) {
    CApiManager& api = CApiManager::Instance();
    api.ResetForTests();
    ASSERT_TRUE(env.sandbox().setFaults(R"({"path":"/dianjing/tool/area","rates":{"error5xx":1.0}})"));
    EXPECT_FALSE(api.ClientLogin(env.sandbox().user(), env.sandbox().password()));
    EXPECT_EQ(api.GetLastError(), "获取地域编码信息失败！");
    env.sandbox().clearFaults();
    ASSERT_TRUE(api.ClientLogin(env.sandbox().user(), env.sandbox().password())) << api.GetLastError();
    EXPECT_FALSE(api.GetAreaCode("北京市").empty());
}

}  // namespace
