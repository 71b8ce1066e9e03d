// The UI thread while a large account downloads through the progress window: a 200,000-keyword
// account of kavsandbox is downloaded with the window open (offscreen), and an event-loop probe
// (a 5 ms timer) records how late each of its ticks came. The longest stall is the worst lateness.
//
// The sandbox stands for a server on another machine: its threads run at a lower priority
// (--sandbox-nice, default 19; 0 leaves them as they are) so that it competes less with the client
// for the two cores of the build machine. --worker-nice N overrides the client's `worker_nice` (how
// far its engine threads run below the UI thread; 0 runs them at the UI thread's level).
//
//   build/<dir>/bench/gui_sync/bench_gui_sync [--plans 100 --groups 20 --keywords 100] [--sandbox-nice 19]
//                                             [--worker-nice N]
#include <sys/resource.h>
#include <time.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/ApiManager.h"
#include "app/AccountList.h"
#include "app/AccountQueries.h"
#include "app/AccountSession.h"
#include "app/AppPaths.h"
#include "app/MainEngine.h"
#include "app/Startup.h"
#include "common/Settings.h"
#include "net/XLibCurl.h"
#include "sync/SyncAccountCore.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"
#include "ui/bidding/SyncAccountWnd.h"
#include "ui/bidding/SyncProgressWnd.h"
#include "ui/toolkit/Skin.h"

namespace {

constexpr double kLimitMs = 50;
constexpr int kProbeMs = 5;

// CPU time of the calling thread, ns.
int64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Every thread of process PID at nice level NICE.
void ReniceProcess(pid_t pid, int nice) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        setpriority(PRIO_PROCESS, static_cast<id_t>(std::atoi(task.path().filename().c_str())), nice);
}

int Arg(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int plans = Arg(argc, argv, "--plans", 100);
    const int groups = Arg(argc, argv, "--groups", 20);
    const int keywords = Arg(argc, argv, "--keywords", 100);
    const int sandboxNice = Arg(argc, argv, "--sandbox-nice", 19);
    const long total = static_cast<long>(plans) * groups * keywords;

    kav::test::TempDir dir;
    kav::ui::InitResources();
    XNet::CXLibCurl::GlobalInit();
    kav::StartupOptions so;
    so.dataDir = dir.path();
    if (!kav::Startup(so).ok) return 1;
    const int workerNice = Arg(argc, argv, "--worker-nice", -1);
    if (workerNice >= 0) kav::Settings::Instance().SetInt("worker_nice", workerNice);
    kav::ui::SkinManager::Instance().Switch(0);
    kav::test::SandboxProcess sb(
        {"--plans", std::to_string(plans), "--groups", std::to_string(groups), "--keywords", std::to_string(keywords)},
        300000);
    if (!sb.ok()) {
        std::fprintf(stderr, "bench_gui_sync: kavsandbox: %s\n", sb.error().c_str());
        return 1;
    }
    if (sandboxNice != 0) ReniceProcess(sb.pid(), sandboxNice);
    kav::PointAtSandbox(sb.url());
    CMainEngine& engine = CMainEngine::Instance();
    std::string err;
    if (!kav::AddSavedAccount(kav::AppPaths().appDbPath, sb.user()) ||
        !engine.StoreAccountPassword(sb.user(), sb.password()) || !engine.SignInWithStoredPassword(sb.user(), &err) ||
        !engine.StartAccount(sb.user())) {
        std::fprintf(stderr, "bench_gui_sync: account start failed %s\n", err.c_str());
        return 1;
    }

    QWidget owner;
    owner.resize(1200, 750);
    owner.show();
    // The probe: how late each 5 ms tick comes is how long the event loop was kept from it.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    double worst = 0;
    double worstAt = 0;   // seconds after the window opened
    double worstCpu = 0;  // UI-thread CPU time within the worst gap, ms
    double maxCpu = 0;    // most UI-thread CPU time within any gap, ms
    int64_t lastCpu = 0;
    std::vector<double> late;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const int64_t cpu = ThreadCpuNs();
        if (last > 0) {
            const double ms = (now - last) / 1e6 - kProbeMs;
            const double cpuMs = (cpu - lastCpu) / 1e6;
            late.push_back(ms);
            maxCpu = std::max(maxCpu, cpuMs);
            if (ms > worst) {
                worst = ms;
                worstAt = now / 1e9;
                worstCpu = cpuMs;
            }
        }
        last = now;
        lastCpu = cpu;
    });

    QElapsedTimer wall;
    wall.start();
    const qint64 opened = clock.nsecsElapsed();
    bool ok = false;
    bool ended = false;
    double seconds = 0;
    kav::ui::CSyncProgressWnd* wnd = kav::ui::OpenSyncProgress(&owner, 0, {});
    wnd->SetDoneBoxSeconds(1);
    QObject::connect(wnd, &kav::ui::CSyncProgressWnd::downloadEnded, [&](bool done) {
        ok = done;
        ended = true;
        seconds = wall.elapsed() / 1000.0;
        probe.stop();
        QTimer::singleShot(1500, &app, &QApplication::quit);  // the completion box closes itself
    });
    probe.start();
    app.exec();
    if (!ended || !ok) {
        std::fprintf(stderr, "bench_gui_sync: the download failed: %s\n",
                     CMainEngine::Instance().Task<CSyncAccountCore>().GetLastError().c_str());
        return 1;
    }
    const auto counts = kav::CountStructure(engine.AccountDbPath());
    std::sort(late.begin(), late.end());
    const double p99 = late.empty() ? 0 : late[late.size() * 99 / 100];
    std::printf("download through the progress window: %lld keywords (of %ld) in %.1f s\n",
                static_cast<long long>(counts.keywords), total, seconds);
    std::printf(
        "UI thread longest stall (5 ms event-loop probe, %zu ticks): %.1f ms at %.2f s, 99th percentile %.1f ms\n",
        late.size(), worst, worstAt - opened / 1e9, p99);
    // A gap in which the UI thread itself ran little was the scheduler's, not the window's work.
    std::printf("UI-thread CPU within that gap: %.1f ms; most UI-thread CPU within any gap: %.1f ms\n", worstCpu,
                maxCpu);
    std::printf("engine threads %lld nice levels below the UI thread (worker_nice)\n",
                static_cast<long long>(kav::Settings::Instance().Int("worker_nice")));
    std::printf("limit %.0f ms: %s\n", kLimitMs, worst <= kLimitMs ? "met" : "NOT MET");
    std::printf(
        "reproduce: cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAV_BUILD_BENCH=ON && "
        "cmake --build build/release --target bench_gui_sync kavsandbox && "
        "build/release/bench/gui_sync/bench_gui_sync --plans %d --groups %d --keywords %d --sandbox-nice %d "
        "--worker-nice %lld\n",
        plans, groups, keywords, sandboxNice, static_cast<long long>(kav::Settings::Instance().Int("worker_nice")));
    engine.Shutdown();
    XNet::CXLibCurl::GlobalCleanup();
    return worst <= kLimitMs ? 0 : 1;
}
