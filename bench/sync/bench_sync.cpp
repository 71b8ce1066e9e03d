// Structure download against kavsandbox: a full download of a large account (wall time, requests,
// rows per second, peak memory) beside raw SQLite prepared inserts of the same rows, the keyword list
// ready after it, the storing side alone, and downloads of a small, a middle and a larger account
// under 50 ms latency beside the time their requests need at three in parallel.
//
//   build/<dir>/bench/sync/bench_sync [--plans 200 --groups 20 --keywords 50]
//                                     [--lat-plans 40 --lat-groups 10 --lat-keywords 50 --latency-ms 50]
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/ApiManager.h"
#include "app/MainEngine.h"
#include "bidding/KeywordPage.h"
#include "common/Settings.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"
#include "sync/SyncAccountCore.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Row = std::vector<std::string>;

// Gives b minus a in seconds as a double, so it is negative when b comes before a.
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// CPU seconds of this whole process (the download's workers, writer and replacement included).
double ProcessCpuS() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds another process (the sandbox) has used so far; -1 when /proc cannot tell.
double OtherProcessCpuS(pid_t pid) {
    // For pid 1234 this opens /proc/1234/stat; if the sandbox has already exited the file is gone
    // and the result is -1.
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return -1;
    // The buffer is zeroed and at most 1023 bytes are read, so it always ends in a null that
    // strrchr can stop at.
    char buf[1024] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    // Fields after the command name (which may hold spaces): utime and stime are the 12th and 13th.
    const char* p = std::strrchr(buf, ')');
    // An empty read or a line with no closing parenthesis gives -1.
    if (!p || n == 0) return -1;
    unsigned long utime = 0, stime = 0;
    // p + 2 skips the parenthesis and its space, then the state character, five signed fields and
    // five unsigned fields are skipped. The two values kept are clock ticks.
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
    // Ticks become seconds through the clock-tick rate; for example, 250 ticks at 100 per second
    // is 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ru_maxrss is the highest resident size the process has reached so far, in kilobytes on Linux, so
// a later phase can never lower it.
long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// 8 is the length of "total": so atoll starts at the number and stops at the first non-digit; for
// "total":1234, this gives 1234. A reply without the key gives -1.
int64_t TotalRequests(const kav::test::SandboxProcess& sb) {
    std::string body = sb.controlGet("/counters").body;
    size_t p = body.find("\"total\":");
    return p == std::string::npos ? -1 : std::atoll(body.c_str() + p + 8);
}

// ReadRows and RawInsert share these column lists, so a row read from the downloaded database goes
// back into the same columns in the same order.
const char* const kPlanCols =
    "`id`,`name`,`status`,`budget`,`region`,`searchIntention`,`schedule`,`startDate`,`endDate`,`addTime`,"
    "`updateTime`,`mobilePriceRate`,`negtiveWords`,`exactNegtiveWords`,`isPrecise`,`device`";
const char* const kGroupCols =
    "`id`,`name`,`planId`,`planName`,`status`,`price`,`negativeWords`,`exactNegativeWords`,`addTime`,`updateTime`";
const char* const kWordCols =
    "`id`,`name`,`planId`,`groupId`,`planName`,`groupName`,`orgbid`,`bid`,`matchType`,`destinationUrl`,"
    "`mobileDestinationUrl`,`deeplinkUrl`,`optStatus`,`mobileStatus`,`status`,`cause`,`pcLowestPrice`,"
    "`pcLeft3Price`,`pcLeftPrice`,`addTime`,`updateTime`,`wildcardTag`,`tagCause`";

// Every value is read as a string in rowid order, and each Row holds one entry per listed column.
std::vector<Row> ReadRows(const std::string& db, const char* table, const char* cols) {
    std::vector<Row> rows;
    CppSQLite3DB c;
    c.Open(db);
    for (auto q = c.execQuery(std::string("select ") + cols + " from `" + table + "` order by rowid;"); !q.eof();
         q.nextRow()) {
        Row r;
        for (int i = 0; i < q.numFields(); ++i) r.push_back(q.getStringField(i));
        rows.push_back(std::move(r));
    }
    return rows;
}

// The rows are queued exactly as they were read, as strings, so the storing side and the raw side
// get the same input.
std::vector<kav::SqlValue> Values(const Row& r) { return std::vector<kav::SqlValue>(r.begin(), r.end()); }

// Raw limit: prepared inserts of the same rows into an account database, one transaction.
double RawInsert(const std::string& path, const std::vector<Row>* tables[3], double* cpuS) {
    // Creates the account tables first, so the raw inserts meet the same schema as the storing
    // side.
    UpgradeSchema(path, kav::ddl::kAccountDdl);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The same page cache as the download's copy step, so both sides meet the same disk.
    sqlite3_exec(db, "PRAGMA cache_size=-65536;", nullptr, nullptr, nullptr);
    const double c0 = ProcessCpuS();
    auto t0 = Clock::now();
    // All three tables go into one transaction; only the commit at the end makes them durable.
    sqlite3_exec(db, "begin transaction;", nullptr, nullptr, nullptr);
    const char* names[3] = {"plan", "group", "word"};
    const char* cols[3] = {kPlanCols, kGroupCols, kWordCols};
    for (int t = 0; t < 3; ++t) {
        if (tables[t]->empty()) continue;
        // The statement's width comes from the first row; every row from ReadRows has that same
        // width.
        size_t n = tables[t]->front().size();
        std::string sql = std::string("insert into `") + names[t] + "` (" + cols[t] + ") values (";
        // For n = 3 this appends ?,?,? before the closing parenthesis.
        for (size_t i = 0; i < n; ++i) sql += i ? ",?" : "?";
        sql += ");";
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        for (const Row& r : *tables[t]) {
            for (size_t i = 0; i < n; ++i)
                sqlite3_bind_text(st, static_cast<int>(i + 1), r[i].data(), static_cast<int>(r[i].size()),
                                  SQLITE_TRANSIENT);
            sqlite3_step(st);
            // The reset lets the single prepared statement be stepped again with the next row's
            // bindings.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    }
    sqlite3_exec(db, "commit transaction;", nullptr, nullptr, nullptr);
    // The end time is taken after the commit but before the close, so closing the database is not
    // counted.
    auto t1 = Clock::now();
    *cpuS = ProcessCpuS() - c0;
    sqlite3_close(db);
    return Seconds(t0, t1);
}

// With the defaults, 200 plans × 20 groups × 50 keywords give 4,000 groups and 200,000 keywords in
// the full download.
struct Options {
    int plans = 200, groups = 20, keywords = 50;
    int latPlans = 40, latGroups = 10, latKeywords = 50, latencyMs = 50;
};

// Each sandbox gets its own URL, so the base URL is set and the manager reset before every
// sign-in. This happens for the full download and again for each latency run.
bool SignIn(const kav::test::SandboxProcess& sb) {
    kav::Settings::Instance().Set("api_base_url", sb.url());
    CApiManager::Instance().ResetForTests();
    if (!CApiManager::Instance().ClientLogin(sb.user(), sb.password())) {
        std::fprintf(stderr, "sign-in failed: %s\n", CApiManager::Instance().GetLastError().c_str());
        return false;
    }
    return true;
}

}  // namespace

// Options are read in name-value pairs. Unknown names are ignored, a trailing name with no value
// is ignored, and a value that is not a number becomes 0 through atoi.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        int v = std::atoi(argv[i + 1]);
        if (a == "--plans")
            o.plans = v;
        else if (a == "--groups")
            o.groups = v;
        else if (a == "--keywords")
            o.keywords = v;
        else if (a == "--lat-plans")
            o.latPlans = v;
        else if (a == "--lat-groups")
            o.latGroups = v;
        else if (a == "--lat-keywords")
            o.latKeywords = v;
        else if (a == "--latency-ms")
            o.latencyMs = v;
    }
    // All three phases share the users directory and the app database, and each phase starts its
    // own account name.
    kav::test::TempDir dir;
    std::filesystem::create_directories(dir.path() + "/users");
    UpgradeSchema(dir.path() + "/app.sqlite", kav::ddl::kAppDdl);

    // ---- 1. full download -------------------------------------------------------------------
    double wall = 0, rowsPerS = 0, listScreen = 0, listReady = 0, downloadCpu = 0, sandboxCpu = -1;
    int64_t requests = 0;
    long peakKb = 0;
    size_t nPlans = 0, nGroups = 0, nWords = 0;
    std::vector<Row> plans, groups, words;
    {
        // The sandbox lives only inside this block and stops at its end, before the storing
        // comparison runs.
        kav::test::SandboxProcess sb({"--plans", std::to_string(o.plans), "--groups", std::to_string(o.groups),
                                      "--keywords", std::to_string(o.keywords), "--no-notice"});
        if (!sb.ok() || !SignIn(sb)) {
            std::fprintf(stderr, "sandbox: %s\n", sb.error().c_str());
            return 1;
        }
        CMainEngine engine;
        engine.SetDataPaths(dir.path() + "/users", dir.path() + "/app.sqlite", dir.path() + "/key");
        engine.StartAccount("full");
        CSyncAccountCore core(engine);
        // The counters are reset after sign-in, so TotalRequests counts only the download's
        // requests.
        sb.controlPost("/counters/reset");
        // sandboxCpu stays -1 unless both reads of the sandbox's /proc entry succeed.
        const double c0 = ProcessCpuS(), s0 = OtherProcessCpuS(sb.pid());
        auto t0 = Clock::now();
        bool ok = core.SyncAll();
        auto t1 = Clock::now();
        downloadCpu = ProcessCpuS() - c0;
        const double s1 = OtherProcessCpuS(sb.pid());
        if (s0 >= 0 && s1 >= 0) sandboxCpu = s1 - s0;
        if (!ok) {
            std::fprintf(stderr, "download failed: %s\n", core.GetLastError().c_str());
            return 1;
        }
        wall = Seconds(t0, t1);
        requests = TotalRequests(sb);
        // Peak memory is read right after the download, so the list load below is not in it.
        peakKb = PeakRssKb();
        // The keyword list as the window opens it after the download.
        kav::CSmartLogic list;
        // listScreen is how long Load takes to return; listReady also includes WaitLoaded, both
        // measured from the same start.
        list.SetFirstScreen(100);
        kav::KeywordFilter whole;
        whole.allPlans = true;
        list.SetFilter(whole);
        auto l0 = Clock::now();
        list.Load(engine.AccountDbPath());
        listScreen = Seconds(l0, Clock::now());
        list.WaitLoaded();
        listReady = Seconds(l0, Clock::now());
        // The rows read back here are the input for both the storing side and the raw inserts.
        plans = ReadRows(engine.AccountDbPath(), "plan", kPlanCols);
        groups = ReadRows(engine.AccountDbPath(), "group", kGroupCols);
        words = ReadRows(engine.AccountDbPath(), "word", kWordCols);
        nPlans = plans.size(), nGroups = groups.size(), nWords = words.size();
        // For 200 + 4,000 + 200,000 = 204,200 rows in 20 s, this gives about 10,210 rows per
        // second.
        rowsPerS = static_cast<double>(nPlans + nGroups + nWords) / wall;
        engine.Shutdown();
    }

    // ---- 2. storing side vs raw inserts of the same rows ------------------------------------
    double store = 0, raw = 0, rawCpu = 0;
    {
        CMainEngine engine;
        engine.SetDataPaths(dir.path() + "/users", dir.path() + "/app.sqlite", dir.path() + "/key");
        engine.StartAccount("store");
        CSyncAccountCore core(engine);
        CSyncAccountCore::Run run;
        // The order is: prepare the work file, queue the rows, wait until they are written,
        // replace the structure, then discard the work file.
        core.PrepareWorkFile(run);
        auto t0 = Clock::now();
        for (const Row& r : plans) core.QueuePlanRow(run, Values(r));
        for (const Row& r : groups) core.QueueGroupRow(run, Values(r));
        for (const Row& r : words) core.QueueWordRow(run, Values(r));
        // Because of the short circuit, the replacement runs only after every queued row is
        // written.
        bool ok = core.WaitRowsWritten(run) && core.ReplaceStructure(run, CSyncAccountCore::Replace::All, {});
        auto t1 = Clock::now();
        // The work file is discarded before the failure check, so it goes away on failure too.
        core.DiscardWorkFile(run);
        if (!ok) {
            std::fprintf(stderr, "storing failed: %s\n", core.GetLastError().c_str());
            return 1;
        }
        store = Seconds(t0, t1);
        engine.Shutdown();
        const std::vector<Row>* tables[3] = {&plans, &groups, &words};
        // The raw inserts go into a separate file after the engine has shut down, so the two sides
        // never run at the same time.
        raw = RawInsert(dir.path() + "/raw.sqlite", tables, &rawCpu);
    }
    const double rows = static_cast<double>(nPlans + nGroups + nWords);

    // ---- 3. downloads under latency ------------------------------------------------------------
    struct LatencyRun {
        int plans, groups, keywords;
        double wall = 0, ideal = 0;
        int64_t requests = 0;
    };
    // The three sizes are 1×1×8 = 8 keywords, 2×10×50 = 1,000, and by default 40×10×50 = 20,000.
    std::vector<LatencyRun> latencyRuns = {{1, 1, 8}, {2, 10, 50}, {o.latPlans, o.latGroups, o.latKeywords}};
    for (LatencyRun& lr : latencyRuns) {
        kav::test::SandboxProcess sb({"--plans", std::to_string(lr.plans), "--groups", std::to_string(lr.groups),
                                      "--keywords", std::to_string(lr.keywords), "--latency-ms",
                                      std::to_string(o.latencyMs), "--no-notice"});
        if (!sb.ok() || !SignIn(sb)) return 1;
        CMainEngine engine;
        engine.SetDataPaths(dir.path() + "/users", dir.path() + "/app.sqlite", dir.path() + "/key");
        // The account name comes from the keyword count, for example "latency8", so each run gets
        // a fresh database.
        engine.StartAccount("latency" + std::to_string(lr.keywords * lr.groups * lr.plans));
        CSyncAccountCore core(engine);
        sb.controlPost("/counters/reset");
        auto t0 = Clock::now();
        bool ok = core.SyncAll();
        auto t1 = Clock::now();
        if (!ok) {
            std::fprintf(stderr, "latency download failed: %s\n", core.GetLastError().c_str());
            return 1;
        }
        lr.wall = Seconds(t0, t1);
        lr.requests = TotalRequests(sb);
        // Three requests at a time; never less than the four that wait for each other's answer
        // (plan ids, group ids, keyword ids, keyword details).
        lr.ideal = std::max(static_cast<double>(lr.requests) / 3.0, 4.0) * o.latencyMs / 1000.0;
        engine.Shutdown();
    }
    CApiManager::Instance().ResetForTests();

    std::printf(
        "command: %s --plans %d --groups %d --keywords %d --lat-plans %d --lat-groups %d --lat-keywords %d "
        "--latency-ms %d\n",
        argv[0], o.plans, o.groups, o.keywords, o.latPlans, o.latGroups, o.latKeywords, o.latencyMs);
    std::printf("full download: %zu plans, %zu groups, %zu keywords\n", nPlans, nGroups, nWords);
    std::printf("  wall time        %.2f s\n", wall);
    std::printf("  requests         %lld\n", static_cast<long long>(requests));
    std::printf("  rows per second  %.0f\n", rowsPerS);
    std::printf("  peak memory      %.1f MB (max RSS of this process)\n", peakKb / 1024.0);
    std::printf("storing the same %.0f rows (queue + writer + replacement) vs raw prepared inserts:\n", rows);
    std::printf("  storing side     %.2f s  (%.0f rows/s)\n", store, rows / store);
    std::printf("  raw SQLite       %.2f s  (%.0f rows/s)\n", raw, rows / raw);
    // A raw time of 4 s against a storing time of 6 s gives 0.67, which passes the 0.50 target.
    std::printf("  storing / raw speed  %.2f  (target >= 0.50) %s\n", raw / store,
                raw / store >= 0.5 ? "OK" : "MISSED");
    std::printf("full download beside raw inserts of its rows in the same run:\n");
    // Both wall times come from this one run, so the download is judged against raw inserts on the
    // same machine and the same disk.
    std::printf("  download / raw   %.2f  (target <= 1.20) %s\n", wall / raw, wall <= 1.2 * raw ? "OK" : "MISSED");
    // Wall times of the two sides meet different loads on a shared machine; CPU time does not wait.
    std::printf(
        "  by CPU time: download %.2f s (this process; the sandbox %.2f s more), raw %.2f s; download / raw "
        "%.2f %s\n",
        downloadCpu, sandboxCpu, rawCpu, downloadCpu / rawCpu, downloadCpu <= 1.2 * rawCpu ? "OK" : "MISSED");
    std::printf("  list first screen %.3f s, whole list ready %.2f s after the download\n", listScreen, listReady);
    // The target covers the download plus the time until the whole list is loaded, not only the
    // first screen.
    std::printf("  download + list ready  %.2f s  (target <= 15 s) %s\n", wall + listReady,
                wall + listReady <= 15 ? "OK" : "MISSED");
    std::printf("  peak memory  %.1f MB  (target <= 250 MB) %s\n", peakKb / 1024.0,
                peakKb / 1024.0 <= 250 ? "OK" : "MISSED");
    std::printf("downloads with %d ms latency, beside their requests at three in parallel (target <= 1.30):\n",
                o.latencyMs);
    for (const LatencyRun& lr : latencyRuns) {
        // The ratio compares each download's wall time with its requests' ideal time; 0.6 s
        // against 0.5 s gives 1.20, which passes.
        std::printf("  %d x %d x %d = %d keywords: %.2f s, %lld requests need %.2f s; ratio %.2f %s\n", lr.plans,
                    lr.groups, lr.keywords, lr.plans * lr.groups * lr.keywords, lr.wall,
                    static_cast<long long>(lr.requests), lr.ideal, lr.wall / lr.ideal,
                    lr.wall / lr.ideal <= 1.3 ? "OK" : "MISSED");
    }
    return 0;
}
