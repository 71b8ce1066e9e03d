// The client's main window: the page tabs, the caption buttons and menus, the skin switch, the
// notification-area icon, the close rule, and the account set-up after an account starts.
#pragma once

#include <QHash>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "ui/toolkit/WindowBase.h"

class QNetworkAccessManager;

namespace Ui {
class CMainWnd;
}

namespace kav::ui {

class CAccountLogic;
class CClientInstance;
class CHomePage;
class CAboutWnd;
class CPageBase;
class CAccountInfoPage;
class CSmartPricingPage;
class CMonitorPage;
class CPriceRecordPage;
class CBackgroundPage;
class CToolsPage;
class CLeftPanel;
class CVersionCheck;
class CNoticeCenter;

inline constexpr const char* kNoGuide = "没有找到使用手册，请重新安装本软件。";
inline constexpr const char* kTrayBalloon = "我在这呢，程序正常运行中，点击图标显示程序主界面！";

class CMainWnd : public CWindowBase {
    Q_OBJECT
public:
    // SANDBOX_URL: the kavsandbox the client talks to ("" for the real platform).
    explicit CMainWnd(const QString& sandboxUrl = {});
    ~CMainWnd() override;

    // Creation: controls, logic objects, tray icon; shows the window and maximises it after 500 ms
    // unless MAXIMIZE is false.
    void Start(bool maximize = true);

    // The display title, marked while the client talks to a sandbox.
    QString DisplayTitle() const;
    // The pages in the order of the left bar's buttons.
    enum Page : int { PageHome, PageAccountInfo, PageSmart, PageMonitor, PageRecords, PageBackground, PageTools };
    void SelectPage(int index);
    int CurrentPage() const;
    // After an account started: captions, tray tip, every page's account, the account page. All in
    // one go (tests, pictures).
    void AccountSetUp(const QString& account);
    // The same, one step per event-loop turn, so that the window paints and answers between the
    // pages' set-ups; THEN runs after the last step. A newer set-up drops what is left of this one.
    void AccountSetUpInSteps(const QString& account, std::function<void()> then);
    // The skin menu's item S.
    void SwitchSkin(int skin);
    // The menu item NAME (message 1027).
    void OnMenu(const QString& name);
    // Ask and exit (the close rule's second step, main_exit). True when the user said yes.
    bool ExitWithConfirm();
    // A long task of the started account runs (quitting would stop it).
    static bool AnyTaskRunning();
    // The status bar's text: the sandbox marker, then the current page's own message.
    void RefreshStatusTip();
    // Ends the client without asking (hand-over, cache cleared).
    void ExitNow();
    // The start-up version check, 5 ms from now: the account list is disabled and the version
    // button shows the checking text until the check ends; whatever it ends with except an update,
    // the accounts can then be used (versionCurrent()).
    void StartVersionCheck();
    // The status bar's version button: checks again after a failure, offers an update a later
    // check found, else the about window.
    void OnVersionButton();
    CVersionCheck* VersionCheck() const { return m_check; }
    // Notification-area icon events; ignored until the window has been shown once.
    void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);

    CAccountLogic* AccountLogic() const { return m_logic; }
    CHomePage* HomePage() const { return m_home; }
    CAccountInfoPage* AccountInfoPage() const { return m_accountInfo; }
    CSmartPricingPage* SmartPricingPage() const { return m_smart; }
    CMonitorPage* MonitorPage() const { return m_monitor; }
    CPriceRecordPage* PriceRecordPage() const { return m_priceRecord; }
    CLeftPanel* LeftPanel() const { return m_leftPanel; }
    // The notice channel and its windows (null before Start()).
    CNoticeCenter* Notices() const { return m_notices; }
    // The pages after the home page, in tab order.
    QList<CPageBase*> Pages() const;
    // The page widget of tab INDEX (0 the home page).
    QWidget* PageAt(int index) const;
    CClientInstance* Instance() const { return m_instance; }
    QMenu* MainMenu(bool withSetting);
    QMenu* SkinMenu();
    bool TrayShown() const { return m_tray && m_tray->isVisible(); }
    QString TrayTip() const;
    void ApplySkin() override;

signals:
    // The window is gone and the client ends.
    void exitRequested();
    void firstPainted();
    // The version check ended without an update to install (current, failed or not checked);
    // accounts can be started.
    void versionCurrent();
    // "帮助" or F1 opened TARGET (the online guide's address or the installed guide's file; empty
    // when there is none).
    void helpOpened(const QString& target);

protected:
    void OnCloseButton() override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void CreatePages();
    // The account set-up's steps, in order.
    std::vector<std::function<void()>> AccountSetUpSteps(const QString& account);
    void RunSetUpStep(std::shared_ptr<std::vector<std::function<void()>>> steps, size_t next, quint64 generation);
    void OpenSettings();
    void OpenAbout();
    void OpenHelp();
    void AddAccount();
    void ShowAndRaise();
    void UpdateMaxButtons();

    std::unique_ptr<Ui::CMainWnd> m_ui;
    QString m_sandboxUrl;
    QHash<const QWidget*, QString> m_pageTips;  // each page's last status bar message
    CClientInstance* m_instance = nullptr;
    CAccountLogic* m_logic = nullptr;
    CHomePage* m_home = nullptr;
    CAccountInfoPage* m_accountInfo = nullptr;
    CSmartPricingPage* m_smart = nullptr;
    CMonitorPage* m_monitor = nullptr;
    CPriceRecordPage* m_priceRecord = nullptr;
    CBackgroundPage* m_background = nullptr;
    CToolsPage* m_tools = nullptr;
    CLeftPanel* m_leftPanel = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QPointer<CAboutWnd> m_about;
    CVersionCheck* m_check = nullptr;
    QNetworkAccessManager* m_net = nullptr;
    CNoticeCenter* m_notices = nullptr;
    QMenu* m_mainMenu = nullptr;
    QMenu* m_skinMenu = nullptr;
    int m_savedSkin = -1;
    bool m_shownOnce = false;
    bool m_exiting = false;
    bool m_painted = false;
    QString m_account;
    // Counts account set-ups; a step of an older one sees a newer number and stops.
    quint64 m_setUpGeneration = 0;
};

}  // namespace kav::ui
