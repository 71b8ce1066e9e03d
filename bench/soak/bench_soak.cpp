// A user's whole day in a short time: the desktop client (real main window, offscreen) on one
// account of 20,000 keywords loops smart bidding on 1,000 of them and monitors 200 in the current
// hour, against kavsandbox with drifting competitors, 2 % 5xx replies and 1 % dropped connections.
// Every simulated hour the runs stop, a second account is started and then the first again, and
// the runs start anew; every few minutes the window goes to the tray and comes back.
//
// It samples resident memory, open descriptors, threads, the account database's size and the UI
// thread's longest stall (a 5 ms timer, how late it fires), and at the end compares the bids the
// sandbox received with the account's history.
//
//   build/release/bench/soak/bench_soak [--minutes 30] [--hour-s 300] [--tray-s 120] [--sample-s 10]
//                                       [--warmup-s 300] [--settle-s 2]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <malloc.h>
#include <rapidjson/document.h>

#include "UiProbe.h"
#include "app/AccountSession.h"
#include "app/AppConfig.h"
#include "app/MainEngine.h"
#include "app/Startup.h"
#include "bidding/MonitorEngine.h"
#include "bidding/SmartEngine.h"
#include "net/XLibCurl.h"
#include "storage/CppSQLite3.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"
#include "ui/bidding/MonitorPage.h"
#include "ui/bidding/SmartPricingPage.h"
#include "ui/main/AccountLogic.h"
#include "ui/main/MainWnd.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"

namespace {

int Arg(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name) return std::atoi(argv[i + 1]);
    return fallback;
}

std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int64_t StatusField(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key));
    return -1;
}

int OpenFds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n - 1;  // the directory's own descriptor
}

int64_t FileSize(const std::string& path) {
    std::error_code ec;
    int64_t total = 0;
    for (const char* suffix : {"", "-wal", "-journal"}) {
        const auto s = std::filesystem::file_size(path + suffix, ec);
        if (!ec) total += static_cast<int64_t>(s);
    }
    return total;
}

// Runs the event loop for MS milliseconds.
void Spin(int ms) {
    QElapsedTimer t;
    t.start();
    // Sleeps until an event comes (the probe ticks every 5 ms): a busy loop here would be counted
    // as the UI thread's own work and make the scheduler hold it back on a loaded machine.
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Runs the event loop until DONE() or MS passed; false on time-out.
bool SpinUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

int64_t EpochMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Sample {
    double minute;
    int64_t rssKb, threads;
    int fds;
    int64_t dbBytes;
    double stallMs;
    double workMs;  // the UI thread's longest CPU time between two probe ticks
    // The allocator's view: bytes the program holds, bytes freed but kept by the allocator.
    int64_t heapUsedKb, heapFreeKb;
};

}  // namespace

int main(int argc, char** argv) {
    const int minutes = Arg(argc, argv, "--minutes", 30);
    const int hourS = Arg(argc, argv, "--hour-s", 300);
    const int trayS = Arg(argc, argv, "--tray-s", 120);
    const int sampleS = Arg(argc, argv, "--sample-s", 10);
    const int warmupS = Arg(argc, argv, "--warmup-s", 300);
    const int settleS = Arg(argc, argv, "--settle-s", 2);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    kav::bench::TimedApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    kav::ui::InitResources();
    XNet::CXLibCurl::GlobalInit();

    // 20 plans × 20 groups × 50 keywords per account, two accounts.
    kav::test::SandboxProcess sb({"--accounts", "2", "--plans", "20", "--groups", "20", "--keywords", "50", "--seed",
                                  "7", "--drift", "0.2", "--drift-period", "60", "--error-rate", "0.02", "--drop-rate",
                                  "0.01", "--no-notice"});
    if (!sb.ok()) {
        std::fprintf(stderr, "sandbox: %s\n", sb.error().c_str());
        return 1;
    }
    kav::test::TempDir dir;
    const std::string data = dir.path() + "/data";
    const std::string settings = dir.path() + "/settings.json";
    std::ofstream(settings) << "{\"bid_settle_s\":" << settleS << ",\"api_retry_sleep_ms\":200}";
    const std::string userA = sb.user(), userB = sb.info("user2");
    const std::string cli = std::string(KAV_BINARY_DIR) + "/src/cli/kavbid-cli --data-dir " + Quoted(data) +
                            " --settings " + Quoted(settings) + " --sandbox " + Quoted(sb.url()) + " ";
    std::ofstream(dir.path() + "/pw") << sb.password() << "\n";
    // The faults hit the set-up as well: each step is tried a few times.
    auto run = [&](const std::string& args, const std::string& in = "/dev/null") {
        for (int attempt = 0; attempt < 5; ++attempt)
            if (std::system((cli + args + " < " + Quoted(in) + " > /dev/null 2>&1").c_str()) == 0) return true;
        std::fprintf(stderr, "failed: kavbid-cli %s\n", args.c_str());
        return false;
    };
    for (const std::string& u : {userB, userA})
        if (!run("login " + Quoted(u), dir.path() + "/pw") || !run("sync --account " + Quoted(u))) return 1;

    const std::string dbA = data + "/users/" + userA + "/data.sqlite";
    std::vector<std::string> ids;
    {
        CppSQLite3DB db;
        db.Open(dbA);
        for (auto q = db.execQuery("SELECT `id` FROM `word` ORDER BY `id` LIMIT 1200;"); !q.eof(); q.nextRow())
            ids.push_back(q.getStringField(0));
        if (ids.size() < 1200) {
            std::fprintf(stderr, "only %zu keywords\n", ids.size());
            return 1;
        }
        // 1,000 looping keywords (every minute), each with its own target.
        kav::SqlTransaction tx(db);
        for (size_t i = 0; i < 1000; ++i)
            db.execDML(
                "INSERT INTO `celv` (`wordId`,`device`,`regionId`,`lowpm1`,`heightpm1`,`minprice`,`maxprice`,"
                "`notReached`,`prioritytype`,`bidcelv`,`bloop`,`loopminute`) "
                "VALUES(?,1,110000,?,1,0.3,20,1,1,'s',1,1);",
                ids[i], static_cast<int64_t>(1 + i % 5));
        db.execDML("UPDATE `word` SET `bidcelv`='s' WHERE `id` IN (SELECT `wordId` FROM `celv`);");
        tx.Commit();
    }
    std::string monitorIds;
    for (size_t i = 1000; i < 1200; ++i) monitorIds += (monitorIds.empty() ? "" : ",") + ids[i];
    const std::string hours = "0-23";  // the current hour window is every hour of a soak run
    if (!run("monitor --account " + Quoted(userA) + " add " + monitorIds) ||
        !run("monitor --account " + Quoted(userA) + " strategy --min 0.3 --max 20 --range1 1-3 --hours " + hours))
        return 1;

    kav::StartupOptions so;
    so.dataDir = data;
    so.settingsFile = settings;
    if (!kav::Startup(so).ok) return 1;
    kav::PointAtSandbox(sb.url());
    kav::ui::SkinManager::Instance().Switch(kav::AppConfig::Instance().skin());

    kav::ui::CMainWnd wnd(QString::fromStdString(sb.url()));
    wnd.Start(false);
    // Message boxes (run ended, confirm the switch) are answered as a user would: yes.
    QTimer answer;
    answer.setInterval(200);
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<kav::ui::CMessageBox*>(QApplication::activeModalWidget())) box->done(1);
    });
    answer.start();
    // The UI thread's longest stall in the current sample.
    QElapsedTimer clock;
    clock.start();
    qint64 lastProbe = clock.elapsed();
    double stall = 0, work = 0, lastCpu = kav::bench::ThreadCpuMs();
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 n = clock.elapsed();
        stall = std::max(stall, static_cast<double>(n - lastProbe - 5));
        lastProbe = n;
        const double cpu = kav::bench::ThreadCpuMs();
        work = std::max(work, cpu - lastCpu);
        lastCpu = cpu;
    });

    // What the run did and when (wall clock, as the sandbox stamps its records): a missing bid is
    // shown next to them.
    std::vector<std::pair<int64_t, std::string>> events;
    auto event = [&](const std::string& what) { events.emplace_back(EpochMs(), what); };
    QString started;
    QObject::connect(wnd.AccountLogic(), &kav::ui::CAccountLogic::accountStarted,
                     [&](const QString& n) { started = n; });
    auto startAccount = [&](const std::string& name) {
        wnd.AccountLogic()->OnStartButton(QString::fromStdString(name));
        return SpinUntil([&] { return started == QString::fromStdString(name); }, 120000);
    };
    // The smart start waits for the list's last row and starts on a worker: until the runs really
    // run, the pages' stop buttons are off and a stop command does nothing (the run would start
    // after it and still bid while the history is compared).
    auto runsRunning = [] {
        return CSmartTiaoJia::Instance().GetState() == TJENGINE_RUNNING &&
               CMonitorTiaoJia::Instance().GetState() == TJENGINE_RUNNING;
    };
    auto startRuns = [&] {
        event("runs start");
        wnd.SmartPricingPage()->StartBiddingOnStrategies();
        wnd.MonitorPage()->RunCommand("btn_monitor_start");
        const bool running = SpinUntil(runsRunning, 120000);
        event(running ? "runs running" : "runs did not start");
        return running;
    };
    auto stopRuns = [&] {
        event("runs stop");
        wnd.SmartPricingPage()->RunCommand("btn_smart_stop");
        wnd.MonitorPage()->RunCommand("btn_monitor_stop");
        const bool stopped = SpinUntil(
            [] {
                return CSmartTiaoJia::Instance().GetState() == TJENGINE_IDLE &&
                       !CMainEngine::Instance().IsTaskRunning(TaskKind::Monitoring);
            },
            120000);
        event(stopped ? "runs stopped" : "runs did not stop");
        return stopped;
    };
    if (!SpinUntil([&] { return wnd.AccountLogic() != nullptr; }, 1000) || !startAccount(userA)) {
        std::fprintf(stderr, "account %s did not start\n", userA.c_str());
        return 1;
    }
    // The probe measures from here: the first account's start above is not the runs' start.
    lastProbe = clock.elapsed();
    lastCpu = kav::bench::ThreadCpuMs();
    probe.start();
    app.Watch();
    if (!startRuns()) {
        std::fprintf(stderr, "the runs did not start\n");
        return 1;
    }

    std::vector<Sample> samples;
    const qint64 endMs = static_cast<qint64>(minutes) * 60000;
    qint64 nextSample = sampleS * 1000, nextHour = hourS * 1000, nextTray = trayS * 1000;
    int switches = 0, trays = 0;
    std::printf("minute  rss_kb  fds  threads  db_bytes  stall_ms  work_ms  used_kb  free_kb\n");
    while (clock.elapsed() < endMs) {
        Spin(100);
        const qint64 n = clock.elapsed();
        if (n >= nextTray) {
            nextTray += trayS * 1000;
            wnd.hide();
            Spin(2000);
            wnd.show();
            ++trays;
        }
        if (n >= nextHour) {
            nextHour += hourS * 1000;
            if (!stopRuns()) {
                std::fprintf(stderr, "the runs did not stop\n");
                return 1;
            }
            event("switch to the second account");
            const bool switched = startAccount(userB);
            event("switch back");
            if (!switched || !startAccount(userA)) {
                std::fprintf(stderr, "account switch failed\n");
                return 1;
            }
            event("first account started");
            if (!startRuns()) {
                std::fprintf(stderr, "the runs did not start again\n");
                return 1;
            }
            ++switches;
        }
        if (n >= nextSample) {
            nextSample += sampleS * 1000;
            const struct mallinfo2 mi = mallinfo2();
            Sample s{n / 60000.0,
                     StatusField("VmRSS:"),
                     StatusField("Threads:"),
                     OpenFds(),
                     FileSize(dbA),
                     stall,
                     work,
                     static_cast<int64_t>((mi.uordblks + mi.hblkhd) / 1024),
                     static_cast<int64_t>(mi.fordblks / 1024)};
            samples.push_back(s);
            std::printf("%6.1f  %6lld  %3d  %7lld  %8lld  %8.1f  %7.1f  %7lld  %7lld\n", s.minute,
                        static_cast<long long>(s.rssKb), s.fds, static_cast<long long>(s.threads),
                        static_cast<long long>(s.dbBytes), s.stallMs, s.workMs, static_cast<long long>(s.heapUsedKb),
                        static_cast<long long>(s.heapFreeKb));
            std::fflush(stdout);
            stall = 0;
            work = 0;
        }
    }
    probe.stop();
    if (!stopRuns()) {
        std::fprintf(stderr, "the runs did not stop at the end\n");
        return 1;
    }
    CMainEngine::Instance().WaitForQueuedWrites(60000);

    // Every bid the sandbox took for the first account is in its history.
    std::map<std::string, std::string> names;
    std::multiset<std::pair<std::string, std::string>> history;
    {
        CppSQLite3DB db;
        db.Open(dbA);
        for (auto q = db.execQuery("SELECT `id`, `name` FROM `word`;"); !q.eof(); q.nextRow())
            names[q.getStringField(0)] = q.getStringField(1);
        for (auto q = db.execQuery("SELECT `word`, printf('%.2f', `newbid`) FROM `tchistory`;"); !q.eof(); q.nextRow())
            history.insert({q.getStringField(0), q.getStringField(1)});
    }
    size_t received = 0, missing = 0;
    const auto reply = sb.controlGet("/updates?since=0&limit=10000000");
    rapidjson::Document d;
    d.Parse(reply.body.c_str());
    const int64_t runStartMs = events.empty() ? 0 : events.front().first;
    auto seconds = [&](int64_t ms) { return (ms - runStartMs) / 1000.0; };
    // A missing bid with the run's events around it and what the history holds for its keyword.
    auto explain = [&](const rapidjson::Value& e, const std::string& id, const std::string& price) {
        const int64_t at = e["timeMs"].GetInt64();
        std::printf("missing: seq %llu at %+.1f s keyword %s [%s] price %s reply fault %s\n",
                    static_cast<unsigned long long>(e["seq"].GetUint64()), seconds(at), id.c_str(), names[id].c_str(),
                    price.c_str(), e["fault"].IsString() ? e["fault"].GetString() : "none");
        const std::pair<int64_t, std::string>* before = nullptr;
        const std::pair<int64_t, std::string>* after = nullptr;
        for (const auto& ev : events) {
            if (ev.first <= at) before = &ev;
            if (ev.first > at && !after) after = &ev;
        }
        if (before) std::printf("  before: %+.1f s %s\n", seconds(before->first), before->second.c_str());
        if (after) std::printf("  after:  %+.1f s %s\n", seconds(after->first), after->second.c_str());
        for (const auto& u : d["entries"].GetArray())
            if (u["id"].GetUint64() == e["id"].GetUint64() && u["price"].IsNumber() &&
                std::llabs(u["timeMs"].GetInt64() - at) < 120000)
                std::printf("  sandbox %+.1f s price %.2f fault %s\n", seconds(u["timeMs"].GetInt64()),
                            u["price"].GetDouble(), u["fault"].IsString() ? u["fault"].GetString() : "none");
        CppSQLite3DB db;
        db.Open(dbA);
        for (auto q = db.execQuery("SELECT `tctime`, `orgbid`, `newbid`, `ranking`, `kind` FROM `tchistory` WHERE "
                                   "`word`=? AND ABS(`tctime`*1000-?)<120000 ORDER BY `rowid`;",
                                   names[id], at);
             !q.eof(); q.nextRow())
            std::printf("  history %+.1f s %s -> %s [%s] %s\n", seconds(q.getInt64Field(0) * 1000),
                        q.getStringField(1).c_str(), q.getStringField(2).c_str(), q.getStringField(3).c_str(),
                        q.getStringField(4).c_str());
        std::printf("  database bid now %s\n",
                    db.execQuery("SELECT `bid` FROM `word` WHERE `id`=?;", id).getStringField(0).c_str());
    };
    if (!d.HasParseError() && d.HasMember("entries")) {
        for (const auto& e : d["entries"].GetArray()) {
            if (!e["price"].IsNumber() || std::string(e["user"].GetString()) != userA) continue;
            ++received;
            char price[32];
            std::snprintf(price, sizeof price, "%.2f", e["price"].GetDouble());
            const std::string id = std::to_string(e["id"].GetUint64());
            if (!history.count({names[id], price})) {
                ++missing;
                explain(e, id, price);
            }
        }
    }

    // Growth after the warm-up, per hour of run; ranges of descriptors and threads after it.
    const Sample* first = nullptr;
    int64_t fdMin = 1 << 30, fdMax = 0, thMin = 1 << 30, thMax = 0;
    double worstStall = 0, worstWork = 0;
    for (const Sample& s : samples) {
        worstStall = std::max(worstStall, s.stallMs);
        worstWork = std::max(worstWork, s.workMs);
        if (s.minute * 60 < warmupS) continue;
        if (!first) first = &s;
        fdMin = std::min<int64_t>(fdMin, s.fds);
        fdMax = std::max<int64_t>(fdMax, s.fds);
        thMin = std::min(thMin, s.threads);
        thMax = std::max(thMax, s.threads);
    }
    const Sample& last = samples.back();
    const double hoursAfter = first ? (last.minute - first->minute) / 60.0 : 0;
    const double growth = first && hoursAfter > 0 ? (last.rssKb - first->rssKb) / 1024.0 / hoursAfter : 0;
    for (const auto& ev : events) std::printf("event %+.1f s %s\n", seconds(ev.first), ev.second.c_str());
    std::printf("\nrun %d min, %d account switches, %d tray hides\n", minutes, switches, trays);
    std::printf("resident memory after warm-up: %.1f MB -> %.1f MB, %.2f MB per hour (target <= 2)\n",
                first ? first->rssKb / 1024.0 : 0.0, last.rssKb / 1024.0, growth);
    if (first)
        std::printf("allocator after warm-up: in use %.1f MB -> %.1f MB, freed and kept %.1f MB -> %.1f MB\n",
                    first->heapUsedKb / 1024.0, last.heapUsedKb / 1024.0, first->heapFreeKb / 1024.0,
                    last.heapFreeKb / 1024.0);
    std::printf("descriptors after warm-up: %lld..%lld; threads: %lld..%lld\n", static_cast<long long>(fdMin),
                static_cast<long long>(fdMax), static_cast<long long>(thMin), static_cast<long long>(thMax));
    std::printf("account database: %.1f MB\n", last.dbBytes / 1048576.0);
    std::printf("UI thread longest stall: %.1f ms (target <= 50)\n", worstStall);
    std::printf("UI thread longest work between two ticks: %.1f ms CPU (load average at the end %.1f)\n", worstWork,
                kav::bench::LoadAverage());
    app.PrintSlowEvents();
    std::printf("bids the sandbox received: %zu, missing from the history: %zu (target 0)\n", received, missing);
    CMainEngine::Instance().Shutdown();
    XNet::CXLibCurl::GlobalCleanup();
    return missing == 0 ? 0 : 3;
}
