// The bidding statistics window "调价统计": the run's clock and queue every second, and every three
// seconds while a run works, the figures of the account's last run from a worker thread.
#pragma once

#include <QLabel>
#include <QMap>
#include <QTimer>
#include <memory>

#include "records/BidRecords.h"
#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CBidStatisticsWnd;
}

namespace kav::ui {

class CBidStatisticsWnd : public CWindowBase {
    Q_OBJECT
public:
    explicit CBidStatisticsWnd(QWidget* owner = nullptr);
    ~CBidStatisticsWnd() override;

    // The one-second tick: the engine's state, queue and finished keywords.
    void Tick();
    // The three-second tick: the statistics worker while a run works, and the average.
    void SlowTick();
    // Starts the statistics worker unless one is busy; FORCE runs it also without a run.
    bool StartWorker();
    bool WorkerBusy() const { return m_busy; }

    // The smart pricing page's own start and end of a run (Unix seconds): the clock counts from
    // the real start, whenever the window was opened.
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

signals:
    // The worker's figures reached the window (tests wait for it).
    void statisticsShown();

protected:
    void OnCloseButton() override { hide(); }

private:
    void SetFigures(const kav::BidStatistics& s);
    void ShowFigures(const kav::BidStatistics& s);
    void SetLabel(const QString& name, const QString& text);
    void ShowClock();

    std::unique_ptr<Ui::CBidStatisticsWnd> m_ui;
    kav::CTjTongJiClock m_clock;
    QMap<QString, QLabel*> m_labels;
    QTimer m_clockTimer;   // the run clock and the engine's counters, every second
    QTimer m_countsTimer;  // the keyword results read off the UI thread, every 3 s
    bool m_busy = false;   // a statistics worker runs
    int m_lastState = 0;
    unsigned m_lastFinished = 0;
};

}  // namespace kav::ui
