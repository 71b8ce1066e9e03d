/*
 * Runs the update package download in a modal window. The first show queues StartDownload, which
 * hands the download to RunThenCallback. Progress reports are posted back to the UI thread and
 * drawn by OnReport. The completion callback closes the window with BoxOk on success, or with 0
 * after a cancel. AskCancel pauses the download while it asks. Reset, Pause and Cancel are called
 * on CUpdateDownload itself, not on the object that runs the download.
 */
#include "ui/update/DownloadUpdateWnd.h"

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

// Keeps the low 24 bits as six zero-padded lowercase hex digits and drops alpha: 0xFF336699 gives
// "color: #336699;".
QString Argb(unsigned argb) { return QStringLiteral("color: #%1;").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0')); }

}  // namespace

CDownloadUpdateWnd::CDownloadUpdateWnd(QWidget* owner, const std::string& packageUrl)
    : CWindowBase("CDownloadUpdateWnd", owner),
      m_ui(std::make_unique<Ui::CDownloadUpdateWnd>()),
      m_packageUrl(packageUrl) {
    m_ui->setupUi(this);
    setModal(true);
    setFixedSize(425, 335);
    // Called after setupUi so the caption controls exist; true also sets the logo.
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
    // A default report draws the starting percentage. The tip is set again afterwards so the
    // window opens with the unknown-time text, whatever that report carries.
    OnReport(start);
    m_ui->label_tip->setText(QString::fromUtf8(up::kTextTimeUnknown));
    connect(m_ui->btn_close, &QPushButton::clicked, this, &CDownloadUpdateWnd::AskCancel);
    connect(m_ui->btn_cancel, &QPushButton::clicked, this, &CDownloadUpdateWnd::AskCancel);
}

CDownloadUpdateWnd::~CDownloadUpdateWnd() {
    // The worker ends by itself once cancelled; its reports no longer reach this window.
    if (m_running) up::CUpdateDownload::Cancel();
}

void CDownloadUpdateWnd::showEvent(QShowEvent* e) {
    CWindowBase::showEvent(e);
    // m_started keeps a later show, for example after a minimise, from starting a second download;
    // the zero timer lets the show, and a modal exec(), get under way first.
    if (!m_started) QTimer::singleShot(0, this, &CDownloadUpdateWnd::StartDownload);
    m_started = true;
}

void CDownloadUpdateWnd::StartDownload() {
    up::CUpdateDownload::Reset();
    const up::UpdateDownloadOptions options = up::DefaultDownloadOptions(m_packageUrl);
    m_running = true;
    // The reports reach the window through the UI thread's queue, and only while it exists.
    QPointer<CDownloadUpdateWnd> self(this);
    RunThenCallback(
        this,
        [options, self] {
            // Runs on the worker. Each report is copied into the posted lambda, so it stays valid
            // after Run's callback returns.
            return up::CUpdateDownload().Run(options, [self](const up::DownloadReport& report) {
                PostToUiThread([self, report] {
                    if (self) self->OnReport(report);
                });
            });
        },
        [this](const up::UpdateDownloadResult& r) {
            // Neither cancelled nor successful: the window stays open with the last report shown,
            // and because m_running is now false, AskCancel closes it as soon as the user
            // confirms.
            m_result = r;
            m_running = false;
            // A cancelled download has removed its partial file by now.
            if (m_cancelled)
                done(0);
            else if (r.ok)
                done(BoxOk);
        });
}

void CDownloadUpdateWnd::OnReport(const up::DownloadReport& report) {
    if (!report.tip.empty()) {
        m_ui->label_tip->setText(QString::fromStdString(report.tip));
        m_ui->label_tip->setStyleSheet(Argb(report.tipColor ? report.tipColor : up::kColorTip));
    }
    // Truncated toward zero for the slider; if percent is fractional, 42.7 shows as 42.
    const int percent = static_cast<int>(report.percent);
    m_ui->slider_updateversion->setValue(percent);
    // This is a copy of the skin's table. Sizes 26 and 14 are added only where the skin lacks
    // them, and the skin itself is left unchanged.
    FontTable fonts = SkinManager::Instance().Fonts();
    // The percentage's two font numbers are sizes.
    if (!fonts.contains(26)) fonts.insert(26, FontSpec{26, true});
    if (!fonts.contains(14)) fonts.insert(14, FontSpec{14, false});
    m_ui->label_value->setText(MarkupToHtml(QString::fromStdString(up::PercentMarkup(report.percent)), fonts));
}

void CDownloadUpdateWnd::AskCancel() {
    if (m_cancelled) return;
    // The download is paused while the question is open, so it does not go on unseen.
    up::CUpdateDownload::Pause(true);
    const QString text = QString::fromUtf8(up::kFmtCancelQuestion).replace("%s", QString::fromUtf8(kav::kDisplayTitle));
    // Any answer other than BoxOk, including closing the box, resumes the download.
    const int answer = CMessageBox::Show(this, text, QString::fromUtf8(up::kCaptionTip), 0, CMessageBox::OkCancel);
    if (answer != BoxOk) {
        up::CUpdateDownload::Pause(false);
        return;
    }
    m_cancelled = true;
    // Cancel is set before the pause is lifted, so the resumed worker already sees it.
    up::CUpdateDownload::Cancel();
    up::CUpdateDownload::Pause(false);
    // The window closes when the worker has ended (at once when it already has).
    if (!m_running) done(0);
}

}  // namespace kav::ui
