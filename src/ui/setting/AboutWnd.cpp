/*
 * Fills the version window from build constants and the update checker's state text, and links its
 * two buttons to the site address from the settings.
 */
#include "ui/setting/AboutWnd.h"

#include <QPushButton>

#include "app/AppConfig.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "ui_about_wnd.h"
#include "update/VersionCheck.h"

namespace kav::ui {

CAboutWnd::CAboutWnd(QWidget* owner) : CWindowBase("CAboutWnd", owner), m_ui(std::make_unique<Ui::CAboutWnd>()) {
    m_ui->setupUi(this);
    InitBase(true);
    SetCaption("版本信息");
    m_ui->logo_big->setPixmap(QPixmap(":/skin/img/kavbid.png"));
    m_ui->label_appname->setText(QString::fromUtf8(kav::kDisplayTitle));
    m_ui->btn_ver->setText(QStringLiteral("当前版本 | %1").arg(kav::kVersionText));
    m_ui->label_update->setText(QString::fromStdString(kav::update::UpdateStateText()));
    const std::string site = kav::Settings::Instance().Str("website_url");
    // The address is captured by value when the window is built, and "download/" is appended
    // directly, so the setting is expected to end with a slash.
    connect(m_ui->btn_ver, &QPushButton::clicked, this, [site] { ::OpenUrl(site + "download/"); });
    connect(m_ui->btn_gongsi, &QPushButton::clicked, this, [site] { ::OpenUrl(site); });
}

CAboutWnd::~CAboutWnd() = default;

}  // namespace kav::ui
