// kavbid: the desktop client.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/AccountSession.h"
#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/InstallLayout.h"
#include "app/MainEngine.h"
#include "app/ProgramLog.h"
#include "app/Startup.h"
#include "common/Utils.h"
#include "net/XLibCurl.h"
#include "platform/CrashReport.h"
#include "platform/QuitSignals.h"
#include "ui/bidding/SmartPricingPage.h"
#include "ui/main/AccountLogic.h"
#include "ui/main/ClientInstance.h"
#include "ui/main/MainWnd.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"
#include "ui/update/VersionCheck.h"

namespace {

// Shown at most once per crash: the reports are marked as seen before the box appears.
const char* const kLastRunCrashed =
    "上次运行意外结束（程序崩溃），错误报告已保存在日志文件夹中。\r\n现在打开日志文件夹吗？";

// Filled by Parse; an empty string means the option was not given.
struct Options {
    std::string dataDir, settingsFile, sandboxUrl, startAccount;
    bool exitOnFirstPaint = false;
    bool noMaximize = false;
    bool help = false;
    bool version = false;
    bool demo = false;
    bool installMenuEntry = false;
    bool startBidding = false;
};

void Usage(FILE* to) {
    std::fprintf(to,
                 "Usage: kavbid [OPTION]...\n"
                 "The desktop client of Kavelo 360, a bid manager for 360 search ads.\n\n"
                 "  --data-dir DIR     data folder instead of the user's (also $KAVBID_DATA_DIR)\n"
                 "  --settings FILE    settings.json to use\n"
                 "  --sandbox URL      talk to a kavsandbox at URL instead of the 360 platform\n"
                 "  --account NAME     start the 360 account NAME right away, as its start button does\n"
                 "  --demo             open the client on a private demo (a simulated platform, its own data)\n"
                 "  --install-menu-entry  add this folder's kavbid to the user's application menu\n"
                 "  --no-maximize      keep the window at its layout size\n"
                 "  --start-bidding    with --account: once it started, bid on every keyword that has a\n"
                 "                     strategy, as ticking them and pressing the start button does\n"
                 "  --exit-on-first-paint  print the time to the main window's first paint and end\n"
                 "  --help             show this help and end\n"
                 "  --version          show the version and end\n");
}

// Returns false only when an option that takes a value is the last argument. For example, "kavbid
// --account" gives false, the usage goes to stderr, and the exit code is 2. Unknown arguments are
// skipped.
bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* target) {
            // Advances i past the value, so the value is never read again as an option.
            if (i + 1 >= argc) return false;
            *target = argv[++i];
            return true;
        };
        if (a == "--data-dir") {
            if (!value(&o->dataDir)) return false;
        } else if (a == "--settings") {
            if (!value(&o->settingsFile)) return false;
        } else if (a == "--sandbox") {
            if (!value(&o->sandboxUrl)) return false;
        } else if (a == "--account") {
            if (!value(&o->startAccount)) return false;
        } else if (a == "--exit-on-first-paint") {
            o->exitOnFirstPaint = true;
        } else if (a == "--no-maximize") {
            o->noMaximize = true;
        } else if (a == "--start-bidding") {
            o->startBidding = true;
        } else if (a == "--help" || a == "-h") {
            o->help = true;
        } else if (a == "--version") {
            o->version = true;
        } else if (a == "--demo") {
            o->demo = true;
        } else if (a == "--install-menu-entry") {
            o->installMenuEntry = true;
        }
        // Anything else belongs to Qt (-platform, -style, ...).
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    Options opts;
    // Every option that needs no window is handled before QApplication exists, so --help,
    // --version and --install-menu-entry work without a display.
    if (!Parse(argc, argv, &opts)) {
        Usage(stderr);
        return 2;
    }
    if (opts.help) {
        Usage(stdout);
        return 0;
    }
    if (opts.version) {
        std::printf("kavbid %s\n", kav::kVersionText);
        return 0;
    }
    if (opts.installMenuEntry) {
        std::string path, err;
        if (!kav::InstallMenuEntry(kav::ProgramDir(), &path, &err)) {
            std::fprintf(stderr, "kavbid: %s\n", err.c_str());
            return 1;
        }
        std::printf("已添加到应用程序菜单：%s\n", path.c_str());
        return 0;
    }
    // The demo runs in a detached process and this one returns 0 at once; only --no-maximize is
    // passed on.
    if (opts.demo) {
        // The demo script starts the simulated platform and then this program on it.
        const std::string script = kav::FindInstalledFile(kav::ProgramDir(), kav::InstalledFile::DemoScript);
        if (script.empty()) {
            std::fprintf(stderr, "kavbid: 找不到演示脚本 kavbid-demo（%s）\n", kav::ProgramDir().c_str());
            return 1;
        }
        QStringList args;
        if (opts.noMaximize) args << "--no-maximize";
        if (!QProcess::startDetached(QString::fromStdString(script), args)) {
            std::fprintf(stderr, "kavbid: 无法启动 %s\n", script.c_str());
            return 1;
        }
        return 0;
    }
    QApplication app(argc, argv);
    app.setApplicationName("kavbid");
    app.setApplicationVersion(kav::kVersionText);
    // The menu entry's name: Wayland matches windows to it, X11 by WM_CLASS (StartupWMClass).
    QGuiApplication::setDesktopFileName("kavbid");
    // The main window may hide in the notification area; the client ends only through its close
    // rule.
    app.setQuitOnLastWindowClosed(false);
    kav::ui::InitResources();

    // The network library is initialised before Startup and before any window, and it is cleaned
    // up on every later return.
    if (!XNet::CXLibCurl::GlobalInit()) {
        kav::ui::CMessageBox::Show(nullptr, "", "");
        return 1;
    }
    kav::StartupOptions so;
    so.dataDir = opts.dataDir;
    so.settingsFile = opts.settingsFile;
    const kav::StartupResult r = kav::Startup(so);
    // The detail goes to stderr, and the box shows the message with the advice on a line of its
    // own when there is advice.
    if (!r.ok) {
        if (!r.detail.empty()) std::fprintf(stderr, "kavbid: %s\n", r.detail.c_str());
        kav::ui::CMessageBox::Show(
            nullptr, QString::fromStdString(r.advice.empty() ? r.message : r.message + "\n" + r.advice), "");
        XNet::CXLibCurl::GlobalCleanup();
        return 1;
    }
    // The sandbox is set after Startup succeeded and before the window exists, which gets the same
    // URL.
    if (!opts.sandboxUrl.empty()) kav::PointAtSandbox(opts.sandboxUrl);
    kav::StartProgramLog("kavbid", std::vector<std::string>(argv, argv + argc));
    // Qt's warnings and info lines go to the program log and to stderr; the handler is installed
    // after StartProgramLog.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        kav::LogLine(text.toStdString());
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    });
    // The end of the session (SIGTERM at shutdown, SIGHUP, Ctrl-C) is the quit command.
    kav::platform::QuitSignals quitSignals;

    kav::ui::SkinManager::Instance().Switch(kav::AppConfig::Instance().skin());
    int rc = 0;
    {
        // The window lives in this block, so it is destroyed before the engine's Shutdown below.
        kav::ui::CMainWnd wnd(QString::fromStdString(opts.sandboxUrl));
        // Queued, so the quit takes effect only after the slot that emitted exitRequested has
        // returned.
        QObject::connect(&wnd, &kav::ui::CMainWnd::exitRequested, &app, &QApplication::quit, Qt::QueuedConnection);
        if (opts.exitOnFirstPaint) {
            // Prints the time since the start of main. ExitNow is deferred with a zero timer, so
            // it runs after the paint handler returns.
            QObject::connect(&wnd, &kav::ui::CMainWnd::firstPainted, &app, [&] {
                std::printf("kavbid first paint after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
                std::fflush(stdout);
                QTimer::singleShot(0, &wnd, [&wnd] { wnd.ExitNow(); });
            });
        }
        // The window is maximised unless --no-maximize is given or the first paint is being
        // measured.
        wnd.Start(!opts.noMaximize && !opts.exitOnFirstPaint);
        // The updater must find the same data folder and settings.
        std::vector<std::string> updaterArgs;
        if (!opts.dataDir.empty()) updaterArgs.insert(updaterArgs.end(), {"--data-dir", opts.dataDir});
        if (!opts.settingsFile.empty()) updaterArgs.insert(updaterArgs.end(), {"--settings", opts.settingsFile});
        kav::ui::SetUpdaterArgs(updaterArgs);
        // The updater asks this process to quit through its socket before it installs.
        if (QString err; !wnd.Instance()->ListenForUpdater(&err))
            qWarning("kavbid: the updater cannot reach this client (%s); it will end it with a signal",
                     qUtf8Printable(err));
        // The start waits for versionCurrent, so it does not begin while an update could still be
        // installed.
        if (!opts.startAccount.empty()) {
            // An account starts once the version check has ended without an update to install.
            const QString name = QString::fromStdString(opts.startAccount);
            QObject::connect(&wnd, &kav::ui::CMainWnd::versionCurrent, &wnd,
                             [&wnd, name] { wnd.AccountLogic()->OnStartButton(name); });
        }
        // --start-bidding has an effect only together with --account, because it waits for that
        // account's accountStarted.
        if (!opts.startAccount.empty() && opts.startBidding) {
            QObject::connect(wnd.AccountLogic(), &kav::ui::CAccountLogic::accountStarted, &wnd,
                             [&wnd] { wnd.SmartPricingPage()->StartBiddingOnStrategies(); });
        }
        // QuitSignals turns signals into readable data on Fd(); Take reads one and returns the
        // signal number.
        QSocketNotifier quitNotifier(quitSignals.Fd(), QSocketNotifier::Read);
        QObject::connect(&quitNotifier, &QSocketNotifier::activated, &wnd, [&wnd, &quitSignals] {
            const int sig = quitSignals.Take();
            qInfo("kavbid: signal %d: quitting", sig);
            wnd.ExitNow();
        });
        // The desktop session ends (logout, shutdown): quit as the quit command does, without asking.
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &wnd, [&wnd](QSessionManager&) {
            qInfo("kavbid: the desktop session ends: quitting");
            wnd.ExitNow();
        });
        // When the first paint is measured, neither the version check nor the crash notice runs,
        // so nothing delays or blocks the exit.
        if (!opts.exitOnFirstPaint) {
            wnd.StartVersionCheck();
            // The last run ended in a crash: say so once and offer its report's folder.
            const std::string logDir = kav::AppPaths().logDir;
            if (!kav::platform::UnseenCrashReports(logDir, "kavbid").empty()) {
                kav::platform::MarkCrashReportsSeen(logDir, "kavbid");
                // Deferred to the event loop, so the box appears over a window that is already
                // shown.
                QTimer::singleShot(0, &wnd, [&wnd, logDir] {
                    if (kav::ui::CMessageBox::Show(&wnd, kLastRunCrashed, "提示", 0, kav::ui::CMessageBox::OkCancel) ==
                        kav::ui::BoxOk)
                        ::OpenWithShell(logDir);
                });
            }
        }
        // Returns when exitRequested or another quit reaches the application.
        rc = app.exec();
    }
    // Engines stop as the stop button stops them, the queue is flushed, claims are released.
    const bool flushed = CMainEngine::Instance().Shutdown();
    kav::LogLine(flushed ? "kavbid: ended" : "kavbid: ended with statements that could not be written");
    XNet::CXLibCurl::GlobalCleanup();
    return rc;
}
