#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "update/UpdateTexts.h"
#include "updater/UpdaterFixture.h"
#include "updater/UpgradeWindow.h"

// Fontconfig keeps its caches until the process ends; LeakSanitizer would count them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

QApplication* App() {
    static int argc = 1;
    static char name[] = "test_updater_window";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return app;
}

class UpgradeWindowTest : public kav::test::UpdaterFixture {
protected:
    void SetUp() override {
        App();
        UpdaterFixture::SetUp();
    }
    static bool WaitFinished(const kav::updater::CMainUpgradeWnd& w) {
        QElapsedTimer t;
        t.start();
        while (!w.finished() && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        return w.finished();
    }
    // An installation with a client whose runs are going (a stand-in answering busy).
    pid_t StartBusyClient() {
        std::filesystem::copy_file(kav::test::StandinProgram(), m_install + "kavbid");
        Install("version.txt", "1.1.2.0");
        StageSigned({{"version.txt", "1.1.3.0"}});
        return StartStandin("busy");
    }
    kav::updater::UpdaterOptions Fast() const {
        auto o = Options();
        o.pollMs = 50;
        o.quitGraceMs = 60000;
        return o;
    }
    static bool WaitBusyShown(QSignalSpy& spy) {
        QElapsedTimer t;
        t.start();
        while (spy.count() == 0 && t.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        return spy.count() > 0;
    }
};

}  // namespace

TEST_F(UpgradeWindowTest, ShowsTheCaptionAndTheWaitingText) {
    kav::updater::CMainUpgradeWnd w(Options(), 5000);
    w.show();
    EXPECT_EQ(w.windowTitle().toStdString(), "Kavelo智能推广软件(360版) - 升级程序");
    EXPECT_EQ(w.size(), QSize(380, 145));
    EXPECT_EQ(w.tipLabel()->text().toStdString(), "正在处理升级文件，请稍候...");
    EXPECT_FALSE(w.finished());  // the update waits for its timer
    if (const char* shots = std::getenv("KAV_SCREENSHOT_DIR")) {
        EXPECT_TRUE(w.grab().save(QString::fromUtf8(shots) + "/kavpatch_waiting.png"));
    }
}

TEST_F(UpgradeWindowTest, FailureStaysOpenInRed) {
    kav::updater::CMainUpgradeWnd w(Options(), 0);
    QSignalSpy spy(&w, &kav::updater::CMainUpgradeWnd::updateFinished);
    w.show();
    ASSERT_TRUE(WaitFinished(w));
    EXPECT_EQ(w.tipLabel()->text().toStdString(), "更新失败 - update.tmp文件不存在");
    EXPECT_TRUE(w.tipLabel()->styleSheet().contains("#FF0000"));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    EXPECT_TRUE(w.isVisible());
    // KAV_SCREENSHOT_DIR=DIR keeps a picture of the window for the review.
    if (const char* shots = std::getenv("KAV_SCREENSHOT_DIR")) {
        EXPECT_TRUE(w.grab().save(QString::fromUtf8(shots) + "/kavpatch_failed.png"));
    }
}

TEST_F(UpgradeWindowTest, SuccessEndsTheProgram) {
    Install("version.txt", "1.1.2.0");
    StageSigned({{"version.txt", "1.1.3.0"}});
    kav::updater::CMainUpgradeWnd w(Options(), 0);
    QSignalSpy spy(&w, &kav::updater::CMainUpgradeWnd::updateFinished);
    w.show();
    ASSERT_TRUE(WaitFinished(w));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool()) << w.report().error;
    EXPECT_EQ(Installed("version.txt"), "1.1.3.0");
}

TEST_F(UpgradeWindowTest, MissingFoldersStopTheSetUp) {
    kav::updater::UpdaterOptions o;
    kav::updater::CMainUpgradeWnd w(o, 0);
    QApplication::processEvents();
    EXPECT_EQ(w.tipLabel()->text().toStdString(), "升级程序初始化失败");
    EXPECT_FALSE(w.finished());
}

// The install runs off the UI thread: the window answers while files are moved.
TEST_F(UpgradeWindowTest, TheInstallDoesNotBlockTheWindow) {
    Install("version.txt", "1.1.2.0");
    StageSigned({{"version.txt", "1.1.3.0"}});
    kav::updater::CMainUpgradeWnd w(Options(), 600000);
    w.show();
    w.runUpdate();
    EXPECT_FALSE(w.finished());  // returned at once; the result arrives as an event
    ASSERT_TRUE(WaitFinished(w));
    EXPECT_TRUE(w.report().ok) << w.report().error;
    EXPECT_EQ(Installed("version.txt"), "1.1.3.0");
}

// A client with runs going: the window names its account and runs and waits for the user. "Cancel"
// leaves it running and installs nothing; "end the tasks" asks it to stop and quit, and the update
// goes on. No signal reaches it either way.
TEST_F(UpgradeWindowTest, BusyClientsWaitForTheUsersAnswer) {
    const pid_t client = StartBusyClient();
    ASSERT_GT(client, 0);
    const auto o = Fast();
    {
        kav::updater::CMainUpgradeWnd w(o, 0);
        QSignalSpy busy(&w, &kav::updater::CMainUpgradeWnd::busyShown);
        w.show();
        ASSERT_TRUE(WaitBusyShown(busy));
        EXPECT_TRUE(w.busyBox()->isVisible());
        EXPECT_EQ(w.busyLabel()->text().toStdString(), "账户[测试账户]：智能调价、监控");
        EXPECT_GT(w.height(), 145);
        EXPECT_FALSE(w.finished());
        if (const char* shots = std::getenv("KAV_SCREENSHOT_DIR")) {
            EXPECT_TRUE(w.grab().save(QString::fromUtf8(shots) + "/kavpatch_busy.png"));
        }
        w.cancelUpdateButton()->click();
        ASSERT_TRUE(WaitFinished(w));
        EXPECT_FALSE(w.report().ok);
        EXPECT_TRUE(w.report().cancelled);
        EXPECT_EQ(w.tipLabel()->text().toStdString(), "更新失败 - 已取消，客户端的任务仍在运行");
        EXPECT_FALSE(w.busyBox()->isVisible());
        EXPECT_FALSE(kav::test::WaitEnded(client, 100));
        EXPECT_EQ(Installed("version.txt"), "1.1.2.0");
    }
    {
        kav::updater::CMainUpgradeWnd w(o, 0);
        QSignalSpy busy(&w, &kav::updater::CMainUpgradeWnd::busyShown);
        w.show();
        ASSERT_TRUE(WaitBusyShown(busy));
        w.endTasksButton()->click();
        EXPECT_EQ(w.tipLabel()->text().toStdString(), "正在结束任务，最多等待 60 秒...");
        ASSERT_TRUE(WaitFinished(w));
        EXPECT_TRUE(w.report().ok) << w.report().error;
        EXPECT_TRUE(kav::test::WaitEnded(client, 5000));
        EXPECT_EQ(Logged(client, "quit on request"), 1) << ShownLog();
        EXPECT_EQ(Logged(client, "sigterm"), 0) << ShownLog();
        EXPECT_EQ(Installed("version.txt"), "1.1.3.0");
    }
}

// Closing the window while it waits for the answer gives the update up at once: the client keeps
// running and the window does not hang on the waiting worker.
TEST_F(UpgradeWindowTest, ClosingWhileBusyClientsWaitGivesUp) {
    const pid_t client = StartBusyClient();
    ASSERT_GT(client, 0);
    auto w = std::make_unique<kav::updater::CMainUpgradeWnd>(Fast(), 0);
    QSignalSpy busy(w.get(), &kav::updater::CMainUpgradeWnd::busyShown);
    w->show();
    ASSERT_TRUE(WaitBusyShown(busy));
    w.reset();
    EXPECT_FALSE(kav::test::WaitEnded(client, 100));
    EXPECT_EQ(Logged(client, "sigterm"), 0);
    EXPECT_EQ(Installed("version.txt"), "1.1.2.0");
}
