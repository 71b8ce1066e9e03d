// The version check of the main window and the download window against kavsandbox's update server
// (and a package server of the test's own for what the sandbox never serves). The updater start is
// replaced by a recorder, so no real kavpatch runs.
#include <httplib.h>

#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <thread>

#include "UiTestSupport.h"
#include "app/AccountSession.h"
#include "app/AppPaths.h"
#include "common/Settings.h"
#include "test_support/Sandbox.h"
#include "ui/main/AddAccountWnd.h"
#include "ui/main/HomePage.h"
#include "ui/main/MainWnd.h"
#include "ui/update/DownloadUpdateWnd.h"
#include "ui/update/VersionCheck.h"
#include "update/HandOver.h"
#include "update/UpdateDownload.h"
#include "update/UpdateTestSupport.h"
#include "update/UpdateTexts.h"

namespace fs = std::filesystem;
namespace up = kav::update;
using kav::ui::CDownloadUpdateWnd;
using kav::ui::CMainWnd;
using kav::ui::CMessageBox;
using kav::ui::CVersionCheck;

namespace {

// Serves BODY at /p/up.zip (slowly when CHUNK_DELAY_MS > 0) and SIG at /p/up.zip.sig (404 when
// empty).
struct PackageServer {
    httplib::Server srv;
    std::thread thread;
    int port = 0;
    std::string body, sig;
    int chunkDelayMs = 0;
    void Start() {
        srv.Get("/p/up.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(body.size(), "application/zip",
                                     [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                         if (chunkDelayMs > 0)
                                             std::this_thread::sleep_for(std::chrono::milliseconds(chunkDelayMs));
                                         const size_t n = std::min<size_t>(length, 2048);
                                         return sink.write(body.data() + offset, n);
                                     });
        });
        srv.Get("/p/up.zip.sig", [this](const httplib::Request&, httplib::Response& res) {
            if (sig.empty()) {
                res.status = 404;
                return;
            }
            res.set_content(sig, "application/octet-stream");
        });
        port = srv.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { srv.listen_after_bind(); });
        while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/p/up.zip"; }
    ~PackageServer() {
        if (thread.joinable()) {
            srv.stop();
            thread.join();
        }
    }
};

struct UpdaterCall {
    std::string installDir;
    std::vector<std::string> args;
    std::string handOver;  // the hand-over file's content when the updater was started
};

}  // namespace

class UpdateWndTest : public QObject {
    Q_OBJECT

    kav::test::SandboxProcess* m_sb = nullptr;
    kav::test::TempDir m_dir;
    std::vector<UpdaterCall> m_calls;
    QString m_percentAtStart;
    int m_sliderAtStart = -1;
    QString m_captionAtStart;
    QSize m_sizeAtStart;
    bool m_mainVisibleAtStart = true;
    CMainWnd* m_wnd = nullptr;

    std::string DownloadDir() const { return kav::AppPaths().downloadDir; }
    bool Answer(const std::string& json) { return m_sb->controlPost("/update", json).status == 200; }

    // The update server offers SERVER's package, checked against PUBLIC_HEX.
    bool OfferPackage(PackageServer& server, const std::string& publicHex) {
        server.Start();
        kav::Settings::Instance().Set("update_public_key", publicHex);
        return Answer(R"({"app_stat":"2","mode":"normal","url":")" + server.url() + R"("})");
    }

    // A main window that runs the start-up check.
    std::unique_ptr<CMainWnd> StartMain() {
        auto w = std::make_unique<CMainWnd>(QString::fromStdString(m_sb->url()));
        w->Start(false);
        m_wnd = w.get();
        w->StartVersionCheck();
        return w;
    }

private slots:
    void initTestCase() {
        m_sb = new kav::test::SandboxProcess({"--plans", "1", "--groups", "1", "--keywords", "1", "--no-notice"});
        QVERIFY2(m_sb->ok(), m_sb->error().c_str());
        QVERIFY(kav::test::StartUi(m_dir));
        kav::PointAtSandbox(m_sb->url());
        kav::Settings::Instance().Set("update_public_key", m_sb->info("update public key"));
        kav::Settings::Instance().SetInt("update_retry_sleep_ms", 20);
        kav::ui::SetUpdaterArgs({"--data-dir", m_dir.path()});
        kav::ui::SetUpdaterStarter(
            [this](const std::string& installDir, const std::vector<std::string>& args, std::string*) {
                std::string handOver;
                up::ReadHandOverFile(up::HandOverPath(DownloadDir()), &handOver);
                m_calls.push_back({installDir, args, handOver});
                // The window is still there: its last report is what the user saw.
                if (auto* d = m_wnd ? m_wnd->VersionCheck()->DownloadWindow() : nullptr) {
                    m_percentAtStart = d->findChild<QLabel*>("label_value")->text();
                    m_sliderAtStart = d->findChild<QSlider*>("slider_updateversion")->value();
                    m_captionAtStart = d->Caption();
                    m_sizeAtStart = d->size();
                    m_mainVisibleAtStart = m_wnd->isVisible();
                }
                return true;
            });
    }

    void init() {
        // The sandbox's own package and key, whatever package an earlier function offered.
        kav::Settings::Instance().Set("update_public_key", m_sb->info("update public key"));
        QVERIFY(Answer(R"({"url":""})"));
        m_calls.clear();
        m_percentAtStart.clear();
        m_sliderAtStart = -1;
        m_wnd = nullptr;
        std::error_code ec;
        fs::remove_all(DownloadDir(), ec);
        fs::create_directories(DownloadDir());
        up::CUpdateDownload::Reset();
    }

    void cleanupTestCase() {
        kav::ui::SetUpdaterStarter(nullptr);
        delete m_sb;
    }

    // A current version: the account list is locked while the check runs and opens afterwards.
    void currentVersionLetsStartUpGoOn() {
        QVERIFY(Answer(R"({"app_stat":"0","mode":"normal","package_fault":"none"})"));
        auto w = StartMain();
        QSignalSpy current(w.get(), &CMainWnd::versionCurrent);
        QSignalSpy exits(w.get(), &CMainWnd::exitRequested);
        bool lockedWhileChecking = false;
        QString checkingText;
        connect(w->VersionCheck(), &CVersionCheck::checking, this, [&] {
            lockedWhileChecking = !w->HomePage()->isEnabled();
            checkingText = w->findChild<QAbstractButton*>("btn_statusbar_version")->text();
        });
        QTRY_COMPARE_WITH_TIMEOUT(current.count(), 1, 20000);
        QVERIFY(lockedWhileChecking);
        QCOMPARE(checkingText, QString("正在检查版本更新...."));
        QVERIFY(w->HomePage()->isEnabled());
        QCOMPARE(w->findChild<QAbstractButton*>("btn_statusbar_version")->text(),
                 QStringLiteral("版本：%1").arg(kav::kVersionText));
        QCOMPARE(w->VersionCheck()->Result().result, int(up::kVersionCurrent));
        QCOMPARE(exits.count(), 0);
    }

    // A failed check says what failed (the real HTTP status, or the transfer's code), then lets the
    // user work: the account list opens, an account can be added, accounts may start; the version
    // button offers to check again, and a check that then succeeds clears the failure without a
    // second box.
    void failedCheckLetsTheUserWork() {
        const QString rootUrl = QString::fromStdString(kav::Settings::Instance().Str("update_root_url"));
        struct Case {
            const char* answer;  // the update server's reply, or nullptr: nobody listens
            const char* error;   // what the box and the button's tip must say
        } cases[] = {
            {R"({"app_stat":"0","mode":"server_error"})", "服务器错误，HTTP状态码[500]！"},
            {R"({"app_stat":"0","mode":"no_data"})", "服务器回复中没有版本数据！"},
            {nullptr, "网络错误，错误码[7]！"},
        };
        for (const Case& c : cases) {
            if (c.answer) {
                QVERIFY(Answer(c.answer));
            } else {
                kav::Settings::Instance().Set("update_root_url", "http://127.0.0.1:1/");
            }
            int boxes = 0;
            QString shown;
            kav::test::WhenBoxOpens(
                [&](CMessageBox* box) {
                    ++boxes;
                    shown = box->findChild<QLabel*>("textMBContent")->text();
                    box->done(1);
                },
                30000);
            auto w = StartMain();
            QSignalSpy usable(w.get(), &CMainWnd::versionCurrent);
            QSignalSpy exits(w.get(), &CMainWnd::exitRequested);
            QTRY_COMPARE_WITH_TIMEOUT(usable.count(), 1, 30000);
            QCOMPARE(w->VersionCheck()->Result().result, int(up::kVersionFailed));
            QCOMPARE(boxes, 1);
            QVERIFY2(shown.contains(QStringLiteral("检查版本失败")), qPrintable(shown));
            QVERIFY2(shown.contains(QString::fromUtf8(c.error)), qPrintable(shown));
            QVERIFY2(!shown.contains(QStringLiteral("关闭程序")), qPrintable(shown));
            QVERIFY(w->HomePage()->isEnabled());
            auto* button = w->findChild<QAbstractButton*>("btn_statusbar_version");
            QVERIFY(button->isEnabled());
            QCOMPARE(button->text(), QStringLiteral("检查版本失败，点击重试"));
            QCOMPARE(button->toolTip(), QString::fromUtf8(c.error));

            // The account list works: "添加账户" opens its window.
            bool addOpened = false;
            kav::test::WhenWindowOpens<kav::ui::CAddAccountWnd>([&](kav::ui::CAddAccountWnd* add) {
                addOpened = true;
                add->done(0);
            });
            auto* add = w->HomePage()->findChild<QAbstractButton*>("btn_tgacc_add_pluss");
            QVERIFY(add && add->isVisible() && add->isEnabled());
            QTest::mouseClick(add, Qt::LeftButton);
            QTRY_VERIFY(addOpened);

            // The server is back: the version button checks again, quietly.
            kav::Settings::Instance().Set("update_root_url", rootUrl.toStdString());
            QVERIFY(Answer(R"({"app_stat":"0","mode":"normal"})"));
            QSignalSpy finished(w->VersionCheck(), &CVersionCheck::finished);
            QTest::mouseClick(button, Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
            QCOMPARE(w->VersionCheck()->Result().result, int(up::kVersionCurrent));
            QCOMPARE(button->text(), QStringLiteral("版本：%1").arg(kav::kVersionText));
            QCOMPARE(boxes, 1);
            QCOMPARE(exits.count(), 0);
        }
    }

    // A later check that finds a newer version never replaces the running client by itself: the
    // version button offers it.
    void laterCheckOffersTheUpdate() {
        QVERIFY(Answer(R"({"app_stat":"0","mode":"normal","package_fault":"none"})"));
        auto w = StartMain();
        QSignalSpy usable(w.get(), &CMainWnd::versionCurrent);
        QSignalSpy exits(w.get(), &CMainWnd::exitRequested);
        QTRY_COMPARE_WITH_TIMEOUT(usable.count(), 1, 20000);
        QVERIFY(Answer(R"({"app_stat":"2","mode":"normal","package_fault":"none"})"));
        QSignalSpy finished(w->VersionCheck(), &CVersionCheck::finished);
        w->VersionCheck()->Recheck();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(w->VersionCheck()->CurrentState(), CVersionCheck::State::UpdateAvailable);
        QCOMPARE(w->findChild<QAbstractButton*>("btn_statusbar_version")->text(),
                 QStringLiteral("发现新版本，点击更新"));
        QVERIFY(w->VersionCheck()->DownloadWindow() == nullptr);
        QVERIFY(w->isVisible());
        QCOMPARE(exits.count(), 0);
        QVERIFY(m_calls.empty());
        QVERIFY(Answer(R"({"app_stat":"0","mode":"normal"})"));
    }

    // No update server set up: nothing is asked and nothing is in the way.
    void noUpdateServerChecksNothing() {
        const std::string rootUrl = kav::Settings::Instance().Str("update_root_url");
        kav::Settings::Instance().Set("update_root_url", "");
        // Nobody answers boxes here: a box would hold the start-up until the wait below fails.
        auto w = StartMain();
        QSignalSpy usable(w.get(), &CMainWnd::versionCurrent);
        QTRY_COMPARE_WITH_TIMEOUT(usable.count(), 1, 20000);
        kav::Settings::Instance().Set("update_root_url", rootUrl);
        QCOMPARE(w->VersionCheck()->Result().result, int(up::kVersionNotChecked));
        QVERIFY(w->HomePage()->isEnabled());
        auto* button = w->findChild<QAbstractButton*>("btn_statusbar_version");
        QCOMPARE(button->text(), QStringLiteral("版本：%1").arg(kav::kVersionText));
        QCOMPARE(button->toolTip(), QStringLiteral("未设置升级服务器，不检查版本更新"));
        QVERIFY(kav::test::OpenBox() == nullptr);
    }

    // A newer version: the download window fetches the package to 100 %, the hand-over file names
    // it, the updater is started with the client's data folder and the client ends.
    void newerVersionDownloadsAndHandsOver() {
        QVERIFY(Answer(R"({"app_stat":"2","mode":"normal","package_fault":"none"})"));
        auto w = StartMain();
        QSignalSpy exits(w.get(), &CMainWnd::exitRequested);
        QTRY_COMPARE_WITH_TIMEOUT(exits.count(), 1, 30000);
        QCOMPARE(w->VersionCheck()->Result().result, int(up::kVersionUpdate));
        const std::string package = DownloadDir() + up::PackageFileName(w->VersionCheck()->Result().packageUrl);
        QCOMPARE(m_calls.size(), size_t(1));
        QCOMPARE(m_calls[0].installDir, kav::AppPaths().installDir);
        QCOMPARE(m_calls[0].args, (std::vector<std::string>{"--data-dir", m_dir.path()}));
        QCOMPARE(m_calls[0].handOver, package);
        QCOMPARE(kav::test::ReadBytes(up::HandOverPath(DownloadDir())), package);
        QVERIFY(up::IsRegularFile(package));
        QCOMPARE(m_captionAtStart, QString("下载升级包"));
        QCOMPARE(m_sizeAtStart, QSize(425, 335));
        QVERIFY(!m_mainVisibleAtStart);
        QCOMPARE(m_sliderAtStart, 100);
        QVERIFY2(m_percentAtStart.contains(">  100<"), qPrintable(m_percentAtStart));
        QVERIFY2(m_percentAtStart.contains("#fdf98c"), qPrintable(m_percentAtStart));
    }

    // Cancelling asks first (and the download pauses meanwhile); "no" goes on, "yes" ends the
    // client with no package and no hand-over file.
    void cancelLeavesNoPackage() {
        PackageServer server;
        const auto key = kav::test::NewTestKey();
        server.body = std::string(400 * 1024, 'k');
        server.sig = kav::test::Sign(key, server.body);
        server.chunkDelayMs = 10;
        QVERIFY(OfferPackage(server, key.publicHex));
        auto w = StartMain();
        QSignalSpy exits(w.get(), &CMainWnd::exitRequested);
        QTRY_VERIFY_WITH_TIMEOUT(w->VersionCheck()->DownloadWindow() != nullptr, 20000);
        CDownloadUpdateWnd* d = w->VersionCheck()->DownloadWindow();
        auto* slider = d->findChild<QSlider*>("slider_updateversion");
        auto* tip = d->findChild<QLabel*>("label_tip");
        QTRY_VERIFY_WITH_TIMEOUT(slider->value() > 0, 20000);
        QVERIFY2(tip->text().startsWith(QStringLiteral("剩余 ")), qPrintable(tip->text()));

        // "Cancel": the download resumes.
        QString asked;
        kav::test::WhenBoxOpens([&](CMessageBox* box) {
            asked = box->findChild<QLabel*>("textMBContent")->text();
            QTest::mouseClick(box->findChild<QAbstractButton*>("btnMBCancel"), Qt::LeftButton);
        });
        QTest::mouseClick(d->findChild<QAbstractButton*>("btn_cancel"), Qt::LeftButton);
        QTRY_VERIFY(!asked.isEmpty());
        QVERIFY2(asked.contains(QStringLiteral("确定取消更新并退出")), qPrintable(asked));
        QVERIFY2(asked.contains(QString("Kavelo智能推广软件-360版")), qPrintable(asked));
        QVERIFY(!d->Cancelled());
        const int before = slider->value();
        QTRY_VERIFY_WITH_TIMEOUT(slider->value() > before, 20000);
        QVERIFY(slider->value() < 100);

        // "OK" through the close button: cancelled, the client ends.
        kav::test::WhenBoxOpens(
            [](CMessageBox* box) { QTest::mouseClick(box->findChild<QAbstractButton*>("btnMBOk"), Qt::LeftButton); });
        QTest::mouseClick(d->findChild<QAbstractButton*>("btn_close"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(exits.count(), 1, 20000);
        QVERIFY(m_calls.empty());
        QVERIFY(!fs::exists(DownloadDir() + "up.zip"));
        QVERIFY(!fs::exists(up::HandOverPath(DownloadDir())));
        kav::Settings::Instance().Set("update_public_key", m_sb->info("update public key"));
    }

    // A package that fails its signature check shows the failure in red; the window stays until
    // the user cancels, and nothing is handed over.
    void refusedPackageShowsFailure_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("unsigned") << 0;
        QTest::newRow("tampered") << 1;
        QTest::newRow("other key") << 2;
    }
    void refusedPackageShowsFailure() {
        QFETCH(int, kind);
        const auto key = kav::test::NewTestKey();
        const auto other = kav::test::NewTestKey();
        const std::string pkg = kav::test::BuildZip({{"version.txt", "9.9.9.9"}});
        PackageServer server;
        server.body = kind == 1 ? pkg.substr(0, pkg.size() - 1) + "!" : pkg;
        server.sig = kind == 0 ? std::string() : kav::test::Sign(kind == 2 ? other : key, pkg);
        QVERIFY(OfferPackage(server, key.publicHex));
        auto w = StartMain();
        QSignalSpy exits(w.get(), &CMainWnd::exitRequested);
        QTRY_VERIFY_WITH_TIMEOUT(w->VersionCheck()->DownloadWindow() != nullptr, 20000);
        CDownloadUpdateWnd* d = w->VersionCheck()->DownloadWindow();
        auto* tip = d->findChild<QLabel*>("label_tip");
        QTRY_VERIFY_WITH_TIMEOUT(!d->Running() && d->Result().finalReport.kind == up::DownloadReport::Failed, 30000);
        QCOMPARE(tip->text(), QString("升级文件校验失败，请关闭程序重新启动！"));
        QVERIFY2(tip->styleSheet().contains("#ff0000"), qPrintable(tip->styleSheet()));
        QCOMPARE(d->findChild<QSlider*>("slider_updateversion")->value(), 0);
        QVERIFY(d->isVisible());
        QVERIFY(!fs::exists(DownloadDir() + "up.zip"));
        QVERIFY(!fs::exists(up::HandOverPath(DownloadDir())));

        kav::test::WhenBoxOpens(
            [](CMessageBox* box) { QTest::mouseClick(box->findChild<QAbstractButton*>("btnMBOk"), Qt::LeftButton); });
        QTest::mouseClick(d->findChild<QAbstractButton*>("btn_cancel"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(exits.count(), 1, 20000);
        QVERIFY(m_calls.empty());
        kav::Settings::Instance().Set("update_public_key", m_sb->info("update public key"));
    }
};

QTEST_MAIN(UpdateWndTest)
#include "test_ui_update.moc"
