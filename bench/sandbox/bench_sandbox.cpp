// kavsandbox speed: account generation, keyword details in process and over loopback HTTP, and
// small requests per second against a bare cpp-httplib server measured in the same run.
//
//   cmake --build build/rel --target bench_sandbox && build/rel/bench/sandbox/bench_sandbox
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "Sandbox.h"
#include "common/Settings.h"

using namespace kav::sandbox;

namespace {

// Sandbox options with the API key and secret from the process settings and the given plan × group
// × keyword sizes.
SandboxOptions Options(uint32_t plans, uint32_t groups, uint32_t keywords) {
    SandboxOptions o;
    o.apiKey = kav::Settings::Instance().Str("api_key");
    o.apiSecret = kav::Settings::Instance().Str("api_secret");
    o.plans = plans;
    o.groupsPerPlan = groups;
    o.keywordsPerGroup = keywords;
    return o;
}

// Signs in by calling the sandbox's handler directly, with no HTTP, using the password encrypted
// with the API secret. It returns an empty string when the reply has no accessToken.
std::string Token(Sandbox& s, const SandboxOptions& o) {
    std::multimap<std::string, std::string> form = {
        {"format", "json"}, {"username", o.user}, {"passwd", EncryptPassword(o.password, o.apiSecret)}};
    rapidjson::Document d;
    std::string body = s.Handle("/uc/account/clientLogin", o.apiKey, "", form);
    d.Parse(body.c_str());
    return d.HasMember("accessToken") ? d["accessToken"].GetString() : "";
}

// A JSON-style array of n keyword ids, starting at offset and wrapping around the account's
// keyword list. For example, with 5 keywords, n = 3 and offset 4, it gives the ids at 4, 0 and 1.
std::string IdList(const Account& a, size_t n, size_t offset) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ',';
        s += std::to_string(a.keywords[(offset + i) % a.keywords.size()].id);
    }
    return s + "]";
}

// Percent-encodes every byte that is not a letter or digit as %XX in upper-case hex. For example,
// '[' becomes %5B and ',' becomes %2C.
std::string Encode(const std::string& v) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : v) {
        if (std::isalnum(c))
            s += static_cast<char>(c);
        else
            (s += '%', s += d[c >> 4], s += d[c & 15]);
    }
    return s;
}

// One sandbox (50,000 keywords) and one bare server, both on loopback, shared by the HTTP cases.
struct Servers {
    // 20 plans × 25 groups × 100 keywords = 50,000 keywords.
    SandboxOptions opts = Options(20, 25, 100);
    Sandbox sandbox{opts};
    std::string token;
    httplib::Server api, bare;
    int apiPort = 0, barePort = 0;
    std::thread t1, t2;
    Servers() {
        std::string err;
        sandbox.Init(&err);
        token = Token(sandbox, opts);
        for (httplib::Server* s : {&api, &bare}) {
            // Both servers use the same 32-thread pool, keep-alive limit and no-delay setting, so
            // the only difference measured is the handler.
            s->new_task_queue = [] { return new httplib::ThreadPool(32); };
            s->set_keep_alive_max_count(100000);
            s->set_tcp_nodelay(true);
        }
        sandbox.MountApi(api);
        bare.Post("/ping", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"campaignIdList\":[1]}", "application/json");
        });
        // Each server binds to a free loopback port first, so the client ports are known before
        // the listen threads start.
        apiPort = api.bind_to_any_port("127.0.0.1");
        barePort = bare.bind_to_any_port("127.0.0.1");
        t1 = std::thread([this] { api.listen_after_bind(); });
        t2 = std::thread([this] { bare.listen_after_bind(); });
        while (!api.is_running() || !bare.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // stop makes listen_after_bind return, so the joins below can end.
    ~Servers() {
        api.stop();
        bare.stop();
        t1.join();
        t2.join();
    }
};

// Built on first use by an HTTP benchmark, so the other benchmarks do not wait for it. C++
// guarantees that a function-local static is built only once, even when several benchmark threads
// reach it at once.
Servers& Shared() {
    static Servers s;
    return s;
}

// Times building an account of state.range(0) keywords from 50 groups of 100 per plan. For
// example, 5,000 gives 1 plan and 500,000 gives 100.
void BM_GenerateAccount(benchmark::State& state) {
    const uint32_t keywordsPerGroup = 100, groups = 50;
    const uint32_t plans = static_cast<uint32_t>(state.range(0) / (groups * keywordsPerGroup));
    for (auto _ : state) {
        AccountParams params;
        params.plans = plans;
        params.groupsPerPlan = groups;
        params.keywordsPerGroup = keywordsPerGroup;
        Account a(params);
        // Keeps the generated keywords from being optimised away.
        benchmark::DoNotOptimize(a.keywords.data());
    }
    state.counters["keywords"] = static_cast<double>(state.range(0));
    state.counters["keywords/s"] =
        benchmark::Counter(static_cast<double>(state.range(0)) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GenerateAccount)->Arg(5000)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keyword details for 999 ids per call through the handler, in process, with no HTTP. The offset
// moves 999 each iteration, so successive calls ask for different keywords and wrap at the end of
// the list.
void BM_KeywordDetailInProcess(benchmark::State& state) {
    SandboxOptions o = Options(20, 25, 100);
    Sandbox s(o);
    std::string err;
    s.Init(&err);
    std::string token = Token(s, o);
    size_t off = 0;
    for (auto _ : state) {
        std::multimap<std::string, std::string> form = {{"format", "json"},
                                                        {"idList", IdList(s.AccountAt(0), 999, off)}};
        off += 999;
        benchmark::DoNotOptimize(s.Handle("/dianjing/keyword/getInfoByIdList", o.apiKey, token, form));
    }
    state.counters["keywords/s"] = benchmark::Counter(999.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KeywordDetailInProcess)->Unit(benchmark::kMillisecond);

// Small requests over keep-alive connections, one client per benchmark thread.
void SmallRequests(benchmark::State& state, bool bare) {
    Servers& sv = Shared();
    httplib::Client c("127.0.0.1", bare ? sv.barePort : sv.apiPort);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    httplib::Headers h = {{"apiKey", sv.opts.apiKey}, {"accessToken", sv.token}};
    int64_t failed = 0;
    for (auto _ : state) {
        auto r = c.Post(bare ? "/ping" : "/dianjing/account/getCampaignIdList", h, "format=json",
                        "application/x-www-form-urlencoded");
        // Failures are counted in the loop, and the benchmark is marked after it, so the loop runs
        // to the end either way.
        if (!r || r->status != 200) ++failed;
    }
    if (failed) state.SkipWithError("requests failed");
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_HttpSmallRequestSandbox(benchmark::State& state) { SmallRequests(state, false); }
void BM_HttpSmallRequestBareServer(benchmark::State& state) { SmallRequests(state, true); }
// Real time with one and four client threads; each thread opens its own keep-alive client.
BENCHMARK(BM_HttpSmallRequestBareServer)->Threads(1)->Threads(4)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_HttpSmallRequestSandbox)->Threads(1)->Threads(4)->UseRealTime()->MinTime(1.0);

void BM_HttpKeywordDetail(benchmark::State& state) {
    Servers& sv = Shared();
    httplib::Client c("127.0.0.1", sv.apiPort);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    httplib::Headers h = {{"apiKey", sv.opts.apiKey}, {"accessToken", sv.token}, {"Accept-Encoding", "gzip"}};
    // Each thread starts 7,919 ids apart, so parallel clients ask for different keywords.
    size_t off = static_cast<size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        // The id array is percent-encoded because it goes into a form body as a field value.
        std::string body = "format=json&idList=" + Encode(IdList(sv.sandbox.AccountAt(0), 999, off));
        off += 999;
        auto r = c.Post("/dianjing/keyword/getInfoByIdList", h, body, "application/x-www-form-urlencoded");
        // A failed request marks the benchmark as failed, but the loop goes on.
        if (!r || r->status != 200) state.SkipWithError("request failed");
    }
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["keywords/s"] = benchmark::Counter(999.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HttpKeywordDetail)->Threads(1)->Threads(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::printf(
        "reproduce: cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release && "
        "cmake --build build/rel --target bench_sandbox && build/rel/bench/sandbox/bench_sandbox\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
