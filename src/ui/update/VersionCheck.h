// The version check hosted by the main window at start-up, and the hand-over to the updater or the
// package installer. The work is done by kav::update; this class runs it on worker threads and
// shows its reports.
#pragma once

#include <QPointer>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "ui/update/DownloadUpdateWnd.h"
#include "update/VersionCheck.h"

namespace kav::ui {

// Starts the updater (INSTALL_DIR + "kavpatch" with EXTRA_ARGS); tests put a stand-in here so no
// real updater runs.
using UpdaterStarter =
    std::function<bool(const std::string& installDir, const std::vector<std::string>& extraArgs, std::string* err)>;
void SetUpdaterStarter(UpdaterStarter starter);
// The client's own data-folder arguments (--data-dir, --settings), passed on to the updater.
void SetUpdaterArgs(const std::vector<std::string>& args);
// The privileged installer of a package install: pkexec apt-get install -y PATH; tests put a
// stand-in program here (it gets the package path as its last argument).
void SetInstallerCommandForTests(const std::vector<std::string>& prefix);
std::vector<std::string> InstallerCommand(const std::string& debPath);
// Starts the client of the installation again with the same data-folder arguments (after the
// package manager installed a new version).
bool RestartClient();

// The version check of the window HOST: once at start-up (the caller disables the account list
// while it runs, checking()), then again every update_recheck_minutes. A failed or impossible
// check never keeps the user from the accounts: failed() says what failed and start-up goes on.
// Only the start-up check may replace the running client with an update; a later check that finds
// one reports updateAvailable() and waits for the user (OfferUpdate()).
class CVersionCheck : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Checking, Current, NotChecked, Failed, UpdateAvailable };

    explicit CVersionCheck(QWidget* host);
    ~CVersionCheck() override;
    // Starts the start-up check on a worker thread (once per process).
    void Start();
    // Checks again now (the version button after a failure, the recheck timer). Ignored while a
    // check or a download runs.
    void Recheck();
    // Asks the user whether to install the update a later check found, and runs it on yes.
    void OfferUpdate();
    // Handles a result of the check (UI thread).
    void OnResult(const kav::update::VersionCheckResult& result);
    const kav::update::VersionCheckResult& Result() const { return m_result; }
    State CurrentState() const { return m_state; }
    // The download window while it runs.
    CDownloadUpdateWnd* DownloadWindow() const { return m_download; }
    // Milliseconds between checks (the setting; at least one minute).
    static int RecheckIntervalMs();

signals:
    void checking();
    // The version is current: start-up goes on.
    void current();
    // No update server is set up: nothing was checked; start-up goes on.
    void notChecked();
    // The check failed (ERROR says what); start-up goes on.
    void failed(const QString& error);
    // A later check found a newer version (or found this one too old).
    void updateAvailable();
    // The accounts may be used (after current(), notChecked() or failed()); once per process.
    void accountsUsable();
    // The client ends (web site opened, update cancelled, or the updater started).
    void quitRequested();
    // A package install put the new version in place: the client starts again (before it ends).
    void restartRequested();
    void finished(int result);

private:
    void RunCheck();
    // This version is too old to update: the box, then the web site's download page.
    void SendToWebsite();
    void RunDownload(const std::string& packageUrl);
    // The downloaded and checked .deb, through the system's privileged installer.
    void InstallDebPackage(const std::string& path, const std::string& version);
    QWidget* m_host;
    kav::update::VersionCheckResult m_result;
    QPointer<CDownloadUpdateWnd> m_download;
    QTimer* m_recheck = nullptr;
    State m_state = State::Idle;
    bool m_started = false;
    bool m_startup = true;        // the result being awaited is the start-up check's
    bool m_failureShown = false;  // the failure box is shown once per process
    bool m_usableSent = false;
};

}  // namespace kav::ui
