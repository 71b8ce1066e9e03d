// The desktop client against a hostile platform: kavsandbox --hostile KIND, the real windows on the
// offscreen platform. For each kind the flow it attacks runs to its end: the user is told what
// happened in the client's words, the process's resident memory stays bounded (printed per kind),
// and the account database is as it was. The report page's keyword list against a server that
// pages without end: leaving the page, switching the account and closing the window stop it.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>

#include "UiTestSupport.h"
#include "api/ApiManager.h"
#include "app/AccountList.h"
#include "app/AccountSession.h"
#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/MainEngine.h"
#include "common/Settings.h"
#include "test_support/Sandbox.h"
#include "ui/login/Login360Wnd.h"
#include "ui/main/AccountLogic.h"
#include "ui/main/MainWnd.h"
#include "ui/report/AccountInfoPage.h"
#include "ui/report/ExportFlow.h"
#include "ui/report/NoticeCenter.h"
#include "ui/report/NoticeWnd.h"
#include "ui/report/WordTopList.h"
#include "ui/toolkit/FileDialogs.h"
#include "ui/update/DownloadUpdateWnd.h"
#include "ui/update/VersionCheck.h"
#include "update/DownloadProgress.h"

// ASan keeps freed memory in a quarantine that would count as resident; the figures are the
// client's own (an ASAN_OPTIONS of the environment still wins).
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

using namespace kav::ui;
namespace up = kav::update;

namespace {

// A figure of /proc/self/status in KiB: "VmRSS" resident now, "VmHWM" the peak.
long StatusKiB(const char* name) {
    std::ifstream in("/proc/self/status");
    const std::string key = std::string(name) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

// Starts the peak anew from the resident size now.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The content of the account database at PATH as SQL text, hashed (Python's sqlite3, read apart
// from the client's own connection); "(none)" when there is no database.
QString DbDigest(const std::string& path) {
    if (!QFile::exists(QString::fromStdString(path))) return "(none)";
    CMainEngine::Instance().WaitForQueuedWrites(10000);
    QProcess p;
    p.start("python3", {"-c",
                        "import hashlib, sqlite3, sys\n"
                        "c = sqlite3.connect(sys.argv[1])\n"
                        "print(hashlib.sha256('\\n'.join(c.iterdump()).encode()).hexdigest())\n",
                        QString::fromStdString(path)});
    if (!p.waitForFinished(60000)) return "python did not finish";
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

QString Plain(const QString& html) { return QTextDocumentFragment::fromHtml(html).toPlainText().trimmed(); }

// Resident growth (peak and after) allowed to one flow (ASan build): replies are capped at 16 MiB
// in this test, so a client that held the 200 MiB body, or an endless one, goes past it.
constexpr long kGrowthBoundKiB = 150 * 1024;

}  // namespace

class HostileUiTest : public QObject {
    Q_OBJECT
    kav::test::TempDir m_dir;
    std::unique_ptr<kav::test::SandboxProcess> m_sb;
    std::unique_ptr<CMainWnd> m_wnd;
    QStringList m_opened;
    int m_updaterCalls = 0;

    // A sandbox behaving as KIND with the account USER (and ACCOUNTS accounts in all), the client
    // pointed at it.
    bool StartSandbox(const QString& kind, const std::string& user, int accounts = 1) {
        m_wnd.reset();
        std::vector<std::string> args = {"--port",     "0",
                                         "--plans",    "3",
                                         "--groups",   "2",
                                         "--keywords", "10",
                                         "--accounts", std::to_string(accounts),
                                         "--user",     user,
                                         "--hostile",  kind.toStdString()};
        if (kind.startsWith("notice"))
            args.insert(args.end(), {"--notice-port", "0"});
        else
            args.push_back("--no-notice");
        m_sb = std::make_unique<kav::test::SandboxProcess>(args);
        if (!m_sb->ok()) {
            qWarning("%s", m_sb->error().c_str());
            return false;
        }
        kav::PointAtSandbox(m_sb->url());
        kav::Settings::Instance().Set("update_public_key", m_sb->info("update public key"));
        CApiManager::Instance().ResetForTests();
        return true;
    }

    std::unique_ptr<CMainWnd> NewWindow() {
        auto w = std::make_unique<CMainWnd>(QString::fromStdString(m_sb->url()));
        w->Start(false);
        return w;
    }

    long long KeywordPages() const { return kav::test::RequestCount(m_sb->controlGet("/counters").body, "keywordNow"); }

    // The account set up in the window, its first report results in (the keyword list's, WORDS
    // true, as a success) and its facts stored.
    bool SetUpAccount(bool words) {
        CAccountInfoPage* page = m_wnd->AccountInfoPage();
        QSignalSpy shown(page, &CAccountInfoPage::keywordListShown);
        QSignalSpy failed(page, &CAccountInfoPage::keywordListFailed);
        QSignalSpy trend(page, &CAccountInfoPage::trendShown);
        m_wnd->AccountSetUp(QString::fromStdString(m_sb->user()));
        auto& spy = words ? shown : failed;
        for (int i = 0; i < 3000 && (spy.isEmpty() || trend.isEmpty() || page->FactsStateText().isEmpty()); ++i)
            QTest::qWait(10);
        if (spy.isEmpty() || trend.isEmpty() || page->FactsStateText().isEmpty()) {
            qWarning("keyword list %d, trend %d, facts \"%s\"", int(spy.size()), int(trend.size()),
                     qPrintable(page->FactsStateText()));
            return false;
        }
        return true;
    }

    // Signs in through the password window; the window's tip when it stays open.
    QString SignInThroughWindow() {
        if (!kav::AddSavedAccount(kav::AppPaths().appDbPath, m_sb->user())) return "account not saved";
        // With another account started (a function before this one), the user confirms the switch.
        const bool switching = CMainEngine::Instance().IsAccountStarted();
        if (switching) kav::test::AnswerNextBoxes({BoxOk});
        m_wnd->AccountLogic()->OnStartButton(QString::fromStdString(m_sb->user()));
        if (switching && (kav::test::AnsweredBoxTexts().size() != 1 ||
                          !kav::test::AnsweredBoxTexts()[0].startsWith("您当前启动的账户是")))
            return "no switch question: " + kav::test::AnsweredBoxTexts().join(" | ");
        for (int i = 0; i < 3000 && !m_wnd->AccountLogic()->LoginWindow(); ++i) QTest::qWait(10);
        auto* login = qobject_cast<CLogin360Wnd*>(m_wnd->AccountLogic()->LoginWindow());
        if (!login) return "no password window";
        QSignalSpy ended(login, &CLogin360Wnd::loginFinished);
        login->findChild<QLineEdit*>("edit_bd_password")->setText(QString::fromStdString(m_sb->password()));
        QTest::mouseClick(login->findChild<QPushButton*>("btn_ok"), Qt::LeftButton);
        QPointer<CLogin360Wnd> guard(login);
        if (!ended.wait(120000)) return "the sign-in did not end";
        QTest::qWait(0);  // the window takes the outcome in
        return guard ? guard->TipText() : QString("(window closed)");
    }

    void SignInFlow() {
        const std::string db = CMainEngine::Instance().UsersDir() + "/" + m_sb->user() + "/data.sqlite";
        const QString before = DbDigest(db);
        const QString tip = SignInThroughWindow();
        // The server's reply is over the cap: the window says the sign-in failed and why, and no account
        // was started or stored.
        QVERIFY2(tip.startsWith("登录接口请求失败！[服务器回复过大（超过 ") && tip.endsWith(" 字节），已中止]"),
                 qPrintable(tip));
        QVERIFY(!CMainEngine::Instance().IsAccountStarted() || CMainEngine::Instance().AccountName() != m_sb->user());
        QCOMPARE(DbDigest(db), before);
        if (auto* login = m_wnd->AccountLogic()->LoginWindow()) login->done(2);
    }

    void ReportPagingFlow() {
        QVERIFY(SetUpAccount(false));
        CAccountInfoPage* page = m_wnd->AccountInfoPage();
        const QString refused =
            "获取关键词实时报告失败：服务器报告的页数（9223372036854775807）超出上限（10000 页，设置项 "
            "report_max_pages），已停止读取";
        QCOMPARE(page->KeywordListStateText(), refused);
        // Asked for by the user: the same, in a box.
        const QString db = QString::fromStdString(CMainEngine::Instance().AccountDbPath());
        const QString before = DbDigest(db.toStdString());
        QSignalSpy failed(page, &CAccountInfoPage::keywordListFailed);
        QTest::mouseClick(page->findChild<QPushButton*>("btn_wordtop_brush"), Qt::LeftButton);
        QVERIFY(failed.wait(30000));
        auto* box = kav::test::OpenBox();
        QVERIFY(box);
        QCOMPARE(Plain(box->findChild<QLabel*>("textMBContent")->text()), refused);
        box->done(1);
        QCOMPARE(page->WordTopList()->model()->rowCount(), 0);
        QCOMPARE(DbDigest(db.toStdString()), before);
    }

    void FormulaExportFlow() {
        QVERIFY(SetUpAccount(true));
        CAccountInfoPage* page = m_wnd->AccountInfoPage();
        const std::string db = CMainEngine::Instance().AccountDbPath();
        const QString before = DbDigest(db);
        const QString path = QString::fromStdString(m_dir.path()) + "/formula.csv";
        SetNextFileName(path);
        ExportHooks().openFile = [](const QString&) { return true; };
        kav::test::AnswerNextBoxes({1, 2});  // export them all; do not open the file
        QTest::mouseClick(page->findChild<QPushButton*>("btn_wordtop_export"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(kav::test::AnsweredBoxTexts().size(), 2, 30000);
        QCOMPARE(kav::test::AnsweredBoxTexts()[1], QString("导出关键词数据成功，是否现在打开导出的文件？"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const std::string bytes = f.readAll().toStdString();
        QVERIFY2(bytes.find("\"'=") != std::string::npos, "the sandbox's formula names are in the file");
        // No quoted text field begins with a formula lead; a "-" leads only a number.
        QVERIFY(!std::regex_search(bytes, std::regex(R"re((^|,|\n)"[=+@\t\r])re")));
        QVERIFY(!std::regex_search(bytes, std::regex(R"re((^|,|\n)"-[^0-9])re")));
        QCOMPARE(DbDigest(db), before);
        ResetExportHooks();
    }

    void NoticeFloodFlow() {
        CNoticeCenter* notices = m_wnd->Notices();
        QVERIFY(notices);
        // Ten thousand notices with new sequence numbers: most are dropped and counted, a few wait,
        // one window is on screen.
        QTRY_VERIFY_WITH_TIMEOUT(notices->Dropped() >= 9000, 120000);
        QVERIFY(notices->Waiting() <= 20);
        QTRY_COMPARE_WITH_TIMEOUT(notices->Windows().size(), 1, 10000);
        // The next notice counts the ones not shown.
        const int shown = notices->Shown();
        notices->Windows().front()->close();
        QTRY_COMPARE_WITH_TIMEOUT(notices->Shown(), shown + 1, 20000);
        QCOMPARE(notices->Windows().size(), 1);
        const QString text = notices->Windows().front()->findChild<QTextBrowser*>("text_content")->toPlainText();
        QVERIFY2(std::regex_search(text.toStdString(), std::regex("另有 [0-9]+ 条通知因数量过多未显示")),
                 qPrintable(text));
    }

    void NoticeLinksFlow() {
        CNoticeCenter* notices = m_wnd->Notices();
        QVERIFY(notices);
        // Every notice in turn: only the web address offers "查看详情"; clicking any offered one
        // and asking to open every address opens that one alone.
        QStringList titles;
        for (int i = 0; i < 14; ++i) {
            QTRY_COMPARE_WITH_TIMEOUT(notices->Windows().size(), 1, 20000);
            CNoticeWnd* n = notices->Windows().front();
            const QString title = n->findChild<QLabel*>("label_title")->text();
            titles << title;
            auto* details = n->findChild<QPushButton*>("btn_details");
            QCOMPARE(!details->isHidden(), n->Url() == "HTTPS://www.kavelo.cn/ok");
            if (!details->isHidden()) QTest::mouseClick(details, Qt::LeftButton);
            OpenNoticeAddress(n->Url());
            n->close();
            QTRY_VERIFY(notices->Windows().size() == 0 || notices->Windows().front() != n);
        }
        titles.removeDuplicates();
        QCOMPARE(titles.size(), 14);
        m_opened.removeDuplicates();
        QCOMPARE(m_opened, QStringList{"HTTPS://www.kavelo.cn/ok"});
    }

    // The start-up check offers the package; the download window ends with TIP, nothing handed
    // over, no package kept.
    void UpdateFlow(const QString& tip) {
        m_wnd->StartVersionCheck();
        QTRY_VERIFY_WITH_TIMEOUT(m_wnd->VersionCheck()->DownloadWindow() != nullptr, 30000);
        CDownloadUpdateWnd* d = m_wnd->VersionCheck()->DownloadWindow();
        QTRY_VERIFY_WITH_TIMEOUT(!d->Running() && d->Result().finalReport.kind == up::DownloadReport::Failed, 120000);
        QCOMPARE(d->findChild<QLabel*>("label_tip")->text(), tip);
        QVERIFY(d->isVisible());
        QCOMPARE(m_updaterCalls, 0);
        const std::string dir = kav::AppPaths().downloadDir;
        QVERIFY(!QFile::exists(QString::fromStdString(dir + "kavbid-update.zip")));
        QVERIFY(!QFile::exists(QString::fromStdString(dir + "update.tmp")));
    }

private slots:
    void initTestCase() {
        QVERIFY(kav::test::StartUi(m_dir));
        auto& s = kav::Settings::Instance();
        s.SetInt("api_retry_sleep_ms", 10);
        s.SetInt("api_attempts", 2);
        s.SetInt("http_max_reply_bytes", 16 << 20);
        s.SetInt("notice_queue_ms", 100);
        s.SetInt("notice_max_per_minute", 600);
        s.SetInt("download_stall_s", 2);
        s.SetInt("download_stall_bytes_per_s", 256);
        s.SetInt("update_retry_sleep_ms", 10);
        ExportHooks().startDelayMs = 0;
        // The first main window's one-time costs (fonts, skin, styles) are not any kind's.
        s.Set("notice_host", "");
        {
            CMainWnd warm("http://127.0.0.1:9");
            warm.Start(false);
            QVERIFY(QTest::qWaitForWindowExposed(&warm));
        }
        SetNoticeOpener([this](const QString& url) {
            m_opened << url;
            return true;
        });
        SetUpdaterStarter([this](const std::string&, const std::vector<std::string>&, std::string*) {
            ++m_updaterCalls;
            return true;
        });
    }

    void init() {
        m_opened.clear();
        m_updaterCalls = 0;
    }

    void eachKind_data() {
        QTest::addColumn<QString>("kind");
        for (const char* k : {"big-body", "endless-body", "endless-pages", "notice-flood", "notice-links", "downgrade",
                              "slow-drip", "formula-names"})
            QTest::newRow(k) << k;
    }
    void eachKind() {
        QFETCH(QString, kind);
        std::string user = "hostile_" + kind.toStdString();
        std::replace(user.begin(), user.end(), '-', '_');
        QVERIFY(StartSandbox(kind, user));
        const bool signIn = kind.endsWith("-body");
        CMainEngine& engine = CMainEngine::Instance();
        if (!signIn) {
            std::string err;
            QVERIFY2(kav::SignInAndStart(engine, m_sb->user(), m_sb->password(), &err), err.c_str());
        }
        const std::string db = engine.IsAccountStarted() ? engine.AccountDbPath() : std::string();
        const QString before = DbDigest(db);
        const long rssBefore = StatusKiB("VmRSS");
        ResetPeak();
        m_wnd = NewWindow();
        if (signIn)
            SignInFlow();
        else if (kind == "endless-pages")
            ReportPagingFlow();
        else if (kind == "formula-names")
            FormulaExportFlow();
        else if (kind == "notice-flood")
            NoticeFloodFlow();
        else if (kind == "notice-links")
            NoticeLinksFlow();
        else if (kind == "downgrade")
            UpdateFlow(QString("升级文件的版本（1.0.0.0）不比当前版本（%1）新，已拒绝安装").arg(kav::kVersionText));
        else if (kind == "slow-drip")
            UpdateFlow("升级文件下载失败，请关闭程序重新启动！");
        if (QTest::currentTestFailed()) return;
        const long rssAfter = StatusKiB("VmRSS"), peak = StatusKiB("VmHWM");
        std::printf("hostile desktop %-14s resident %ld -> %ld KiB (%+ld KiB), peak %ld KiB (%+ld KiB)\n",
                    qPrintable(kind), rssBefore, rssAfter, rssAfter - rssBefore, peak, peak - rssBefore);
        std::fflush(stdout);
        QVERIFY2(peak - rssBefore < kGrowthBoundKiB, qPrintable(QString::number(peak - rssBefore)));
        QVERIFY2(rssAfter - rssBefore < kGrowthBoundKiB, qPrintable(QString::number(rssAfter - rssBefore)));
        m_wnd.reset();
        // Those flows that store reports wrote before BEFORE; nothing the hostile data chose came after.
        if (kind != "endless-pages" && kind != "formula-names") QCOMPARE(DbDigest(db), before);
    }

    // A server that pages without end (no page bound set): the keyword list is read while the
    // page is on screen and stops for real when the user leaves the page, switches the account or
    // closes the window; the page says so.
    void endlessPagingStops() {
        auto& settings = kav::Settings::Instance();
        settings.SetInt("report_max_pages", 0);
        QVERIFY(StartSandbox("endless-pages", "paging", 2));
        std::string err;
        QVERIFY2(kav::SignInAndStart(CMainEngine::Instance(), m_sb->user(), m_sb->password(), &err), err.c_str());
        m_wnd = NewWindow();
        CAccountInfoPage* page = m_wnd->AccountInfoPage();
        QSignalSpy failed(page, &CAccountInfoPage::keywordListFailed);
        auto pages = [this] { return KeywordPages(); };
        const long long atStart = pages();
        m_wnd->AccountSetUp(QString::fromStdString(m_sb->user()));
        QCOMPARE(m_wnd->CurrentPage(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(pages() > atStart + 20, 30000);

        // Another page: the read stops at its next page and the report page says so.
        m_wnd->SelectPage(2);
        QVERIFY(failed.wait(15000));
        QCOMPARE(failed[0][0].toString(), QString("获取关键词实时报告已取消"));
        QVERIFY(failed[0][1].toBool());
        QVERIFY(kav::test::Settles(pages, 1500, 20000));
        QCOMPARE(page->KeywordListStateText(), QString("获取关键词实时报告已取消"));
        QVERIFY(!kav::test::OpenBox());  // the user left: no box follows them

        // Back on the page the list is read again.
        const long long left = pages();
        m_wnd->SelectPage(1);
        QTRY_VERIFY_WITH_TIMEOUT(pages() > left + 20, 30000);

        // The second account (pages bounded again): the first one's read stops and is not reported;
        // the second one's is refused at its count and said so.
        settings.SetInt("report_max_pages", 10000);
        failed.clear();
        const std::string second = m_sb->user() + "2";
        QVERIFY2(kav::SignInAndStart(CMainEngine::Instance(), second, m_sb->password(), &err), err.c_str());
        m_wnd->AccountSetUp(QString::fromStdString(second));
        QVERIFY(failed.wait(15000));
        const QString refused =
            "获取关键词实时报告失败：服务器报告的页数（9223372036854775807）超出上限（10000 页，设置项 "
            "report_max_pages），已停止读取";
        QCOMPARE(failed[0][0].toString(), refused);
        QVERIFY(kav::test::Settles(pages, 1500, 20000));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(page->KeywordListStateText(), refused);

        // Unbounded again and asked for by the user, then the window closed: the read stops, and
        // the window goes at once.
        settings.SetInt("report_max_pages", 0);
        const long long asked = pages();
        QTest::mouseClick(page->findChild<QPushButton*>("btn_wordtop_brush"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(pages() > asked + 20, 30000);
        QSignalSpy exits(m_wnd.get(), &CMainWnd::exitRequested);
        m_wnd->close();
        QCOMPARE(exits.size(), 1);
        QVERIFY(kav::test::Settles(pages, 1500, 20000));
        QElapsedTimer gone;
        gone.start();
        m_wnd.reset();
        std::printf("window destroyed %lld ms after the stop\n", static_cast<long long>(gone.elapsed()));
        settings.SetInt("report_max_pages", 10000);
    }

    void cleanupTestCase() {
        m_wnd.reset();
        SetNoticeOpener({});
        SetUpdaterStarter(nullptr);
        ResetExportHooks();
        CMainEngine::Instance().Shutdown();
    }
};

QTEST_MAIN(HostileUiTest)
#include "test_ui_hostile.moc"
