// The download's progress window: stage texts, counts, percent and elapsed time, and its end.
#pragma once

#include <QStringList>
#include <QTimer>
#include <memory>

#include "sync/SyncProgressText.h"
#include "ui/toolkit/WindowBase.h"

namespace Ui {
class CSyncProgressWnd;
}  // namespace Ui

namespace kav::ui {

class CTaskEventBridge;

class CSyncProgressWnd : public CWindowBase {
    Q_OBJECT
public:
    CSyncProgressWnd(QWidget* owner, int mode, const QStringList& planIds);
    ~CSyncProgressWnd() override;

    // Starts the download and the clock (false when another download still runs: the window shows
    // the refusal).
    bool Start();
    int Mode() const { return m_mode; }
    int Percent() const { return m_percent; }
    int ElapsedSeconds() const { return m_elapsed; }
    bool Ended() const { return m_ended; }
    bool Succeeded() const { return m_succeeded; }
    QString StatusText() const;
    QString TipText() const;
    // The skin, then the colour of the end's status text over it.
    void ApplySkin() override;
    // The completion box's countdown, shortened by tests (seconds).
    void SetDoneBoxSeconds(int s) { m_doneBoxSeconds = s; }

    // Shows the download's state and counts (at each batch of its progress reports).
    void ShowProgress();
    // One second more on the clock.
    void Tick();

signals:
    // The download ended; OK tells whether it completed.
    void downloadEnded(bool ok);

private:
    void OnFinished(int engineState, const QString& message);
    void ShowPercent(int percent);
    void ShowDoneBox();

    std::unique_ptr<Ui::CSyncProgressWnd> m_ui;
    const int m_mode;
    QStringList m_planIds;
    SyncProgressFlags m_flags;
    CTaskEventBridge* m_bridge = nullptr;
    QTimer m_clock;  // the elapsed time, once a second
    int m_elapsed = 0;
    int m_percent = 0;
    bool m_started = false;
    bool m_ended = false;
    bool m_succeeded = false;
    int m_doneBoxSeconds = 5;
    QString m_statusColor;  // "" until the download ended
};

}  // namespace kav::ui
