/*
 * Holds the updater launch hooks, a download window driven by its own std::thread, and
 * CVersionCheck, which runs version checks off the UI thread and turns each result into signals,
 * message boxes or a download. Both workers post back through queued invokeMethod calls on their
 * owning object, so results are handled on that object's thread. Each owner joins its thread
 * before it starts another and in its destructor. A check at startup acts on an update at once;
 * later checks only announce it and wait for OfferUpdate. After most results the check repeats at
 * the configured interval, unless a download window exists.
 */
#include "ui/update/UpdateWnd.h"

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
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"
#include "ui_downloadupdate_wnd.h"
#include "update/HandOver.h"
#include "update/UpdateTexts.h"

namespace kav::ui {

namespace up = kav::update;

namespace {

// Guards the starter and argument globals, which the Set functions write and StartUpdaterNow
// reads.
std::mutex g_updaterMutex;
UpdaterStarter g_starter;
std::vector<std::string> g_updaterArgs;

// Copies the hook and arguments under the lock and calls them after the lock is released, so a
// starter that calls SetUpdaterArgs does not deadlock on the non-recursive mutex. With no hook
// set, up::StartUpdater runs with the install directory.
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

// Keeps the low 24 bits as six zero-padded lowercase hex digits and drops alpha: 0x80FF0000 gives
// "color: #ff0000;".
QString Argb(unsigned argb) { return QStringLiteral("color: #%1;").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0')); }

}  // namespace

// An empty starter makes StartUpdaterNow fall back to up::StartUpdater.
void SetUpdaterStarter(UpdaterStarter starter) {
    std::lock_guard<std::mutex> lock(g_updaterMutex);
    g_starter = std::move(starter);
}

// The arguments are copied here, and StartUpdaterNow passes them on unchanged.
void SetUpdaterArgs(const std::vector<std::string>& args) {
    std::lock_guard<std::mutex> lock(g_updaterMutex);
    g_updaterArgs = args;
}

// ---------------------------------------------------------------------------------------------
// Download window

CDownloadUpdateWnd::CDownloadUpdateWnd(QWidget* owner, const std::string& packageUrl)
    : CWndBaseEx("CDownloadUpdateWnd", owner),
      m_ui(std::make_unique<Ui::CDownloadUpdateWnd>()),
      m_packageUrl(packageUrl) {
    m_ui->setupUi(this);
    setModal(true);
    setFixedSize(425, 335);
    InitBase(true);
    SetCaption(QString::fromUtf8(up::kDownloadTitle));
    m_ui->label_updating->setText(QString::fromUtf8(up::kTextUpdating));
    // The percentage and tip colours are light: they sit on a dark band.
    m_ui->body->setStyleSheet(
        QStringLiteral("QWidget#body { background-color: #1E4D7B; }"
                       "QLabel#label_updating { color: #FFFFFF; font-size: 14px; }"));
    m_ui->btn_cancel->setText(QString::fromUtf8(up::kTextCancelButton));
    // The slider only shows the progress.
    m_ui->slider_updateversion->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ui->slider_updateversion->setValue(0);
    m_ui->label_tip->setText(QString::fromUtf8(up::kTextTimeUnknown));
    m_ui->label_tip->setStyleSheet(Argb(up::kColorTip));
    up::DownloadReport start;
    OnReport(start);
    m_ui->label_tip->setText(QString::fromUtf8(up::kTextTimeUnknown));
    connect(m_ui->btn_close, &QPushButton::clicked, this, &CDownloadUpdateWnd::AskCancel);
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, &CDownloadUpdateWnd::AskCancel);
}

CDownloadUpdateWnd::~CDownloadUpdateWnd() {
    // Cancelling first lets the join below return once Run notices, instead of waiting for the
    // whole download.
    if (m_running) up::CUpdateDownload::Cancel();
    StopWorker();
}

void CDownloadUpdateWnd::StopWorker() {
    // Blocks the calling thread until the worker's Run returns. joinable is false before
    // StartDownload and after a join, so a repeated call does nothing.
    if (m_worker.joinable()) m_worker.join();
}

void CDownloadUpdateWnd::showEvent(QShowEvent* e) {
    CWndBaseEx::showEvent(e);
    // m_started stops a re-show from starting a second worker; the zero timer defers the start
    // until the show, and a modal exec(), are under way.
    if (!m_started) QTimer::singleShot(0, this, &CDownloadUpdateWnd::StartDownload);
    m_started = true;
}

void CDownloadUpdateWnd::StartDownload() {
    up::CUpdateDownload::Reset();
    const up::UpdateDownloadOptions options = up::DefaultDownloadOptions(m_packageUrl);
    m_running = true;
    // The reports reach the window through its event queue; the destructor joins the worker
    // before the window goes, so a posted report never outlives it.
    m_worker = std::thread([this, options] {
        kav::LowerWorkerThreadPriority();
        // Each report is copied into a queued call on this window, so OnReport runs on the
        // window's thread, not on the worker.
        up::UpdateDownloadResult r = up::CUpdateDownload().Run(options, [this](const up::DownloadReport& report) {
            QMetaObject::invokeMethod(
                this, [this, report] { OnReport(report); }, Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(
            this,
            [this, r] {
                m_result = r;
                m_running = false;
                // Only success closes the window here. On failure it stays open, and a cancel
                // button then closes it; 1 is BoxOk.
                if (r.ok) done(1);
            },
            Qt::QueuedConnection);
    });
}

void CDownloadUpdateWnd::OnReport(const up::DownloadReport& report) {
    if (!report.tip.empty()) {
        m_ui->label_tip->setText(QString::fromStdString(report.tip));
        m_ui->label_tip->setStyleSheet(Argb(report.tipColor ? report.tipColor : up::kColorTip));
    }
    const int percent = static_cast<int>(report.percent);
    m_ui->slider_updateversion->setValue(percent);
    FontTable fonts = SkinManager::Instance().Fonts();
    // The percentage's two font numbers are sizes.
    if (!fonts.contains(26)) fonts.insert(26, FontSpec{26, true});
    if (!fonts.contains(14)) fonts.insert(14, FontSpec{14, false});
    m_ui->label_value->setText(MarkupToHtml(QString::fromStdString(up::PercentMarkup(report.percent)), fonts));
}

void CDownloadUpdateWnd::AskCancel() {
    if (m_cancelled) return;
    up::CUpdateDownload::Pause(true);
    const QString text = QString::fromUtf8(up::kFmtCancelQuestion).replace("%s", QString::fromUtf8(kav::kDisplayTitle));
    const int answer = CMessageBoxEx::Show(this, text, QString::fromUtf8(up::kCaptionTip), 0, CMessageBoxEx::OkCancel);
    // Any answer other than OK resumes the download and leaves the window open.
    if (answer != 1) {
        up::CUpdateDownload::Pause(false);
        return;
    }
    m_cancelled = true;
    up::CUpdateDownload::Cancel();
    up::CUpdateDownload::Pause(false);
    // Joins before closing, so the worker has ended by the time finished is emitted; the UI thread
    // waits here while Run winds down.
    StopWorker();
    m_running = false;
    done(0);
}

// ---------------------------------------------------------------------------------------------
// Version check

CVersionCheck::CVersionCheck(QWidget* host) : QObject(host), m_host(host) {
    // Single-shot: OnResult restarts it after each result that should be checked again, and
    // RunCheck stops it, so no timed check fires while one runs.
    m_recheck = new QTimer(this);
    m_recheck->setSingleShot(true);
    connect(m_recheck, &QTimer::timeout, this, &CVersionCheck::Recheck);
}

CVersionCheck::~CVersionCheck() {
    // Waits for a running check; the queued OnResult it posts is discarded when the QObject part
    // is destroyed.
    if (m_worker.joinable()) m_worker.join();
}

int CVersionCheck::RecheckIntervalMs() {
    // The setting is clamped to 1..1440 minutes: 30 gives 1,800,000 ms, 0 or less gives 60,000,
    // and the top value, 86,400,000, still fits an int.
    const int64_t minutes = std::clamp<int64_t>(kav::Settings::Instance().Int("update_recheck_minutes"), 1, 24 * 60);
    return static_cast<int>(minutes * 60 * 1000);
}

void CVersionCheck::Start() {
    // Only the first call checks; later checks come from the timer.
    if (m_started) return;
    m_started = true;
    emit checking();
    RunCheck();
}

void CVersionCheck::Recheck() {
    // Skipped before Start, while a check runs, and once a download window exists. Clearing
    // m_startup makes an update found from now on wait for OfferUpdate.
    if (!m_started || m_state == State::Checking || m_download) return;
    m_startup = false;
    RunCheck();
}

void CVersionCheck::RunCheck() {
    m_state = State::Checking;
    m_recheck->stop();
    if (m_worker.joinable()) m_worker.join();  // the previous check has posted its result already
    m_worker = std::thread([this] {
        kav::LowerWorkerThreadPriority();
        const up::VersionCheckResult r = up::CheckVersion();
        QMetaObject::invokeMethod(
            this, [this, r] { OnResult(r); }, Qt::QueuedConnection);
    });
}

void CVersionCheck::OnResult(const up::VersionCheckResult& result) {
    m_result = result;
    // Read and cleared first, so only the first result can act on an update without asking.
    const bool startup = m_startup;
    m_startup = false;
    // Emits accountsUsable at most once per object, on whichever usable result comes first.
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
            // At startup, an update is acted on without asking. A too-old version shows the
            // website and requests a quit; otherwise the download starts. Both return before the
            // recheck timer starts.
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
                CMessageBoxEx::Show(m_host, QString::fromStdString(up::CheckFailedMessage(result.error)),
                                    QString::fromUtf8(up::kCaptionTip));
            }
            emit failed(QString::fromStdString(result.error));
            usable();
            break;
    }
    // Reached for Current, Failed and a later update; NotChecked and startup updates returned
    // above.
    m_recheck->start(RecheckIntervalMs());
    emit finished(result.result);
}

void CVersionCheck::SendToWebsite() {
    CMessageBoxEx::Show(m_host, QString::fromUtf8(up::kTextTooOld), QString::fromUtf8(up::kCaptionTip));
    ::OpenUrl(kav::Settings::Instance().Str("website_url"));
}

void CVersionCheck::OfferUpdate() {
    // Acts only after a later check found an update, and only while no download window exists.
    if (m_state != State::UpdateAvailable || m_download) return;
    // A too-old result goes to the website instead of offering a download.
    if (m_result.result == up::kVersionTooOld) return SendToWebsite();
    const int answer = CMessageBoxEx::Show(m_host, QString::fromUtf8(up::kTextUpdateNowQuestion),
                                           QString::fromUtf8(up::kCaptionTip), 0, CMessageBoxEx::OkCancel);
    if (answer != 1) return;
    RunDownload(m_result.packageUrl);
}

void CVersionCheck::RunDownload(const std::string& packageUrl) {
    // The host is hidden for the download, and the finished handler requests a quit instead of
    // showing it again.
    if (m_host) m_host->hide();
    // Modal, but run through open() so the event loop stays the caller's.
    m_download = new CDownloadUpdateWnd(m_host, packageUrl);
    // nullptr centres the window on the primary screen, since the host was just hidden.
    m_download->CenterOver(nullptr);
    connect(m_download, &QDialog::finished, this, [this](int rc) {
        // rc 1 is success, and the updater starts only if the download left a regular hand-over
        // file. Whatever rc is, the window is deleted and a quit is requested.
        if (rc == 1 && up::IsRegularFile(m_download->Result().handOverPath)) {
            std::string err;
            // A failed start is only logged; the quit still follows.
            if (!StartUpdaterNow(&err)) std::fprintf(stderr, "kavbid: updater not started: %s\n", err.c_str());
        }
        // deleteLater, because this runs inside the window's own finished signal.
        m_download->deleteLater();
        emit quitRequested();
    });
    m_download->open();
}

}  // namespace kav::ui
