// CMainWnd: the main menu, the skins and their menu, and the windows the menus open.
#include "ui/main/MainWnd.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/InstallLayout.h"
#include "app/MainEngine.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "sync/AccountRefreshLoop.h"
#include "ui/bidding/MonitorPage.h"
#include "ui/bidding/SmartPricingPage.h"
#include "ui/main/AccountLogic.h"
#include "ui/main/AddAccountWnd.h"
#include "ui/main/BackgroundPage.h"
#include "ui/main/ClientInstance.h"
#include "ui/main/HomePage.h"
#include "ui/main/ToolsPage.h"
#include "ui/records/LeftPanel.h"
#include "ui/records/PriceRecordPage.h"
#include "ui/report/AccountInfoPage.h"
#include "ui/report/NoticeWnd.h"
#include "ui/setting/AboutWnd.h"
#include "ui/setting/SettingWnd.h"
#include "ui/setting/WeChatWnd.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"
#include "ui/update/VersionCheck.h"
#include "ui_main_wnd.h"
#include "update/UpdateTexts.h"

namespace kav::ui {

namespace {

// Indexed by skin number in ApplySkin, SkinMenu and OnMenu, so SkinManager's current skin must lie
// in 0..3; each object name here pairs with the display text at the same index in kSkinTexts.
const char* const kSkinItems[] = {"skin_default", "skin_gray", "skin_black", "skin_purple"};
const char* const kSkinTexts[] = {"经典纯蓝", "淡雅银灰", "时尚暗黑", "午夜紫兰"};

}  // namespace

// The base window restyles itself first, then every page re-colours for the current skin, then the
// skin menu ticks match it. Before m_ui exists there are no pages to tell, so the method stops
// after the base call.
void CMainWnd::ApplySkin() {
    CWindowBase::ApplySkin();
    if (!m_ui) return;
    const int skin = SkinManager::Instance().Current();
    for (CPageBase* page : Pages()) page->ApplyPageSkin(skin);
    if (m_skinMenu) {
        // Only the action whose object name equals the current skin's name stays ticked; all
        // others are cleared.
        for (QAction* a : m_skinMenu->actions()) a->setChecked(a->objectName() == kSkinItems[skin]);
    }
}

// The menu is built on the first call and reused afterwards. Each call only shows or hides the
// settings entry from WITH_SETTING, so one menu serves callers that want it and callers that
// don't. Every action ends in OnMenu with its object name.
QMenu* CMainWnd::MainMenu(bool withSetting) {
    if (!m_mainMenu) {
        m_mainMenu = new QMenu(this);
        m_mainMenu->setObjectName("main_menu");
        struct Item {
            const char* name;
            const char* text;
        };
        for (const Item& it :
             {Item{"main_setting", "软件设置"}, Item{"main_website", "官方网站"}, Item{"main_aboutme", "版本信息"},
              Item{"main_help", "帮助 (F1)"}, Item{"main_exit", "退出"}}) {
            // The exit entry is set apart from the others by a separator placed just before it.
            if (QString(it.name) == "main_exit") m_mainMenu->addSeparator();
            QAction* a = m_mainMenu->addAction(QString::fromUtf8(it.text));
            a->setObjectName(it.name);
            const QString name = it.name;
            connect(a, &QAction::triggered, this, [this, name] {
                // Delivered after the menu has closed, as a posted message would be.
                QMetaObject::invokeMethod(
                    this, [this, name] { OnMenu(name); }, Qt::QueuedConnection);
            });
        }
    }
    // addAction makes the menu the action's parent, so findChild reaches the settings entry built
    // above.
    m_mainMenu->findChild<QAction*>("main_setting")->setVisible(withSetting);
    return m_mainMenu;
}

// Built once, like the main menu. The action group keeps at most one skin ticked. The ticks are
// set again on every call, because the skin can change elsewhere between two openings.
QMenu* CMainWnd::SkinMenu() {
    if (!m_skinMenu) {
        m_skinMenu = new QMenu(this);
        m_skinMenu->setObjectName("skin_menu");
        auto* group = new QActionGroup(m_skinMenu);
        // Four entries, one for each name in kSkinItems.
        for (int i = 0; i < 4; ++i) {
            QAction* a = m_skinMenu->addAction(QString::fromUtf8(kSkinTexts[i]));
            a->setObjectName(kSkinItems[i]);
            a->setCheckable(true);
            group->addAction(a);
            // The index is captured by value, so each action reports its own skin name later
            // through the queued call.
            connect(a, &QAction::triggered, this, [this, i] {
                QMetaObject::invokeMethod(
                    this, [this, i] { OnMenu(kSkinItems[i]); }, Qt::QueuedConnection);
            });
        }
    }
    const int current = SkinManager::Instance().Current();
    for (QAction* a : m_skinMenu->actions()) a->setChecked(a->objectName() == kSkinItems[current]);
    return m_skinMenu;
}

// Skin names are tried first and end the call after switching. Any other name goes to its window
// or action below.
void CMainWnd::OnMenu(const QString& name) {
    for (int i = 0; i < 4; ++i) {
        if (name == kSkinItems[i]) {
            SwitchSkin(i);
            return;
        }
    }
    // A name matching no branch does nothing.
    if (name == "main_setting")
        OpenSettings();
    else if (name == "main_website")
        ::OpenUrl(kav::Settings::Instance().Str("website_url"));
    else if (name == "main_aboutme")
        OpenAbout();
    else if (name == "main_help")
        OpenHelp();
    else if (name == "main_exit")
        ExitWithConfirm();
}

void CMainWnd::SwitchSkin(int skin) {
    // Every window applies the new skin (skinChanged); the setting is written only on a change.
    SkinManager::Instance().Switch(skin);
    // Picking the skin already held in m_savedSkin switches the display again but leaves the
    // stored configuration alone.
    if (skin != m_savedSkin) {
        kav::AppConfig::Instance().Set("skin", skin);
        m_savedSkin = skin;
    }
}

// The settings window is modal and lives on the stack until exec returns. cacheCleared reaches
// ExitNow queued, not inside the settings window's own signal emission.
void CMainWnd::OpenSettings() {
    CSettingWnd w(this);
    w.SetCaption("软件设置");
    connect(&w, &CSettingWnd::cacheCleared, this, &CMainWnd::ExitNow, Qt::QueuedConnection);
    w.CenterOver(this);
    w.exec();
}

// Only one about window is created while m_about holds it. It is modeless and deletes itself on
// close. Each call sets the caption again, re-centres it, shows it and brings it to the front.
void CMainWnd::OpenAbout() {
    if (!m_about) {
        m_about = new CAboutWnd(this);
        m_about->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_about->SetCaption("版本信息");
    m_about->CenterOver(this);
    m_about->show();
    m_about->raise();
}

void CMainWnd::OpenHelp() {
    // The online guide when one is set and answers, else the guide installed with the programs.
    const QString url = QString::fromStdString(kav::Settings::Instance().Str("help_url"));
    // The guide is looked up in the install directory first. In a build install only, the source
    // tree's copy is used next. When neither exists, the user gets a message and helpOpened
    // carries an empty string; otherwise it carries the guide's path.
    auto openGuide = [this] {
        std::string guide = kav::FindInstalledFile(kav::AppPaths().installDir, kav::InstalledFile::Guide);
        if (guide.empty() && kav::CurrentInstallForm() == kav::InstallForm::Build &&
            QFile::exists(KAV_SOURCE_DIR "/docs/guide/index.html"))
            guide = KAV_SOURCE_DIR "/docs/guide/index.html";
        if (guide.empty()) {
            CMessageBox::Show(this, QString::fromUtf8(kNoGuide));
            emit helpOpened({});
            return;
        }
        ::OpenWithShell(guide);
        emit helpOpened(QString::fromStdString(guide));
    };
    const QUrl address(url);
    // Only http and https addresses are probed. An empty setting, an invalid address or another
    // scheme such as ftp goes straight to the local guide.
    if (url.isEmpty() || !address.isValid() || (address.scheme() != "http" && address.scheme() != "https")) {
        openGuide();
        return;
    }
    // One network manager, owned by the window, serves every help request.
    if (!m_net) m_net = new QNetworkAccessManager(this);
    QNetworkRequest req(address);
    // A HEAD request only checks that the page answers. It is abandoned after 5000 ms, which
    // counts as an error and falls back to the local guide.
    req.setTransferTimeout(5000);
    QNetworkReply* reply = m_net->head(req);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, openGuide] {
        // The reply is only scheduled for deletion because this slot runs inside its own finished
        // signal.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            openGuide();
            return;
        }
        ::OpenUrl(url.toStdString());
        emit helpOpened(url);
    });
}

// The home page reloads the current account only when the add-account window closes with OK.
void CMainWnd::AddAccount() {
    CAddAccountWnd w(this);
    w.CenterOver(this);
    if (w.exec() == BoxOk) m_home->Reload(m_account);
}

}  // namespace kav::ui
