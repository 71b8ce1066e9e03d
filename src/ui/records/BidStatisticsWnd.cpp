/*
 * Keeps the statistics window's clock and labels in step with the smart engine. The engine's
 * events arrive through a CTaskEventBridge: state changes go through OnEngineState, progress
 * counts go through OnProgress, and row changes refresh the queue. Each of these ends in
 * ShowState, which ticks m_clock and rewrites the clock labels. A one-second timer ticks the clock
 * between events, and a three-second timer starts a worker that computes the account's figures off
 * the UI thread. m_lastState, m_queue and m_lastFinished hold what the engine last reported, and
 * RunStarted, RunEnded and AccountStarted overwrite them from outside.
 */
#include "ui/records/BidStatisticsWnd.h"

#include <QDateTime>
#include <optional>

#include "app/MainEngine.h"
#include "bidding/SmartEngine.h"
#include "ui/toolkit/AsyncTask.h"
#include "ui/toolkit/TaskEventBridge.h"
#include "ui_tjtongji_wnd.h"

namespace kav::ui {

CBidStatisticsWnd::CBidStatisticsWnd(QWidget* owner)
    : CWindowBase("CTjTongJiWnd", owner), m_ui(std::make_unique<Ui::CBidStatisticsWnd>()) {
    m_ui->setupUi(this);
    // Labels are found by object name, and only names with the "lab_" prefix are collected, so
    // SetLabel silently skips any other name.
    for (QLabel* l : findChildren<QLabel*>())
        if (l->objectName().startsWith("lab_")) m_labels.insert(l->objectName(), l);
    InitBase();
    SetCaption(QStringLiteral("调价统计"));
    ShowClock();
    // Shows the figures of an empty BidStatistics until a worker has read the account.
    SetFigures(kav::BidStatistics{});

    m_events = new CTaskEventBridge(this);
    connect(m_events, &CTaskEventBridge::runStateChanged, this, &CBidStatisticsWnd::OnEngineState);
    connect(m_events, &CTaskEventBridge::progress, this, &CBidStatisticsWnd::OnProgress);
    connect(m_events, &CTaskEventBridge::rowsChanged, this, [this] {
        TakeQueue();
        ShowState();
    });

    m_elapsedTimer.setObjectName("elapsedClockTimer");
    m_elapsedTimer.setInterval(1000);
    connect(&m_elapsedTimer, &QTimer::timeout, this, &CBidStatisticsWnd::Tick);
    m_figuresTimer.setObjectName("figuresRefreshTimer");
    m_figuresTimer.setInterval(3000);
    connect(&m_figuresTimer, &QTimer::timeout, this, &CBidStatisticsWnd::SlowTick);
    m_elapsedTimer.start();
    m_figuresTimer.start();
    // Picks up a run that is already working when the window is built; without a started account
    // this does nothing and showEvent tries again.
    Follow();
}

CBidStatisticsWnd::~CBidStatisticsWnd() { m_events->Detach(); }

void CBidStatisticsWnd::showEvent(QShowEvent* e) {
    CWindowBase::showEvent(e);
    if (!m_events->Attached()) Follow();  // a run that began while nobody listened
}

void CBidStatisticsWnd::Follow() {
    auto& engine = CMainEngine::Instance();
    // With no started account the bridge stays detached, so the window hears nothing until Follow
    // is called again.
    if (!engine.IsAccountStarted()) return;
    CSmartTiaoJia& smart = CSmartTiaoJia::Instance();
    // Listening first: no change between the read and the first event is lost.
    if (!m_events->Attached()) m_events->Attach(smart.Events());
    // The state is read after attaching, and the bridge is dropped again unless a run is working,
    // so the window listens only during a run.
    const int state = smart.GetState();
    if (state != TJENGINE_RUNNING && state != TJENGINE_PAUSED) m_events->Detach();
    OnEngineState(state);
}

bool CBidStatisticsWnd::Following() const { return m_events->Attached(); }

void CBidStatisticsWnd::RunStarted(int64_t start) {
    m_clock.RunStarted(start);
    // The window's own detection of the start would take the time it first saw the run.
    m_lastState = TJENGINE_RUNNING;
    // Zero so that the new run's first progress count is taken in full: a report of done = 3 adds
    // 3 completed keywords.
    m_lastFinished = 0;
    Follow();
    ShowClock();
}

void CBidStatisticsWnd::RunEnded(int64_t end) {
    m_clock.SetEndTime(end);
    m_lastState = TJENGINE_IDLE;
    ShowClock();
    StartWorker();  // the run's final figures
}

void CBidStatisticsWnd::AccountStarted() {
    m_events->Detach();
    // A fresh clock: no start, end or completed count of the previous account survives.
    m_clock = kav::CTjTongJiClock{};
    m_lastState = TJENGINE_IDLE;
    m_queue = 0;
    m_lastFinished = 0;
    SetFigures(kav::BidStatistics{});
    ShowClock();
    // Only a visible window reads the new account's figures at once; otherwise the labels keep the
    // empty figures.
    if (isVisible()) StartWorker();
}

void CBidStatisticsWnd::SetStartTime(int64_t t) {
    m_clock.SetStartTime(t);
    ShowClock();
}

void CBidStatisticsWnd::SetEndTime(int64_t t) {
    m_clock.SetEndTime(t);
    ShowClock();
}

void CBidStatisticsWnd::AddCompleted(unsigned n) {
    m_clock.AddCompleted(n);
    ShowClock();
}

void CBidStatisticsWnd::OnEngineState(int engineState) {
    // RUNNING and PAUSED both count as in a run, so a pause or a resume changes neither the start
    // nor the end time. Only IDLE to RUNNING or RUNNING to IDLE moves the clock.
    const bool inRun = engineState == TJENGINE_RUNNING || engineState == TJENGINE_PAUSED;
    const bool wasInRun = m_lastState == TJENGINE_RUNNING || m_lastState == TJENGINE_PAUSED;
    // A run's start and end as this window sees them: the clock follows the engine.
    if (inRun && !wasInRun) {
        m_clock.SetStartTime(QDateTime::currentSecsSinceEpoch());
        m_clock.SetEndTime(0);
        m_lastFinished = 0;
    } else if (!inRun && wasInRun) {
        m_clock.SetEndTime(QDateTime::currentSecsSinceEpoch());
        StartWorker();  // the run's final figures
    }
    // Stored before TakeQueue, because TakeQueue decides from m_lastState whether a run holds
    // keywords.
    m_lastState = engineState;
    TakeQueue();
    // Nothing more to hear once the run has ended (before the engine may go with its account).
    if (!inRun) m_events->Detach();
    ShowState();
}

void CBidStatisticsWnd::OnProgress(const kav::TaskProgress& p) {
    const bool inRun = m_lastState == TJENGINE_RUNNING || m_lastState == TJENGINE_PAUSED;
    // p.done is a running total, so only the growth since the last report is added. For example,
    // with m_lastFinished 5 and done 8 the clock gains 3. A smaller total adds nothing but becomes
    // the new base.
    const auto finished = static_cast<unsigned>(p.done);
    if (inRun && finished > m_lastFinished) {
        m_clock.AddCompleted(finished - m_lastFinished);
        // Tells SlowTick that the shown figures are out of date.
        m_figuresStale = true;
    }
    m_lastFinished = finished;
    TakeQueue();
    ShowState();
}

void CBidStatisticsWnd::TakeQueue() {
    const bool inRun = m_lastState == TJENGINE_RUNNING || m_lastState == TJENGINE_PAUSED;
    if (!inRun || !m_events->Attached()) {
        m_queue = 0;
        return;
    }
    // Read when the engine reported something, so a keyword in the middle of a pass (out of the
    // queues for that moment) counts as queued: the clock runs while the run holds keywords.
    const CSmartTiaoJia& smart = CSmartTiaoJia::Instance();
    m_queue = smart.QueueSize();
    if (m_queue == 0 && !smart.IsIdle()) m_queue = 1;
}

void CBidStatisticsWnd::Tick() { ShowState(); }

void CBidStatisticsWnd::ShowState() {
    // Any state other than RUNNING or PAUSED ticks the clock as Idle.
    kav::CTjTongJiClock::EngineState state = kav::CTjTongJiClock::Idle;
    if (m_lastState == TJENGINE_RUNNING) state = kav::CTjTongJiClock::Running;
    if (m_lastState == TJENGINE_PAUSED) state = kav::CTjTongJiClock::Paused;
    m_clock.Tick(state, m_queue, QDateTime::currentSecsSinceEpoch());
    ShowClock();
}

void CBidStatisticsWnd::SlowTick() {
    // The stale mark is cleared only when a worker actually started. If one is busy, the next
    // three-second tick tries again.
    if (m_clock.running() && m_figuresStale && StartWorker()) m_figuresStale = false;
    if (m_clock.completed() > 0) SetLabel("lab_avgtime", QString::fromStdString(m_clock.AverageText()));
}

bool CBidStatisticsWnd::StartWorker() {
    auto& engine = CMainEngine::Instance();
    // m_busy allows one worker at a time. A refusal returns false so that callers keep their stale
    // mark.
    if (!engine.IsAccountStarted() || m_busy) return false;
    m_busy = true;
    // The path is copied into both functions; the callback compares it with the current path to
    // spot an account change during the computation.
    const std::string db = engine.AccountDbPath();
    RunThenCallback(
        this,
        [db]() -> std::optional<kav::BidStatistics> {
            try {
                return kav::ComputeBidStatistics(db);
            } catch (const CppSQLite3Exception&) {
                return std::nullopt;  // the labels keep their last figures
            }
        },
        [this, db](const std::optional<kav::BidStatistics>& s) {
            // Figures of an account that is no longer started are not shown.
            if (s && db == CMainEngine::Instance().AccountDbPath()) ShowFigures(*s);
            // Cleared whatever the outcome, so a failed or discarded computation does not block
            // the next worker.
            m_busy = false;
        });
    return true;
}

void CBidStatisticsWnd::SetFigures(const kav::BidStatistics& s) {
    // Each name/text pair goes to the label of that name; names with no collected label are
    // skipped.
    for (const auto& [name, text] : kav::BidStatisticsLabels(s))
        SetLabel(QString::fromStdString(name), QString::fromStdString(text));
}

void CBidStatisticsWnd::ShowFigures(const kav::BidStatistics& s) {
    SetFigures(s);
    // Only worker results emit this; the reset through SetFigures alone does not.
    emit statisticsShown();
}

void CBidStatisticsWnd::ShowClock() {
    SetLabel("lab_tjstatus", QString::fromStdString(m_clock.StatusText()));
    SetLabel("lab_starttime", QString::fromStdString(m_clock.StartText()));
    SetLabel("lab_endtime", QString::fromStdString(m_clock.EndText()));
    SetLabel("lab_usetime", QString::fromStdString(m_clock.ElapsedText()));
    SetLabel("lab_tjlistnumber", QString::fromStdString(m_clock.QueueText()));
    SetLabel("lab_wanchengnumber", QString::fromStdString(m_clock.CompletedText()));
    // Before the first completed keyword the average label keeps its previous text.
    if (m_clock.completed() > 0) SetLabel("lab_avgtime", QString::fromStdString(m_clock.AverageText()));
}

void CBidStatisticsWnd::SetLabel(const QString& name, const QString& text) {
    QLabel* l = m_labels.value(name);
    if (l && l->text() != text) l->setText(text);  // only changed texts are written
}

QString CBidStatisticsWnd::LabelText(const QString& name) const {
    QLabel* l = m_labels.value(name);
    return l ? l->text() : QString();
}

}  // namespace kav::ui
