#include "updater/UpgradeWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "update/UpdateTexts.h"

namespace kav::updater {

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
    connect(minBtn, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(closeBtn, &QPushButton::clicked, this, &QWidget::close);

    if (m_options.installDir.empty() || m_options.dataRoot.empty()) {
        m_tip->setText(QString::fromUtf8(update::kTextUpdaterInitFailed));
        return;
    }
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CMainUpgradeWnd::runUpdate);
    m_timer.start(delayMs);

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_BrowserReload), this);
        m_tray->setToolTip(windowTitle());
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
    // The install is never abandoned half-way: closing the window waits for its end.
    if (m_worker.joinable()) m_worker.join();
}

void CMainUpgradeWnd::runUpdate() {
    if (m_finished || m_started) return;
    m_started = true;
    m_worker = std::thread([this, options = m_options] {
        CUpdaterCore core(options);
        UpdaterReport report = core.Run();
        QMetaObject::invokeMethod(
            this, [this, report] { onUpdateDone(report); }, Qt::QueuedConnection);
    });
}

void CMainUpgradeWnd::onUpdateDone(const UpdaterReport& report) {
    if (m_worker.joinable()) m_worker.join();
    m_report = report;
    m_finished = true;
    if (!m_report.ok) {
        m_tip->setText(QString::fromUtf8(update::kTextUpdateFailedPrefix) + QString::fromUtf8(m_report.error));
        m_tip->setStyleSheet(QStringLiteral("color: #FF0000;"));
    }
    emit updateFinished(m_report.ok);
}

}  // namespace kav::updater
