#include "ui/records/BidStatisticsWnd.h"

#include <QDateTime>
#include <optional>

#include "app/MainEngine.h"
#include "bidding/SmartEngine.h"
#include "ui/toolkit/AsyncTask.h"
#include "ui_tjtongji_wnd.h"

namespace kav::ui {

CBidStatisticsWnd::CBidStatisticsWnd(QWidget* owner)
    : CWindowBase("CTjTongJiWnd", owner), m_ui(std::make_unique<Ui::CBidStatisticsWnd>()) {
    m_ui->setupUi(this);
    for (QLabel* l : findChildren<QLabel*>())
        if (l->objectName().startsWith("lab_")) m_labels.insert(l->objectName(), l);
    InitBase();
    SetCaption(QStringLiteral("调价统计"));
    ShowClock();
    SetFigures(kav::BidStatistics{});

    m_clockTimer.setInterval(1000);
    connect(&m_clockTimer, &QTimer::timeout, this, &CBidStatisticsWnd::Tick);
    m_countsTimer.setInterval(3000);
    connect(&m_countsTimer, &QTimer::timeout, this, &CBidStatisticsWnd::SlowTick);
    m_clockTimer.start();
    m_countsTimer.start();
}

CBidStatisticsWnd::~CBidStatisticsWnd() = default;

void CBidStatisticsWnd::RunStarted(int64_t start) {
    m_clock.RunStarted(start);
    // The window's own detection of the start would take the time it first saw the run.
    m_lastState = TJENGINE_RUNNING;
    m_lastFinished = 0;
    ShowClock();
}

void CBidStatisticsWnd::RunEnded(int64_t end) {
    m_clock.SetEndTime(end);
    m_lastState = TJENGINE_IDLE;
    ShowClock();
    StartWorker();  // the run's final figures
}

void CBidStatisticsWnd::AccountStarted() {
    m_clock = kav::CTjTongJiClock{};
    m_lastState = TJENGINE_IDLE;
    m_lastFinished = 0;
    SetFigures(kav::BidStatistics{});
    ShowClock();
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

void CBidStatisticsWnd::Tick() {
    kav::CTjTongJiClock::EngineState state = kav::CTjTongJiClock::Idle;
    size_t queue = 0;
    int engineState = TJENGINE_IDLE;
    unsigned finished = 0;
    if (CMainEngine::Instance().IsAccountStarted()) {
        CSmartTiaoJia& smart = CSmartTiaoJia::Instance();
        engineState = smart.GetState();
        queue = smart.QueueSize();
        finished = smart.FinishedCount();
    }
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
    if (engineState == TJENGINE_RUNNING) state = kav::CTjTongJiClock::Running;
    if (engineState == TJENGINE_PAUSED) state = kav::CTjTongJiClock::Paused;
    m_clock.Tick(state, queue, QDateTime::currentSecsSinceEpoch());
    if (inRun && finished > m_lastFinished) m_clock.AddCompleted(finished - m_lastFinished);
    m_lastFinished = finished;
    m_lastState = engineState;
    ShowClock();
}

void CBidStatisticsWnd::SlowTick() {
    if (m_clock.running()) StartWorker();
    if (m_clock.completed() > 0) SetLabel("lab_avgtime", QString::fromStdString(m_clock.AverageText()));
}

bool CBidStatisticsWnd::StartWorker() {
    auto& engine = CMainEngine::Instance();
    if (!engine.IsAccountStarted() || m_busy) return false;
    m_busy = true;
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
            m_busy = false;
        });
    return true;
}

void CBidStatisticsWnd::SetFigures(const kav::BidStatistics& s) {
    for (const auto& [name, text] : kav::BidStatisticsLabels(s))
        SetLabel(QString::fromStdString(name), QString::fromStdString(text));
}

void CBidStatisticsWnd::ShowFigures(const kav::BidStatistics& s) {
    SetFigures(s);
    emit statisticsShown();
}

void CBidStatisticsWnd::ShowClock() {
    SetLabel("lab_tjstatus", QString::fromStdString(m_clock.StatusText()));
    SetLabel("lab_starttime", QString::fromStdString(m_clock.StartText()));
    SetLabel("lab_endtime", QString::fromStdString(m_clock.EndText()));
    SetLabel("lab_usetime", QString::fromStdString(m_clock.ElapsedText()));
    SetLabel("lab_tjlistnumber", QString::fromStdString(m_clock.QueueText()));
    SetLabel("lab_wanchengnumber", QString::fromStdString(m_clock.CompletedText()));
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
