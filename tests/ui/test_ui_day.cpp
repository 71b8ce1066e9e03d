// A user's day in the main window against kavsandbox with two accounts: an account switch leaves
// nothing of the previous account on the pages, the page and window timers survive the tray and
// page switches, and the bidding statistics window follows a run from its real start.
#include <QAbstractButton>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <set>
#include <thread>

#include "RecordsData.h"
#include "UiTestSupport.h"
#include "api/ApiManager.h"
#include "app/AccountSession.h"
#include "app/MainEngine.h"
#include "bidding/SmartEngine.h"
#include "common/Settings.h"
#include "storage/CppSQLite3.h"
#include "sync/SyncAccountCore.h"
#include "test_support/Sandbox.h"
#include "ui/bidding/MonitorPage.h"
#include "ui/bidding/SmartPricingPage.h"
#include "ui/main/MainWnd.h"
#include "ui/records/AccountTree.h"
#include "ui/records/BidLogWnd.h"
#include "ui/records/BidStatisticsWnd.h"
#include "ui/records/LeftPanel.h"
#include "ui/records/PageCommands.h"
#include "ui/records/PriceRecordPage.h"
#include "ui/report/AccountInfoPage.h"
#include "ui/report/NoticeWnd.h"
#include "ui/toolkit/KeywordListView.h"

using namespace kav::ui;

namespace {

std::string Db() { return CMainEngine::Instance().AccountDbPath(); }

std::set<std::string> Column(const std::string& db, const std::string& sql) {
    std::set<std::string> out;
    CppSQLite3DB d;
    d.Open(db);
    for (auto q = d.execQuery(sql); !q.eof(); q.nextRow()) out.insert(q.getStringField(0));
    return out;
}

std::set<std::string> PageIds(const kav::CKeywordPageLogic& logic) {
    std::set<std::string> ids;
    kav::STRUCT_SMARTLIST row;
    for (int r = 0; r < logic.RowCount(); ++r)
        if (logic.RowAt(r, &row)) ids.insert(std::to_string(row.id));
    return ids;
}

}  // namespace

class DayTest : public QObject {
    Q_OBJECT

    kav::test::TempDir m_dir;
    std::unique_ptr<kav::test::SandboxProcess> m_sb;
    std::unique_ptr<CMainWnd> m_wnd;
    std::string m_a, m_b;
    std::map<std::string, std::string> m_db;  // account -> database

    // Signs in and starts NAME as the start button does, then the window's account set-up.
    bool Start(const std::string& name) {
        CApiManager::Instance().ResetForTests();
        if (!CApiManager::Instance().ClientLogin(name, m_sb->password())) return false;
        if (!CMainEngine::Instance().StartAccount(name)) return false;
        if (m_wnd) m_wnd->AccountSetUp(QString::fromStdString(name));
        return true;
    }
    CSmartPricingPage* Smart() const { return m_wnd->SmartPricingPage(); }
    CLeftPanel* Left() const { return m_wnd->LeftPanel(); }
    void TickAllPlans() {
        CAccountTree* tree = Left()->AccountTree();
        for (int i = 0; i < tree->topLevelItemCount(); ++i) tree->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
    std::set<std::string> TreePlans() const {
        std::set<std::string> ids;
        CAccountTree* tree = Left()->AccountTree();
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            ids.insert(tree->topLevelItem(i)->data(0, kNodeIdRole).toString().toStdString());
        return ids;
    }
    std::set<std::string> TreeTags() const {
        std::set<std::string> tags;
        QTreeWidgetItem* root = Left()->TagTree()->Root();
        for (int i = 0; root && i < root->childCount(); ++i)
            tags.insert(root->child(i)->data(0, kNodeIdRole).toString().toStdString());
        return tags;
    }

    // Narrows and searches on every page of the started account (its tag is TAG).
    void NarrowEverything(const std::string& tag) {
        Left()->ShowTree(1);
        QTreeWidgetItem* node = Left()->TagTree()->FindTag(tag);
        QVERIFY(node);
        node->setCheckState(0, Qt::Checked);
        QVERIFY(Smart()->Logic().RowCount() > 0);
        Smart()->List()->CheckAll();
        m_wnd->findChild<QLineEdit*>("edit_smart_search_wordone")->setText("词");
        m_wnd->findChild<QLineEdit*>("edit_left_search")->setText("计划");
        m_wnd->findChild<QLineEdit*>("edit_monitor_search_wordone")->setText("词");
        m_wnd->findChild<QLineEdit*>("edit_history_search_wordone")->setText("词");
        // A bid log window of one of the account's keywords.
        kav::STRUCT_SMARTLIST row;
        QVERIFY(Smart()->Logic().RowAt(0, &row));
        OpenBidLog(Smart(), {std::to_string(row.id), Smart()->Logic().Text(row.name), ""});
        bool logOpen = false;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* log = qobject_cast<CBidLogWnd*>(w)) logOpen = logOpen || log->isVisible();
        QVERIFY(logOpen);
    }

    // Only NAME's data is shown, with nothing narrowed or searched.
    void ExpectOnly(const std::string& name) {
        const std::string db = m_db[name];
        QCOMPARE(Smart()->Logic().RowCount(), 0);  // nothing chosen yet on the new account
        QCOMPARE(Smart()->List()->CheckedCount(), 0);
        QVERIFY(Smart()->Logic().Filter() == kav::KeywordFilter{});
        for (const char* edit : {"edit_smart_search_wordone", "edit_left_search", "edit_monitor_search_wordone",
                                 "edit_history_search_wordone"})
            QVERIFY2(m_wnd->findChild<QLineEdit*>(edit)->text().isEmpty(), edit);
        QCOMPARE(TreePlans(), Column(db, "SELECT `id` FROM `plan`;"));
        QCOMPARE(TreeTags(), Column(db, "SELECT DISTINCT `tagName` FROM `wordtag`;"));
        // The monitor page lists this account's monitored keywords.
        QCOMPARE(PageIds(m_wnd->MonitorPage()->Logic()), Column(db, "SELECT `wordId` FROM `monitor`;"));
        // No bid log window of the other account is left open.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* log = qobject_cast<CBidLogWnd*>(w)) QVERIFY(!log->isVisible());
        // Ticking the plans shows exactly this account's keywords that are not monitored.
        TickAllPlans();
        QCOMPARE(PageIds(Smart()->Logic()),
                 Column(db, "SELECT `id` FROM `word` WHERE `id` NOT IN (SELECT `wordId` FROM `monitor`);"));
        // The report page's facts are this account's.
        QTRY_COMPARE_WITH_TIMEOUT(m_wnd->findChild<QLabel*>("lab_accname")->text(),
                                  QString::fromStdString(*Column(db,
                                                                 "SELECT `accContent` FROM `account` "
                                                                 "WHERE `accKey`='name';")
                                                              .begin()),
                                  20000);
    }

private slots:
    void initTestCase() {
        QVERIFY(kav::test::StartUi(m_dir));
        m_sb = std::make_unique<kav::test::SandboxProcess>(
            std::vector<std::string>{"--accounts", "2", "--plans", "2", "--groups", "2", "--keywords", "3", "--seed",
                                     "9", "--hostile-share", "0", "--no-notice"});
        QVERIFY2(m_sb->ok(), m_sb->error().c_str());
        kav::PointAtSandbox(m_sb->url());
        kav::test::ShortBidTimings();
        m_a = m_sb->user();
        m_b = m_sb->info("user2");
        QVERIFY(!m_b.empty());
        // Both accounts downloaded, each with a tag of its own and one monitored keyword.
        for (const std::string& name : {m_b, m_a}) {
            QVERIFY(Start(name));
            CSyncAccountCore core(CMainEngine::Instance());
            QVERIFY2(core.SyncAll(), core.GetLastError().c_str());
            CMainEngine::Instance().WaitForQueuedWrites(10000);
            m_db[name] = Db();
            CppSQLite3DB db;
            db.Open(Db());
            const std::string tag = "标签-" + name;
            db.execDML("UPDATE `word` SET `wordtag`=? WHERE `id` IN (SELECT `id` FROM `word` ORDER BY `id` LIMIT 3);",
                       tag);
            db.execDML(
                "INSERT INTO `wordtag` (`wordId`, `tagName`) SELECT `id`, `wordtag` FROM `word` WHERE `wordtag`=?;",
                tag);
            db.execDML("INSERT INTO `monitor` (`wordId`) SELECT `id` FROM `word` ORDER BY `id` DESC LIMIT 1;");
        }
        m_wnd = std::make_unique<CMainWnd>(QString::fromStdString(m_sb->url()));
        m_wnd->Start(false);
        m_wnd->AccountSetUp(QString::fromStdString(m_a));
    }

    void cleanupTestCase() {
        m_wnd.reset();
        CMainEngine::Instance().StopAllTasks();
        CMainEngine::Instance().WaitForQueuedWrites(5000);
        m_sb.reset();
    }

    // A → B → A, each time narrowed, ticked, tagged and searched on every page before the switch.
    void accountSwitchShowsOnlyTheStartedAccount() {
        for (const std::string& next : {m_b, m_a}) {
            const std::string current = CMainEngine::Instance().AccountName();
            NarrowEverything("标签-" + current);
            QVERIFY(Start(next));
            ExpectOnly(next);
        }
    }

    // The start button's set-up takes a turn per page, so the window answers in between; a switch
    // that comes before it has ended drops the rest of it and ends on the newer account only.
    void aSwitchDuringTheSetUpEndsOnTheNewerAccount() {
        const std::string first = CMainEngine::Instance().AccountName() == m_a ? m_b : m_a;
        const std::string second = first == m_a ? m_b : m_a;
        NarrowEverything("标签-" + CMainEngine::Instance().AccountName());
        CApiManager::Instance().ResetForTests();
        QVERIFY(CApiManager::Instance().ClientLogin(first, m_sb->password()));
        QVERIFY(CMainEngine::Instance().StartAccount(first));
        int firstDone = 0, secondDone = 0;
        bool answeredBetween = false;
        m_wnd->AccountSetUpInSteps(QString::fromStdString(first), [&] { ++firstDone; });
        QTimer::singleShot(0, m_wnd.get(), [&] { answeredBetween = firstDone == 0; });
        QTRY_VERIFY(answeredBetween);
        // The user starts the other account before the pages have all taken the first one.
        CApiManager::Instance().ResetForTests();
        QVERIFY(CApiManager::Instance().ClientLogin(second, m_sb->password()));
        QVERIFY(CMainEngine::Instance().StartAccount(second));
        m_wnd->AccountSetUpInSteps(QString::fromStdString(second), [&] { ++secondDone; });
        QTRY_COMPARE(secondDone, 1);
        // The first set-up's next turn was due long before the second one's last.
        QCOMPARE(firstDone, 0);
        QVERIFY(m_wnd->windowTitle().startsWith(QString::fromStdString("[" + second + "]")));
        ExpectOnly(second);
    }

    // A smart start prepares its keywords off the UI thread; until the engine runs, the start holds
    // the account's bidding claim, so that switching to another account is refused as during a run
    // (the run would otherwise start on the newly started account with the first one's keywords).
    void aSwitchIsRefusedWhileASmartStartIsPrepared() {
        const std::string first = CMainEngine::Instance().AccountName();
        m_wnd->SelectPage(2);
        const std::string firstDb = Db();
        const std::string id = *Column(firstDb,
                                       "SELECT `id` FROM `word` WHERE `id` NOT IN (SELECT `wordId` FROM `monitor`) "
                                       "ORDER BY `id` DESC LIMIT 1;")
                                    .begin();
        CppSQLite3DB hold;
        hold.Open(firstDb);
        hold.execDML(
            "INSERT OR REPLACE INTO `celv` (`wordId`,`device`,`regionId`,`lowpm1`,`heightpm1`,`minprice`,"
            "`maxprice`,`notReached`,`prioritytype`,`bidcelv`,`bloop`,`loopminute`) "
            "VALUES(?,1,110000,1,1,0.3,99,1,1,'s',0,0);",
            id);
        hold.execDML("UPDATE `word` SET `bidcelv`='s' WHERE `id`=?;", id);
        QCOMPARE(CMainEngine::Instance().CheckStartAccount(), std::string());
        // The start's preparation waits for this write lock.
        hold.execDML("BEGIN IMMEDIATE;");
        Smart()->StartBiddingOnStrategies();
        QTRY_VERIFY_WITH_TIMEOUT(Smart()->Starting(), 20000);
        QCOMPARE(CMainEngine::Instance().CheckStartAccount(),
                 std::string("当前账户正在执行调价任务，请停止调价后再操作！"));
        hold.execDML("ROLLBACK;");
        QTRY_VERIFY_WITH_TIMEOUT(!Smart()->Starting(), 60000);
        QCOMPARE(CMainEngine::Instance().AccountName(), first);
        // The run is the first account's and ends as a user stops it; the switch is free again.
        QTRY_VERIFY_WITH_TIMEOUT(CSmartTiaoJia::Instance().GetState() != int(TJENGINE_IDLE), 20000);
        kav::test::WhenBoxOpens([](CMessageBox* box) { box->done(1); }, 120000);
        Smart()->RunCommand("btn_smart_stop");
        QTRY_COMPARE_WITH_TIMEOUT(CSmartTiaoJia::Instance().GetState(), int(TJENGINE_IDLE), 60000);
        QCOMPARE(CMainEngine::Instance().CheckStartAccount(), std::string());
    }

    // A smart run: the statistics window learns its real start and end from the page, and the
    // timers of pages and windows keep running across hide-to-tray, restore and page switches.
    void aRunWithTheStatisticsWindowAndTheTray() {
        CBidStatisticsWnd* stats = StatisticsWindow(m_wnd.get(), false);
        if (stats) stats->hide();
        m_wnd->show();
        m_wnd->SelectPage(2);
        const std::string id = *Column(Db(),
                                       "SELECT `id` FROM `word` WHERE `id` NOT IN (SELECT `wordId` FROM `monitor`) "
                                       "ORDER BY `id` LIMIT 1;")
                                    .begin();
        {
            CppSQLite3DB db;
            db.Open(Db());
            db.execDML(
                "INSERT OR REPLACE INTO `celv` (`wordId`,`device`,`regionId`,`lowpm1`,`heightpm1`,`minprice`,"
                "`maxprice`,`notReached`,`prioritytype`,`bidcelv`,`bloop`,`loopminute`) "
                "VALUES(?,1,110000,1,1,0.3,99,1,1,'s',1,1);",
                id);
            db.execDML("UPDATE `word` SET `bidcelv`='s' WHERE `id`=?;", id);
        }
        const int64_t before = QDateTime::currentSecsSinceEpoch();
        Smart()->StartBiddingOnStrategies();
        QTRY_VERIFY_WITH_TIMEOUT(Smart()->RunStartTime() >= before, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(CSmartTiaoJia::Instance().GetState(), int(TJENGINE_RUNNING), 20000);
        // The page's own step after the engine started opens the window.
        QTRY_VERIFY2_WITH_TIMEOUT((stats = StatisticsWindow(m_wnd.get(), false)) && stats->isVisible(),
                                  "the run opens the statistics window", 20000);
        QCOMPARE(stats->Clock().StartText(),
                 kav::CTjTongJiClock().StartText() + kav::RecordTimeText(std::to_string(Smart()->RunStartTime())));

        // Timers while the run works.
        CPriceRecordPage* history = m_wnd->PriceRecordPage();
        m_wnd->SelectPage(4);
        QVERIFY(history->RefreshTimer().isActive());
        auto stopped = [&] {
            QStringList names;
            for (QObject* owner :
                 std::initializer_list<QObject*>{Smart(), m_wnd->MonitorPage(), m_wnd->AccountInfoPage(), stats})
                for (QTimer* t : owner->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
                    if (!t->isSingleShot() && !t->isActive()) names << owner->objectName() + "/" + t->objectName();
            return names;
        };
        const QStringList stoppedBefore = stopped();
        // To the tray and back: the history refresh of the shown tab goes on, the others too.
        m_wnd->hide();
        QApplication::processEvents();
        QVERIFY2(history->RefreshTimer().isActive() || !history->isVisible(), "hidden with the window");
        m_wnd->show();
        QApplication::processEvents();
        QVERIFY2(history->RefreshTimer().isActive(), "history refresh after the tray");
        QCOMPARE(stopped(), stoppedBefore);
        // Another page: the history refresh stops; the tray does not bring it back; its tab does.
        m_wnd->SelectPage(2);
        QVERIFY(!history->RefreshTimer().isActive());
        m_wnd->hide();
        m_wnd->show();
        QApplication::processEvents();
        QVERIFY2(!history->RefreshTimer().isActive(), "not the shown tab");
        m_wnd->SelectPage(4);
        QVERIFY(history->RefreshTimer().isActive());
        // Hidden in the tray from the history tab, restored: the refresh brings the run's rows.
        history->SetRefreshInterval(100);
        m_wnd->hide();
        m_wnd->show();
        QSignalSpy reloads(history->List()->model(), &QAbstractItemModel::modelReset);
        QTRY_VERIFY_WITH_TIMEOUT(reloads.size() >= 2, 10000);
        history->SetRefreshInterval(60000);
        QCOMPARE(stopped(), stoppedBefore);
        QVERIFY(stats->isVisible());

        // The elapsed time counts from the run's start, whenever the window looked.
        QTRY_VERIFY_WITH_TIMEOUT(stats->Clock().elapsed() >= 2, 20000);
        m_wnd->SelectPage(2);
        kav::test::WhenBoxOpens([](CMessageBox* box) { box->done(1); }, 120000);
        Smart()->RunCommand("btn_smart_stop");
        QTRY_COMPARE_WITH_TIMEOUT(CSmartTiaoJia::Instance().GetState(), int(TJENGINE_IDLE), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(Smart()->RunEndTime() >= Smart()->RunStartTime(), 20000);
        QCOMPARE(stats->Clock().EndText(),
                 kav::CTjTongJiClock().EndText() + kav::RecordTimeText(std::to_string(Smart()->RunEndTime())));
    }
};

QTEST_MAIN(DayTest)
#include "test_ui_day.moc"
