/*
 * Launches the updater, the restarted client or the package installer, and runs CVersionCheck,
 * which checks the version through RunThenCallback and acts on each result. Test hooks for the
 * starter, its arguments and an installer prefix share one mutex with the code that reads them.
 * When a finished download has no hand-over path, InstallDebPackage runs the package manager in a
 * QProcess. Every ending of that install asks the app to quit, and a successful install also asks
 * for a restart first.
 */
#include "ui/update/VersionCheck.h"

#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "platform/Platform.h"
#include "ui/toolkit/AsyncTask.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"
#include "ui_downloadupdate_wnd.h"
#include "update/DebUpdate.h"
#include "update/HandOver.h"
#include "update/UpdateTexts.h"

namespace kav::ui {

namespace up = kav::update;

namespace {

// One mutex guards the updater hook, its arguments and the installer prefix.
std::mutex g_updaterMutex;
UpdaterStarter g_starter;
std::vector<std::string> g_updaterArgs;
// When non-empty, replaces the package-manager command and skips the privileged-installer check.
std::vector<std::string> g_installerPrefix;

// Calls the hook outside the lock, so a hook that takes the mutex itself does not deadlock.
bool StartUpdaterNow(std::string* err) {
    UpdaterStarter starter;
    std::vector<std::string> args;
    {
        std::lock_guard<std::mutex> lock(g_updaterMutex);
        starter = g_starter;
        args = g_updaterArgs;
    }
    const std::string installDir = kav::AppPaths().installDir;
    if (starter) return starter(installDir, args, err);
    return up::StartUpdater(installDir, args, err);
}

}  // namespace

void SetUpdaterStarter(UpdaterStarter starter) {
    std::lock_guard<std::mutex> lock(g_updaterMutex);
    g_starter = std::move(starter);
}

void SetUpdaterArgs(const std::vector<std::string>& args) {
    std::lock_guard<std::mutex> lock(g_updaterMutex);
    g_updaterArgs = args;
}

void SetInstallerCommandForTests(const std::vector<std::string>& prefix) {
    std::lock_guard<std::mutex> lock(g_updaterMutex);
    g_installerPrefix = prefix;
}

bool RestartClient() {
    // argv[0] is the install directory joined directly with the client program name; the updater
    // arguments follow.
    std::vector<std::string> argv = {kav::AppPaths().installDir + up::kClientProgram};
    {
        std::lock_guard<std::mutex> lock(g_updaterMutex);
        argv.insert(argv.end(), g_updaterArgs.begin(), g_updaterArgs.end());
    }
    std::string err;
    // On failure the error goes to stderr and false is returned.
    if (kav::platform::SpawnDetached(argv, &err)) return true;
    std::fprintf(stderr, "kavbid: not started again: %s\n", err.c_str());
    return false;
}

std::vector<std::string> InstallerCommand(const std::string& debPath) {
    // The real command is built first and replaced when a prefix is set: prefix {"a","b"} with
    // path p gives {"a","b",p}.
    std::vector<std::string> argv = up::DebInstallCommand(debPath);
    std::lock_guard<std::mutex> lock(g_updaterMutex);
    if (!g_installerPrefix.empty()) {
        argv = g_installerPrefix;
        argv.push_back(debPath);
    }
    return argv;
}

CVersionCheck::CVersionCheck(QWidget* host) : QObject(host), m_host(host) {
    m_recheck = new QTimer(this);
    m_recheck->setSingleShot(true);
    connect(m_recheck, &QTimer::timeout, this, &CVersionCheck::Recheck);
}

CVersionCheck::~CVersionCheck() = default;

int CVersionCheck::RecheckIntervalMs() {
    const int64_t minutes = std::clamp<int64_t>(kav::Settings::Instance().Int("update_recheck_minutes"), 1, 24 * 60);
    return static_cast<int>(minutes * 60 * 1000);
}

void CVersionCheck::Start() {
    if (m_started) return;
    m_started = true;
    emit checking();
    RunCheck();
}

void CVersionCheck::Recheck() {
    if (!m_started || m_state == State::Checking || m_download) return;
    m_startup = false;
    RunCheck();
}

void CVersionCheck::RunCheck() {
    m_state = State::Checking;
    // The timer is stopped so no timed check starts while this one runs.
    m_recheck->stop();
    RunThenCallback(
        this, [] { return up::CheckVersion(); }, [this](const up::VersionCheckResult& r) { OnResult(r); });
}

void CVersionCheck::OnResult(const up::VersionCheckResult& result) {
    m_result = result;
    // Read and cleared first, so only the first result can act on an update without asking.
    const bool startup = m_startup;
    m_startup = false;
    auto usable = [this] {
        if (m_usableSent) return;
        m_usableSent = true;
        emit accountsUsable();
    };
    switch (result.result) {
        case up::kVersionCurrent:
            m_state = State::Current;
            emit current();
            usable();
            break;
        case up::kVersionNotChecked:
            m_state = State::NotChecked;
            emit notChecked();
            usable();
            emit finished(result.result);
            return;  // nothing to check again
        case up::kVersionTooOld:
        case up::kVersionUpdate:
            // At startup, an update is acted on without asking, and neither branch starts the
            // recheck timer.
            if (startup) {
                if (result.result == up::kVersionTooOld) {
                    SendToWebsite();
                    emit quitRequested();
                } else {
                    RunDownload(result.packageUrl);
                }
                emit finished(result.result);
                return;
            }
            m_state = State::UpdateAvailable;
            emit updateAvailable();
            break;
        default:
            m_state = State::Failed;
            // Said once; later failures only show on the version button.
            if (!m_failureShown) {
                m_failureShown = true;
                CMessageBox::Show(m_host, QString::fromStdString(up::CheckFailedMessage(result.error)),
                                  QString::fromUtf8(up::kCaptionTip));
            }
            emit failed(QString::fromStdString(result.error));
            usable();
            break;
    }
    // Reached for Current, Failed and a later update; the other cases returned above.
    m_recheck->start(RecheckIntervalMs());
    emit finished(result.result);
}

void CVersionCheck::SendToWebsite() {
    CMessageBox::Show(m_host, QString::fromUtf8(up::kTextTooOld), QString::fromUtf8(up::kCaptionTip));
    ::OpenUrl(kav::Settings::Instance().Str("website_url"));
}

void CVersionCheck::OfferUpdate() {
    if (m_state != State::UpdateAvailable || m_download) return;
    if (m_result.result == up::kVersionTooOld) return SendToWebsite();
    const int answer = CMessageBox::Show(m_host, QString::fromUtf8(up::kTextUpdateNowQuestion),
                                         QString::fromUtf8(up::kCaptionTip), 0, CMessageBox::OkCancel);
    if (answer != 1) return;
    RunDownload(m_result.packageUrl);
}

void CVersionCheck::RunDownload(const std::string& packageUrl) {
    if (m_host) m_host->hide();
    // Modal, but run through open() so the event loop stays the caller's.
    m_download = new CDownloadUpdateWnd(m_host, packageUrl);
    m_download->CenterOver(nullptr);
    connect(m_download, &QDialog::finished, this, [this](int rc) {
        // A reference into the window; it stays valid because deleteLater takes effect only after
        // this handler returns.
        const up::UpdateDownloadResult& r = m_download->Result();
        // Success with no hand-over path means a package install: the window is deleted and
        // InstallDebPackage takes over, and it emits quitRequested itself later.
        if (rc == 1 && r.ok && r.handOverPath.empty()) {
            // A package install: the package manager installs the checked .deb.
            m_download->deleteLater();
            InstallDebPackage(r.packagePath, r.packageVersion);
            return;
        }
        // Otherwise, the updater starts only on success with a regular hand-over file; a quit is
        // requested either way.
        if (rc == 1 && up::IsRegularFile(r.handOverPath)) {
            std::string err;
            if (!StartUpdaterNow(&err)) std::fprintf(stderr, "kavbid: updater not started: %s\n", err.c_str());
        }
        m_download->deleteLater();
        emit quitRequested();
    });
    m_download->open();
}

void CVersionCheck::InstallDebPackage(const std::string& path, const std::string& version) {
    const QString tip = QString::fromUtf8(up::kCaptionTip);
    // Shows the manual install command, HTML-escaped, after LEAD when there is one, then requests
    // a quit; used on every path that does not install.
    auto manual = [this, path, tip](const QString& lead) {
        QString text = QString::fromUtf8(up::kFmtDebManual)
                           .replace("%s", QString::fromStdString(up::DebManualCommand(path)).toHtmlEscaped());
        CMessageBox::Show(m_host, lead.isEmpty() ? text : lead + "<n>" + text, tip);
        emit quitRequested();
    };
    bool standIn = false;
    {
        std::lock_guard<std::mutex> lock(g_updaterMutex);
        // A prefix counts as an installer, so the availability check is skipped.
        standIn = !g_installerPrefix.empty();
    }
    // With no privileged installer, only the manual instructions are shown.
    if (!standIn && !up::PrivilegedInstallerAvailable()) {
        manual(QString());
        return;
    }
    CMessageBox::Show(m_host, QString::fromUtf8(up::kFmtDebReady).replace("%s", QString::fromStdString(version)), tip);
    const std::vector<std::string> argv = InstallerCommand(path);
    auto* proc = new QProcess(this);
    QStringList args;
    // argv[0] is the program, and the remaining entries become its argument list.
    for (size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
    // Only a normal exit with code 0 counts as installed. A crash or any other code shows the
    // manual command after the failure text.
    connect(proc, &QProcess::finished, this, [this, proc, manual](int code, QProcess::ExitStatus status) {
        proc->deleteLater();
        if (status == QProcess::NormalExit && code == 0) {
            CMessageBox::Show(m_host, QString::fromUtf8(up::kTextDebInstalled), QString::fromUtf8(up::kCaptionTip));
            emit restartRequested();
            emit quitRequested();
            return;
        }
        manual(QString::fromUtf8(up::kTextDebInstallFailed));
    });
    // Qt emits no finished signal when a process fails to start, so only that error is handled
    // here; other errors are followed by finished.
    connect(proc, &QProcess::errorOccurred, this, [proc, manual](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) return;
        proc->deleteLater();
        manual(QString::fromUtf8(up::kTextDebInstallFailed));
    });
    // The process is parented to this object and deleted by whichever handler runs.
    proc->start(QString::fromStdString(argv[0]), args);
}

}  // namespace kav::ui
