// The smart pricing page under load, with its real widgets on the offscreen platform:
//  - a list of 200,000 keywords: from the reload to the painted view, and each re-sort with the view;
//  - the UI thread's longest stall (a 5 ms timer measuring how late it fires) during a smart bidding
//    run of 1,000 keywords against kavsandbox, started and stopped through the page's buttons.
//
//   build/<dir>/bench/gui/bench_gui [--rows 200000] [--bid-keywords 1000] [--rounds 3] [--sandbox-nice N]
//                                   [--worker-nice N]   (the client's `worker_nice`; 0: engine threads at the
//                                                        UI thread's level)
#include <stdlib.h>
#include <sys/resource.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaEnum>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/ApiManager.h"
#include "app/AccountSession.h"
#include "app/MainEngine.h"
#include "app/Startup.h"
#include "bidding/SmartEngine.h"
#include "bidding/Strategy.h"
#include "common/Settings.h"
#include "net/XLibCurl.h"
#include "storage/CppSQLite3.h"
#include "sync/SyncAccountCore.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"
#include "ui/WindowHooks.h"
#include "ui/bidding/SmartPricingPage.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"

using namespace kav::ui;

namespace {

constexpr double kShowLimitMs = 1000;
constexpr double kSortLimitMs = 250;
constexpr double kStallLimitMs = 50;

int Arg(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name) return std::atoi(argv[i + 1]);
    return fallback;
}

// An account database with ROWS keywords: 20 groups per plan, 50 keywords per group.
void FillAccount(const std::string& dbPath, int rows) {
    CppSQLite3DB db;
    db.Open(dbPath);
    db.execDML("begin transaction;");
    const int perGroup = 50, perPlan = 20;
    const int groups = (rows + perGroup - 1) / perGroup;
    for (int g = 0; g < groups; ++g) {
        const int plan = g / perPlan + 1;
        if (g % perPlan == 0)
            db.execDML("insert into `plan` (`id`,`name`,`status`,`mobilePriceRate`) values (?,?, 'enable', '120');",
                       std::to_string(plan), "计划" + std::to_string(plan));
        db.execDML(
            "insert into `group` (`id`,`name`,`planId`,`planName`,`status`,`price`) values (?,?,?,?,'enable','1.20');",
            std::to_string(100000 + g), "推广组" + std::to_string(g), std::to_string(plan),
            "计划" + std::to_string(plan));
    }
    CppSQLite3Statement st = db.compileStatement(
        "insert into `word` (`id`,`name`,`planId`,`planName`,`groupId`,`groupName`,`bid`,`optStatus`,`status`,"
        "`mobileStatus`,`matchType`,`destinationUrl`,`pcranking`) values (?,?,?,?,?,?,?,'enable',0,0,'exact',"
        "'https://www.example.com/landing',?);");
    const char* ranks[] = {"左侧[1]", "左侧[3]", "右侧[2]", "不在首页", ""};
    for (int i = 0; i < rows; ++i) {
        const int g = i / perGroup, plan = g / perPlan + 1;
        char bid[16];
        // 64-bit products: an int overflows past 20,000 rows, and the optimiser takes that as licence.
        std::snprintf(bid, sizeof bid, "%.2f", 0.3 + static_cast<double>(int64_t{i} * 7919 % 2000) / 100.0);
        st.bind(1, std::to_string(1000000 + i));
        st.bind(2, "关键词" + std::to_string(int64_t{i} * 104729 % rows));
        st.bind(3, std::to_string(plan));
        st.bind(4, "计划" + std::to_string(plan));
        st.bind(5, std::to_string(100000 + g));
        st.bind(6, "推广组" + std::to_string(g));
        st.bind(7, std::string(bid));
        st.bind(8, std::string(ranks[i % 5]));
        st.execDML();
        st.Reset();
    }
    db.execDML("commit transaction;");
}

double Since(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// Paints the list's view now, as the next frame would.
void PaintNow(CKeywordListView* list) {
    list->viewport()->repaint();
    QApplication::processEvents();
}

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Best(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }

// One event the UI thread handled, with the CPU time it took.
struct TimedEvent {
    double cpuMs;
    QString what;
};

// The application, timing each event it hands out on the UI thread (the outermost ones; what an
// event's own loop hands out counts in that event), so that a busy tick can be told by what ran in it.
class TimedApp : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* e) override {
        if (m_depth > 0 || QThread::currentThread() != thread()) return QApplication::notify(receiver, e);
        const QString what = Describe(receiver, e);
        const double before = ThreadCpuMs();
        ++m_depth;
        const bool handled = QApplication::notify(receiver, e);
        --m_depth;
        const double spent = ThreadCpuMs() - before;
        if (spent >= 0.5) m_events.push_back({spent, what});
        return handled;
    }
    // The events since the last call that took 0.5 ms or more.
    std::vector<TimedEvent> Take() { return std::exchange(m_events, {}); }

private:
    static QString Describe(QObject* receiver, QEvent* e) {
        static const QMetaEnum types = QMetaEnum::fromType<QEvent::Type>();
        const char* type = types.valueToKey(e->type());
        QString name = QString::fromLatin1(receiver->metaObject()->className());
        if (!receiver->objectName().isEmpty()) name += " " + receiver->objectName();
        return QStringLiteral("%1 on %2").arg(type ? QString::fromLatin1(type) : QString::number(e->type()), name);
    }
    int m_depth = 0;
    std::vector<TimedEvent> m_events;
};

// The 5 ms probe: how late each tick comes; the worst lateness is the longest stall.
class StallProbe : public QObject {
public:
    explicit StallProbe(TimedApp& app) : m_app(app) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const double now = Since(m_clock);
            const double late = now - m_last - 5.0;
            const double cpu = ThreadCpuMs();
            std::vector<TimedEvent> events = m_app.Take();
            // The first tick carries the start click's own work, counted apart (StartCpu).
            if (m_ticks == 0) {
                m_startCpu = cpu - m_lastCpu;
                m_startEvents = std::move(events);
            } else if (cpu - m_lastCpu > m_worstCpu) {
                m_worstCpu = cpu - m_lastCpu;
                m_worstCpuAt = now;
                m_worstEvents = std::move(events);
            }
            m_lastCpu = cpu;
            m_worst = std::max(m_worst, late);
            if (late > 20 && m_stalls.size() < 20) m_stalls.push_back({now, late, cpu - m_prevCpu});
            m_prevCpu = cpu;
            m_last = now;
            ++m_ticks;
        });
    }
    void Start() {
        m_clock.start();
        m_lastCpu = ThreadCpuMs();
        m_prevCpu = m_lastCpu;
        m_worstCpu = 0;
        m_worstCpuAt = 0;
        m_last = 0;
        m_worst = 0;
        m_ticks = 0;
        m_app.Take();
        m_timer.start();
    }
    void Stop() { m_timer.stop(); }
    double Worst() const { return m_worst; }
    // The most CPU time the UI thread spent between two ticks: its own work, without the time it
    // waited for a core.
    double WorstCpu() const { return m_worstCpu; }
    double WorstCpuAt() const { return m_worstCpuAt; }
    double StartCpu() const { return m_startCpu; }
    long Ticks() const { return m_ticks; }
    // The events of the start tick and of the busiest tick that took 0.5 ms of CPU or more.
    const std::vector<TimedEvent>& StartEvents() const { return m_startEvents; }
    const std::vector<TimedEvent>& WorstEvents() const { return m_worstEvents; }
    // (time since the start, lateness) of the first stalls above 20 ms.
    const std::vector<std::array<double, 3>>& Stalls() const { return m_stalls; }

private:
    TimedApp& m_app;
    std::vector<TimedEvent> m_startEvents, m_worstEvents;
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0, m_worst = 0, m_lastCpu = 0, m_worstCpu = 0, m_worstCpuAt = 0, m_startCpu = 0;
    long m_ticks = 0;
    std::vector<std::array<double, 3>> m_stalls;
    double m_prevCpu = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApp app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const int rows = Arg(argc, argv, "--rows", 200000);
    const int bidKeywords = Arg(argc, argv, "--bid-keywords", 1000);
    const int rounds = std::max(1, Arg(argc, argv, "--rounds", 3));
    kav::test::TempDir dir;
    InitResources();
    XNet::CXLibCurl::GlobalInit();
    kav::StartupOptions so;
    so.dataDir = dir.path();
    if (!kav::Startup(so).ok) return 1;
    const int workerNice = Arg(argc, argv, "--worker-nice", -1);
    if (workerNice >= 0) kav::Settings::Instance().SetInt("worker_nice", workerNice);
    SkinManager::Instance().Switch(0);
    CMainEngine& engine = CMainEngine::Instance();
    bool ok = true;

    // ---- the 200,000-row list -------------------------------------------------------------------
    if (!engine.StartAccount("bench-list")) return 1;
    FillAccount(engine.AccountDbPath(), rows);
    std::vector<double> show, whole, memorySort, dbSort;
    {
        CSmartPricingPage page;
        page.resize(1220, 750);
        page.show();
        QApplication::processEvents();
        kav::KeywordFilter all;
        all.allPlans = true;
        page.Logic().SetFilter(all);
        CKeywordListView* list = page.List();
        const int bidColumn = kav::FindKeywordColumn(kav::KeywordPageKind::Smart, "PC现价");
        const int rankColumn = kav::FindKeywordColumn(kav::KeywordPageKind::Smart, "PC排名");
        const int nameColumn = kav::FindKeywordColumn(kav::KeywordPageKind::Smart, "关键词名称");
        for (int r = 0; r < rounds; ++r) {
            QElapsedTimer t;
            t.start();
            page.ReloadList();
            PaintNow(list);
            show.push_back(Since(t));
            // The first screen is painted; the rest of the rows follow in the background.
            QElapsedTimer cap;
            cap.start();
            while ((page.Logic().Loading() || list->model()->rowCount() != rows) && cap.elapsed() < 120000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            PaintNow(list);
            whole.push_back(Since(t));
            if (list->model()->rowCount() != rows) {
                std::fprintf(stderr, "list shows %d rows, expected %d\n", list->model()->rowCount(), rows);
                return 1;
            }
            list->CheckAll();
            for (int column : {bidColumn, rankColumn}) {
                t.restart();
                emit list->sortRequested(column, r % 2 ? 2 : 1);
                PaintNow(list);
                memorySort.push_back(Since(t));
            }
            t.restart();
            emit list->sortRequested(nameColumn, 2);
            PaintNow(list);
            dbSort.push_back(Since(t));
        }
    }
    std::printf("smart pricing list, %d rows (best of %d):\n", rows, rounds);
    std::printf("  load and show          %8.1f ms  (limit %.0f ms; the first screen painted)\n", Best(show),
                kShowLimitMs);
    std::printf("  every row in the list  %8.1f ms  (the rest read in the background, the window answering)\n",
                Best(whole));
    std::printf("  re-sort in memory      %8.1f ms  (limit %.0f ms; PC现价 and PC排名, all rows ticked)\n",
                Best(memorySort), kSortLimitMs);
    std::printf("  re-sort by name (db)   %8.1f ms  (a reload ordered by the database)\n", Best(dbSort));
    ok &= Best(show) <= kShowLimitMs && Best(memorySort) <= kSortLimitMs;

    // ---- a smart bidding run of 1,000 keywords against kavsandbox --------------------------------
    const int groups = (bidKeywords + 9) / 10;
    kav::test::SandboxProcess sb(
        {"--plans", std::to_string((groups + 9) / 10), "--groups", "10", "--keywords", "10", "--no-notice"});
    if (!sb.ok()) {
        std::fprintf(stderr, "sandbox: %s\n", sb.error().c_str());
        return 1;
    }
    kav::PointAtSandbox(sb.url());
    // The sandbox stands in for the platform, which runs on other machines: with --sandbox-nice N it
    // yields the shared cores to the client as a remote server would.
    const int sandboxNice = Arg(argc, argv, "--sandbox-nice", 0);
    if (sandboxNice > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(sb.pid()), sandboxNice);
    auto& s = kav::Settings::Instance();
    // Runs of a few minutes: short engine periods, one second between two changes of a keyword.
    s.SetInt("bid_settle_s", 1);
    s.SetInt("bid_loader_ms", 200);
    s.SetInt("bid_submitter_ms", 200);
    s.SetInt("bid_worker_wait_ms", 50);
    s.SetInt("writer_period_ms", 200);
    CApiManager::Instance().ResetForTests();
    if (!CApiManager::Instance().ClientLogin(sb.user(), sb.password()) || !engine.StartAccount(sb.user())) {
        std::fprintf(stderr, "sign-in failed: %s\n", CApiManager::Instance().GetLastError().c_str());
        return 1;
    }
    {
        CSyncAccountCore sync(engine);
        if (!sync.SyncAll()) {
            std::fprintf(stderr, "download failed: %s\n", sync.GetLastError().c_str());
            return 1;
        }
    }
    CSmartPricingPage page;
    page.resize(1220, 750);
    page.show();
    // As the main window does when the account starts: among others this starts the page's 500 ms
    // update timer, without which the run's row updates and log lines would wait for its end.
    page.AccountStarted(QString::fromStdString(sb.user()));
    kav::KeywordFilter all;
    all.allPlans = true;
    page.Logic().SetFilter(all);
    page.ReloadList();
    const int keywords = page.List()->model()->rowCount();
    {
        std::vector<std::string> ids;
        page.List()->CheckAll();
        ids = page.CheckedIds();
        std::vector<kav::StrategyTarget> targets;
        std::string err;
        kav::LoadStrategyTargets(engine.AccountDbPath(), ids, &targets, &err);
        kav::StrategyForm form;
        form.maxprice = "20";
        const kav::RegionLookup regions = kav::RegionLookup::FromApi("");
        const kav::StrategyCheck check = kav::ValidateStrategyForm(form, regions);
        if (!check.ok || !kav::SaveStrategies(engine.AccountDbPath(), targets, check.celv, regions, false, &err)) {
            std::fprintf(stderr, "strategies: %s %s\n", check.message.c_str(), err.c_str());
            return 1;
        }
    }
    page.ReloadList();
    page.List()->CheckAll();
    // The page as the user sees it before the click: shown and painted, its first loads done. The
    // loop has not run since the page was shown, and its first paint would land in the start tick.
    app.Take();
    const double settleStart = ThreadCpuMs();
    {
        QEventLoop settle;
        QTimer::singleShot(1000, &settle, &QEventLoop::quit);
        settle.exec();
    }
    const double settleCpu = ThreadCpuMs() - settleStart;
    const std::vector<TimedEvent> settleEvents = app.Take();
    // Boxes (the run's end) close themselves as a user would close them, as they open.
    kav::test::OnEveryOpen<CMessageBox> boxes([](CMessageBox* box) { box->done(BoxOk); });
    StallProbe probe(app);
    probe.Start();
    QElapsedTimer run;
    run.start();
    page.RunCommand("btn_smart_start");
    CSmartTiaoJia& smart = CSmartTiaoJia::Instance();
    {
        // A real event loop that sleeps between events, as the client's: processEvents with a time
        // limit never waits, and spinning in it kept the UI thread busy on a core of its own.
        QEventLoop loop;
        QTimer check;
        check.setInterval(50);
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (smart.FinishedCount() >= static_cast<unsigned>(keywords) || run.elapsed() >= 15 * 60 * 1000)
                loop.quit();
        });
        check.start();
        loop.exec();
    }
    const double runMs = Since(run);
    const unsigned finished = smart.FinishedCount();
    probe.Stop();
    // The stop: its busy box until the run has ended and the end message is shown.
    const int stateAtStop = smart.GetState();
    QElapsedTimer stop;
    stop.start();
    page.RunCommand("btn_smart_stop");
    const double stopMs = Since(stop);
    std::printf("smart bidding run, %d keywords against kavsandbox (nice %d; %u finished in %.1f s):\n", keywords,
                sandboxNice, finished, runMs / 1000);
    std::printf("  engine threads %lld nice levels below the UI thread (worker_nice)\n",
                static_cast<long long>(kav::Settings::Instance().Int("worker_nice")));
    std::printf("  UI thread longest stall %7.1f ms  (limit %.0f ms; 5 ms probe, %ld ticks)\n", probe.Worst(),
                kStallLimitMs, probe.Ticks());
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("  stop to end message    %8.1f ms  (%s)\n", stopMs,
                stateAtStop == TJENGINE_RUNNING || stateAtStop == TJENGINE_PAUSED
                    ? "busy box; the UI keeps running meanwhile"
                    : "the run had ended by itself: nothing to stop");
    std::printf("  load average %.2f %.2f %.2f on %u cores\n", load[0], load[1], load[2],
                std::thread::hardware_concurrency());
    auto printEvents = [](const std::vector<TimedEvent>& events) {
        for (const TimedEvent& e : events) std::printf("      %6.1f ms  %s\n", e.cpuMs, qPrintable(e.what));
    };
    std::printf("  page shown, before it   %7.1f ms CPU (its first paint and loads, in the second before the click)\n",
                settleCpu);
    printEvents(settleEvents);
    std::printf("  start click             %7.1f ms CPU (the UI thread's work up to its first tick)\n",
                probe.StartCpu());
    printEvents(probe.StartEvents());
    std::printf("  UI thread busiest tick  %7.1f ms CPU at %.2f s (its own work between two 5 ms ticks)\n",
                probe.WorstCpu(), probe.WorstCpuAt() / 1000);
    printEvents(probe.WorstEvents());
    for (const auto& st : probe.Stalls())
        std::printf("    stall %.1f ms (%.1f ms CPU) at %.2f s\n", st[1], st[2], st[0] / 1000);
    ok &= probe.Worst() <= kStallLimitMs && finished >= static_cast<unsigned>(keywords);
    engine.Shutdown();
    std::printf("%s\n", ok ? "within the limits" : "OVER A LIMIT");
    return ok ? 0 : 1;
}
