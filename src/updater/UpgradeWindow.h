// The updater's only window: the caption, one tip line and the buttons of the caption bar. It waits
// a moment, runs the update on a worker thread (the window keeps answering) and either ends the
// program (client restarted) or shows the failure in red and stays open.
#pragma once

#include <QLabel>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <thread>

#include "updater/UpdaterCore.h"

namespace kav::updater {

class CMainUpgradeWnd : public QWidget {
    Q_OBJECT
public:
    // DELAY_MS: the wait before the update starts (5000 in the client's hand-over).
    CMainUpgradeWnd(UpdaterOptions options, int delayMs, QWidget* parent = nullptr);
    ~CMainUpgradeWnd() override;

    QLabel* tipLabel() const { return m_tip; }
    const UpdaterReport& report() const { return m_report; }
    bool finished() const { return m_finished; }

signals:
    // The update ended (OK: the client was started and the program should end).
    void updateFinished(bool ok);

public slots:
    void runUpdate();

private slots:
    void onUpdateDone(const kav::updater::UpdaterReport& report);

private:
    UpdaterOptions m_options;
    QLabel* m_tip = nullptr;
    QTimer m_timer;
    QSystemTrayIcon* m_tray = nullptr;
    UpdaterReport m_report;
    bool m_finished = false;
    bool m_started = false;
    std::thread m_worker;
};

}  // namespace kav::updater
