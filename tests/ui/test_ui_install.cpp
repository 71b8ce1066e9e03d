// The client as it is installed: no update check without a public key (and the about window says
// so), the update of a package install through the package manager, and "帮助" opening the guide
// installed with the programs. The privileged installer, the opener of files and the restarted
// client are recording scripts of the test, so nothing is installed or opened for real.
#include <httplib.h>

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <thread>

#include "UiTestSupport.h"
#include "app/AccountSession.h"
#include "app/AppPaths.h"
#include "app/InstallLayout.h"
#include "common/Settings.h"
#include "kav_version.h"
#include "test_support/Sandbox.h"
#include "ui/main/HomePage.h"
#include "ui/main/MainWnd.h"
#include "ui/setting/AboutWnd.h"
#include "ui/setting/SettingWnd.h"
#include "ui/update/VersionCheck.h"
#include "update/HandOver.h"
#include "update/UpdateDownload.h"
#include "update/UpdateTestSupport.h"
#include "update/UpdateTexts.h"

namespace fs = std::filesystem;
namespace up = kav::update;
using kav::ui::CAboutWnd;
using kav::ui::CMainWnd;
using kav::ui::CMessageBox;
using kav::ui::CVersionCheck;

namespace {

// An update server of the test's own that counts the requests it gets.
struct CountingServer {
    httplib::Server srv;
    std::thread thread;
    std::atomic<int> hits{0};
    int port = 0;
    void Start() {
        srv.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content("<html>guide</html>", "text/html");
        });
        port = srv.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { srv.listen_after_bind(); });
        while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
    ~CountingServer() {
        if (thread.joinable()) {
            srv.stop();
            thread.join();
        }
    }
};

void WriteScript(const std::string& path, const std::string& body) {
    kav::test::WriteBytes(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

// Answers every message box with OK as it opens and keeps its text, until COUNT have opened.
void AnswerBoxes(std::shared_ptr<QStringList> seen, int count) {
    kav::test::WhenBoxOpens(
        [seen, count](CMessageBox* box) {
            seen->push_back(box->findChild<QLabel*>("textMBContent")->text());
            box->done(1);
            if (seen->size() < count) AnswerBoxes(seen, count);
        },
        60000);
}

std::string DebOf(const std::string& dir, const std::string& version) {
    const std::string root = dir + "/kavbid-" + version;
    fs::create_directories(root + "/DEBIAN");
    kav::test::WriteBytes(root + "/DEBIAN/control", "Package: kavbid\nVersion: " + version +
                                                        "\nArchitecture: all\nMaintainer: T <t@example.cn>\n"
                                                        "Description: test\n test package\n");
    const std::string out = dir + "/kavbid_" + version + "_all.deb";
    const std::string cmd = "dpkg-deb --root-owner-group -Zgzip --build '" + root + "' '" + out + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 ? out : std::string();
}

}  // namespace

class InstallUiTest : public QObject {
    Q_OBJECT

    kav::test::TempDir m_dir;
    kav::test::TempDir m_files;
    kav::test::SandboxProcess* m_sb = nullptr;
    std::string m_debBin;  // a package install's program folder (usr/bin) below m_files
    std::string m_origInstall;

    void UseInstallDir(const std::string& dir) {
        kav::UpdateAppPaths([&](STRUCT_APP_PATHS& p) { p.installDir = dir; });
    }

private slots:
    void initTestCase() {
        QVERIFY(kav::test::StartUi(m_dir));
        m_origInstall = kav::AppPaths().installDir;
        // A package layout: defaults naming the form, the guide, and a stand-in kavbid that
        // records how it was started again.
        const std::string usr = m_files.path() + "/usr/";
        m_debBin = usr + "bin/";
        kav::test::WriteBytes(usr + "share/kavbid/defaults.json", R"({"install_form": "deb"})");
        kav::test::WriteBytes(usr + "share/doc/kavbid/guide/index.html", "<html>guide</html>");
        WriteScript(m_debBin + "kavbid", "echo \"$@\" > '" + m_files.path() + "/restarted'\n");
        // Files and addresses open through a recorder.
        WriteScript(m_files.path() + "/opener", "echo \"$1\" >> '" + m_files.path() + "/opened'\n");
        kav::Settings::Instance().Set("shell_open_command", m_files.path() + "/opener");
        kav::Settings::Instance().Set("browser_path", m_files.path() + "/opener");
        kav::Settings::Instance().SetInt("update_retry_sleep_ms", 20);
        kav::ui::SetUpdaterArgs({"--data-dir", m_dir.path()});
        kav::ui::SetUpdaterStarter([](const std::string&, const std::vector<std::string>&, std::string*) {
            return false;  // kavpatch never runs in a package install
        });
    }

    void cleanupTestCase() {
        kav::ui::SetUpdaterStarter(nullptr);
        kav::ui::SetInstallerCommandForTests({});
        UseInstallDir(m_origInstall);
        delete m_sb;
    }

    void init() {
        UseInstallDir(m_origInstall);
        kav::Settings::Instance().Set("help_url", "");
        std::error_code ec;
        fs::remove(m_files.path() + "/opened", ec);
        fs::remove(m_files.path() + "/restarted", ec);
        fs::remove_all(kav::AppPaths().downloadDir, ec);
        fs::create_directories(kav::AppPaths().downloadDir);
        up::CUpdateDownload::Reset();
    }

    // The built-in settings have no public key: no request goes out, the account list opens at
    // once, and the about window says that updates are not checked.
    void noPublicKeyNoCheck() {
        CountingServer server;
        server.Start();
        kav::Settings::Instance().Set("update_root_url", server.url());
        kav::Settings::Instance().Set("update_public_key", "");
        CMainWnd w;
        w.Start(false);
        QSignalSpy current(&w, &CMainWnd::versionCurrent);
        w.StartVersionCheck();
        QTRY_COMPARE_WITH_TIMEOUT(current.count(), 1, 10000);
        QVERIFY(w.HomePage()->isEnabled());
        QCOMPARE(w.findChild<QAbstractButton*>("btn_statusbar_version")->text(), QString("版本：" KAV_VERSION_TEXT));
        QTest::qWait(300);  // a request would have been sent at 5 ms
        QCOMPARE(server.hits.load(), 0);

        CAboutWnd about(&w);
        QCOMPARE(about.findChild<QLabel*>("label_update")->text(), QString("没有配置升级公钥，程序不检查更新"));
        QVERIFY(about.findChild<QAbstractButton*>("btn_ver")->text().endsWith(KAV_VERSION_TEXT));
    }

    // With a key the about window tells how this form takes its updates.
    void aboutNamesTheWayOfEachForm() {
        kav::Settings::Instance().Set("update_public_key", std::string(64, 'a'));
        UseInstallDir(m_debBin);
        {
            CAboutWnd about(nullptr);
            QCOMPARE(about.findChild<QLabel*>("label_update")->text(),
                     QString("启动时检查更新；新版本由系统的软件包管理器安装"));
        }
        UseInstallDir(m_origInstall);
        CAboutWnd about(nullptr);
        QCOMPARE(about.findChild<QLabel*>("label_update")->text(),
                 QString("启动时检查更新；新版本由升级程序在本文件夹中安装"));
    }

    // A package install takes the .deb the version reply names for it, checked and signed, and
    // installs it through the privileged installer; then the client starts again.
    void packageInstallUpdatesThroughThePackageManager_data() {
        QTest::addColumn<int>("installerExit");
        QTest::newRow("installed") << 0;
        QTest::newRow("authorisation refused") << 126;
    }
    void packageInstallUpdatesThroughThePackageManager() {
        QFETCH(int, installerExit);
        if (!m_sb) {
            const std::string deb = DebOf(m_files.path(), "9.0.0.0");
            QVERIFY2(!deb.empty(), "dpkg-deb could not build the test package");
            m_sb = new kav::test::SandboxProcess(
                {"--plans", "1", "--groups", "1", "--keywords", "1", "--no-notice", "--update-deb", deb});
            QVERIFY2(m_sb->ok(), m_sb->error().c_str());
        }
        QCOMPARE(m_sb->controlPost("/update", R"({"app_stat":"2","url":"","mode":"normal"})").status, 200);
        kav::PointAtSandbox(m_sb->url());
        kav::Settings::Instance().Set("update_public_key", m_sb->info("update public key"));
        UseInstallDir(m_debBin);
        const std::string record = m_files.path() + "/installer-args";
        WriteScript(m_files.path() + "/installer",
                    "echo \"$@\" > '" + record + "'\nexit " + std::to_string(installerExit) + "\n");
        kav::ui::SetInstallerCommandForTests({m_files.path() + "/installer", "install", "-y"});

        auto seen = std::make_shared<QStringList>();
        AnswerBoxes(seen, 2);
        CMainWnd w(QString::fromStdString(m_sb->url()));
        w.Start(false);
        QSignalSpy exits(&w, &CMainWnd::exitRequested);
        w.StartVersionCheck();
        QTRY_COMPARE_WITH_TIMEOUT(exits.count(), 1, 60000);
        QCOMPARE(w.VersionCheck()->Result().form, std::string(up::kFormDeb));
        const std::string deb = kav::AppPaths().downloadDir + "kavbid_9.0.0.0_all.deb";
        QVERIFY(up::IsRegularFile(deb));
        QVERIFY(!fs::exists(up::HandOverPath(kav::AppPaths().downloadDir)));
        QCOMPARE(kav::test::ReadBytes(record), "install -y " + deb + "\n");
        QCOMPARE(seen->size(), 2);
        QVERIFY2(seen->at(0).contains("9.0.0.0"), qPrintable(seen->at(0)));
        if (installerExit == 0) {
            QVERIFY2(seen->at(1).contains(QString("新版本已安装，程序将重新启动。")), qPrintable(seen->at(1)));
            QTRY_COMPARE_WITH_TIMEOUT(kav::test::ReadBytes(m_files.path() + "/restarted"),
                                      "--data-dir " + m_dir.path() + "\n", 10000);
        } else {
            // The user gets the exact command; the client is not started again.
            QVERIFY2(seen->at(1).contains(QString::fromStdString("sudo apt-get install " + deb)),
                     qPrintable(seen->at(1)));
            QTest::qWait(200);
            QVERIFY(!fs::exists(m_files.path() + "/restarted"));
        }
        kav::ui::SetInstallerCommandForTests({});
    }

    // "帮助" and F1: the installed guide when no online guide is set or it does not answer,
    // the online guide when it does.
    void helpOpensTheGuide() {
        UseInstallDir(m_debBin);
        const QString guide =
            QString::fromStdString(fs::canonical(m_files.path() + "/usr/share/doc/kavbid/guide/index.html").string());
        CMainWnd w;
        w.Start(false);
        QSignalSpy opened(&w, &CMainWnd::helpOpened);

        w.OnMenu("main_help");
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 10000);
        QCOMPARE(opened.at(0).at(0).toString(), guide);

        kav::Settings::Instance().Set("help_url", "http://127.0.0.1:1/guide/");  // nobody listens
        QTest::keyClick(&w, Qt::Key_F1);
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 2, 15000);
        QCOMPARE(opened.at(1).at(0).toString(), guide);

        CountingServer server;
        server.Start();
        kav::Settings::Instance().Set("help_url", server.url() + "guide/");
        w.OnMenu("main_help");
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 3, 15000);
        QCOMPARE(opened.at(2).at(0).toString(), QString::fromStdString(server.url() + "guide/"));
        QTRY_COMPARE_WITH_TIMEOUT(kav::test::ReadBytes(m_files.path() + "/opened"),
                                  guide.toStdString() + "\n" + guide.toStdString() + "\n" + server.url() + "guide/\n",
                                  10000);
    }
};

QTEST_MAIN(InstallUiTest)
#include "test_ui_install.moc"
