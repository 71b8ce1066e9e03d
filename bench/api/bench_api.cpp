// Requests per second through CApiManager (framing, form encoding, attempt rule) beside the same
// request made with libcurl directly, against one loopback server in the same run. Rounds of the
// two alternate so that a busy machine affects both alike; the best round of each is compared.
//
//   cmake --build build/rel --target bench_api && build/rel/bench/api/bench_api
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "api/ApiManager.h"
#include "api/FormBody.h"
#include "common/Settings.h"
#include "net/XLibCurl.h"

namespace {

constexpr const char* kPath = "/dianjing/keyword/getInfoByIdList";
constexpr int kRounds = 6;

const char* kReply =
    R"({"keywordList":[{"id":5001,"groupId":301,"word":"鲜花速递","status":"enable","price":"1.50","matchType":"exact",)"
    R"("destinationUrl":"https://shop.example/a","pcLowestPrice":0.3,"pcLeft3Price":2.1,"pcLeftPrice":3.4}]})";

std::string g_baseUrl;
const std::vector<uint64_t> kIds = {5001, 5002, 5003, 5004, 5005, 5006, 5007, 5008, 5009, 5010};

// libcurl write callback, used for both the body and the header lines. Returning size * n tells
// libcurl that every byte was taken; any other count would abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// The same exchange as the client's: fresh handle, same header lines, same body, no reuse.
bool RawRequest(const std::string& url, const std::string& body, const std::string& apiKey) {
    // A fresh handle per call, with reuse forbidden below, so each request pays for its own
    // connection setup.
    CURL* h = curl_easy_init();
    if (!h) return false;
    curl_slist* headers = nullptr;
    for (const char* line :
         {"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", "Accept-Language: zh-CN,zh;q=0.9",
          "Connection: keep-alive", "Content-Type: application/x-www-form-urlencoded"})
        headers = curl_slist_append(headers, line);
    // The apiKey value comes from the "api_key" setting, the same one CApiManager is configured
    // with; the access token is a fixed value.
    headers = curl_slist_append(headers, ("apiKey: " + apiKey).c_str());
    headers = curl_slist_append(headers, "accessToken: token-of-the-bench");
    std::string out, hdr;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, XNet::kDefaultUserAgent);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // CURLOPT_POSTFIELDS does not copy the body, so the caller's string must outlive
    // curl_easy_perform. Giving the size as well spares libcurl a strlen.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 32L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Closes the connection after the transfer, so every iteration opens a new TCP connection to
    // the loopback server.
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 15L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hdr);
    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The header list is freed only after the transfer, because libcurl reads it until then.
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    // Success needs a clean transfer, status 200 and a non-empty body; the reply's content is not
    // checked.
    return rc == CURLE_OK && status == 200 && !out.empty();
}

void BM_RawLibcurl(benchmark::State& state) {
    // Body made once, outside the loop: the raw side does no framing work at all.
    std::vector<uint64_t> ids = kIds;
    // Builds the JSON-style list, e.g. ids {5001, 5002} give "[5001,5002]".
    std::string list = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) list += ',';
        list += std::to_string(ids[i]);
    }
    list += "]";
    const std::string body = kav::FormBody({{"idList", list}});
    const std::string url = g_baseUrl + kPath;
    const std::string key = kav::Settings::Instance().Str("api_key");
    for (auto _ : state) {
        if (!RawRequest(url, body, key)) state.SkipWithError("raw request failed");
    }
    // One item per iteration, so items_per_second is requests per second of wall time, as
    // UseRealTime is set at registration.
    state.SetItemsProcessed(state.iterations());
}

void BM_CApiManager(benchmark::State& state) {
    CApiManager& api = CApiManager::Instance();
    std::string reply;
    for (auto _ : state) {
        // The ids are copied inside the timed loop, so all the list and form work CApiManager does
        // per call is measured, unlike the raw side.
        std::vector<uint64_t> ids = kIds;
        if (!api.GetKeywordInfoByIdList(ids, reply)) state.SkipWithError("api request failed");
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations());
}

// Keeps the best requests-per-second and the least client CPU time per request of each kind.
class BestReporter : public benchmark::ConsoleReporter {
public:
    BestReporter() : ConsoleReporter(OO_None) {}
    std::map<std::string, double> best;
    std::map<std::string, double> cpuUs;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end() || r.error_occurred || r.iterations == 0) continue;
            // Strips the round suffix, e.g. "raw_libcurl/round:3" becomes "raw_libcurl", so all
            // rounds of a kind share one entry.
            std::string kind = r.benchmark_name().substr(0, r.benchmark_name().find('/'));
            // The map's operator[] inserts 0 for a new kind, so the first run's rate always wins
            // the max.
            best[kind] = std::max(best[kind], static_cast<double>(it->second));
            // Accumulated CPU seconds per iteration, in microseconds: 0.2 s over 4,000 iterations
            // gives 50 us.
            double us = r.cpu_accumulated_time / static_cast<double>(r.iterations) * 1e6;
            // The first run of a kind sets the value; later runs can only lower it.
            cpuUs[kind] = cpuUs.count(kind) ? std::min(cpuUs[kind], us) : us;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    XNet::CXLibCurl::GlobalInit();
    httplib::Server server;
    server.Post(".*",
                [](const httplib::Request&, httplib::Response& res) { res.set_content(kReply, "application/json"); });
    // Binds a free port on loopback and returns its number, used for the base URL below.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serverThread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_baseUrl = "http://127.0.0.1:" + std::to_string(port);
    // Points CApiManager at the loopback server through the settings, before any benchmark runs.
    kav::Settings::Instance().Set("api_base_url", g_baseUrl);

    // Registration order is raw, CApiManager, raw, …, so rounds of the two kinds alternate in
    // time.
    for (int i = 1; i <= kRounds; ++i) {
        benchmark::RegisterBenchmark(("raw_libcurl/round:" + std::to_string(i)).c_str(), BM_RawLibcurl)
            ->MinTime(0.5)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("CApiManager/round:" + std::to_string(i)).c_str(), BM_CApiManager)
            ->MinTime(0.5)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    BestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    server.stop();
    serverThread.join();
    CApiManager::Instance().ResetForTests();
    XNet::CXLibCurl::GlobalCleanup();

    const double raw = reporter.best["raw_libcurl"];
    const double api = reporter.best["CApiManager"];
    // A kind with no successful run keeps 0 from operator[], so either figure being 0 means every
    // round of it failed.
    if (raw <= 0 || api <= 0) {
        std::printf("no figures (a benchmark failed)\n");
        return 1;
    }
    // Time per request is 1 / rate, so raw / api - 1 is the extra time relative to raw: 1000 vs
    // 950 requests/s gives +5.3 %.
    const double overhead = (raw / api - 1.0) * 100.0;
    std::printf("\nloopback keyword-detail request (10 ids), best of %d alternating rounds:\n", kRounds);
    std::printf("  raw libcurl   %8.0f requests/s\n", raw);
    std::printf("  CApiManager   %8.0f requests/s\n", api);
    std::printf("  framing cost  %+7.1f %% of the raw time per request (limit 10 %%): %s\n", overhead,
                overhead <= 10.0 ? "within" : "OVER");
    std::printf("  client CPU per request (least of the rounds): raw %.1f us, CApiManager %.1f us\n",
                reporter.cpuUs["raw_libcurl"], reporter.cpuUs["CApiManager"]);
    std::printf(
        "reproduce: cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release && "
        "cmake --build build/rel --target bench_api && build/rel/bench/api/bench_api\n");
    // Exit code 0 within the limit, 2 over it; 1 is returned above when there are no figures.
    return overhead <= 10.0 ? 0 : 2;
}
