// Saves a picture of every window of the client: the main window in all four skins, the message and
// busy boxes, both login windows (the web one against a kavsandbox), the settings, version, picture,
// add-account windows, the version check and the download window.
// Usage: kavbid_screenshots OUT_DIR DATA_DIR SANDBOX_URL ACCOUNT
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Shots.h"

#include "app/AccountList.h"
#include "app/AccountSession.h"
#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/MainEngine.h"
#include "app/Startup.h"
#include "common/Settings.h"
#include "net/XLibCurl.h"
#include "ui/login/Login360Wnd.h"
#include "ui/login/WebLoginWnd.h"
#include "ui/main/AddAccountWnd.h"
#include "ui/main/HomePage.h"
#include "ui/main/MainWnd.h"
#include "ui/setting/AboutWnd.h"
#include "ui/setting/SettingWnd.h"
#include "ui/setting/WeChatWnd.h"
#include "ui/toolkit/BusyBox.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"
#include "ui/update/DownloadUpdateWnd.h"
#include "ui/update/VersionCheck.h"
#include "update/DebUpdate.h"
#include "update/DownloadProgress.h"
#include "update/UpdateTexts.h"
#include "update/VersionCheck.h"

using namespace kav::ui;

using kav::shots::Save;
using kav::shots::Wait;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Windows are shown and hidden one after another here, so closing the last visible one must
    // not quit the application while pictures remain to be taken.
    app.setQuitOnLastWindowClosed(false);
    if (argc < 5) {
        std::fprintf(stderr, "usage: kavbid_screenshots OUT_DIR DATA_DIR SANDBOX_URL ACCOUNT\n");
        return 2;
    }
    // Save and the area functions write every picture into this folder; mkpath creates it with any
    // missing parents.
    kav::shots::OutDir() = argv[1];
    QDir().mkpath(kav::shots::OutDir());
    InitResources();
    XNet::CXLibCurl::GlobalInit();
    kav::StartupOptions so;
    so.dataDir = argv[2];
    if (!kav::Startup(so).ok) return 1;
    const QString url = argv[3];
    const QString account = argv[4];
    kav::PointAtSandbox(url.toStdString());
    // Two fixed names are saved besides ACCOUNT, all into the app database, before any window is
    // built.
    for (const char* name : {"推广账户-华北", "kavelo_demo_2"}) kav::AddSavedAccount(kav::AppPaths().appDbPath, name);
    kav::AddSavedAccount(kav::AppPaths().appDbPath, account.toStdString());
    // Skin 0 is set before the main window exists, matching the skin the window is in when the
    // area functions start and end.
    SkinManager::Instance().Switch(0);
    bool ok = true;
    {
        CMainWnd w(url);
        w.Start(false);
        w.resize(1220, 750);
        Wait(500);
        const char* skins[] = {"blue", "gray", "black", "purple"};
        // Index s picks both the skin and its name, so s = 2 saves "main_wnd_2_black".
        for (int s = 0; s < 4; ++s) {
            w.SwitchSkin(s);
            ok &= Save(&w, QStringLiteral("main_wnd_%1_%2").arg(s).arg(skins[s]));
        }
        // Back to skin 0: every later picture is named and taken in that skin.
        w.SwitchSkin(0);
        // The 点睛 page opens the sandbox's platform page (its sign-in) on its first showing.
        w.SelectPage(5);
        if (auto* bg = w.PageAt(5)->findChild<QWebEngineView*>("BackGroundWebKitDlg")) {
            // Waits up to 100 × 100 ms for the web view to have a URL and finish loading, then one
            // more second; when the view is not found, the picture is taken at once.
            for (int i = 0; i < 100 && (bg->url().isEmpty() || bg->page()->isLoading()); ++i) Wait(100);
            Wait(1000);
        }
        ok &= Save(&w, "main_wnd_0_blue_background_page");
        w.SelectPage(6);
        ok &= Save(&w, "main_wnd_0_blue_tools_page");
        w.SelectPage(2);
        ok &= Save(&w, "main_wnd_0_blue_bidding_page");
        w.SelectPage(0);

        // Each box is shown, saved and hidden before the next one, so no two of these windows are
        // up together.
        CMessageBox box(&w, "确定要退出Kavelo智能推广软件-360版吗？", "退出提示", 0, CMessageBox::OkCancel);
        box.show();
        ok &= Save(&box, "messageboxex_wnd");
        box.hide();
        CMessageBox autoBox(&w, "登录360推广账户成功，本窗口将在几秒后自动关闭！", "登录成功", 5);
        autoBox.show();
        ok &= Save(&autoBox, "messageboxex_wnd_autoclose");
        autoBox.hide();
        CBusyBox busy(&w, QStringLiteral("正在验证推广账户【%1】，请稍等...").arg(account));
        busy.show();
        ok &= Save(&busy, "messageboxex_dealing_wnd");
        busy.hide();

        CAddAccountWnd add(&w);
        add.show();
        ok &= Save(&add, "add_account_wnd");
        add.hide();

        CLogin360Wnd login(&w, account);
        login.show();
        Wait(100);
        // The password is emptied and OK clicked, so the picture shows the window as it is after
        // that attempt.
        login.findChild<QLineEdit*>("edit_bd_password")->setText("");
        login.findChild<QPushButton*>("btn_ok")->click();
        ok &= Save(&login, "login_360_wnd");
        login.hide();

        CWebLoginWnd web(&w, account);
        web.resize(1200, 710);
        web.show();
        auto* view = web.findChild<QWebEngineView*>();
        // The loop also keeps waiting while no web view has been found yet, up to the same 10 s
        // bound.
        for (int i = 0; i < 100 && (!view || view->url().isEmpty() || view->page()->isLoading()); ++i) Wait(100);
        Wait(1500);
        ok &= Save(&web, "login_360_wnd_web");
        web.hide();

        CSettingWnd set(&w);
        set.show();
        ok &= Save(&set, "setting_wnd");
        set.findChild<QPushButton*>("opt_set_guanggaowangzhi")->click();
        ok &= Save(&set, "setting_wnd_urls");
        set.findChild<QPushButton*>("opt_set_huancunshezhi")->click();
        ok &= Save(&set, "setting_wnd_cache");
        set.hide();

        CAboutWnd about(&w);
        about.show();
        ok &= Save(&about, "about_wnd");
        about.hide();
        CWeChatWnd wx(&w);
        wx.show();
        ok &= Save(&wx, "weixin_wnd");
        wx.hide();

        // The version check: the main window while it runs, and its failure box.
        w.StartVersionCheck();
        // The signals below are emitted by hand, so the window shows each state of the check
        // without a real server answer; the sequence ends with current().
        Wait(2000);
        emit w.VersionCheck()->checking();
        ok &= Save(&w, "main_wnd_version_check");
        CMessageBox failed(&w, QString::fromStdString(kav::update::CheckFailedMessage("网络错误，错误码[7]！")),
                           QString::fromUtf8(kav::update::kCaptionTip));
        failed.show();
        ok &= Save(&failed, "version_check_failed");
        failed.hide();
        emit w.VersionCheck()->failed(QStringLiteral("网络错误，错误码[7]！"));
        emit w.VersionCheck()->accountsUsable();
        ok &= Save(&w, "main_wnd_version_failed");
        emit w.VersionCheck()->current();

        // The download window: an address without a file name fails at once, then a progress
        // report is shown over it.
        {
            // The download window gets an empty address, which fails as soon as it is shown.
            CDownloadUpdateWnd dl(&w, "");
            dl.show();
            Wait(800);
            ok &= Save(&dl, "downloadupdate_wnd_failed");
            kav::update::CDownloadProgressText text;
            kav::update::DownloadReport r;
            // The progress report is applied only when Progress returns true; otherwise the
            // picture shows the failed state alone.
            if (text.Progress(3145728.0 * 4, 5347737.6, 845000, 8.5, 42.5, &r)) dl.OnReport(r);
            ok &= Save(&dl, "downloadupdate_wnd");
            dl.hide();
        }

        // A package install's update: the about window of a package install with a key, the
        // download of the signed .deb, then the system installer's prompt, its success, and the
        // command a user runs by hand when there is no prompt.
        {
            // The install folder and update key are saved here and put back at the end of this
            // block, so the area functions after it see the settings as they were.
            const std::string oldInstall = kav::AppPaths().installDir;
            const std::string oldKey = kav::Settings::Instance().Str("update_public_key");
            const std::string usr = kav::AppPaths().tmpDir + "shots-usr/";
            std::filesystem::create_directories(usr + "bin");
            std::filesystem::create_directories(usr + "share/kavbid");
            // A defaults.json declaring a deb install is written under a temporary usr-like tree,
            // and the install folder is pointed at its bin/, which makes the about window treat
            // the client as a package install.
            std::ofstream(usr + "share/kavbid/defaults.json") << R"({"install_form": "deb"})";
            kav::UpdateAppPaths([&](STRUCT_APP_PATHS& p) { p.installDir = usr + "bin/"; });
            // Any non-empty 64-character key is enough here; its value is never checked against a
            // signature.
            kav::Settings::Instance().Set("update_public_key", std::string(64, 'a'));
            CAboutWnd pkgAbout(&w);
            pkgAbout.show();
            ok &= Save(&pkgAbout, "about_wnd_package");
            pkgAbout.hide();

            const std::string deb = kav::AppPaths().downloadDir + "kavbid_1.1.3.0_amd64.deb";
            CDownloadUpdateWnd dl(&w, "");
            dl.show();
            Wait(800);
            kav::update::CDownloadProgressText text;
            kav::update::DownloadReport r;
            if (text.Progress(3145728.0 * 9, 19293798.4, 1245000, 6.2, 68.0, &r)) dl.OnReport(r);
            ok &= Save(&dl, "downloadupdate_wnd_package");
            dl.hide();
            const QString tip = QString::fromUtf8(kav::update::kCaptionTip);
            // Every "%s" in the format is replaced by the version text.
            CMessageBox ready(&w, QString::fromUtf8(kav::update::kFmtDebReady).replace("%s", "1.1.3.0"), tip);
            ready.show();
            ok &= Save(&ready, "update_package_ready");
            ready.hide();
            CMessageBox done(&w, QString::fromUtf8(kav::update::kTextDebInstalled), tip);
            done.show();
            ok &= Save(&done, "update_package_installed");
            done.hide();
            // The failure text and the manual command are joined with "<n>"; the command is
            // HTML-escaped because message box texts are read as HTML.
            const QString manualText =
                QString::fromUtf8(kav::update::kTextDebInstallFailed) + "<n>" +
                QString::fromUtf8(kav::update::kFmtDebManual)
                    .replace("%s", QString::fromStdString(kav::update::DebManualCommand(deb)).toHtmlEscaped());
            CMessageBox manual(&w, manualText, tip);
            manual.show();
            ok &= Save(&manual, "update_package_manual");
            manual.hide();
            kav::UpdateAppPaths([&](STRUCT_APP_PATHS& p) { p.installDir = oldInstall; });
            kav::Settings::Instance().Set("update_public_key", oldKey);
        }

        // The pages' own pictures, each area on the same window and sandbox; monitoring last, as it
        // takes every keyword into monitoring.
        const kav::shots::ShotEnv env{&w, url, account};
        // Each area returns false when one of its pictures failed; &= keeps going, so one failure
        // does not stop the rest but still makes the exit code 1.
        ok &= kav::shots::ShotsBidding(env);
        ok &= kav::shots::ShotsRecords(env);
        ok &= kav::shots::ShotsReport(env);
        ok &= kav::shots::ShotsMonitor(env);
        // The window is ended explicitly before it leaves the scope, which then destroys it ahead
        // of the engine shutdown below.
        w.ExitNow();
    }
    CMainEngine::Instance().Shutdown();
    XNet::CXLibCurl::GlobalCleanup();
    // Returns 0 only when every picture was saved; a missing argument gave 2 and a failed start-up
    // 1.
    return ok ? 0 : 1;
}
