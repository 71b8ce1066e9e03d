// The smart pricing page's logic on a large account downloaded from kavsandbox: load time beside a
// raw SELECT of the same statement, the first screen of a load that completes in the background,
// heap bytes per row, every in-memory sort, filter changes and applying engine row updates.
//
//   build/<dir>/bench/pages/bench_pages [--plans 200 --groups 20 --keywords 50] [--rounds 3]
//                                       [--save-db FILE | --account-db FILE] [--load-only 1]
//
// --load-only 1 measures the whole list's load alone (for profiling it).
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "api/ApiManager.h"
#include "app/MainEngine.h"
#include "bidding/KeywordPage.h"
#include "common/Settings.h"
#include "records/WordTags.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"
#include "sync/SyncAccountCore.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the gap as fractional milliseconds, so sub-millisecond work still shows; for example,
// 1,500 µs between the two points gives 1.5.
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// CPU time of the calling thread: on a machine shared with other builds, wall time also counts the
// time this thread waited for a core.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Whole seconds are scaled to milliseconds and nanoseconds divided by a million; for example,
    // 2 s and 500,000 ns give 2000.5 ms.
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// CPU time of the whole process: a load that reads on the page's own thread counts that thread too.
double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Bytes handed out by malloc, small blocks and mmapped large ones alike.
size_t HeapInUse() {
    struct mallinfo2 m = mallinfo2();
    // The sum counts heap blocks and mmapped blocks alike, so a large row array that malloc serves
    // by mmap still shows in the before/after difference that main divides by the row count.
    return m.uordblks + m.hblkhd;
}

// Best of the rounds: other work on a shared machine only ever adds time.
double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The limit: the page's own statement stepped through raw SQLite, every column read as text.
double RawSelect(const std::string& path, const kav::BoundSql& query, size_t* rows, double* cpuMs = nullptr) {
    // The database is opened before either clock starts, so the figures cover prepare, bind and
    // stepping only.
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const double c0 = CpuMs();
    auto t0 = Clock::now();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, query.sql.c_str(), -1, &st, nullptr);
    // SQLite parameters are numbered from 1, hence i + 1; only string values are bound here, and a
    // parameter left unbound reads as NULL in SQLite.
    for (size_t i = 0; i < query.values.size(); ++i) {
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not
        // depend on how long query.values lives.
        if (const auto* text = std::get_if<std::string>(&query.values[i]))
            sqlite3_bind_text(st, static_cast<int>(i + 1), text->c_str(), static_cast<int>(text->size()),
                              SQLITE_TRANSIENT);
    }
    size_t n = 0, bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        // Every column of every row is fetched as text, the same work a loader that reads text
        // must do; the byte total feeds the empty-read warning below.
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            sqlite3_column_text(st, i);
            bytes += static_cast<size_t>(sqlite3_column_bytes(st, i));
        }
        ++n;
    }
    // Finalizing comes before the stop time, so statement teardown is part of the measured cost,
    // while closing the connection is not.
    sqlite3_finalize(st);
    auto t1 = Clock::now();
    // The CPU figure is optional; the filter comparisons pass a pointer, other callers may omit
    // it.
    if (cpuMs) *cpuMs = CpuMs() - c0;
    sqlite3_close(db);
    *rows = n;
    // Only a warning: the time is still returned and used, so an empty result makes the ratio
    // against the page meaningless rather than failing the run.
    if (bytes == 0) std::fprintf(stderr, "raw select read nothing\n");
    return Ms(t0, t1);
}

struct Options {
    // Defaults give 200 × 20 × 50 = 200,000 keywords when no size flags are passed.
    int plans = 200, groups = 20, keywords = 50, rounds = 3;
    std::string accountDb;  // an account prepared by an earlier run (--save-db): no download
    std::string saveDb;
    bool loadOnly = false;  // the whole list's load figures only
};

// Maps a limit check to the word printed after each figure.
const char* Verdict(bool ok) { return ok ? "OK" : "MISSED"; }

// Rows the desktop list shows at once (a tall window), the first screen a load answers with.
constexpr size_t kFirstScreen = 100;

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Arguments are taken in flag/value pairs; an unknown flag is skipped with its value, a final
    // flag without a value is ignored, and atoi turns a non-number into 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        int v = std::atoi(argv[i + 1]);
        if (a == "--plans")
            o.plans = v;
        else if (a == "--groups")
            o.groups = v;
        else if (a == "--keywords")
            o.keywords = v;
        else if (a == "--rounds")
            o.rounds = std::max(1, v);
        else if (a == "--account-db")
            o.accountDb = argv[i + 1];
        else if (a == "--save-db")
            o.saveDb = argv[i + 1];
        else if (a == "--load-only")
            o.loadOnly = v != 0;
    }
    kav::test::TempDir dir;
    std::filesystem::create_directories(dir.path() + "/users");
    // The application database gets its schema before the engine is pointed at it.
    UpgradeSchema(dir.path() + "/app.sqlite", kav::ddl::kAppDdl);

    // ---- the account: a full download from the sandbox ----------------------------------------
    std::string dbPath = o.accountDb;
    // Without --account-db the account comes from a fresh sandbox and a full download.
    if (dbPath.empty()) {
        kav::test::SandboxProcess sb({"--plans", std::to_string(o.plans), "--groups", std::to_string(o.groups),
                                      "--keywords", std::to_string(o.keywords), "--no-notice"});
        if (!sb.ok()) {
            std::fprintf(stderr, "sandbox: %s\n", sb.error().c_str());
            return 1;
        }
        // The API base URL is switched to the sandbox and the manager reset before sign-in so the
        // request goes there.
        kav::Settings::Instance().Set("api_base_url", sb.url());
        CApiManager::Instance().ResetForTests();
        if (!CApiManager::Instance().ClientLogin(sb.user(), sb.password())) {
            std::fprintf(stderr, "sign-in failed: %s\n", CApiManager::Instance().GetLastError().c_str());
            return 1;
        }
        CMainEngine engine;
        // Users folder, application database and key all live in the temporary directory, which is
        // removed with it.
        engine.SetDataPaths(dir.path() + "/users", dir.path() + "/app.sqlite", dir.path() + "/key");
        engine.StartAccount("bench");
        CSyncAccountCore core(engine);
        if (!core.SyncAll()) {
            std::fprintf(stderr, "download failed: %s\n", core.GetLastError().c_str());
            return 1;
        }
        // The account database path is read before Shutdown; only the file is used afterwards.
        dbPath = engine.AccountDbPath();
        engine.Shutdown();
        // Reset again so no sandbox session remains for the measurements below.
        CApiManager::Instance().ResetForTests();
    }
    // Tags on every tenth keyword, 20 monitored keywords: the page's filters meet real rows.
    UpgradeSchema(dbPath, kav::ddl::kAccountDdl);  // as every account start does
    // Ids in sorted order, so monitored words, tags and update targets are picked the same way on
    // every run over the same account.
    std::vector<std::string> ids, planIds;
    {
        CppSQLite3DB db;
        db.Open(dbPath);
        for (auto q = db.execQuery("select `id` from `word` order by `id`;"); !q.eof(); q.nextRow())
            ids.push_back(q.getStringField(0));
        for (auto q = db.execQuery("select `id` from `plan` order by `id`;"); !q.eof(); q.nextRow())
            planIds.push_back(q.getStringField(0));
    }
    // Monitors and tags are added only after a fresh download; a database given by --account-db is
    // used as it stands.
    if (o.accountDb.empty()) {
        CppSQLite3DB db;
        db.Open(dbPath);
        // One transaction for the 20 inserts.
        kav::SqlTransaction tx(db);
        // The index i × 997 mod size spreads the picks through the list; with 5 ids the loop stops
        // at 5 and picks 0, 2, 4, 1, 3, while a size that divides 997 would repeat index 0.
        for (size_t i = 0; i < 20 && i < ids.size(); ++i)
            db.execDML("insert into `monitor` (`wordId`) values (?);", ids[i * 997 % ids.size()]);
        tx.Commit();
    }
    if (o.accountDb.empty()) {
        std::vector<std::string> tagged;
        // Every tenth id starting at the first: 200,000 words give 20,000 tagged ones.
        for (size_t i = 0; i < ids.size(); i += 10) tagged.push_back(ids[i]);
        std::string msg;
        if (!kav::SetWordTag(dbPath, "重点词", tagged, &msg)) {
            std::fprintf(stderr, "tags: %s\n", msg.c_str());
            return 1;
        }
    }
    // Copied after monitors and tags are in, so a later --account-db run meets the same rows.
    if (!o.saveDb.empty())
        std::filesystem::copy_file(dbPath, o.saveDb, std::filesystem::copy_options::overwrite_existing);

    // ---- load beside a raw SELECT of the same statement ----------------------------------------
    kav::KeywordFilter all;
    all.allPlans = true;
    // The page's own statement for the whole account ordered by id descending, the yardstick for
    // every load below.
    const kav::BoundSql query = kav::KeywordPageQuery(kav::KeywordPageKind::Smart, all, "id", "DESC");
    std::vector<double> raw, load, rawCpu, loadCpu, screen, ready, readyCpu;
    size_t rawRows = 0, bytesPerRow = 0;
    int rows = 0;
    for (int round = 0; round < o.rounds; ++round) {
        // The list as the window loads it: the first screen at once, the rest on the page's thread.
        kav::CSmartLogic shown;
        shown.SetFirstScreen(kFirstScreen);
        shown.SetFilter(all);
        // Process CPU, not thread CPU: after the first screen the rest is read on the page's own
        // thread.
        const double p0 = ProcessCpuMs();
        auto s0 = Clock::now();
        shown.Load(dbPath);
        // Load returns once the first screen is in; WaitLoaded then waits for the remainder.
        screen.push_back(Ms(s0, Clock::now()));
        shown.WaitLoaded();
        ready.push_back(Ms(s0, Clock::now()));
        readyCpu.push_back(ProcessCpuMs() - p0);
    }
    // Raw SELECT and full load alternate inside each round, so a busy spell on a shared machine
    // tends to hit both.
    for (int round = 0; round < o.rounds; ++round) {
        double cpu = 0;
        raw.push_back(RawSelect(dbPath, query, &rawRows, &cpu));
        rawCpu.push_back(cpu);
        // Heap is sampled before the page exists, so everything it allocates during the load
        // counts toward bytes per row.
        size_t before = HeapInUse();
        auto page = std::make_unique<kav::CSmartLogic>();
        page->SetFilter(all);
        const double c0 = CpuMs();
        auto t0 = Clock::now();
        std::string err;
        // No first-screen size is set on this page, and RowCount is read right after Load returns,
        // so this round's figure is the whole list's load.
        if (!page->Load(dbPath, "", "", &err)) {
            std::fprintf(stderr, "load failed: %s\n", err.c_str());
            return 1;
        }
        load.push_back(Ms(t0, Clock::now()));
        loadCpu.push_back(CpuMs() - c0);
        rows = page->RowCount();
        // The max guards against division by zero on an empty page; for example, 60,000,000 bytes
        // over 200,000 rows gives 300 B.
        bytesPerRow = (HeapInUse() - before) / static_cast<size_t>(std::max(rows, 1));
    }
    const double rawMs = Best(raw), loadMs = Best(load), rawCpuMs = Best(rawCpu), loadCpuMs = Best(loadCpu);
    // The first screen takes the slowest round, not the best, since every load must meet the 300
    // ms limit.
    const double screenMs = *std::max_element(screen.begin(), screen.end()), readyMs = Best(ready),
                 readyCpuMs = Best(readyCpu);

    // Shared by --load-only and the full run, so both print the same load report.
    auto printLoad = [&] {
        if (o.accountDb.empty())
            std::printf("command: %s --plans %d --groups %d --keywords %d --rounds %d%s\n", argv[0], o.plans, o.groups,
                        o.keywords, o.rounds, o.loadOnly ? " --load-only 1" : "");
        else
            std::printf("command: %s --account-db %s --rounds %d%s\n", argv[0], o.accountDb.c_str(), o.rounds,
                        o.loadOnly ? " --load-only 1" : "");
        std::printf("account: %zu keywords, %d on the smart page (20 monitored), best of %d rounds\n", ids.size(), rows,
                    o.rounds);
        // Each limit is checked separately: 300 ms for the first screen, 1.3 × raw SELECT for wall
        // and CPU time, 400 B per row.
        std::printf("first screen (%zu rows), slowest  %7.1f ms  (limit 300 ms) %s\n", kFirstScreen, screenMs,
                    Verdict(screenMs <= 300));
        std::printf("whole list ready (in background) %7.1f ms  (%.2f x raw SELECT, limit 1.30) %s\n", readyMs,
                    readyMs / rawMs, Verdict(readyMs <= 1.3 * rawMs));
        std::printf("  by CPU time (process, loader thread included): %.1f ms, %.2f x raw SELECT %s\n", readyCpuMs,
                    readyCpuMs / rawCpuMs, Verdict(readyCpuMs <= 1.3 * rawCpuMs));
        std::printf("load (whole account, id DESC)   %7.1f ms\n", loadMs);
        std::printf("raw SELECT, same statement      %7.1f ms  (%zu rows)\n", rawMs, rawRows);
        std::printf("load / raw                      %7.2f     (limit 1.30) %s\n", loadMs / rawMs,
                    Verdict(loadMs <= 1.3 * rawMs));
        std::printf("  by CPU time: load %.1f ms, raw %.1f ms, load / raw %.2f %s\n", loadCpuMs, rawCpuMs,
                    loadCpuMs / rawCpuMs, Verdict(loadCpuMs <= 1.3 * rawCpuMs));
        std::printf("heap per row (mallinfo2)        %7zu B   (limit 400 B) %s\n", bytesPerRow,
                    Verdict(bytesPerRow <= 400));
    };
    if (o.loadOnly) {
        printLoad();
        return 0;
    }

    // ---- sorts, filter changes, updates on one page --------------------------------------------
    kav::CSmartLogic page;
    page.SetFilter(all);
    page.Load(dbPath);
    // Sorting needs every row present, so the page waits for the background remainder first.
    page.WaitLoaded();
    struct Timing {
        std::string what;
        double ms;
        double cpuMs = 0;
    };
    std::vector<Timing> sorts;
    const auto& cols = page.Columns();
    // One flag per row with every third ticked; HeaderClick gets them so the ticks move with their
    // rows during a sort.
    std::vector<uint8_t> checks(static_cast<size_t>(page.RowCount()), 0);
    for (size_t i = 0; i < checks.size(); i += 3) checks[i] = 1;
    for (size_t c = 0; c < cols.size(); ++c) {
        // Only columns sorted in memory are timed, each ascending then descending.
        if (cols[c].sort != kav::ColumnSort::Memory) continue;
        for (bool desc : {false, true}) {
            const double c0 = CpuMs();
            auto t0 = Clock::now();
            page.HeaderClick(dbPath, static_cast<int>(c), desc, &checks);
            sorts.push_back({std::string(cols[c].caption) + (desc ? " ↓" : " ↑"), Ms(t0, Clock::now()), CpuMs() - c0});
        }
    }
    std::vector<Timing> filters, searches;
    // Filter changes as the window makes them: the first screen counts, the rest follows.
    page.SetFirstScreen(kFirstScreen);
    // DatabaseLoads is sampled before the change: an unchanged count afterwards means the rows
    // came from memory, marked "in memory". The ms figure ends when Load returns with the first
    // screen; completeMs waits for all rows.
    auto filterChange = [&](const std::string& what, const kav::KeywordFilter& f, std::vector<Timing>* out = nullptr) {
        const uint64_t reads = page.DatabaseLoads();
        page.SetFilter(f);
        const double c0 = CpuMs();
        auto t0 = Clock::now();
        page.Load(dbPath);
        const double ms = Ms(t0, Clock::now());
        const double cpu = CpuMs() - c0;
        page.WaitLoaded();
        const double completeMs = Ms(t0, Clock::now());
        // The same statement through raw SQLite, for scale: what the database alone needs.
        kav::BoundSql q = kav::KeywordPageQuery(kav::KeywordPageKind::Smart, f, "id", "DESC");
        size_t n = 0;
        double rawFilterCpu = 0;
        const double rawFilterMs = RawSelect(dbPath, q, &n, &rawFilterCpu);
        // snprintf truncates anything beyond 239 characters rather than overrunning the buffer.
        char buf[240];
        std::snprintf(buf, sizeof buf,
                      " (%d rows%s; first screen CPU %.1f ms; all rows in after %.1f ms; raw SELECT %.1f ms, CPU "
                      "%.1f ms, %zu rows)",
                      page.RowCount(), page.DatabaseLoads() == reads ? ", in memory" : "", cpu, completeMs, rawFilterMs,
                      rawFilterCpu, n);
        (out ? *out : filters).push_back({what + buf, ms, cpu});
    };
    // A search typed while the whole account is shown: the page already holds every row it can keep.
    auto searchChange = [&](const std::string& what, const kav::KeywordFilter& f) {
        // Each search starts from the whole account fully loaded, so it meets the page already
        // holding every row.
        page.SetFilter(all);
        page.Load(dbPath);
        page.WaitLoaded();
        filterChange(what, f, &searches);
    };
    kav::KeywordFilter f;
    // The middle plan by id order.
    f.planIds = {planIds[planIds.size() / 2]};
    filterChange("one plan ticked", f);
    // The first 20 plans, or all of them if there are fewer.
    f.planIds.assign(planIds.begin(), planIds.begin() + static_cast<long>(std::min<size_t>(20, planIds.size())));
    filterChange("20 plans ticked", f);
    // Cleared so the tag filter applies alone, without the plans above.
    f = {};
    f.tags = {"重点词"};
    filterChange("one tag", f);
    kav::KeywordFilter nameSearch = all, advanced = all, result = all;
    nameSearch.name = "北京";
    advanced.searchType = "关键词名称";
    advanced.searchAction = "包含";
    advanced.searchValue = "培训,北京";
    result.searchType = "调价结果";
    result.searchAction = "不等于";
    // The quotes are part of the search value.
    result.searchValue = "'符合目标'";
    // From the tag above: a new selection together with the search, so the database is read.
    filterChange("name search, whole account, from the tag", nameSearch);
    filterChange("advanced search, whole account, from the name search", advanced);
    filterChange("result search, whole account, from the advanced search", result);
    searchChange("name search, whole account shown", nameSearch);
    searchChange("advanced search, whole account shown", advanced);
    searchChange("result search, whole account shown", result);
    kav::KeywordFilter planSearch = all;
    planSearch.searchType = "推广计划名称";
    planSearch.searchAction = "包含";
    planSearch.searchValue = "地域计划";
    searchChange("plan name search, whole account shown", planSearch);
    // Lengthening the previous name search; it is reported with the searches, not the filter
    // changes.
    f = nameSearch;
    f.name = "北京平价";
    filterChange("name search lengthened (北京 -> 北京平价)", f, &searches);

    page.SetFilter(all);
    page.Load(dbPath);
    page.WaitLoaded();
    // Updates are applied to a page sorted by pcBid descending, the column the bid updates change.
    page.HeaderClick(dbPath, kav::FindKeywordColumn(kav::KeywordPageKind::Smart, "pcBid"), true);
    std::vector<STRUCT_UPDATE_LISTITEM> updates(1000);
    // A fixed seed picks the same word ids on every run; ids can repeat, so fewer than 1,000 rows
    // may change.
    std::mt19937 rng(7);
    for (size_t i = 0; i < updates.size(); ++i) {
        STRUCT_UPDATE_LISTITEM& u = updates[i];
        u.kind = LISTITEM_ROW;
        u.wordId = ids[rng() % ids.size()];
        // Four update kinds in turn; for example, i = 8 sets status "符合目标", i = 4 sets "调价中...", i
        // = 2 sets bid 0.3 + 0.02 = 0.32, i = 1 sets rank text "左侧[2]".
        switch (i % 4) {
            case 0:
                u.hasStatus = true;
                u.status = i % 8 ? "调价中..." : "符合目标";
                break;
            case 1:
                u.rankDevice = 1;
                u.rankText = "左侧[" + std::to_string(1 + i % 8) + "]";
                break;
            case 2:
                u.hasBid = true;
                u.bid = 0.3 + static_cast<double>(i % 500) / 100.0;
                break;
            default:
                u.tjresult = 2;
        }
    }
    std::vector<double> apply, applyCpu;
    size_t changed = 0;
    // The same batch is applied every round, so only the first round meets texts the page does not
    // yet hold.
    for (int round = 0; round < o.rounds; ++round) {
        const double c0 = CpuMs();
        auto t0 = Clock::now();
        // ApplyUpdates returns the rows it changed; the count kept is the last round's.
        changed = page.ApplyUpdates(updates).size();
        apply.push_back(Ms(t0, Clock::now()));
        applyCpu.push_back(CpuMs() - c0);
    }
    const double applyMs = Best(apply), applyCpuMs = Best(applyCpu);
    const double applyFirstMs = apply.front();  // the first batch meets texts the page never held
    const double applyFirstCpuMs = applyCpu.front();

    double maxSort = 0, maxFilter = 0, maxSortCpu = 0, maxFilterCpu = 0;
    // The comma operator updates both maxima in one statement.
    for (const auto& t : sorts) maxSort = std::max(maxSort, t.ms), maxSortCpu = std::max(maxSortCpu, t.cpuMs);
    for (const auto& t : filters) maxFilter = std::max(maxFilter, t.ms), maxFilterCpu = std::max(maxFilterCpu, t.cpuMs);
    double maxSearch = 0, maxSearchCpu = 0;
    for (const auto& t : searches)
        maxSearch = std::max(maxSearch, t.ms), maxSearchCpu = std::max(maxSearchCpu, t.cpuMs);

    printLoad();
    std::printf("in-memory sorts (ticks moved along), limit 200 ms each:\n");
    for (const auto& t : sorts) std::printf("  %s: %.1f ms (CPU %.1f ms)\n", t.what.c_str(), t.ms, t.cpuMs);
    std::printf("  slowest: %.1f ms %s; by CPU time %.1f ms %s\n", maxSort, Verdict(maxSort <= 200), maxSortCpu,
                Verdict(maxSortCpu <= 200));
    std::printf("filter changes, first screen, limit 300 ms each:\n");
    for (const auto& t : filters) std::printf("  %s: %.1f ms\n", t.what.c_str(), t.ms);
    std::printf("  slowest: %.1f ms %s; by CPU time %.1f ms %s\n", maxFilter, Verdict(maxFilter <= 300), maxFilterCpu,
                Verdict(maxFilterCpu <= 300));
    std::printf("searches typed on the shown rows, limit 300 ms each:\n");
    for (const auto& t : searches) std::printf("  %s: %.1f ms\n", t.what.c_str(), t.ms);
    std::printf("  slowest: %.1f ms %s; by CPU time %.1f ms %s\n", maxSearch, Verdict(maxSearch <= 300), maxSearchCpu,
                Verdict(maxSearchCpu <= 300));
    std::printf("1,000 row updates (%zu rows changed)  %7.3f ms, first batch %.3f ms  (limit 5 ms) %s\n", changed,
                applyMs, applyFirstMs, Verdict(applyFirstMs <= 5 && applyMs <= 5));
    std::printf("  by CPU time: %.3f ms, first batch %.3f ms %s\n", applyCpuMs, applyFirstCpuMs,
                Verdict(applyFirstCpuMs <= 5 && applyCpuMs <= 5));
    // Always exits 0: the verdicts are printed, not turned into the exit status.
    return 0;
}
