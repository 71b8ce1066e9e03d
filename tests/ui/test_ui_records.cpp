// The records windows against a kavsandbox account: the history page after a real bidding run, the
// bid log and its chart, the statistics, the advanced search, the plan/group and tag trees and the
// tag windows.
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <algorithm>
#include <set>
#include <thread>

#include "RecordsData.h"
#include "UiTestSupport.h"
#include "api/ApiManager.h"
#include "app/AccountSession.h"
#include "app/MainEngine.h"
#include "bidding/SmartEngine.h"
#include "common/Settings.h"
#include "records/BidRecords.h"
#include "records/WordTags.h"
#include "storage/CppSQLite3.h"
#include "sync/SyncAccountCore.h"
#include "test_support/Sandbox.h"
#include "ui/bidding/SmartPricingPage.h"
#include "ui/main/MainWnd.h"
#include "ui/main/UiEvents.h"
#include "ui/records/AccountTree.h"
#include "ui/records/AdvancedSearchWnd.h"
#include "ui/records/BidLogWnd.h"
#include "ui/records/BidStatisticsWnd.h"
#include "ui/records/LeftPanel.h"
#include "ui/records/LeftSearchWnd.h"
#include "ui/records/PageCommands.h"
#include "ui/records/PriceRecordPage.h"
#include "ui/records/RenameWordTagWnd.h"
#include "ui/records/SearchTree.h"
#include "ui/records/WordTagTree.h"
#include "ui/records/WordTagWnd.h"
#include "ui/toolkit/KeywordListView.h"

using namespace kav::ui;

namespace {

using Word = kav::test::RecordWord;

std::string Db() { return CMainEngine::Instance().AccountDbPath(); }

// Runs one statement with the given values bound to its ? placeholders and discards any result.
// The steps use it to plant rows that the windows must then show. Its connection is local, so none
// is kept between calls or across a restore of the account.
template <class... A>
void Exec(const std::string& sql, const A&... args) {
    CppSQLite3DB db;
    db.Open(Db());
    db.execDML(sql, args...);
}

// Returns the first column of the first row as text, or an empty string when the query yields no
// row. A missing record and an empty value therefore look the same to callers.
template <class... A>
std::string Text(const std::string& sql, const A&... args) {
    CppSQLite3DB db;
    db.Open(Db());
    auto q = db.execQuery(sql, args...);
    return q.eof() ? std::string() : q.getStringField(0);
}

// Returns the query's scalar result, such as a COUNT(*), through the same per-call connection as
// the other helpers.
template <class... A>
int Int(const std::string& sql, const A&... args) {
    CppSQLite3DB db;
    db.Open(Db());
    return db.execScalar(sql, args...);
}

using kav::test::WhenWindowOpens;

// Keyword ids the page's logic shows.
std::set<std::string> PageIds(CSmartPricingPage* page) {
    // Reads the ids through the page's logic rather than the list widget, so the set reflects the
    // filter the logic currently holds. Rows that RowAt refuses are skipped instead of failing.
    std::set<std::string> ids;
    for (int i = 0; i < page->Logic().RowCount(); ++i) {
        kav::STRUCT_SMARTLIST r;
        if (page->Logic().RowAt(i, &r)) ids.insert(std::to_string(r.id));
    }
    return ids;
}

// The ids the core's own query gives for FILTER.
std::set<std::string> CoreIds(const kav::KeywordFilter& filter) {
    // Builds the same Smart page query the page runs for this filter, ordered by id ascending, and
    // takes column 0 as the id. Comparing this set with PageIds shows the page lists exactly the
    // core's rows: none dropped, none extra.
    CppSQLite3DB db;
    db.Open(Db());
    std::set<std::string> ids;
    for (auto q = db.execQuery(kav::KeywordPageQuery(kav::KeywordPageKind::Smart, filter, "id", "ASC")); !q.eof();
         q.nextRow())
        ids.insert(q.getStringField(0));
    return ids;
}

// Gives the display text of a cell. An index outside the model gives an invalid QVariant, so the
// result is an empty string rather than a crash.
QString Cell(QAbstractItemModel* m, int row, int col) { return m->index(row, col).data().toString(); }

}  // namespace

// One sandbox, one main window and two saved account snapshots are shared by every step. QtTest
// runs the private slots in declaration order, and some steps rely on the state earlier ones leave
// in the windows.
class RecordsTest : public QObject {
    Q_OBJECT
    kav::test::TempDir m_dir;
    // Started in initTestCase and reset last in cleanupTestCase, after the window and the engine's
    // tasks are gone.
    std::unique_ptr<kav::test::SandboxProcess> m_sb;
    std::unique_ptr<CMainWnd> m_wnd;
    // Two keywords of the same plan, chosen in initTestCase. In the run, m_reach gets a price
    // limit of 5 and reaches its rank band; m_missed gets 1.5 and does not.
    Word m_reach, m_missed;
    // Snapshot taken right after the first full download. init restores it before every step and
    // every data row.
    kav::test::SavedAccount m_downloaded;
    // Snapshot taken after the bidding run. It is saved by whichever of historyAfterBiddingRun or
    // GivenTheRun finishes a run first, and GivenTheRun restores it afterwards.
    kav::test::SavedAccount m_afterRun{"after-run"};

    CSmartPricingPage* Page() const { return m_wnd->SmartPricingPage(); }
    CLeftPanel* Left() const { return m_wnd->LeftPanel(); }
    CPriceRecordPage* History() const { return m_wnd->PriceRecordPage(); }

    // Unticks every plan of the tree and ticks the plan ID (when given) as a click would.
    void TickOnlyPlan(const std::string& id) {
        // Only plans that are not already unticked are touched. With an empty id, nothing is left
        // ticked. FindNode's result is used without a check, so a non-empty id must name a plan in
        // the tree.
        CAccountTree* tree = Left()->AccountTree();
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->checkState(0) != Qt::Unchecked)
                tree->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
        if (!id.empty()) tree->FindNode(0, id)->setCheckState(0, Qt::Checked);
    }
    void TickAllPlans() {
        // Ticks each top-level plan node. The groups are left to follow their plan in the tree.
        CAccountTree* tree = Left()->AccountTree();
        for (int i = 0; i < tree->topLevelItemCount(); ++i) tree->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }

    // Full download of the account, as the download window runs it, then its notice to the windows.
    bool FullDownload() {
        // The worker thread writes ok, and the main thread reads it only after join, so the read
        // needs no atomic. done is atomic because the main thread polls it. The qWait(50) loop
        // keeps the event loop turning, so the windows go on handling events while SyncAll blocks.
        bool ok = false;
        std::atomic<bool> done{false};
        // SyncAll blocks its thread; the windows stay alive meanwhile.
        std::thread t([&] {
            CSyncAccountCore core(CMainEngine::Instance());
            ok = core.SyncAll();
            done.store(true);
        });
        while (!done.load()) QTest::qWait(50);
        t.join();
        // Queued writes are drained before the notice is sent, so windows that reload on
        // accountDataChanged read the finished data.
        CMainEngine::Instance().WaitForQueuedWrites(10000);
        emit CUiEvents::Instance().accountDataChanged();
        return ok;
    }

    // The two keywords ready for a smart run: left 1~3, one able to reach it (5 yuan), one not (1.5).
    void PrepareTheRun() {
        // The port is taken from the sandbox URL. PutLeftStrategy gives both keywords the band
        // left 1 to 3, with price limits of 5.0 and 1.5. PrepareSmartRun must succeed for both
        // ids; its error text is collected but not checked.
        const int port = kav::test::SandboxPort(m_sb->url());
        QVERIFY(kav::test::PrepareForBidding(port, Db(), m_reach, 1.0));
        QVERIFY(kav::test::PrepareForBidding(port, Db(), m_missed, 1.0));
        kav::test::PutLeftStrategy(Db(), m_reach, 1, 3, 5.0, 1);
        kav::test::PutLeftStrategy(Db(), m_missed, 1, 3, 1.5, 2);
        std::string err;
        QVERIFY(kav::PrepareSmartRun(Db(), {m_reach.id, m_missed.id}, &err));
    }
    // Reads the run outcome stored in celv for one keyword; the steps compare it with TJR_REACHED
    // and TJR_NOT_REACHED.
    static int Result(const Word& k) { return Int("SELECT `tjresult` FROM `celv` WHERE `wordId`=?;", k.id); }

    // The account after the run of the two keywords: the run made once (and saved), put back after.
    void GivenTheRun() {
        // Only the first call runs the engine, waiting up to 120 s for both keywords to finish.
        // EndSmartRun comes before the outcomes are read. Later calls skip all of this and only
        // restore the snapshot.
        if (!m_afterRun.saved()) {
            PrepareTheRun();
            QVERIFY(CSmartTiaoJia::Instance().Start());
            QTRY_VERIFY_WITH_TIMEOUT(kav::test::RunFinished(Db(), {m_reach.id, m_missed.id}), 120000);
            kav::test::EndSmartRun();
            QCOMPARE(Result(m_reach), int(kav::TJR_REACHED));
            QCOMPARE(Result(m_missed), int(kav::TJR_NOT_REACHED));
            QVERIFY(m_afterRun.Save(m_dir, m_sb.get()));
        }
        // Restore runs even right after a save, so the window is brought to the same state on the
        // first call as on every later one.
        QVERIFY(m_afterRun.Restore(m_wnd.get(), m_sb.get()));
    }

private slots:
    void initTestCase() {
        QVERIFY(kav::test::StartUi(m_dir));
        // The sandbox gets 3 plans of 2 groups with 4 keywords each, a fixed seed and a hostile
        // share of 0, so the downloaded account is the same in every step.
        m_sb = std::make_unique<kav::test::SandboxProcess>(std::vector<std::string>{
            "--plans", "3", "--groups", "2", "--keywords", "4", "--seed", "5", "--hostile-share", "0", "--no-notice"});
        QVERIFY2(m_sb->ok(), m_sb->error().c_str());
        // The order matters: point the client at the sandbox, shorten bid timings, reset the API
        // state and log in. Only then is the account started and fully synced, its writes drained
        // and the snapshot saved.
        kav::PointAtSandbox(m_sb->url());
        kav::test::ShortBidTimings();
        CApiManager::Instance().ResetForTests();
        QVERIFY(CApiManager::Instance().ClientLogin(m_sb->user(), m_sb->password()));
        QVERIFY(CMainEngine::Instance().StartAccount(m_sb->user()));
        CSyncAccountCore core(CMainEngine::Instance());
        QVERIFY2(core.SyncAll(), core.GetLastError().c_str());
        CMainEngine::Instance().WaitForQueuedWrites(10000);
        QVERIFY(m_downloaded.Save(m_dir, m_sb.get()));

        // Two keywords of one plan whose texts are unique in the account.
        const auto words = kav::test::UniqueWords(Db());
        // Takes the first adjacent pair of words that share a plan id; the loop ends once m_reach
        // is set. For example, with words ordered A(p1), B(p2), C(p2), i=0 fails and i=1 picks B
        // and C. Two words of one plan that are not adjacent are not considered.
        for (size_t i = 0; i + 1 < words.size() && m_reach.id.empty(); ++i)
            if (words[i].planId == words[i + 1].planId) {
                m_reach = words[i];
                m_missed = words[i + 1];
            }
        QVERIFY(!m_reach.id.empty());

        // The main window is built only after the snapshot is saved and the words are picked.
        // Every later restore is given this window so it can follow the restored data.
        m_wnd = std::make_unique<CMainWnd>(QString::fromStdString(m_sb->url()));
        m_wnd->Start(false);
        m_wnd->AccountSetUp(QString::fromStdString(m_sb->user()));
        // A short refresh interval lets the history page pick up the run's rows within the step's
        // wait rather than at the page's normal pace.
        History()->SetRefreshInterval(200);
    }

    // Every step starts from the downloaded account; the ones about a run's records bring it.
    void init() { QVERIFY(m_downloaded.Restore(m_wnd.get(), m_sb.get())); }

    // Tear-down runs in reverse of set-up: the window first, then the engine's tasks and queued
    // writes (waiting up to 5000), and the sandbox last, so nothing still running talks to a
    // stopped server.
    void cleanupTestCase() {
        m_wnd.reset();
        CMainEngine::Instance().StopAllTasks();
        CMainEngine::Instance().WaitForQueuedWrites(5000);
        m_sb.reset();
    }

    // Unlike the later steps, this one runs the engine itself while watching the statistics window
    // and the history page. It saves m_afterRun when that is not yet saved, so later steps reuse
    // this run.
    void historyAfterBiddingRun() {
        PrepareTheRun();
        CSmartTiaoJia& smart = CSmartTiaoJia::Instance();
        QVERIFY(smart.Start());
        // The statistics window follows the engine: its clock runs while the run works.
        OpenStatistics(Page());
        // Fetches the statistics window that OpenStatistics has just shown.
        CBidStatisticsWnd* stats = StatisticsWindow(Page(), false);
        QTRY_COMPARE_WITH_TIMEOUT(stats->LabelText("lab_tjstatus"), QString("调价中..."), 5000);
        // A start-time label longer than its bare caption means a time has been filled in. The
        // end-time label stays at its caption while the run works.
        QVERIFY(stats->LabelText("lab_starttime").size() > QString("开始时间：").size());
        QCOMPARE(stats->LabelText("lab_endtime"), QString("结束时间："));
        // The window hears the engine's state changes: with its clock stopped, a pause and the
        // resume still reach the screen.
        QVERIFY(stats->Following());
        // Stopping the elapsed clock means any later label change can only come from the engine's
        // state notices, not from a timer tick.
        auto* clock = stats->findChild<QTimer*>("elapsedClockTimer");
        QVERIFY(clock);
        clock->stop();
        // The pause is only exercised from the running state, which the assertion makes sure of
        // first.
        QCOMPARE(smart.GetState(), int(TJENGINE_RUNNING));
        smart.Pause();
        QTRY_COMPARE_WITH_TIMEOUT(stats->LabelText("lab_tjstatus"), QString("调价暂停中..."), 5000);
        smart.Resume();
        QTRY_COMPARE_WITH_TIMEOUT(stats->LabelText("lab_tjstatus"), QString("调价中..."), 5000);

        // Entering the page while the run works starts the refresh, which brings the run's rows.
        m_wnd->SelectPage(4);
        QVERIFY(History()->RefreshTimer().isActive());
        auto* label = History()->findChild<QLabel*>("lab_history_xtp_rowcount");
        // Waits up to 60 s until the count label no longer shows zero rows, that is, until a
        // refresh has brought in some of the run's records.
        QTRY_VERIFY_WITH_TIMEOUT(label->text() != "共 0 条", 60000);

        QTRY_VERIFY_WITH_TIMEOUT(kav::test::RunFinished(Db(), {m_reach.id, m_missed.id}), 120000);
        kav::test::EndSmartRun();
        // After EndSmartRun, the window must show the not-started status, have a filled end time
        // and stop following. The clock is restarted and the window hidden so later steps find it
        // as they expect.
        QTRY_COMPARE_WITH_TIMEOUT(stats->LabelText("lab_tjstatus"), QString("未开始调价"), 5000);
        QVERIFY(stats->LabelText("lab_endtime").size() > QString("结束时间：").size());
        QVERIFY(!stats->Following());
        clock->start();
        stats->hide();
        QCOMPARE(Result(m_reach), int(kav::TJR_REACHED));
        QCOMPARE(Result(m_missed), int(kav::TJR_NOT_REACHED));
        if (!m_afterRun.saved()) QVERIFY(m_afterRun.Save(m_dir, m_sb.get()));

        // Leaving stops the refresh; coming back without a run does not start it.
        m_wnd->SelectPage(2);
        QVERIFY(!History()->RefreshTimer().isActive());
        m_wnd->SelectPage(4);
        QVERIFY(!History()->RefreshTimer().isActive());

        // The list holds exactly the core's rows with the page's texts.
        CPricingHistoryLogic core;
        QVERIFY(core.Load(Db()));
        const auto rows = core.Rows();
        QVERIFY(rows.size() >= 4);  // both keywords changed their bids more than once
        QAbstractItemModel* m = History()->List()->model();
        QCOMPARE(m->rowCount(), int(rows.size()));
        QCOMPARE(label->text(), QString("共 %1 条").arg(rows.size()));
        QCOMPARE(History()->findChild<QLabel*>("lab_history_tip1")->text(),
                 QString("提示：调价记录页面只展现最近三天的三万条数据，每隔60秒刷新一次数据"));
        const QStringList captions = {"编号", "调价时间", "关键词名称", "调价策略", "原出价", "现出价",
                                      "排名", "调价设备", "调价地域",   "推广计划", "推广组", "调价方式"};
        for (int c = 0; c < captions.size(); ++c) QCOMPARE(m->headerData(c, Qt::Horizontal).toString(), captions[c]);
        std::set<QString> words;
        for (int r = 0; r < m->rowCount(); ++r) {
            // Column 0 holds the 1-based row number; it comes from the position and is not stored.
            QCOMPARE(Cell(m, r, 0), QString::number(r + 1));
            // Columns 1 to 11 must match the core's CellText for the same row and column.
            for (int c = 1; c < 12; ++c)
                QCOMPARE(Cell(m, r, c), QString::fromStdString(CPricingHistoryLogic::CellText(rows[r], r, c)));
            // The time column must read as date and time, e.g. 2024-01-02 03:04:05: a four-digit
            // year and two-digit fields.
            QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(Cell(m, r, 1)).hasMatch());
            QCOMPARE(Cell(m, r, 7), QString("计算机"));
            // The starting-bid column is either "--" or a positive number.
            QVERIFY(Cell(m, r, 4) == "--" || Cell(m, r, 4).toDouble() > 0);
            words.insert(Cell(m, r, 2));
        }
        // Only the two keywords of the run may appear in the history.
        QCOMPARE(words,
                 (std::set<QString>{QString::fromStdString(m_reach.word), QString::fromStdString(m_missed.word)}));
        // Newest first.
        for (int r = 1; r < m->rowCount(); ++r) QVERIFY(rows[r - 1].tctime >= rows[r].tctime);
    }

    void historySortAndSearch_data() {
        // Each row names the clicked column, the direction (1 is descending, anything else
        // ascending) and the SQL column the logic must then sort on.
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("sortColumn");
        QTest::newRow("bid ascending") << 5 << 2 << "newbid";
        QTest::newRow("keyword descending") << 2 << 1 << "word";
        // Column 0 expects word, the column left by the row before it. This row therefore depends
        // on the rows running in this order, with the page keeping its sort state across init.
        QTest::newRow("row number keeps the column, flips the direction") << 0 << 2 << "word";
        QTest::newRow("time ascending") << 1 << 2 << "tctime";
        QTest::newRow("group ascending") << 10 << 2 << "group";
    }
    void historySortAndSearch() {
        GivenTheRun();
        QFETCH(int, column);
        QFETCH(int, direction);
        QFETCH(QString, sortColumn);
        m_wnd->SelectPage(4);
        // Emits the list's sort signal directly, standing in for a header click.
        emit History()->List()->sortRequested(column, direction);
        QCOMPARE(QString::fromStdString(History()->Logic().SortColumn()), sortColumn);
        QCOMPARE(QString::fromStdString(History()->Logic().SortDirection()), QString(direction == 1 ? "DESC" : "ASC"));
        // The same order as a direct query of the column.
        CppSQLite3DB db;
        db.Open(Db());
        std::vector<std::string> expected;
        // The expected order comes from a plain ORDER BY on tchistory. Only the values of the
        // sorted column are compared, so rows with equal values may come in either order without
        // failing the check.
        for (auto q = db.execQuery("SELECT `" + sortColumn.toStdString() + "` FROM `tchistory` ORDER BY `" +
                                   sortColumn.toStdString() + "` " + (direction == 1 ? "DESC" : "ASC") + ";");
             !q.eof(); q.nextRow())
            expected.push_back(q.getStringField(0));
        const auto rows = History()->Logic().Rows();
        QCOMPARE(rows.size(), expected.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const STRUCT_TCHISTORY_ROW& r = rows[i];
            // Picks the row field for the sort column; any name other than newbid, word or group
            // falls to tctime.
            const std::string got = sortColumn == "newbid"  ? r.newbid
                                    : sortColumn == "word"  ? r.word
                                    : sortColumn == "group" ? r.group
                                                            : r.tctime;
            // Bids are compared as numbers, so texts such as 1.20 and 1.2 count as equal.
            if (sortColumn == "newbid")
                QCOMPARE(std::strtod(got.c_str(), nullptr), std::strtod(expected[i].c_str(), nullptr));
            else
                QCOMPARE(got, expected[i]);
        }
    }

    void historySearchFindsOnlyItsText() {
        GivenTheRun();
        // The search text carries quotes and an OR clause. The page must treat it as a literal
        // keyword text, never as part of its query.
        const std::string hostile = "x%' OR '1'='1";
        const int64_t now = QDateTime::currentSecsSinceEpoch();
        // Plants one history row with that text as its word, a starting bid of '0' and a new bid
        // of 1.20. It is stamped with the current time so it counts as a recent record.
        Exec(
            "INSERT INTO `tchistory` (`tctime`,`word`,`plan`,`group`,`orgbid`,`newbid`,`ranking`,`device`,`region`,"
            "`celv`) VALUES (?,?,'p','g','0','1.20','左侧[2]','计算机','北京市','s');",
            now, hostile);
        m_wnd->SelectPage(4);
        const int all = History()->List()->model()->rowCount();
        auto* edit = History()->findChild<QLineEdit*>("edit_history_search_wordone");
        // A search case and the rows it must leave. Besides -1 (all rows), -2 means only rows of
        // m_reach's text.
        struct Case {
            std::string text;
            int rows;  // -1: all rows
        };
        for (const Case& c :
             {Case{hostile, 1}, Case{"%", 1}, Case{"' OR 1=1 --", 0}, Case{m_reach.word, -2}, Case{"", -1}}) {
            edit->setText(QString::fromStdString(c.text));
            kav::test::Click(History(), "btn_history_search_wordone");
            QAbstractItemModel* m = History()->List()->model();
            if (c.rows == -1) {
                QCOMPARE(m->rowCount(), all);
            } else if (c.rows == -2) {
                QVERIFY(m->rowCount() > 0);
                for (int r = 0; r < m->rowCount(); ++r) QCOMPARE(Cell(m, r, 2), QString::fromStdString(m_reach.word));
            } else {
                QCOMPARE(m->rowCount(), c.rows);
                if (c.rows) QCOMPARE(Cell(m, 0, 2), QString::fromStdString(hostile));
                // The zero starting bid shows as "--".
                if (c.rows) QCOMPARE(Cell(m, 0, 4), QString("--"));
            }
        }
        QVERIFY(Int("SELECT COUNT(*) FROM `tchistory`;") == all);  // nothing was changed by the texts
    }

    void bidLogOfAKeyword_data() {
        // The step runs once per keyword of the run, which picks the price limit and the title the
        // chart must show.
        QTest::addColumn<bool>("reached");
        QTest::newRow("reached its target") << true;
        QTest::newRow("missed its target") << false;
    }
    void bidLogOfAKeyword() {
        GivenTheRun();
        QFETCH(bool, reached);
        const Word& k = reached ? m_reach : m_missed;
        // The keyword's strategy text from word.bidcelv; the log window's caption must carry it in
        // brackets.
        const std::string strategy = Text("SELECT `bidcelv` FROM `word` WHERE `id`=?;", k.id);
        // Counting the windows before and after shows that exactly one window was opened; the last
        // one is then taken to be it.
        const int before = CWindowBase::Windows().size();
        OpenBidLog(Page(), {k.id, k.word, strategy});
        QCOMPARE(CWindowBase::Windows().size(), before + 1);
        auto* wnd = qobject_cast<CBidLogWnd*>(CWindowBase::Windows().last());
        QVERIFY(wnd);
        QCOMPARE(wnd->Caption(), QString::fromStdString("调价记录 - " + k.word + " [" + strategy + "]"));
        QTRY_VERIFY(wnd->Loaded());
        // The expected rows come from the core's log loader. The run made at least two changes per
        // keyword.
        const auto lines = kav::LoadTcLog(Db(), k.id);
        QVERIFY(lines.size() >= 2);
        QAbstractItemModel* m = wnd->List()->model();
        QCOMPARE(m->rowCount(), int(lines.size()));
        for (int r = 0; r < m->rowCount(); ++r) {
            // Columns 1 to 4 must match the log's time text, bid, ranking and remark. Column 0 is
            // not checked.
            QCOMPARE(Cell(m, r, 1), QString::fromStdString(kav::RecordTimeText(lines[r].tctime)));
            QCOMPARE(Cell(m, r, 2), QString::fromStdString(lines[r].bid));
            QCOMPARE(Cell(m, r, 3), QString::fromStdString(lines[r].ranking));
            QCOMPARE(Cell(m, r, 4), QString::fromStdString(lines[r].remark));
        }
        // The chart: one bid point per line, the target band, the price limits and the outcome.
        QChart* chart = wnd->ChartView()->chart();
        QCOMPARE(chart->title(), QString(reached ? "达到目标排名" : "未达目标排名"));
        QStringList names;
        for (QAbstractSeries* s : chart->series()) {
            names << s->name();
            if (s->name() == "出价") {
                // A bid holds until the next change: a staircase of 2n-1 points, every segment
                // either level or upright, its corners the passes.
                const QList<QPointF> pts = static_cast<QLineSeries*>(s)->points();
                QCOMPARE(pts.size(), 2 * int(lines.size()) - 1);
                for (int i = 1; i < pts.size(); ++i)
                    QVERIFY2(pts[i].x() == pts[i - 1].x() || pts[i].y() == pts[i - 1].y(),
                             qPrintable(QString::number(i)));
                for (size_t r = 0; r < lines.size(); ++r)
                    QCOMPARE(pts[int(2 * r)].y(), std::strtod(lines[r].bid.c_str(), nullptr));
            }
            // The scatter series has one point per log line.
            if (s->name() == "调价点") QCOMPARE(static_cast<QScatterSeries*>(s)->count(), int(lines.size()));
            if (s->name() == "目标排名") {
                auto* area = static_cast<QAreaSeries*>(s);
                // Left 1-3 on the rank axis, whose top is the first place.
                QCOMPARE(area->upperSeries()->at(0).y(), RankY(1, kav::RankAxisBottom(1)) + 0.5);
                QCOMPARE(area->lowerSeries()->at(0).y(), RankY(3, kav::RankAxisBottom(1)) - 0.5);
            }
            if (s->name() == "价格区间")
                QCOMPARE(static_cast<QAreaSeries*>(s)->upperSeries()->at(0).y(), reached ? 5.0 : 1.5);
        }
        // The rank series must exist too, even though its points are not examined here.
        QVERIFY(names.contains("出价") && names.contains("排名") && names.contains("目标排名") &&
                names.contains("价格区间"));

        // kavbid-cli log tells the same story.
        QProcess cli;
        // The command-line tool reads the same data directory, so its JSON describes the same
        // account and keyword as the window.
        cli.start(QStringLiteral(KAV_BINARY_DIR) + "/src/cli/kavbid-cli",
                  {"--data-dir", QString::fromStdString(m_dir.path()), "--json", "log", "--account",
                   QString::fromStdString(m_sb->user()), QString::fromStdString(k.id)});
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), 0);
        const QJsonObject j = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
        // The tool's outcome text must equal the chart's title, and its row count the log's lines.
        QCOMPARE(j.value("outcome").toString(), chart->title());
        QCOMPARE(j.value("rows").toArray().size(), int(lines.size()));
        // The tool gives the band of the first target entry; it must run from left 1 to left 3.
        const QJsonObject band = j.value("target").toObject().value("bands").toArray().at(0).toObject();
        QCOMPARE(band.value("from").toString(), QString("左1"));
        QCOMPARE(band.value("to").toString(), QString("左3"));
        QCOMPARE(j.value("target").toObject().value("maxPrice").toDouble(), reached ? 5.0 : 1.5);
        const QJsonArray rows = j.value("rows").toArray();
        // Each row's rank from the tool must equal the rank of the chart point at the same index.
        for (int r = 0; r < rows.size(); ++r)
            QCOMPARE(rows[r].toObject().value("rank").toInt(), wnd->Chart().points[size_t(r)].rank);
        // The dark skin recolours the chart; the light ones bring it back.
        if (reached) {
            m_wnd->SwitchSkin(2);
            QVERIFY(chart->backgroundBrush().color().lightness() < 100);
            m_wnd->SwitchSkin(0);
            QCOMPARE(chart->backgroundBrush().color(), QColor(Qt::white));
        }
        wnd->close();
    }

    void statisticsEqualTheCli() {
        GivenTheRun();
        // Page 2 with a fixed window size leaves room for the placement checks. Any statistics
        // window still open is hidden first, so OpenStatistics shows it anew.
        m_wnd->SelectPage(2);
        m_wnd->resize(1220, 750);
        if (CBidStatisticsWnd* open = StatisticsWindow(Page(), false)) open->hide();
        OpenStatistics(Page());
        CBidStatisticsWnd* wnd = StatisticsWindow(Page(), false);
        QVERIFY(wnd && wnd->isVisible());
        // It opens over the keyword list, below the page's buttons, inside the main window.
        const QRect at = wnd->frameGeometry();
        auto* list = Page()->List();
        // The window's top must not rise above the keyword list's viewport.
        QVERIFY(at.top() >= list->viewport()->mapToGlobal(QPoint(0, 0)).y());
        // The window must not cover any of the three buttons named here.
        for (const char* b : {"btn_smart_start", "btn_smart_celv", "btn_smart_ranking"}) {
            auto* button = Page()->findChild<QWidget*>(b);
            QVERIFY(!at.intersects(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())));
        }
        QVERIFY(at.left() >= m_wnd->mapToGlobal(QPoint(0, 0)).x());
        QCOMPARE(wnd->Caption(), QString("调价统计"));
        // The spy exists before the wait, so the statisticsShown emitted once the window has
        // filled its labels is caught. The wait lasts up to 10000.
        QSignalSpy shown(wnd, &CBidStatisticsWnd::statisticsShown);
        QVERIFY(shown.wait(10000));
        QCOMPARE(wnd->LabelText("lab_tjstatus"), QString("未开始调价"));

        QProcess cli;
        cli.start(QStringLiteral(KAV_BINARY_DIR) + "/src/cli/kavbid-cli",
                  {"--data-dir", QString::fromStdString(m_dir.path()), "--json", "stats", "--account",
                   QString::fromStdString(m_sb->user())});
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), 0);
        const QJsonObject j = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
        QVERIFY(!j.isEmpty());
        kav::BidStatistics s;
        // Turns a JSON integer into unsigned; a key the output lacks gives 0.
        auto u = [&](const char* key) { return static_cast<unsigned>(j.value(key).toInt()); };
        s.all = u("keywords");
        s.loop = u("loop");
        s.once = u("once");
        s.exceeded = u("exceeded");
        s.reached = u("reached");
        s.notReached = u("notReached");
        // whiteUrl is filled from the tool's groupDomain key.
        s.whiteUrl = u("groupDomain");
        s.failed = u("failed");
        s.other = u("other");
        s.priceUp = u("priceUp");
        s.priceDown = u("priceDown");
        s.priceSame = u("priceSame");
        s.rankUp = u("rankUp");
        s.rankDown = u("rankDown");
        s.rankSame = u("rankSame");
        s.orgTotal = j.value("startTotal").toDouble();
        s.curTotal = j.value("currentTotal").toDouble();
        s.raised = j.value("raisedTotal").toDouble();
        s.cut = j.value("cutTotal").toDouble();
        // The run covered two keywords: one reached its target and one did not.
        QCOMPARE(s.all, 2u);
        QCOMPARE(s.reached, 1u);
        QCOMPARE(s.notReached, 1u);
        // BidStatisticsLabels turns the counts into label names and texts. Each label must read
        // the same in the window as it does from the tool's numbers.
        for (const auto& [name, text] : kav::BidStatisticsLabels(s))
            QCOMPARE(wnd->LabelText(QString::fromStdString(name)), QString::fromStdString(text));
        wnd->hide();
    }

    // Works on the downloaded account, so no run's records are involved.
    void treeTicksNarrowTheList() {
        const std::string plan = m_reach.planId;
        TickOnlyPlan(plan);
        // Ticking one whole plan puts only that plan's id in the filter.
        QCOMPARE(Page()->Logic().Filter().planIds, std::vector<std::string>{plan});
        const std::set<std::string> ids = PageIds(Page());
        std::set<std::string> expected;
        {
            CppSQLite3DB db;
            db.Open(Db());
            // Keywords found in monitor are left out of the expected set; the page must not list
            // them.
            for (auto q = db.execQuery("SELECT `id` FROM `word` WHERE `planId`=? AND `id` NOT IN (SELECT `wordId` "
                                       "FROM `monitor`);",
                                       plan);
                 !q.eof(); q.nextRow())
                expected.insert(q.getStringField(0));
        }
        QVERIFY(!expected.empty());
        QCOMPARE(ids, expected);

        // Unticking one group leaves the plan partly ticked and the list the other groups' keywords.
        CAccountTree* tree = Left()->AccountTree();
        // FindNode's first argument is the tree level: 0 for plans and 1 for groups.
        QTreeWidgetItem* planNode = tree->FindNode(0, plan);
        QVERIFY(planNode->childCount() >= 2);
        QTreeWidgetItem* group = tree->FindNode(1, m_reach.groupId);
        // Unticking one group leaves the plan partly ticked. The filter then drops the plan id and
        // lists the remaining groups; a plan with 2 groups, for example, leaves 1 group id.
        group->setCheckState(0, Qt::Unchecked);
        QCOMPARE(planNode->checkState(0), Qt::PartiallyChecked);
        const kav::KeywordFilter f = Page()->Logic().Filter();
        QVERIFY(f.planIds.empty());
        QCOMPARE(int(f.groupIds.size()), planNode->childCount() - 1);
        const std::set<std::string> narrowed = PageIds(Page());
        QVERIFY(!narrowed.empty());
        QVERIFY(!narrowed.count(m_reach.id));
        QCOMPARE(narrowed, CoreIds(f));
        for (const auto& id : narrowed)
            QVERIFY(Text("SELECT `groupId` FROM `word` WHERE `id`=?;", id) != m_reach.groupId);

        // A whole plan and a group of another plan: the keywords of either.
        QTreeWidgetItem* otherPlan = nullptr;
        // Finds any other plan that has at least one group.
        for (int i = 0; i < tree->topLevelItemCount() && !otherPlan; ++i)
            if (tree->topLevelItem(i) != planNode && tree->topLevelItem(i)->childCount() > 0)
                otherPlan = tree->topLevelItem(i);
        QVERIFY(otherPlan);
        // TickOnlyPlan ticks the whole plan again. Ticking the first group of the other plan then
        // gives a filter with one plan id and one group id, and the list shows the union of both.
        TickOnlyPlan(plan);
        otherPlan->child(0)->setCheckState(0, Qt::Checked);
        const kav::KeywordFilter both = Page()->Logic().Filter();
        QCOMPARE(both.planIds, std::vector<std::string>{plan});
        QCOMPARE(both.groupIds.size(), size_t(1));
        const std::set<std::string> either = PageIds(Page());
        std::set<std::string> unionIds = expected;
        {
            CppSQLite3DB db;
            db.Open(Db());
            for (auto q = db.execQuery("SELECT `id` FROM `word` WHERE `groupId`=?;", both.groupIds[0]); !q.eof();
                 q.nextRow())
                unionIds.insert(q.getStringField(0));
        }
        // The other group must add keywords, or the union check would prove nothing.
        QVERIFY(unionIds.size() > expected.size());
        QCOMPARE(either, unionIds);

        // The plan/group search: the hint opens nothing, a name lists its hits.
        auto* edit = Left()->findChild<QLineEdit*>("edit_left_search");
        // The box's hint text, typed as real text, starts no search: StartSearch returns null.
        edit->setText(QString("在当前账户内搜索计划或单元"));
        QVERIFY(!Left()->StartSearch());
        const std::string groupName = Text("SELECT `name` FROM `group` WHERE `id`=?;", m_reach.groupId);
        edit->setText(QString::fromStdString(groupName));
        CLeftSearchWnd* search = Left()->StartSearch();
        QVERIFY(search);
        QCOMPARE(search->Caption(), QString("查找结果"));
        // Top-level item 1 is the groups branch, and its caption carries the number of groups
        // found.
        QTreeWidgetItem* branch = search->Tree()->topLevelItem(1);
        QCOMPARE(branch->text(0), QString("推广组（共%1条）").arg(search->Result().groups.size()));
        QVERIFY(branch->childCount() >= 1);
        // Ticking a hit narrows the page to what the core's query gives for the new filter.
        branch->child(0)->setCheckState(0, Qt::Checked);
        QVERIFY(!PageIds(Page()).empty());
        QCOMPARE(PageIds(Page()), CoreIds(Page()->Logic().Filter()));
        search->close();
    }

    void advancedSearch_data() {
        // type indexes kGaojiTypes and the type combo, and action indexes the action combo. In
        // text, REACH, MISSED and GROUP are placeholders replaced by the real names.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("text");  // name types: the box; results: the captions to tick
        QTest::addColumn<int>("expected");  // -1: some but not all, -2: all, else exactly
        QTest::newRow("keyword contains either text") << 0 << 0 << "REACH\nMISSED" << -1;
        QTest::newRow("keyword is not one of") << 0 << 3 << "REACH" << -1;
        QTest::newRow("group is") << 2 << 2 << "GROUP" << -1;
        // The text matches no plan name: every keyword stays, nothing more.
        QTest::newRow("plan does not contain an injection") << 1 << 1 << "x' OR '1'='1" << -2;
        // Only m_reach reached its target, so exactly one keyword is expected.
        QTest::newRow("result reached") << 3 << 0 << "符合目标" << 1;
        QTest::newRow("result neither reached nor missed") << 3 << 1 << "符合目标,未达目标" << -1;
    }
    void advancedSearch() {
        GivenTheRun();
        QFETCH(int, type);
        QFETCH(int, action);
        QFETCH(QString, text);
        QFETCH(int, expected);
        // The placeholders are replaced before the window opens, so the boxes receive real keyword
        // and group names.
        text.replace("REACH", QString::fromStdString(m_reach.word));
        text.replace("MISSED", QString::fromStdString(m_missed.word));
        text.replace("GROUP",
                     QString::fromStdString(Text("SELECT `name` FROM `group` WHERE `id`=?;", m_reach.groupId)));
        // The account tree is shown with every plan ticked, so the search runs over all keywords.
        Left()->ShowTree(0);
        TickAllPlans();
        // The handler is registered before OpenAdvancedSearch so it is in place when the window
        // opens. The filter is read only after that call returns.
        WhenWindowOpens<CAdvancedSearchWnd>([&](CAdvancedSearchWnd* w) {
            w->findChild<QComboBox*>("combo_type")->setCurrentIndex(type);
            w->findChild<QComboBox*>("combo_action")->setCurrentIndex(action);
            if (type == 3) {
                // For result searches, each box whose caption occurs in the text is ticked and
                // every other box is unticked.
                for (QCheckBox* box : w->findChildren<QCheckBox*>()) box->setChecked(text.contains(box->text()));
            } else {
                w->findChild<QPlainTextEdit*>("richedit_text")->setPlainText(text);
            }
            QTest::mouseClick(w->findChild<QAbstractButton*>("btn_search"), Qt::LeftButton);
        });
        OpenAdvancedSearch(Page());
        const kav::KeywordFilter f = Page()->Logic().Filter();
        // The filter's search type must be the kGaojiTypes text at the chosen index.
        QCOMPARE(QString::fromStdString(f.searchType), QString::fromUtf8(kav::kGaojiTypes[type]));
        const std::set<std::string> ids = PageIds(Page());
        QCOMPARE(ids, CoreIds(f));
        const int all = Int("SELECT COUNT(*) FROM `word`;");
        // A code of 0 or more is an exact count, -2 means every keyword, and -1 means some but not
        // all.
        if (expected >= 0)
            QCOMPARE(int(ids.size()), expected);
        else if (expected == -2)
            QCOMPARE(int(ids.size()), all);
        else
            QVERIFY(ids.size() > 0 && int(ids.size()) < all);
        if (type == 3 && action == 0) QCOMPARE(*ids.begin(), m_reach.id);
        if (type == 0 && action == 0) QVERIFY(ids.count(m_reach.id) && ids.count(m_missed.id));
    }

    void advancedSearchRefusesTooMuchText() {
        const kav::KeywordFilter before = Page()->Logic().Filter();
        QString message;
        bool stillOpen = false;
        int closedWith = 0;
        WhenWindowOpens<CAdvancedSearchWnd>([&](CAdvancedSearchWnd* w) {
            w->findChild<QComboBox*>("combo_type")->setCurrentIndex(0);
            // One text of 10001 characters; a box with one queued answer must refuse it.
            w->findChild<QPlainTextEdit*>("richedit_text")->setPlainText(QString(10001, QChar('a')));
            kav::test::AnswerNextBoxes({BoxOk});
            QTest::mouseClick(w->findChild<QAbstractButton*>("btn_search"), Qt::LeftButton);
            message = kav::test::AnsweredBoxTexts().value(0);
            // The window must still be open after the refusal. The close button then ends it with
            // result 2.
            stillOpen = w->isVisible();
            QTest::mouseClick(w->findChild<QAbstractButton*>("closebtn"), Qt::LeftButton);
            closedWith = w->result();
        });
        OpenAdvancedSearch(Page());
        QCOMPARE(message, QString("最多查找1000个文本，您的输入超出范围，请重新输入！"));
        QVERIFY(stillOpen);
        QCOMPARE(closedWith, 2);  // the close button leaves without a search
        QCOMPARE(Page()->Logic().Filter().searchValue, before.searchValue);
        // Remembered choices and the filter's search fields are cleared so later steps start
        // without this search. init restores only the account data, not the page's filter.
        CAdvancedSearchWnd::ForgetChoices();
        kav::KeywordFilter f = Page()->Logic().Filter();
        f.searchAction = f.searchType = f.searchValue = "";
        Page()->Logic().SetFilter(f);
    }

    void tagsSetFilteredKeptAndRemoved() {
        // Nothing ticked: the page asks for keywords first.
        Page()->ReloadList();
        QString message;
        // AnswerNextBoxes queues the answers before the action that shows the boxes.
        // AnsweredBoxTexts returns their texts in order.
        kav::test::AnswerNextBoxes({BoxOk});
        SetWordTag(Page());
        message = kav::test::AnsweredBoxTexts().value(0);
        QCOMPARE(message, QString("请先选择要设置分组的关键词！"));
        kav::test::AnswerNextBoxes({BoxOk});
        RemoveWordTag(Page());
        message = kav::test::AnsweredBoxTexts().value(0);
        QCOMPARE(message, QString("请先选择要删除分组的关键词！"));

        // Tag the keywords of one group.
        Left()->ShowTree(0);
        // All plans are unticked and then one group is ticked, so the list holds exactly that
        // group's keywords.
        TickOnlyPlan("");
        Left()->AccountTree()->FindNode(1, m_reach.groupId)->setCheckState(0, Qt::Checked);
        const std::set<std::string> tagged = PageIds(Page());
        QVERIFY(!tagged.empty());
        // Ticking every row makes them the keywords the tag window acts on.
        Page()->List()->CheckAll();
        QString empty, done;
        WhenWindowOpens<CSetWordTagWnd>([&](CSetWordTagWnd* w) {
            // The tip must name the number of ticked keywords, set off by spaces.
            QVERIFY(w->findChild<QLabel*>("label_tag_tip")->text().contains(QString(" %1 ").arg(tagged.size())));
            kav::test::AnswerNextBoxes({BoxOk});
            // The first click, with the name box empty, must be refused. The second, after a name
            // is typed, must succeed.
            QTest::mouseClick(w->findChild<QAbstractButton*>("btn_tag_ok"), Qt::LeftButton);
            empty = kav::test::AnsweredBoxTexts().value(0);
            w->findChild<QLineEdit*>("edit_tag_name")->setText("重点词");
            kav::test::AnswerNextBoxes({BoxOk});
            QTest::mouseClick(w->findChild<QAbstractButton*>("btn_tag_ok"), Qt::LeftButton);
            done = kav::test::AnsweredBoxTexts().value(0);
        });
        SetWordTag(Page());
        QCOMPARE(empty, QString("分组名称不能为空！"));
        QCOMPARE(done, QString("关键词分组设置成功！"));
        // Exactly the ticked keywords carry the tag, and the first row's tag column shows it.
        QCOMPARE(Int("SELECT COUNT(*) FROM `word` WHERE `wordtag`='重点词';"), int(tagged.size()));
        const int tagColumn = kav::FindKeywordColumn(kav::KeywordPageKind::Smart, "关键词分组");
        QCOMPARE(QString::fromStdString(Page()->Logic().CellText(0, tagColumn)), QString("重点词"));

        // The tag tree knows the tag; ticking it alone narrows the list to the tagged keywords.
        TickOnlyPlan("");
        Left()->ShowTree(1);
        CWordTagTree* tags = Left()->TagTree();
        QCOMPARE(tags->Root()->text(0), QString("所有分组"));
        QTreeWidgetItem* node = tags->FindTag("重点词");
        QVERIFY(node);
        node->setCheckState(0, Qt::Checked);
        QCOMPARE(Page()->Logic().Filter().tags, std::vector<std::string>{"重点词"});
        QCOMPARE(PageIds(Page()), tagged);

        // A full download replaces the keywords; the tag, its tick and the list stay.
        QVERIFY(FullDownload());
        QVERIFY(tags->FindTag("重点词"));
        QCOMPARE(tags->FindTag("重点词")->checkState(0), Qt::Checked);
        QCOMPARE(Int("SELECT COUNT(*) FROM `word` WHERE `wordtag`='重点词';"), int(tagged.size()));
        QCOMPARE(PageIds(Page()), tagged);

        // Removing: the question with the count, then the result; the tag tree forgets the tag.
        Page()->List()->CheckAll();
        QString question, removed;
        // Two answers are queued: one for the question with the count, and one for the result box.
        kav::test::AnswerNextBoxes({BoxOk, BoxOk});
        RemoveWordTag(Page());
        question = kav::test::AnsweredBoxTexts().value(0);
        removed = kav::test::AnsweredBoxTexts().value(1);
        QVERIFY2(question.contains(QString::number(tagged.size())) && question.contains("个关键词的分组，确定继续吗？"),
                 qPrintable(question));
        QCOMPARE(removed, QString("删除分组成功！"));
        // No keyword keeps a tag, and the wordtag table is empty.
        QCOMPARE(Int("SELECT COUNT(*) FROM `word` WHERE `wordtag`<>'';"), 0);
        QCOMPARE(Int("SELECT COUNT(*) FROM `wordtag`;"), 0);
        QVERIFY(!tags->FindTag("重点词"));
        QCOMPARE(QString::fromStdString(Page()->Logic().CellText(0, tagColumn)), QString());
    }

    void tagRenameMovesItsKeywords() {
        std::string message;
        // The tag is written through the core, not the UI. wordTagsChanged is then emitted so the
        // tag tree reloads and finds it.
        QVERIFY(kav::SetWordTag(Db(), "旧名", {m_reach.id, m_missed.id}, &message));
        emit CUiEvents::Instance().wordTagsChanged();
        QVERIFY(Left()->TagTree()->FindTag("旧名"));
        QString shown;
        WhenWindowOpens<CRenameWordTagWnd>([&](CRenameWordTagWnd* w) {
            w->findChild<QLineEdit*>("edit_tag_newname")->setText("新名");
            kav::test::AnswerNextBoxes({BoxOk});
            QTest::mouseClick(w->findChild<QAbstractButton*>("btn_rename_ok"), Qt::LeftButton);
            shown = kav::test::AnsweredBoxTexts().value(0);
        });
        // Opens the rename window for the old tag. Its handler types the new name and confirms,
        // and a result box must appear.
        RenameWordTag(m_wnd.get(), "旧名");
        QVERIFY(!shown.isEmpty());
        QVERIFY(!Left()->TagTree()->FindTag("旧名"));
        QVERIFY(Left()->TagTree()->FindTag("新名"));
        // Both keywords that carried the old tag now carry the new one.
        QCOMPARE(Int("SELECT COUNT(*) FROM `word` WHERE `wordtag`='新名';"), 2);
    }
};

QTEST_MAIN(RecordsTest)
#include "test_ui_records.moc"
