// The bidding statistics window "调价统计": the run's state, queue and finished keywords as the smart
// engine reports them, the elapsed time shown every second, and at most every three seconds while
// keywords finish, the figures of the account's last run from a worker thread.
#pragma once

#include <QLabel>
#include <QMap>
#include <QTimer>
#include <memory>

#include "app/TaskEvents.h"
#include "records/BidRecords.h"
#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CBidStatisticsWnd;
}

namespace kav::ui {

class CTaskEventBridge;

class CBidStatisticsWnd : public CWindowBase {
    Q_OBJECT
public:
    explicit CBidStatisticsWnd(QWidget* owner = nullptr);
    ~CBidStatisticsWnd() override;

    // The one-second tick of the clock on screen, from the last state the engine reported.
    void Tick();
    // The three-second tick: the statistics worker once keywords finished, and the average.
    void SlowTick();
    // Starts the statistics worker unless one is busy; FORCE runs it also without a run.
    bool StartWorker();
    bool WorkerBusy() const { return m_busy; }

    // The smart pricing page's own start and end of a run (Unix seconds): the clock counts from
    // the real start, whenever the window was opened. From the start on, the window follows the
    // engine's events until the engine is idle again.
    void RunStarted(int64_t start);
    void RunEnded(int64_t end);
    // Another account was started: no figures or times of the previous one.
    void AccountStarted();

    void SetStartTime(int64_t t);
    void SetEndTime(int64_t t);
    void AddCompleted(unsigned n);
    const kav::CTjTongJiClock& Clock() const { return m_clock; }
    // Label NAME's text ("" for an unknown label).
    QString LabelText(const QString& name) const;
    // The window listens to the smart engine's events (during a run).
    bool Following() const;

signals:
    // The worker's figures reached the window (tests wait for it).
    void statisticsShown();

protected:
    void OnCloseButton() override { hide(); }
    void showEvent(QShowEvent* e) override;

private:
    // Listens to the engine's events if a run works, and takes its state once.
    void Follow();
    void OnEngineState(int engineState);
    void OnProgress(const kav::TaskProgress& p);
    // The queue's size, read when the engine reported something.
    void TakeQueue();
    void ShowState();
    void SetFigures(const kav::BidStatistics& s);
    void ShowFigures(const kav::BidStatistics& s);
    void SetLabel(const QString& name, const QString& text);
    void ShowClock();

    std::unique_ptr<Ui::CBidStatisticsWnd> m_ui;
    kav::CTjTongJiClock m_clock;
    QMap<QString, QLabel*> m_labels;
    CTaskEventBridge* m_events = nullptr;  // the smart engine's events, during a run
    QTimer m_elapsedTimer{this};           // the elapsed time on screen, every second
    QTimer m_figuresTimer{this};           // the keyword results read off the UI thread, every 3 s
    bool m_busy = false;                   // a statistics worker runs
    bool m_figuresStale = false;           // keywords finished since the figures were read
    int m_lastState = 0;
    size_t m_queue = 0;
    unsigned m_lastFinished = 0;
};

}  // namespace kav::ui
