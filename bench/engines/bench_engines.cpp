// A smart bidding run of 1,000 keywords against kavsandbox with the settle time shortened: passes
// per minute and API requests per pass, beside the ideal the settle time allows (20 keywords in
// the work list, each waiting the settle time after a change) and beside the raw limit of the same machine
// (three threads doing nothing but rank queries, measured in the same run). Engine CPU time and
// memory come from the process's own usage.
//
//   cmake --build build/rel --target bench_engines kavsandbox && build/rel/bench/engines/bench_engines
//   (KAV_BENCH_SETTLE_S=2 changes the settle time; default 1 s)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bidding/SmartEngine.h"
#include "e2e_engines/EngineSandbox.h"
#include "ranking/RankQuery.h"

namespace {

struct Figures {
    double seconds = 0;
    int64_t passes = 0;
    int64_t requests = 0;
    double cpuSeconds = 0;
    long maxRssKb = 0;
    double rawPassesPerMin = 0;
    int settle = 1;
    bool finished = false;
};

class PassCounter : public kav::ITaskListener {
public:
    void OnLog(const std::string& line) override {
        if (line.find("] 开始第 ") != std::string::npos) ++passes;
    }
    std::atomic<int64_t> passes{0};
};

int64_t RequestTotal(kav::test::EngineSandbox& env) {
    rapidjson::Document d;
    d.Parse(env.sandbox().controlGet("/counters").body.c_str());
    return d.HasParseError() ? 0 : d["total"].GetInt64();
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Figures g_figures;

void BM_SmartRun1000(benchmark::State& state) {
    for (auto _ : state) {
        kav::test::EngineSandbox env;
        std::string err;
        if (!env.Start({"--plans", "5", "--groups", "10", "--keywords", "20", "--seed", "5"}, &err)) {
            state.SkipWithError(err.c_str());
            return;
        }
        const char* settleText = std::getenv("KAV_BENCH_SETTLE_S");
        g_figures.settle = settleText ? std::max(0, std::atoi(settleText)) : 1;
        kav::Settings::Instance().SetInt("bid_settle_s", g_figures.settle);
        kav::Settings::Instance().SetInt("api_retry_sleep_ms", 10);

        std::vector<std::string> ids;
        std::vector<double> bids;
        {
            CppSQLite3DB db;
            db.Open(env.dbPath());
            for (auto q = db.execQuery("SELECT `id`, `bid` FROM `word`;"); !q.eof(); q.nextRow()) {
                ids.push_back(q.getStringField(0));
                bids.push_back(q.getFloatField(1));
            }
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            kav::test::EngineSandbox::Strategy s;
            s.minprice = std::max(0.3, std::floor(bids[i] * 50) / 100);
            s.maxprice = std::floor(bids[i] * 200) / 100 + 0.5;
            env.PutStrategy(ids[i], s);
        }

        // Raw limit: three threads of rank queries for 3 s; a pass needs two of them.
        {
            std::atomic<int64_t> queries{0};
            std::atomic<bool> stop{false};
            std::vector<std::thread> threads;
            for (int t = 0; t < 3; ++t)
                threads.emplace_back([&, t] {
                    CErrorText e;
                    RankResultMap results;
                    size_t i = static_cast<size_t>(t);
                    while (!stop) {
                        QueryKeywordRank(results, 1, 110000, env.keywords()[i % env.keywords().size()].word, e);
                        ++queries;
                        i += 3;
                    }
                });
            std::this_thread::sleep_for(std::chrono::seconds(3));
            stop = true;
            for (auto& t : threads) t.join();
            g_figures.rawPassesPerMin = static_cast<double>(queries.load()) / 2.0 / 3.0 * 60.0;
        }

        std::string prepErr;
        kav::PrepareSmartRun(env.dbPath(), ids, &prepErr);
        CSmartTiaoJia smart(env.engine());
        PassCounter counter;
        kav::ScopedListener listening_smart(smart.Events(), counter);
        const int64_t requestsBefore = RequestTotal(env);
        const double cpuBefore = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        smart.Start();
        g_figures.finished = kav::test::WaitFor([&] { return kav::SmartRunFinished(env.engine(), smart); }, 1800);
        const auto end = std::chrono::steady_clock::now();
        smart.Stop();
        smart.EndRun();
        g_figures.seconds = std::chrono::duration<double>(end - start).count();
        g_figures.cpuSeconds = CpuSeconds() - cpuBefore;
        g_figures.passes = counter.passes.load();
        g_figures.requests = RequestTotal(env) - requestsBefore;
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        g_figures.maxRssKb = u.ru_maxrss;
        state.SetIterationTime(g_figures.seconds);
        state.counters["passes"] = static_cast<double>(g_figures.passes);
        state.counters["passes_per_min"] = g_figures.passes / g_figures.seconds * 60.0;
        state.counters["requests_per_pass"] =
            g_figures.passes ? static_cast<double>(g_figures.requests) / g_figures.passes : 0;
    }
}
BENCHMARK(BM_SmartRun1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Figures& f = g_figures;
    if (f.seconds <= 0) return 1;
    const double perMin = f.passes / f.seconds * 60.0;
    // Times are whole seconds, so a keyword changed at t waits until the clock has ticked SETTLE
    // times: settle - 0.5 s on average. A keyword's first pass does not wait. With 20 keywords in
    // the work list the fastest the run can go is:
    const double waited = static_cast<double>(f.passes - 1000) * std::max(0.0, f.settle - 0.5) / 20.0;
    const double ideal = waited > 0 ? f.passes / waited * 60.0 : 0;
    std::printf("\nsmart bidding, 1000 keywords, settle %d s%s\n", f.settle, f.finished ? "" : " (run did not finish)");
    std::printf("  run time              %.1f s\n", f.seconds);
    std::printf("  passes                %lld (%.1f per keyword)\n", static_cast<long long>(f.passes),
                f.passes / 1000.0);
    std::printf("  passes per minute     %.0f\n", perMin);
    if (ideal > 0)
        std::printf("  ideal at this settle  %.0f (%.1f s: passes after a change x (settle - 0.5 s) / 20)\n", ideal,
                    waited);
    std::printf("  raw rank-query limit  %.0f passes per minute (3 threads, 2 queries a pass)\n", f.rawPassesPerMin);
    std::printf("  API requests per pass %.2f\n", f.passes ? static_cast<double>(f.requests) / f.passes : 0.0);
    std::printf("  engine CPU            %.2f s (%.1f ms per pass)\n", f.cpuSeconds,
                f.passes ? f.cpuSeconds * 1000.0 / f.passes : 0.0);
    std::printf("  peak memory (RSS)     %.1f MB\n", f.maxRssKb / 1024.0);
    std::printf("command: KAV_BENCH_SETTLE_S=%d bench/engines/bench_engines\n", f.settle);
    return 0;
}
