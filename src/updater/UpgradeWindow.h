// The updater's only window: the caption, one tip line and the buttons of the caption bar. It waits
// a moment, runs the update on a worker thread (the window keeps answering) and either ends the
// program (client restarted) or shows the failure in red and stays open. While running clients
// have tasks going, a box in the window names them; they are ended only when the user agrees.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <atomic>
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
    QFrame* busyBox() const { return m_busyBox; }
    QLabel* busyLabel() const { return m_busyList; }
    QPushButton* endTasksButton() const { return m_endTasks; }
    QPushButton* cancelUpdateButton() const { return m_cancelUpdate; }
    const UpdaterReport& report() const { return m_report; }
    bool finished() const { return m_finished; }

signals:
    // The update ended (OK: the client was started and the program should end).
    void updateFinished(bool ok);
    // Running clients answered busy; the box shows them.
    void busyShown();

public slots:
    void runUpdate();

private slots:
    void onUpdateDone(const kav::updater::UpdaterReport& report);

private:
    void ShowBusy(const std::vector<BusyClient>& busy);
    void HideBusy();

    UpdaterOptions m_options;
    QLabel* m_tip = nullptr;
    QFrame* m_busyBox = nullptr;
    QLabel* m_busyList = nullptr;
    QPushButton* m_endTasks = nullptr;
    QPushButton* m_cancelUpdate = nullptr;
    // The user's answer to the box, read by the worker at every poll.
    std::atomic<BusyChoice> m_busyChoice{BusyChoice::Wait};
    QTimer m_timer;
    QSystemTrayIcon* m_tray = nullptr;
    UpdaterReport m_report;
    bool m_finished = false;
    bool m_started = false;
    std::thread m_worker;
};

}  // namespace kav::updater
