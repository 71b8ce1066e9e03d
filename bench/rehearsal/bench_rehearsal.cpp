// Rehearsal figures (see README.md): the speed of a rehearsal of many keywords x strategies x
// markets, and a backtest of its predictions against a kavsandbox whose competitors drift.
//
//   build/rel/bench/rehearsal/bench_rehearsal speed      (KAV_BENCH_KEYWORDS, _MARKETS, _WORKERS)
//   build/rel/bench/rehearsal/bench_rehearsal backtest   (KAV_BENCH_KEYWORDS, _DRIFT, _ROUNDS)
#include <rapidjson/document.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rehearsal/Rehearsal.h"
#include "storage/CppSQLite3.h"
#include "test_support/CliProcess.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

namespace {

namespace rh = kav::rehearsal;
using Clock = std::chrono::steady_clock;

// Reads an integer setting from the environment. An unset or empty variable gives the fallback,
// and text that is not a number gives 0 through atoi.
int Env(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}
// Same as Env, but for a double, through atof.
double EnvD(const char* name, double fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atof(v) : fallback;
}
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// An account signed in and downloaded from a sandbox, in a data folder of its own.
struct Account {
    // A temporary folder that holds the data folder and the CLI's output files.
    kav::test::TempDir dir;
    // The sandbox the CLI signs in to and downloads from. It is only set once Open has run.
    std::unique_ptr<kav::test::SandboxProcess> sb;
    // data is the CLI's data folder; db is the account database the CLI writes inside it after
    // sync.
    std::string data, db;
    // Ids of keywords the sandbox reports as eligible on the computer page; both benchmarks bid on
    // or rehearse only these.
    std::vector<std::string> ids;

    // Runs the built kavbid-cli with this account's data folder and the sandbox URL in front of
    // args, then waits for it. stdout and stderr go to files and are overwritten on every call.
    // Exit codes 0 and 1 both count as success; any other code prints the command name and its
    // stderr and returns false.
    bool Cli(std::vector<std::string> args, const std::string& password = {}) {
        std::vector<std::string> argv = {std::string(KAV_BINARY_DIR) + "/src/cli/kavbid-cli", "--data-dir", data,
                                         "--sandbox", sb->url()};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = dir.path() + "/out.txt", err = dir.path() + "/err.txt";
        kav::test::CliResult r = kav::test::WaitCli(kav::test::SpawnCli(argv, out, err, password), out, err);
        if (r.code != 0 && r.code != 1) std::fprintf(stderr, "%s: %s\n", args.front().c_str(), r.err.c_str());
        return r.code == 0 || r.code == 1;
    }

    // Starts a sandbox with one plan and 25 keywords per group, signs in, syncs, and collects up
    // to `keywords` eligible ids. It returns false if the sandbox fails, a CLI step fails, or no
    // keyword is eligible.
    bool Open(int keywords, double drift) {
        // Example: 300 keywords gives 600 / 25 = 24 groups, so 600 keywords in the sandbox. 40
        // gives 3 groups, or 75 keywords. There are never fewer than 2 groups.
        const int groups = std::max(2, keywords * 2 / 25);  // about half the keywords show everywhere
        std::vector<std::string> args = {"--plans",         "1",  "--groups", std::to_string(groups),
                                         "--keywords",      "25", "--seed",   std::to_string(Env("KAV_BENCH_SEED", 11)),
                                         "--hostile-share", "0"};
        // Drift flags are passed only for a drifting market; the speed benchmark passes 0 and gets
        // a fixed one.
        if (drift > 0) {
            args.insert(args.end(), {"--drift", std::to_string(drift), "--drift-period", "120"});
        }
        sb = std::make_unique<kav::test::SandboxProcess>(args);
        if (!sb->ok()) return false;
        data = dir.path() + "/data";
        std::filesystem::create_directories(data);
        ::chmod(data.c_str(), 0700);
        {
            std::ofstream s(data + "/settings.json");
            // The settings set zero settle time and short loader, submitter, worker and writer
            // periods.
            s << "{\"bid_settle_s\":0,\"bid_loader_ms\":5,\"bid_submitter_ms\":2,\"bid_worker_wait_ms\":2,"
                 "\"writer_period_ms\":100}";
        }
        ::chmod((data + "/settings.json").c_str(), 0600);
        // The order matters: sync needs the session that login creates. The password goes to
        // SpawnCli rather than onto the command line.
        if (!Cli({"login", sb->user()}, sb->password()) || !Cli({"sync"})) return false;
        // The path where the CLI keeps this user's database; the rehearsal and the backtest's SQL
        // read it.
        db = data + "/users/" + sb->user() + "/data.sqlite";
        // Keywords that show on the computer page everywhere, so that every one can be bid for.
        rapidjson::Document d;
        // The control endpoint's limit caps the list at `keywords`, so ids can be shorter than
        // asked for.
        d.Parse(sb->controlGet("/keywords?eligible=1&device=computer&limit=" + std::to_string(keywords)).body.c_str());
        for (const auto& k : d["keywords"].GetArray()) ids.push_back(std::to_string(k["id"].GetUint64()));
        return !ids.empty();
    }
    // Ids joined by commas with no trailing comma, in the form the strategy set command takes as
    // its last argument.
    std::string IdList() const {
        std::string s;
        for (const auto& id : ids) s += (s.empty() ? "" : ",") + id;
        return s;
    }
};

// Times one rehearsal of every eligible keyword under three strategies in req.markets markets. It
// reports the total time, the time to the first estimate, and CPU use. The return value reflects
// only whether the run succeeded; the time limits are printed and do not change it.
int Speed(const char* self) {
    const int keywords = Env("KAV_BENCH_KEYWORDS", 300);
    Account acc;
    if (!acc.Open(keywords, 0)) {
        std::fprintf(stderr, "account set-up failed\n");
        return 1;
    }
    rh::Request req;
    req.dbPath = acc.db;
    req.wordIds = acc.ids;
    req.markets = Env("KAV_BENCH_MARKETS", 50);
    req.workers = Env("KAV_BENCH_WORKERS", 3);
    req.tempRoot = acc.dir.path();
    // Three strategy texts are parsed into candidates, so the number of engine runs is keywords ×
    // 3 × markets.
    for (const char* t : {"左[1~3]|￥[0.50~20.00]", "左[4~6]|￥[0.30~20.00]", "右[1~5]|￥[0.30~10.00]|成本优先"}) {
        rh::Candidate c;
        std::string err;
        rh::ParseCandidate(t, &c, &err);
        req.candidates.push_back(c);
    }
    const auto start = Clock::now();
    // first stays at -1 until the first estimate arrives; the 5 s check below treats -1 as missed.
    double first = -1;
    size_t lastDone = 0, total = 0;
    rh::Callbacks cb;
    cb.estimate = [&](const rh::Estimate&) {
        if (first < 0) first = Since(start);
    };
    // The progress callback keeps the latest done and total counts. total gives the run count used
    // for the rate and the limit.
    cb.progress = [&](size_t done, size_t all) {
        lastDone = done;
        total = all;
    };
    rh::CRehearsal r;
    rh::Report report;
    std::string err;
    const bool ok = r.Run(req, cb, &report, &err);
    const double seconds = Since(start);
    std::printf("speed: %zu keywords x %zu strategies x %d markets = %zu engine runs, %d processes\n", acc.ids.size(),
                req.candidates.size(), req.markets, total, req.workers);
    std::printf("  command: KAV_BENCH_KEYWORDS=%d KAV_BENCH_MARKETS=%d KAV_BENCH_WORKERS=%d %s speed\n", keywords,
                req.markets, req.workers, self);
    std::printf("  %s in %.1f s (%.0f runs/s); first estimate on screen after %.1f s; %zu of %zu runs ended\n",
                ok ? "done" : err.c_str(), seconds, static_cast<double>(lastDone) / seconds, first, lastDone, total);
    // CPU of this process and the sandbox and engines it started: what the run costs whatever
    // else the shared machine is doing (the load average says how much that was).
    rusage own{}, children{};
    ::getrusage(RUSAGE_SELF, &own);
    ::getrusage(RUSAGE_CHILDREN, &children);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    // RUSAGE_CHILDREN covers only children that have ended and been waited for. The sum adds this
    // process's user and system time to that of the sandbox and engine processes it reaped.
    const double cpu = secs(own.ru_utime) + secs(own.ru_stime) + secs(children.ru_utime) + secs(children.ru_stime);
    double load[1] = {0};
    ::getloadavg(load, 1);
    // When no runs were counted, the per-run figure is 0 instead of a division by zero.
    std::printf("  CPU %.1f s in all (%.2f ms per run, set-up included; %.1f s on 2 idle cores); load average %.1f\n",
                cpu, total ? 1000.0 * cpu / static_cast<double>(total) : 0, cpu / 2, load[0]);
    // The target: 45,000 runs (300 keywords x 3 strategies x 50 markets) in 60 s, the first
    // estimate within 5 s; another size is held to the same rate.
    const double limit = 60.0 * static_cast<double>(total) / 45000.0;
    // The time limit scales with the run count. For example, 9,000 runs gives 60 × 9000 / 45000 =
    // 12 s. Both checks fail when Run failed.
    const bool fast = ok && seconds <= limit, soon = ok && first >= 0 && first <= 5.0;
    std::printf("  limit %.1f s (60 s per 45,000 runs): %s; first estimate limit 5.0 s: %s\n", limit,
                fast ? "met" : "MISSED", soon ? "met" : "MISSED");
    return ok ? 0 : 1;
}

// Bids for real for `rounds` rounds on a drifting market, then rehearses from those passes. It
// bids once more and compares the reached rank and settled bid with the rehearsal's prediction.
// The same comparison is made with a naive guess, the bid the first half ended on.
int Backtest(const char* self) {
    const int keywords = Env("KAV_BENCH_KEYWORDS", 40);
    const double drift = EnvD("KAV_BENCH_DRIFT", 0.15);
    const int rounds = Env("KAV_BENCH_ROUNDS", 3);
    Account acc;
    if (!acc.Open(keywords, drift)) {
        std::fprintf(stderr, "account set-up failed\n");
        return 1;
    }
    // First half: the real engine bids a few rounds on the drifting market; its passes are the
    // observations the rehearsal will build its markets from.
    const char* range = std::getenv("KAV_BENCH_RANGE");
    const char* priority = std::getenv("KAV_BENCH_PRIORITY");
    // Unset or empty variables fall back to range 1~3 and rank priority.
    const std::string range1 = range && *range ? range : "1~3", prio = priority && *priority ? priority : "rank";
    // One strategy for every eligible keyword, with a bid ceiling of 30, in one region.
    if (!acc.Cli({"strategy", "set", "--range1", range1, "--priority", prio, "--max", "30", "--region", "北京市",
                  acc.IdList()}))
        return 1;
    for (int i = 0; i < rounds; ++i) {
        if (!acc.Cli({"bid", "--until-done"})) return 1;
        // The pause after each round lets the drifting market move between passes.
        std::this_thread::sleep_for(std::chrono::seconds(5));
    }
    // Unlike Speed, no candidates are set and the workers count is left as it is.
    rh::Request req;
    req.dbPath = acc.db;
    req.wordIds = acc.ids;
    req.markets = Env("KAV_BENCH_MARKETS", 50);
    req.tempRoot = acc.dir.path();
    rh::CRehearsal r;
    rh::Report report;
    std::string err;
    const auto start = Clock::now();
    if (!r.Run(req, {}, &report, &err)) {
        std::fprintf(stderr, "rehearsal failed: %s\n", err.c_str());
        return 1;
    }
    // Only the rehearsal is timed, not the bidding before it.
    const double rehearsalSeconds = Since(start);
    // What a naive guess would say: the bid the first half ended on.
    std::map<std::string, double> before;
    {
        // Reads each keyword's current bid after the first half. A missing row records 0, which
        // the naive check skips because it needs a positive settled bid.
        CppSQLite3DB db;
        db.Open(acc.db);
        for (const auto& id : acc.ids) {
            auto q = db.execQuery("SELECT `bid` FROM `word` WHERE `id`=?;", id);
            before[id] = q.eof() ? 0 : std::atof(q.getStringField(0).c_str());
        }
    }
    // Second half: the real engine bids again on the market as it has drifted since.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // This bid must come after the rehearsal, so the settled bids and ranks it leaves are outcomes
    // the rehearsal could not have seen.
    if (!acc.Cli({"bid", "--until-done"})) return 1;
    CppSQLite3DB db;
    db.Open(acc.db);
    int n = 0, inRange = 0, bidClose = 0, naiveClose = 0;
    double absErr = 0, width = 0;
    for (const rh::Estimate& e : report.estimates) {
        // An estimate built from no market has nothing to test and is left out of every count.
        if (e.markets == 0) continue;
        auto q = db.execQuery("SELECT `bid`,`pcranking` FROM `word` WHERE `id`=?;", e.wordId);
        if (q.eof()) continue;
        const double bid = std::atof(q.getStringField(0).c_str());
        // A place that is not positive, such as no rank, is counted as 19.
        int place = rh::PlaceOfRank(q.getStringField(1), 1);
        if (place <= 0) place = 19;
        ++n;
        // The predicted range is widened to whole places. For example, low 2.4 and high 4.6 accept
        // places 2 through 5, which adds 4 to width.
        const bool hit = place >= std::floor(e.place.low) && place <= std::ceil(e.place.high);
        if (hit) ++inRange;
        if (!hit && Env("KAV_BENCH_VERBOSE", 0))
            std::printf(
                "  miss %s: reached %d at %.2f; predicted %.1f-%.1f (median %.1f), bid %.2f-%.2f; first half "
                "ended at %.2f; %d observations\n",
                e.wordId.c_str(), place, bid, e.place.low, e.place.high, e.place.median, e.bid.low, e.bid.high,
                before[e.wordId], e.observations);
        width += std::ceil(e.place.high) - std::floor(e.place.low) + 1;
        // A settled bid of 0 counts as a relative error of 1, or 100 %. Example: median 1.50
        // against a settled 1.20 gives 0.25, which is not close.
        const double rel = bid > 0 ? std::fabs(e.bid.median - bid) / bid : 1;
        absErr += rel;
        if (rel <= 0.15) ++bidClose;
        // The same 15 % test, applied to the first half's last bid as a guess.
        if (bid > 0 && std::fabs(before[e.wordId] - bid) / bid <= 0.15) ++naiveClose;
    }
    std::printf("backtest: %d keywords, drift %.2f, %d rounds before, %d markets (rehearsal %.1f s, %d observations)\n",
                n, drift, rounds, req.markets, rehearsalSeconds, report.observations);
    std::printf(
        "  command: KAV_BENCH_KEYWORDS=%d KAV_BENCH_DRIFT=%.2f KAV_BENCH_ROUNDS=%d KAV_BENCH_SEED=%d "
        "KAV_BENCH_RANGE=%s KAV_BENCH_PRIORITY=%s %s backtest\n",
        keywords, drift, rounds, Env("KAV_BENCH_SEED", 11), range1.c_str(), prio.c_str(), self);
    std::printf("  predicted rank range: %.1f places wide on average\n", n ? width / n : 0);
    std::printf("  reached rank inside the predicted 10-90 %% range: %d/%d = %.0f %%\n", inRange, n,
                n ? 100.0 * inRange / n : 0);
    std::printf("  settled bid within 15 %% of the predicted median: %d/%d = %.0f %% (mean error %.1f %%)\n", bidClose,
                n, n ? 100.0 * bidClose / n : 0, n ? 100.0 * absErr / n : 0);
    std::printf("  (the first half's last bid, as a guess, is within 15 %% for %d/%d = %.0f %%)\n", naiveClose, n,
                n ? 100.0 * naiveClose / n : 0);
    // Integer cross-multiplication compares the shares with 80 % and 70 % without dividing; with
    // no keywords counted, both targets are missed.
    std::printf("  targets: rank inside the range >= 80 %%: %s; bid within 15 %% >= 70 %%: %s\n",
                n > 0 && inRange * 100 >= 80 * n ? "met" : "MISSED",
                n > 0 && bidClose * 100 >= 70 * n ? "met" : "MISSED");
    // Targets are only printed; any backtest that gets this far exits 0.
    return 0;
}

}  // namespace

// With no argument the speed benchmark runs; an unknown mode prints usage and exits 2.
int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "speed";
    if (what == "speed") return Speed(argv[0]);
    if (what == "backtest") return Backtest(argv[0]);
    std::fprintf(stderr, "usage: bench_rehearsal speed|backtest\n");
    return 2;
}
