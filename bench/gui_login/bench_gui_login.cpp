// The UI thread from "开始登录" to the started account, with the real main window on the offscreen
// platform against a kavsandbox of its own: a 5 ms timer on the UI thread measures how late each
// tick comes (the longest stall) from the click until the account's pages are set up, the login
// window has closed and its success box has been answered.
//
//   build/<dir>/bench/gui_login/bench_gui_login [--plans 10] [--groups 10] [--keywords 50]
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "UiProbe.h"
#include "app/AccountList.h"
#include "app/AccountSession.h"
#include "app/AppPaths.h"
#include "app/MainEngine.h"
#include "app/Startup.h"
#include "common/Settings.h"
#include "net/XLibCurl.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"
#include "ui/main/AccountLogic.h"
#include "ui/main/MainWnd.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"

using namespace kav::ui;

namespace {

constexpr double kStallLimitMs = 50;

int Arg(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name) return std::atoi(argv[i + 1]);
    return fallback;
}

double Since(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// Runs the event loop until DONE or TIMEOUT_MS.
template <class F>
bool Await(F done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        // Waits for an event (the probe ticks every 5 ms); the timed overload would spin.
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    kav::bench::TimedApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    kav::test::TempDir dir;
    InitResources();
    XNet::CXLibCurl::GlobalInit();
    kav::StartupOptions so;
    so.dataDir = dir.path();
    if (!kav::Startup(so).ok) return 1;
    SkinManager::Instance().Switch(0);

    const std::string plans = std::to_string(Arg(argc, argv, "--plans", 10));
    const std::string groups = std::to_string(Arg(argc, argv, "--groups", 10));
    const std::string keywords = std::to_string(Arg(argc, argv, "--keywords", 50));
    kav::test::SandboxProcess sb({"--plans", plans, "--groups", groups, "--keywords", keywords, "--no-notice"});
    if (!sb.ok()) {
        std::fprintf(stderr, "sandbox: %s\n", sb.error().c_str());
        return 1;
    }
    kav::PointAtSandbox(sb.url());
    const std::string user = sb.user();
    // No stored password: the start opens the login window, as on a user's first day.
    if (!kav::AddSavedAccount(kav::AppPaths().appDbPath, user)) return 1;

    CMainWnd wnd(QString::fromStdString(sb.url()));
    wnd.Start(false);
    wnd.AccountLogic()->OnStartButton(QString::fromStdString(user));
    if (!Await([&] { return wnd.AccountLogic()->LoginWindow() != nullptr; }, 60000)) {
        std::fprintf(stderr, "no login window\n");
        return 1;
    }
    CWindowBase* login = wnd.AccountLogic()->LoginWindow();
    login->findChild<QLineEdit*>("edit_bd_password")->setText(QString::fromStdString(sb.password()));

    // The probe, and an answer for the success box (it would close itself after 5 s).
    QElapsedTimer clock;
    double last = 0, worst = 0, lastCpu = 0, worstCpu = 0, worstCpuAt = 0;
    long ticks = 0;
    std::vector<std::pair<double, double>> stalls;  // (ms since the click, lateness) above 20 ms
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double now = Since(clock);
        const double late = now - last - 5.0;
        worst = std::max(worst, late);
        const double cpu = kav::bench::ThreadCpuMs();
        if (ticks > 0 && cpu - lastCpu > worstCpu) {
            worstCpu = cpu - lastCpu;
            worstCpuAt = now;
        }
        lastCpu = cpu;
        if (late > 20 && stalls.size() < 20) stalls.emplace_back(now, late);
        last = now;
        ++ticks;
        if (auto* box = qobject_cast<CMessageBox*>(QApplication::activeModalWidget())) box->done(1);
    });
    bool started = false;
    double startedAt = 0;
    QObject::connect(wnd.AccountLogic(), &CAccountLogic::accountStarted, [&] {
        started = true;
        startedAt = Since(clock);
    });
    clock.start();
    app.Watch();
    probe.start();
    QMetaObject::invokeMethod(login->findChild<QPushButton*>("btn_ok"), "click", Qt::QueuedConnection);
    const bool ok = Await([&] { return started && wnd.AccountLogic()->LoginWindow() == nullptr; }, 120000);
    // The first download starts by itself; a second more of it belongs to the start as well.
    const double end = Since(clock) + 1000;
    Await([&] { return Since(clock) > end; }, 5000);
    probe.stop();
    if (!ok) {
        std::fprintf(stderr, "the account did not start\n");
        return 1;
    }
    std::printf("account of %s x %s x %s keywords: started %.0f ms after the click, %ld ticks\n", plans.c_str(),
                groups.c_str(), keywords.c_str(), startedAt, ticks);
    for (const auto& [at, late] : stalls) std::printf("  stall of %.1f ms at %.0f ms\n", late, at);
    std::printf("longest stall after 开始登录: %.1f ms (limit %.0f ms)\n", worst, kStallLimitMs);
    std::printf("longest UI-thread work between two ticks: %.1f ms CPU at %.0f ms (load average %.1f)\n", worstCpu,
                worstCpuAt, kav::bench::LoadAverage());
    app.PrintSlowEvents();
    wnd.ExitNow();
    CMainEngine::Instance().StopAllTasks();
    return worst <= kStallLimitMs ? 0 : 2;
}
