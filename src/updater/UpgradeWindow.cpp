/*
 * Builds the update window, starts the update on a worker thread after a single-shot delay, and
 * relays the worker's progress to the UI thread through queued calls. The worker runs CUpdaterCore
 * with an onBusy hook that posts ShowBusy and returns the atomic m_busyChoice, which the two
 * buttons set; the "stopped" step posts HideBusy. When Run returns, onUpdateDone joins the thread,
 * keeps the report, shows a failure in red and emits updateFinished. The destructor turns a
 * pending Wait into Cancel and joins, so the worker has ended before the window is gone.
 */
#include "updater/UpgradeWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "common/Utils.h"
#include "update/ClientQuit.h"
#include "update/UpdateTexts.h"

namespace kav::updater {

// The window keeps a fixed 380x145 size, and only ShowBusy makes it taller; the busy box is built
// hidden.
CMainUpgradeWnd::CMainUpgradeWnd(UpdaterOptions options, int delayMs, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)) {
    setWindowTitle(QString::fromUtf8(update::kUpdaterCaption));
    setObjectName("main_upgrade_wnd");
    setFixedSize(380, 145);

    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout();
    auto* title = new QLabel(windowTitle(), this);
    title->setObjectName("titlewnd");
    auto* minBtn = new QPushButton(QStringLiteral("—"), this);
    minBtn->setObjectName("minbtn");
    minBtn->setFixedWidth(28);
    auto* closeBtn = new QPushButton(QStringLiteral("✕"), this);
    closeBtn->setObjectName("closebtn");
    closeBtn->setFixedWidth(28);
    bar->addWidget(title, 1);
    bar->addWidget(minBtn);
    bar->addWidget(closeBtn);
    layout->addLayout(bar);
    m_tip = new QLabel(QString::fromUtf8(update::kTextUpdaterWorking), this);
    m_tip->setObjectName("label_upgrade_tip");
    m_tip->setWordWrap(true);
    m_tip->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_tip, 1);

    m_busyBox = new QFrame(this);
    m_busyBox->setObjectName("busy_box");
    m_busyBox->setFrameShape(QFrame::StyledPanel);
    auto* busyLayout = new QVBoxLayout(m_busyBox);
    auto* lead = new QLabel(QString::fromUtf8(update::kTextBusyClientsLead), m_busyBox);
    lead->setWordWrap(true);
    m_busyList = new QLabel(m_busyBox);
    m_busyList->setObjectName("label_busy");
    m_busyList->setWordWrap(true);
    m_busyList->setTextFormat(Qt::PlainText);
    auto* hint = new QLabel(QString::fromUtf8(update::kTextBusyClientsHint), m_busyBox);
    hint->setWordWrap(true);
    auto* buttons = new QHBoxLayout();
    m_endTasks = new QPushButton(QString::fromUtf8(update::kTextEndTasksButton), m_busyBox);
    m_endTasks->setObjectName("btn_end_tasks");
    m_cancelUpdate = new QPushButton(QString::fromUtf8(update::kTextCancelUpdateButton), m_busyBox);
    m_cancelUpdate->setObjectName("btn_cancel_update");
    buttons->addStretch(1);
    buttons->addWidget(m_endTasks);
    buttons->addWidget(m_cancelUpdate);
    busyLayout->addWidget(lead);
    busyLayout->addWidget(m_busyList);
    busyLayout->addWidget(hint);
    busyLayout->addLayout(buttons);
    layout->addWidget(m_busyBox);
    m_busyBox->hide();
    // EndThem is read by the worker at its next onBusy call. Both buttons are disabled so the
    // answer cannot change once given. The tip shows the grace period in whole seconds, truncated:
    // 30000 ms gives "30", 2500 ms gives "2".
    connect(m_endTasks, &QPushButton::clicked, this, [this] {
        m_busyChoice = BusyChoice::EndThem;
        m_endTasks->setEnabled(false);
        m_cancelUpdate->setEnabled(false);
        m_tip->setText(
            QString::fromUtf8(update::kFmtEndingTasks).replace("%d", QString::number(m_options.quitGraceMs / 1000)));
    });
    // The tip text stays as it is; the worker sees Cancel at its next poll.
    connect(m_cancelUpdate, &QPushButton::clicked, this, [this] {
        m_busyChoice = BusyChoice::Cancel;
        m_endTasks->setEnabled(false);
        m_cancelUpdate->setEnabled(false);
    });
    connect(minBtn, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(closeBtn, &QPushButton::clicked, this, &QWidget::close);

    // Without both folders the constructor starts no timer and creates no tray icon, so only the
    // init-failure tip is shown.
    if (m_options.installDir.empty() || m_options.dataRoot.empty()) {
        m_tip->setText(QString::fromUtf8(update::kTextUpdaterInitFailed));
        return;
    }
    // runUpdate fires once, after delayMs; a delay of 0 still runs it from the event loop rather
    // than inside the constructor.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CMainUpgradeWnd::runUpdate);
    m_timer.start(delayMs);

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_BrowserReload), this);
        m_tray->setToolTip(windowTitle());
        // Only a click (Trigger) acts: a minimized window is restored, a visible one hidden, a
        // hidden one shown and brought to the front.
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
            if (why != QSystemTrayIcon::Trigger) return;
            if (isMinimized())
                showNormal();
            else if (isVisible())
                hide();
            else {
                show();
                raise();
                activateWindow();
            }
        });
        m_tray->show();
    }
}

CMainUpgradeWnd::~CMainUpgradeWnd() {
    // Closed while clients with tasks wait for an answer: they keep running, the update is given
    // up. The install itself is never abandoned half-way: closing the window waits for its end.
    BusyChoice waiting = BusyChoice::Wait;
    // Only a pending Wait becomes Cancel; an EndThem or Cancel the user already chose is kept. The
    // join then blocks until Run returns.
    m_busyChoice.compare_exchange_strong(waiting, BusyChoice::Cancel);
    if (m_worker.joinable()) m_worker.join();
}

// Runs on the UI thread at every busy poll: the list text is rebuilt each time, as plain text, so
// account names are shown literally.
void CMainUpgradeWnd::ShowBusy(const std::vector<BusyClient>& busy) {
    QStringList lines;
    for (const auto& b : busy) {
        std::string line;
        FormatString(line, update::kFmtBusyClient, b.account.c_str(), update::TaskListText(b.tasks).c_str());
        lines << QString::fromStdString(line);
    }
    m_busyList->setText(lines.join('\n'));
    // Resizing, raising and busyShown happen only when the box first appears, so repeated polls do
    // not keep taking the focus.
    if (m_busyBox->isHidden()) {
        m_busyBox->show();
        setFixedSize(380, 145 + m_busyBox->sizeHint().height());
        // The user has to see it: the update waits for an answer.
        showNormal();
        raise();
        activateWindow();
        emit busyShown();
    }
}

void CMainUpgradeWnd::HideBusy() {
    if (m_busyBox->isHidden()) return;
    m_busyBox->hide();
    setFixedSize(380, 145);
}

// m_started and m_finished make a second call, from the timer or from outside, do nothing.
void CMainUpgradeWnd::runUpdate() {
    if (m_finished || m_started) return;
    m_started = true;
    // A copy, so the onBusy hook is set only on the worker's options.
    UpdaterOptions options = m_options;
    // Called on the worker: the box is shown by the UI thread, the answer read from the atomic.
    options.onBusy = [this](const std::vector<BusyClient>& busy, int) {
        QMetaObject::invokeMethod(
            this, [this, busy] { ShowBusy(busy); }, Qt::QueuedConnection);
        return m_busyChoice.load();
    };
    m_worker = std::thread([this, options] {
        CUpdaterCore core(options);
        // Only "stopped" is used: once the clients are stopped the box is no longer relevant.
        core.SetStepCallback([this](const std::string& step) {
            if (step == "stopped")
                QMetaObject::invokeMethod(
                    this, [this] { HideBusy(); }, Qt::QueuedConnection);
        });
        UpdaterReport report = core.Run();
        // The report is copied into the queued call, so onUpdateDone reads it on the UI thread.
        QMetaObject::invokeMethod(
            this, [this, report] { onUpdateDone(report); }, Qt::QueuedConnection);
    });
}

void CMainUpgradeWnd::onUpdateDone(const UpdaterReport& report) {
    // The worker's last act was posting this call, so the join returns quickly.
    if (m_worker.joinable()) m_worker.join();
    m_report = report;
    m_finished = true;
    HideBusy();
    // On success the tip is left unchanged; updateFinished is emitted either way.
    if (!m_report.ok) {
        m_tip->setText(QString::fromUtf8(update::kTextUpdateFailedPrefix) + QString::fromUtf8(m_report.error));
        m_tip->setStyleSheet(QStringLiteral("color: #FF0000;"));
    }
    emit updateFinished(m_report.ok);
}

}  // namespace kav::updater
