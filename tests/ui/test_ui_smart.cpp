// A whole day on the smart pricing page against kavsandbox, driven through the windows: the demo
// account started, its structure downloaded, keywords ticked with the list gestures, strategies set
// in the strategy window (and its refusals), ranks queried through the area window, a smart run with
// live rows, pause, resume and stop, bids modified and restored, keywords handed to monitoring, and
// the strategies backed up and restored.
#include <rapidjson/document.h>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>
#include <QtCharts/QChartView>

#include <algorithm>
#include <cstring>
#include <map>

#include "UiTestSupport.h"
#include "app/AccountList.h"
#include "app/AccountSession.h"
#include "app/AppPaths.h"
#include "app/MainEngine.h"
#include "bidding/SmartEngine.h"
#include "common/Settings.h"
#include "storage/CppSQLite3.h"
#include "sync/SyncAccountCore.h"
#include "test_support/Sandbox.h"
#include "ui/bidding/ModifyPriceWnd.h"
#include "ui/bidding/RankQueryWnd.h"
#include "ui/bidding/RehearsalWnd.h"
#include "ui/bidding/SmartPricingPage.h"
#include "ui/bidding/StrategyWnd.h"
#include "ui/bidding/SyncAccountWnd.h"
#include "ui/bidding/SyncProgressWnd.h"
#include "ui/main/AccountLogic.h"
#include "ui/main/MainWnd.h"
#include "ui/toolkit/FileDialogs.h"
#include "ui/toolkit/KeywordListView.h"

using namespace kav::ui;

namespace {

QString PlainText(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText().trimmed();
}

// Answers the message boxes of the steps that follow with OK through the box's own hook (none is
// shown) and keeps their texts as the user reads them.
class BoxAnswerer {
public:
    // Forgets the texts so far and queues the answers of the next step's boxes.
    void Clear() {
        DropUnused();
        m_texts.clear();
        for (int i = 0; i < kQueued; ++i) CMessageBox::SetNextAnswer(BoxOk);
    }
    const QStringList& Texts() {
        for (const QString& t : CMessageBox::TakeAnsweredTexts()) m_texts << PlainText(t).simplified();
        return m_texts;
    }
    // Takes back the answers no box used, so that none answers a box of a later step.
    static void DropUnused() {
        while (CMessageBox::PendingAnswers() > 0) CMessageBox::Show(nullptr, QString());
        CMessageBox::TakeAnsweredTexts();
    }

private:
    static constexpr int kQueued = 16;  // more than any step opens
    QStringList m_texts;
};

using kav::test::WhenWindowOpens;

template <class T>
T* Child(QWidget* root, const char* name) {
    T* w = root->findChild<T*>(name);
    if (!w) qWarning("no control %s", name);
    return w;
}

// A click on a cell of the list as the user makes it.
void ClickCell(CKeywordListView* list, int row, int column, Qt::KeyboardModifiers mods = {}) {
    list->scrollTo(list->model()->index(row, column));
    const QRect r = list->visualRect(list->model()->index(row, column));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, r.center());
}

}  // namespace

class SmartPageTest : public QObject {
    Q_OBJECT
    kav::test::TempDir m_dir;
    std::unique_ptr<kav::test::SandboxProcess> m_sb;
    std::unique_ptr<CMainWnd> m_wnd;
    CSmartPricingPage* m_page = nullptr;
    CKeywordListView* m_list = nullptr;
    std::unique_ptr<BoxAnswerer> m_boxes;
    kav::test::SavedAccount m_saved;

    int Col(const char* caption) const { return kav::FindKeywordColumn(kav::KeywordPageKind::Smart, caption); }
    QString Cell(int row, const char* caption) const {
        return QString::fromStdString(m_page->Logic().CellText(row, Col(caption)));
    }
    int RowOf(const std::string& id) const { return m_page->Logic().FindRow(id); }
    std::string IdAt(int row) const {
        kav::STRUCT_SMARTLIST r;
        return m_page->Logic().RowAt(row, &r) ? std::to_string(r.id) : std::string();
    }
    void Press(const char* name) { QTest::mouseClick(Child<QPushButton>(m_page, name), Qt::LeftButton); }
    // Ticks exactly ROWS with plain, shift and control clicks.
    void Tick(const std::vector<int>& rows) {
        m_list->UncheckAll();
        for (int r : rows) ClickCell(m_list, r, 0);
    }
    // The sandbox's state of keyword ID.
    double SandboxPrice(const std::string& id) const {
        kav::test::HttpReply r = m_sb->controlGet("/keyword?id=" + id);
        rapidjson::Document d;
        d.Parse(r.body.c_str());
        return d.IsObject() && d.HasMember("price") ? d["price"].GetDouble() : -1;
    }
    std::string DbText(const std::string& sql, const std::string& id) const {
        CppSQLite3DB db;
        db.Open(CMainEngine::Instance().AccountDbPath());
        auto q = db.execQuery(sql.c_str(), id);
        return q.eof() ? std::string("<none>") : q.getStringField(0);
    }

    // The loop interval of ID's strategy, as the strategy window stores it.
    static void SetLoopMinutes(const std::string& id, int minutes) {
        CppSQLite3DB db;
        db.Open(CMainEngine::Instance().AccountDbPath());
        db.execDML("UPDATE `celv` SET `loopminute`=? WHERE `wordId`=?;", static_cast<int64_t>(minutes), id);
    }

    // The plan of keyword ID serves at every hour: the sandbox's plans have schedules, and a keyword
    // outside its plan's hours ends its pass at once ("非投放时段"), whatever hour the test runs at.
    static void AlwaysInSchedule(const std::string& id) {
        CppSQLite3DB db;
        db.Open(CMainEngine::Instance().AccountDbPath());
        db.execDML(
            "UPDATE `plan` SET `schedule`='' WHERE `id`=(SELECT g.`planId` FROM `group` AS g INNER JOIN `word` AS w "
            "ON w.`groupId`=g.`id` WHERE w.`id`=?);",
            id);
    }

    // The strategy window's fields for a range strategy: computer, left 1~3, 0.50~9.00 yuan, once.
    static void FillRange(CStrategyWnd* w) {
        Child<QComboBox>(w, "combo_qujian1")->setCurrentIndex(1);  // 1~3
        Child<QComboBox>(w, "combo_qujian2")->setCurrentIndex(0);
        Child<QLineEdit>(w, "edit_heightpm2")->clear();
        Child<QLineEdit>(w, "edit_lowpm2")->clear();
        Child<QLineEdit>(w, "edit_minprice")->setText(".5");
        Child<QLineEdit>(w, "edit_maxprice")->setText("9");
    }
    // ... and for a fixed one: the second place, at most 8 yuan, in a loop.
    static void FillFixedLoop(CStrategyWnd* w) {
        Child<QRadioButton>(w, "opt_guding")->setChecked(true);
        Child<QComboBox>(w, "combo_guding")->setCurrentIndex(1);
        Child<QLineEdit>(w, "edit_maxprice")->setText("8");
        Child<QRadioButton>(w, "opt_loop")->setChecked(true);
    }
    // Ticks ROWS and sets their strategy through the strategy window: FILL, then LOOK (checks), OK.
    void SetStrategy(const std::vector<int>& rows, void (*fill)(CStrategyWnd*),
                     const std::function<void(CStrategyWnd*)>& look = {}) {
        Tick(rows);
        m_boxes->Clear();
        WhenWindowOpens<CStrategyWnd>([&](CStrategyWnd* w) {
            fill(w);
            if (look) look(w);
            QTest::mouseClick(Child<QPushButton>(w, "btn_setcelv_ok"), Qt::LeftButton);
        });
        Press("btn_smart_celv");
    }
    // The strategies the runs work on: a range one on rows 0..5, a fixed looping one on rows 6..7.
    void GivenStrategies() {
        SetStrategy({0, 1, 2, 3, 4, 5}, FillRange);
        QCOMPARE(m_boxes->Texts(), QStringList{"策略设置成功！"});
        SetStrategy({6, 7}, FillFixedLoop);
        QCOMPARE(m_boxes->Texts(), QStringList{"策略设置成功！"});
        m_list->UncheckAll();
        m_boxes->Clear();
    }
    // Ticks ROWS and queries their ranks through the area window; CHOOSE picks the area.
    void QueryRanks(const std::vector<int>& rows, const std::function<void(CRankQueryWnd*)>& choose) {
        Tick(rows);
        m_boxes->Clear();
        QSignalSpy ended(m_page, &CSmartPricingPage::taskEnded);
        WhenWindowOpens<CRankQueryWnd>([&](CRankQueryWnd* w) {
            w->FillChoices();
            choose(w);
            QTest::mouseClick(Child<QPushButton>(w, "btn_ranking_ok"), Qt::LeftButton);
        });
        Press("btn_smart_ranking");
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
        QCOMPARE(ended.first().first().toString(), QString("查询排名完成！"));
    }
    // Ticks ROWS (keywords that run once) and runs them until the run ends by itself.
    void RunToItsEnd(const std::vector<int>& rows) {
        Tick(rows);
        m_boxes->Clear();
        QSignalSpy runEnded(m_page, &CSmartPricingPage::runEnded);
        Press("btn_smart_start");
        QTRY_COMPARE_WITH_TIMEOUT(runEnded.count(), 1, 120000);
        QCOMPARE(runEnded.first().first().toInt(), int(TJENGINE_FINISHED));
    }

private slots:
    void initTestCase() {
        QVERIFY(kav::test::StartUi(m_dir));
        m_sb = std::make_unique<kav::test::SandboxProcess>(
            std::vector<std::string>{"--plans", "2", "--groups", "2", "--keywords", "5", "--no-notice"});
        QVERIFY2(m_sb->ok(), m_sb->error().c_str());
        kav::PointAtSandbox(m_sb->url());
        // The engines' periods of a test run; the rules stay the same.
        auto& s = kav::Settings::Instance();
        for (auto [key, value] : std::initializer_list<std::pair<const char*, int>>{{"api_retry_sleep_ms", 10},
                                                                                    {"writer_period_ms", 50},
                                                                                    {"rank_poll_ms", 20},
                                                                                    {"bid_loader_ms", 50},
                                                                                    {"bid_submitter_ms", 50},
                                                                                    {"bid_worker_wait_ms", 20},
                                                                                    {"bid_settle_s", 0},
                                                                                    {"price_loader_ms", 5},
                                                                                    {"price_sender_ms", 5}})
            s.SetInt(key, value);
        m_boxes = std::make_unique<BoxAnswerer>();
        m_boxes->Clear();

        m_wnd = std::make_unique<CMainWnd>(QString::fromStdString(m_sb->url()));
        m_wnd->Start(false);
        m_page = m_wnd->SmartPricingPage();
        m_list = m_page->List();
        QCOMPARE(m_list->objectName(), QString("list_smartpricing_keyword"));

        // The demo account, started as the user starts it: its password is stored, the start
        // button signs in silently.
        const std::string user = m_sb->user();
        QVERIFY(kav::AddSavedAccount(kav::AppPaths().appDbPath, user));
        m_wnd->AccountLogic()->OnStartButton(QString::fromStdString(user));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_wnd->AccountLogic()->LoginWindow() != nullptr || CMainEngine::Instance().IsAccountStarted(), 15000);
        if (auto* login = m_wnd->AccountLogic()->LoginWindow()) {
            login->findChild<QLineEdit*>("edit_bd_password")->setText(QString::fromStdString(m_sb->password()));
            QTest::mouseClick(login->findChild<QPushButton*>("btn_ok"), Qt::LeftButton);
        }
        QTRY_VERIFY_WITH_TIMEOUT(CMainEngine::Instance().IsAccountStarted(), 15000);
        QTRY_VERIFY(m_wnd->AccountLogic()->LoginWindow() == nullptr);

        // The first start downloads the whole account through the progress window that opens by
        // itself; its completion box closes itself, and the window with it.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<CSyncProgressWnd*>(QApplication::activeModalWidget()), 10000);
        QPointer<CSyncProgressWnd> progress = qobject_cast<CSyncProgressWnd*>(QApplication::activeModalWidget());
        progress->SetDoneBoxSeconds(1);
        bool downloaded = false;
        connect(progress, &CSyncProgressWnd::downloadEnded, this, [&downloaded](bool ok) { downloaded = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(progress.isNull(), 120000);
        QVERIFY(downloaded);
        // All plans chosen in the tree: the list shows the account.
        kav::KeywordFilter all;
        all.allPlans = true;
        m_page->Logic().SetFilter(all);
        m_page->ReloadList();
        m_wnd->SelectPage(2);
        m_wnd->resize(1220, 750);
        QVERIFY(QTest::qWaitForWindowExposed(m_wnd.get()));
        QVERIFY(m_saved.Save(m_dir, m_sb.get()));
    }

    // Every step starts from the downloaded account, all plans chosen, nothing ticked.
    void init() {
        QVERIFY(m_saved.Restore(m_wnd.get(), m_sb.get()));
        kav::KeywordFilter all;
        all.allPlans = true;
        m_page->Logic().SetFilter(all);
        m_page->ReloadList();
        m_wnd->SelectPage(2);
        QCOMPARE(m_list->model()->rowCount(), 20);
        m_boxes->Clear();
    }

    // A step that failed half-way leaves no run behind for the next one.
    void cleanup() {
        CSmartTiaoJia& smart = CSmartTiaoJia::Instance();
        if (smart.GetState() == TJENGINE_RUNNING || smart.GetState() == TJENGINE_PAUSED) {
            smart.Stop();
            smart.EndRun();
        }
        m_boxes->Clear();
    }

    void cleanupTestCase() {
        if (m_wnd) m_wnd->ExitNow();
        m_wnd.reset();
        CMainEngine::Instance().StopAllTasks();
    }

    void listShowsAccountAndGestures() {
        // At the window's own size the whole list, its vertical scroll bar included, lies inside the
        // window.
        QTRY_VERIFY(m_list->isVisible());
        const QRect inWindow(m_list->mapTo(m_wnd.get(), QPoint(0, 0)), m_list->size());
        QVERIFY2(inWindow.right() < m_wnd->width(), qPrintable(QString::number(inWindow.right())));
        QVERIFY(m_page->minimumSizeHint().width() <= m_page->parentWidget()->width());
        QCOMPARE(m_list->model()->rowCount(), 20);
        QCOMPARE(Child<QLabel>(m_page, "label_smart_xtp_rowcount")->text(), QString("0/20"));
        // Click, shift-click, control-click.
        ClickCell(m_list, 2, 3);
        ClickCell(m_list, 5, 3, Qt::ShiftModifier);
        QCOMPARE(m_list->CheckedCount(), 4);
        ClickCell(m_list, 3, 3, Qt::ControlModifier);
        QCOMPARE(m_list->CheckedRows(), (std::vector<int>{2, 4, 5}));
        QCOMPARE(Child<QLabel>(m_page, "label_smart_xtp_rowcount")->text(), QString("3/20"));
        QCOMPARE(m_page->CheckedIds(), (std::vector<std::string>{IdAt(2), IdAt(4), IdAt(5)}));
        // Copy of a cell and of the ticked names.
        const QRect cell = m_list->visualRect(m_list->model()->index(4, Col("关键词名称")));
        QTest::mouseDClick(m_list->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(QApplication::clipboard()->text(), Cell(4, "关键词名称"));
        QCOMPARE(m_page->Notice(), "已复制 " + Cell(4, "关键词名称"));
        m_page->RunCommand("smart_copyword");
        QVERIFY(QApplication::clipboard()->text().contains(Cell(2, "关键词名称").split(',').first()));

        // An in-memory sort by the current bid keeps the ticks with their rows, in number order.
        const std::vector<std::string> ticked = m_page->CheckedIds();
        // A click on the header sorts descending first, a second click ascending.
        QHeaderView* header = m_list->horizontalHeader();
        const QPoint bidHeader(header->sectionViewportPosition(Col("PC现价")) + header->sectionSize(Col("PC现价")) / 2,
                               header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, bidHeader);
        for (int r = 1; r < 20; ++r) QVERIFY(Cell(r - 1, "PC现价").toDouble() >= Cell(r, "PC现价").toDouble());
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, bidHeader);
        for (int r = 1; r < 20; ++r) QVERIFY(Cell(r - 1, "PC现价").toDouble() <= Cell(r, "PC现价").toDouble());
        std::vector<std::string> after = m_page->CheckedIds();
        std::sort(after.begin(), after.end());
        std::vector<std::string> before = ticked;
        std::sort(before.begin(), before.end());
        QCOMPARE(after, before);
        // The name search narrows the list; exact matching needs the whole name.
        const QString name = Cell(0, "关键词名称");
        Child<QLineEdit>(m_page, "edit_smart_search_wordone")->setText(name);
        Press("btn_smart_search_wordone");
        QVERIFY(m_list->model()->rowCount() >= 1);
        for (int r = 0; r < m_list->model()->rowCount(); ++r) QVERIFY(Cell(r, "关键词名称").contains(name));
        Child<QLineEdit>(m_page, "edit_smart_search_wordone")->clear();
        Press("btn_smart_search_wordone");
        QCOMPARE(m_list->model()->rowCount(), 20);
        // A database sort by name reloads ordered by the name column; the ticks stay with their keywords.
        std::vector<uint8_t> two(20, 0);
        two[1] = two[6] = 1;
        m_list->SetChecks(two);
        std::vector<std::string> beforeDbSort{IdAt(1), IdAt(6)};
        std::sort(beforeDbSort.begin(), beforeDbSort.end());
        emit m_list->sortRequested(Col("关键词名称"), 2);
        QCOMPARE(m_page->Logic().SortColumn(), std::string("name"));
        std::vector<std::string> afterDbSort = m_page->CheckedIds();
        std::sort(afterDbSort.begin(), afterDbSort.end());
        QCOMPARE(afterDbSort, beforeDbSort);
        m_list->UncheckAll();
        // Every command refuses an empty selection with its own text.
        m_boxes->Clear();
        for (const char* b : {"btn_smart_start", "btn_smart_celv", "btn_smart_delcelv", "btn_smart_modifyprice",
                              "btn_smart_restoreprice", "btn_smart_ranking"})
            Press(b);
        QCOMPARE(m_boxes->Texts(), QStringList({"请先选择要调价的关键词！", "请先选择要设置策略的关键词！",
                                                "请先选择要删除策略的关键词！", "请先选择要修改出价的关键词！",
                                                "请先选择要还原出价的关键词！", "请先选择要查询排名的关键词！"}));
    }

    void strategyWindowRefusals_data() {
        QTest::addColumn<QString>("h1");
        QTest::addColumn<QString>("l1");
        QTest::addColumn<QString>("h2");
        QTest::addColumn<QString>("minPrice");
        QTest::addColumn<QString>("maxPrice");
        QTest::addColumn<QString>("message");
        QTest::newRow("no range") << ""
                                  << ""
                                  << ""
                                  << "0.5"
                                  << "5"
                                  << "请设置顶部或者底部的排名！";
        QTest::newRow("range 1 without end") << "2"
                                             << ""
                                             << ""
                                             << "0.5"
                                             << "5"
                                             << "顶部的结束排名不能为空，请设置！";
        QTest::newRow("range 1 reversed") << "3"
                                          << "1"
                                          << ""
                                          << "0.5"
                                          << "5"
                                          << "顶部开始排名不能大于结束排名，请重新设置！";
        QTest::newRow("range 2 without end") << "1"
                                             << "3"
                                             << "2"
                                             << "0.5"
                                             << "5"
                                             << "底部的结束排名不能为空，请设置！";
        QTest::newRow("minimum not a number") << "1"
                                              << "3"
                                              << ""
                                              << "0.5元"
                                              << "5"
                                              << "请填写正确的最低出价！";
        QTest::newRow("minimum too low") << "1"
                                         << "3"
                                         << ""
                                         << "0.2"
                                         << "5"
                                         << "最低出价不能小于0.3元！";
        QTest::newRow("no maximum") << "1"
                                    << "3"
                                    << ""
                                    << "0.5"
                                    << ""
                                    << "请填写正确的最高出价！";
        QTest::newRow("maximum below minimum") << "1"
                                               << "3"
                                               << ""
                                               << "6"
                                               << "5"
                                               << "最高出价不能小于最低出价！";
    }
    void strategyWindowRefusals() {
        QFETCH(QString, h1);
        QFETCH(QString, l1);
        QFETCH(QString, h2);
        QFETCH(QString, minPrice);
        QFETCH(QString, maxPrice);
        QFETCH(QString, message);
        Tick({0, 1});
        m_boxes->Clear();
        bool opened = false;
        WhenWindowOpens<CStrategyWnd>([&](CStrategyWnd* w) {
            opened = true;
            Child<QComboBox>(w, "combo_qujian1")->setCurrentIndex(0);
            Child<QComboBox>(w, "combo_qujian2")->setCurrentIndex(0);
            Child<QLineEdit>(w, "edit_heightpm1")->setText(h1);
            Child<QLineEdit>(w, "edit_lowpm1")->setText(l1);
            Child<QLineEdit>(w, "edit_heightpm2")->setText(h2);
            Child<QLineEdit>(w, "edit_lowpm2")->clear();
            Child<QLineEdit>(w, "edit_minprice")->setText(minPrice);
            Child<QLineEdit>(w, "edit_maxprice")->setText(maxPrice);
            QTest::mouseClick(Child<QPushButton>(w, "btn_setcelv_ok"), Qt::LeftButton);
            // The refusal leaves the window open.
            QVERIFY(w->isVisible());
            QTest::mouseClick(Child<QPushButton>(w, "btn_setcelv_cancel"), Qt::LeftButton);
        });
        Press("btn_smart_celv");
        QVERIFY(opened);
        QCOMPARE(m_boxes->Texts(), QStringList{message});
        QCOMPARE(Cell(0, "调价策略"), QString());
    }

    void strategyWindowSaves() {
        // A range strategy on rows 0..5, a fixed one on rows 6..7; rows 8.. keep none.
        const std::string first = IdAt(0);
        std::vector<std::string> tickedBefore;
        SetStrategy(
            {0, 1, 2, 3, 4, 5},
            [](CStrategyWnd* w) {
                QVERIFY(Child<QLabel>(w, "label_setcelv_tip")->text().contains(" 6 "));
                QCOMPARE(Child<QLabel>(w, "label_pos1")->text(), QString("左侧"));
                QVERIFY(!Child<QComboBox>(w, "combo_looptime")->isEnabled());
                // Choosing the mobile device relabels the ranges; back to the computer.
                Child<QRadioButton>(w, "opt_mobile")->setChecked(true);
                QCOMPARE(Child<QLabel>(w, "label_pos1")->text(), QString("顶部"));
                QCOMPARE(Child<QComboBox>(w, "combo_gudingpos")->count(), 2);
                Child<QRadioButton>(w, "opt_pc")->setChecked(true);
                FillRange(w);
            },
            [&](CStrategyWnd*) { tickedBefore = m_page->CheckedIds(); });
        QCOMPARE(tickedBefore.size(), size_t(6));
        QCOMPARE(m_boxes->Texts(), QStringList{"策略设置成功！"});
        const int row = RowOf(first);
        QVERIFY(Cell(row, "调价策略").startsWith("计算机|左[1~3]|￥[0.50~9.00]|单次|"));
        // The same keywords stay ticked for the next command ("查询排名", "开始调价").
        QCOMPARE(m_list->CheckedCount(), 6);
        std::vector<std::string> tickedAfter = m_page->CheckedIds();
        std::sort(tickedAfter.begin(), tickedAfter.end());
        std::vector<std::string> expected = tickedBefore;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(tickedAfter, expected);
        QCOMPARE(Child<QLabel>(m_page, "label_smart_xtp_rowcount")->text(), QString("6/20"));

        const std::string fixedId = IdAt(6);
        SetStrategy({6, 7}, FillFixedLoop, [](CStrategyWnd* w) {
            QVERIFY(!Child<QLineEdit>(w, "edit_heightpm1")->isEnabled());
            QVERIFY(Child<QComboBox>(w, "combo_looptime")->isEnabled());
            QCOMPARE(Child<QComboBox>(w, "combo_looptime")->currentText(), QString("30分钟"));
        });
        QCOMPARE(m_boxes->Texts(), QStringList{"策略设置成功！"});
        QVERIFY(Cell(RowOf(fixedId), "调价策略").startsWith("计算机|固定第[2]名|￥[0.50~8.00]|循环|"));
        QCOMPARE(DbText("select `fixedpm` from `celv` where `wordId`=?;", fixedId), std::string("2"));

        // One keyword with a strategy opens the window with it.
        Tick({RowOf(fixedId)});
        WhenWindowOpens<CStrategyWnd>([&](CStrategyWnd* w) {
            QVERIFY(Child<QRadioButton>(w, "opt_guding")->isChecked());
            QCOMPARE(Child<QComboBox>(w, "combo_guding")->currentIndex(), 1);
            QCOMPARE(Child<QLineEdit>(w, "edit_maxprice")->text(), QString("8.00"));
            QVERIFY(Child<QRadioButton>(w, "opt_loop")->isChecked());
            QTest::mouseClick(Child<QPushButton>(w, "closebtn"), Qt::LeftButton);
        });
        Press("btn_smart_celv");
    }

    void strategyWindowSpecifiedRegion() {
        // One keyword (one plan) with a range strategy, which the window opens with: "指定地域"
        // offers the plan's provinces and their cities.
        SetStrategy({0}, FillRange);
        QCOMPARE(m_boxes->Texts(), QStringList{"策略设置成功！"});
        Tick({0});
        const std::string id = IdAt(0);
        QString city, cityCode;
        m_boxes->Clear();
        WhenWindowOpens<CStrategyWnd>([&](CStrategyWnd* w) {
            auto* region = Child<QComboBox>(w, "combo_region");
            region->setCurrentIndex(1);
            emit region->activated(1);
            auto* province = Child<QComboBox>(w, "combo_province");
            auto* cities = Child<QComboBox>(w, "combo_city");
            QVERIFY(province->isEnabled());
            QVERIFY(province->count() >= 3);
            QCOMPARE(province->itemText(province->count() - 1), QString("全部地域"));
            QVERIFY(cities->count() >= 1);
            city = cities->currentText();
            cityCode = cities->currentData().toString();
            QTest::mouseClick(Child<QPushButton>(w, "btn_setcelv_ok"), Qt::LeftButton);
        });
        Press("btn_smart_celv");
        QCOMPARE(m_boxes->Texts(), QStringList{"策略设置成功！"});
        QVERIFY2(Cell(RowOf(id), "调价策略").endsWith("|" + city), qPrintable(Cell(RowOf(id), "调价策略")));
        QCOMPARE(DbText("select `bautoarea` from `celv` where `wordId`=?;", id), std::string("0"));
        QCOMPARE(QString::fromStdString(DbText("select `regionId` from `celv` where `wordId`=?;", id)), cityCode);
    }

    void rankQueryThroughAreaWindow() {
        const std::vector<std::string> ids{IdAt(0), IdAt(1), IdAt(2)};
        QueryRanks({0, 1, 2}, [](CRankQueryWnd* w) {
            QCOMPARE(Child<QComboBox>(w, "combo_ranking_device")->itemText(2), QString("全部设备"));
            auto* province = Child<QComboBox>(w, "combo_ranking_province");
            province->setCurrentIndex(province->findText("北京市"));
            QCOMPARE(Child<QComboBox>(w, "combo_ranking_city")->count(), 1);
            QCOMPARE(Child<QComboBox>(w, "combo_ranking_city")->currentText(), QString("北京市"));
            // Without a city the window refuses and stays open.
            Child<QComboBox>(w, "combo_ranking_city")->setCurrentIndex(-1);
            QTest::mouseClick(Child<QPushButton>(w, "btn_ranking_ok"), Qt::LeftButton);
            QVERIFY(w->isVisible());
            Child<QComboBox>(w, "combo_ranking_city")->setCurrentIndex(0);
        });
        QCOMPARE(m_boxes->Texts(), QStringList({"请选择城市地域！", "查询排名完成！"}));
        const QRegularExpression rank("^(左侧|右侧)\\[\\d+\\]$|^不在首页$");
        CMainEngine::Instance().WaitForQueuedWrites(10000);
        for (const auto& id : ids) {
            const QString shown = Cell(RowOf(id), "PC排名");
            QVERIFY2(rank.match(shown).hasMatch(), qPrintable(shown));
            QCOMPARE(shown.toStdString(), DbText("select `pcranking` from `word` where `id`=?;", id));
            QCOMPARE(Cell(RowOf(id), "移动排名"), QString());
        }
        QVERIFY(Child<QPushButton>(m_page, "btn_smart_ranking")->isEnabled());
    }

    void smartRunWithLiveRowsPauseResumeStop() {
        GivenStrategies();
        // Rows with a range strategy and one without: the run asks first and leaves it out.
        std::vector<int> rows;
        std::vector<std::string> ids;
        for (int r = 0; r < 20 && rows.size() < 6; ++r)
            if (Cell(r, "调价策略").contains("左[1~3]")) {
                rows.push_back(r);
                ids.push_back(IdAt(r));
            }
        QCOMPARE(rows.size(), size_t(6));
        int without = -1;
        for (int r = 0; r < 20 && without < 0; ++r)
            if (Cell(r, "调价策略").isEmpty()) without = r;
        const std::string withoutId = IdAt(without);
        // A looping keyword keeps the run going until the user stops it.
        int looping = -1;
        for (int r = 0; r < 20 && looping < 0; ++r)
            if (Cell(r, "调价策略").contains("|循环|")) looping = r;
        QVERIFY(looping >= 0);
        AlwaysInSchedule(IdAt(looping));
        std::vector<int> ticked = rows;
        ticked.push_back(without);
        ticked.push_back(looping);
        Tick(ticked);
        std::map<std::string, QString> before;
        for (const auto& id : ids) before[id] = Cell(RowOf(id), "PC现价");
        m_boxes->Clear();
        QSignalSpy changed(m_list->model(), &QAbstractItemModel::dataChanged);
        QSignalSpy runEnded(m_page, &CSmartPricingPage::runEnded);
        const auto updatesBefore = m_sb->controlGet("/updates?since=0&limit=100000").body.size();
        Press("btn_smart_start");
        QCOMPARE(m_boxes->Texts(),
                 QStringList{"您所选的关键词中有部分词没有设置策略，这些词将不参与调价，确定继续调价吗？"});
        QVERIFY(!Child<QPushButton>(m_page, "btn_smart_start")->isEnabled());
        QTRY_COMPARE(CSmartTiaoJia::Instance().GetState(), int(TJENGINE_RUNNING));
        QTRY_VERIFY(Child<QPushButton>(m_page, "btn_smart_pause")->isEnabled());
        QVERIFY(Child<QPushButton>(m_page, "btn_smart_stop")->isEnabled());

        // Pause and resume. The looping keyword comes back at once meanwhile, so that a running
        // engine is never quiet for 2.5 s (a loaded machine may stretch a pass past a second): the
        // paused one asks nothing for that long (once the passes under way have ended), the resumed
        // one asks again.
        const std::string loopingId = IdAt(looping);
        SetLoopMinutes(loopingId, 0);
        auto rankQueries = [&] {
            return kav::test::RequestCount(m_sb->controlGet("/counters").body, "realTimeQueryResult");
        };
        const long long queriesAtStart = rankQueries();
        QTRY_VERIFY_WITH_TIMEOUT(rankQueries() > queriesAtStart, 30000);
        QVERIFY(!kav::test::Settles(rankQueries, 2500, 8000));
        Press("btn_smart_pause");
        QCOMPARE(CSmartTiaoJia::Instance().GetState(), int(TJENGINE_PAUSED));
        QVERIFY(Child<QPushButton>(m_page, "btn_smart_start")->isEnabled());
        QVERIFY(!Child<QPushButton>(m_page, "btn_smart_pause")->isEnabled());
        QVERIFY(kav::test::Settles(rankQueries, 2500, 20000));
        const long long queriesPaused = rankQueries();
        QTest::qWait(1500);
        QCOMPARE(rankQueries(), queriesPaused);
        Press("btn_smart_start");
        QCOMPARE(CSmartTiaoJia::Instance().GetState(), int(TJENGINE_RUNNING));
        QTRY_VERIFY_WITH_TIMEOUT(rankQueries() > queriesPaused, 30000);
        SetLoopMinutes(loopingId, 30);

        // The rows change while the run goes on, until every keyword has its outcome.
        // Every keyword ends with an outcome text, none with a text of a pass in progress.
        auto allDone = [&] {
            for (const auto& id : ids) {
                const QString s = Cell(RowOf(id), "状态详情");
                if (s.isEmpty() || s == "等待中..." || s == "准备中..." || s.startsWith("出价 ")) return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, 20000);

        // While the run goes on, the commands that would disturb it refuse.
        m_boxes->Clear();
        Tick({RowOf(ids[0])});
        for (const char* b :
             {"btn_smart_delcelv", "btn_smart_modifyprice", "btn_smart_restoreprice", "btn_smart_ranking"})
            Press(b);
        m_page->RunCommand("smart_huifucelv");
        QCOMPARE(m_boxes->Texts(), QStringList(5, "正在执行调价任务，请停止调价后再操作！"));
        // A strategy set now may join the run: the keyword without one is asked for and taken up.
        Tick({RowOf(withoutId)});
        SetStrategy({RowOf(withoutId)}, [](CStrategyWnd* w) { Child<QLineEdit>(w, "edit_maxprice")->setText("9"); });
        QCOMPARE(m_boxes->Texts(),
                 QStringList(
                     {"您当前正在调价，设置策略后是否将这些关键词加入到稍后的调价中？ 加入请点击确定，否则请点击取消。",
                      "策略设置成功！"}));
        ids.push_back(withoutId);
        QTRY_VERIFY_WITH_TIMEOUT(allDone(), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(CSmartTiaoJia::Instance().FinishedCount() >= ids.size() + 1, 120000);
        m_page->ApplyQueuedUpdates();
        QVERIFY(allDone());
        QVERIFY(m_page->ProgressText().contains("已完成"));
        QVERIFY(!m_page->LogLines().isEmpty());
        QVERIFY(m_page->LogLines().first().contains("开始调价"));

        // Stop: the busy box, then the run's end.
        m_boxes->Clear();
        Press("btn_smart_stop");
        QTRY_COMPARE_WITH_TIMEOUT(runEnded.count(), 1, 30000);
        QCOMPARE(runEnded.first().first().toInt(), int(TJENGINE_STOPPED));
        QCOMPARE(m_boxes->Texts(), QStringList{"调价已经停止！"});
        QCOMPARE(CSmartTiaoJia::Instance().GetState(), int(TJENGINE_IDLE));
        QVERIFY(Child<QPushButton>(m_page, "btn_smart_start")->isEnabled());
        QVERIFY(!Child<QPushButton>(m_page, "btn_smart_stop")->isEnabled());

        // What the list shows is what the platform has: every keyword's bid as the sandbox holds it.
        CMainEngine::Instance().WaitForQueuedWrites(10000);
        bool anyChanged = false;
        for (const auto& id : ids) {
            const QString shown = Cell(RowOf(id), "PC现价");
            QCOMPARE(shown, QString::asprintf("%.2f", SandboxPrice(id)));
            QCOMPARE(shown.toStdString(), DbText("select printf('%.2f', `bid`) from `word` where `id`=?;", id));
            if (id != withoutId) anyChanged |= shown != before[id];
            if (id != withoutId) QCOMPARE(Cell(RowOf(id), "PC原价"), before[id]);
        }
        QVERIFY(anyChanged);
        QVERIFY(m_sb->controlGet("/updates?since=0&limit=100000").body.size() > updatesBefore);
        // The keyword that joined the run was adjusted with the others.
        QVERIFY(DbText("select `tjresult` from `celv` where `wordId`=?;", withoutId) != "1");
    }

    // A run whose keywords all run once ends by itself when each has ended: its end message, the
    // buttons back, no stop needed.
    void smartRunOfSingleRunKeywordsEndsByItself() {
        GivenStrategies();
        std::vector<int> rows;
        for (int r = 19; r >= 3 && rows.size() < 2; --r)
            if (Cell(r, "调价策略").contains("|单次|")) rows.push_back(r);
        QCOMPARE(rows.size(), size_t(2));
        RunToItsEnd(rows);
        QTRY_COMPARE(m_boxes->Texts(), QStringList{"调价已完成！"});
        QCOMPARE(CSmartTiaoJia::Instance().GetState(), int(TJENGINE_IDLE));
        QVERIFY(Child<QPushButton>(m_page, "btn_smart_start")->isEnabled());
        QVERIFY(!Child<QPushButton>(m_page, "btn_smart_pause")->isEnabled());
        QVERIFY(!Child<QPushButton>(m_page, "btn_smart_stop")->isEnabled());
        QCOMPARE(m_page->ProgressText(), QString("调价已完成！"));
        QVERIFY(!CMainEngine::Instance().IsTaskRunning(TaskKind::Bidding));
        for (int r : rows) {
            const QString s = Cell(r, "状态详情");
            QVERIFY2(!s.isEmpty() && s != "手动停止" && s != "等待中...", qPrintable(s));
        }
    }

    void rehearsalWindow() {
        // After a run the keywords have observations: "演练" opens the window, which starts at once
        // with the keywords' own strategies and sends the platform nothing.
        kav::Settings::Instance().SetInt("rehearsal_markets", 3);
        GivenStrategies();
        std::vector<int> rows;
        for (int r = 0; r < 20 && rows.size() < 2; ++r)
            if (Cell(r, "调价策略").contains("左[1~3]")) rows.push_back(r);
        QCOMPARE(rows.size(), size_t(2));
        RunToItsEnd(rows);
        QTRY_COMPARE(CSmartTiaoJia::Instance().GetState(), int(TJENGINE_IDLE));
        Tick(rows);
        auto bidRequests = [&] {
            // Rank queries and bid changes, the two a bidding engine sends.
            const std::string body = m_sb->controlGet("/counters").body;
            std::string counts;
            for (const char* path : {"realTimeQueryResult\":{\"count\":", "keyword/update\":{\"count\":"}) {
                const size_t at = body.find(path);
                counts += at == std::string::npos ? "-" : body.substr(at, std::strlen(path) + 8);
            }
            return counts;
        };
        const std::string before = bidRequests();
        int resultRows = -1, totalRows = -1, series = -1;
        QString help, note;
        WhenWindowOpens<CRehearsalWnd>([&](CRehearsalWnd* w) {
            auto* totals = Child<QTableWidget>(w, "list_rehearsal_totals");
            QTest::qWait(500);
            note = Child<QLabel>(w, "label_rehearsal_note")->text();
            QVERIFY2(w->Running() || w->EndedRuns() > 0, qPrintable("the rehearsal did not start: " + note));
            QTRY_VERIFY_WITH_TIMEOUT(w->EndedRuns() > 0, 300000);
            resultRows = Child<QTableWidget>(w, "list_rehearsal_result")->rowCount();
            totalRows = totals->rowCount();
            series = static_cast<int>(Child<QChartView>(w, "chart_rehearsal")->chart()->series().size());
            help = Child<QLabel>(w, "label_rehearsal_help")->text();
            note = Child<QLabel>(w, "label_rehearsal_note")->text();
            QTest::mouseClick(Child<QPushButton>(w, "closebtn"), Qt::LeftButton);
        });
        Press("btn_smart_rehearse");
        QCOMPARE(resultRows, 2);
        QCOMPARE(totalRows, 1);
        QCOMPARE(series, 1);
        QVERIFY(help.contains("广义第二价格"));
        QVERIFY2(note.contains("不会向推广平台提交任何出价") && note.contains("条真实排名记录"), qPrintable(note));
        QCOMPARE(bidRequests(), before);
    }

    void modifyAndRestorePrices() {
        // Ranks measured first: the change of bid marks them.
        QueryRanks({0, 1, 2}, [](CRankQueryWnd* w) {
            auto* province = Child<QComboBox>(w, "combo_ranking_province");
            province->setCurrentIndex(province->findText("北京市"));
        });
        CMainEngine::Instance().WaitForQueuedWrites(10000);
        Tick({0, 1, 2});
        const std::vector<std::string> ids = m_page->CheckedIds();
        std::map<std::string, QString> original, rankBefore;
        for (const auto& id : ids) {
            original[id] = Cell(RowOf(id), "PC原价");
            rankBefore[id] = Cell(RowOf(id), "PC排名");
        }
        m_boxes->Clear();
        QSignalSpy ended(m_page, &CSmartPricingPage::taskEnded);
        WhenWindowOpens<CModifyPriceWnd>([&](CModifyPriceWnd* w) {
            QVERIFY(Child<QLabel>(w, "label_modifyprice_tip")->text().contains(" 3 "));
            auto* edit = Child<QLineEdit>(w, "edit_newprice");
            for (const char* bad : {"", "abc", "0.1"}) {
                edit->setText(bad);
                QTest::mouseClick(Child<QPushButton>(w, "btn_modifyprice_ok"), Qt::LeftButton);
            }
            edit->setText("2.35");
            QTest::mouseClick(Child<QPushButton>(w, "btn_modifyprice_ok"), Qt::LeftButton);
        });
        Press("btn_smart_modifyprice");
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 30000);
        QCOMPARE(m_boxes->Texts(), QStringList({"请填写出价！", "请填写正确的出价！",
                                                "出价须大于等于0.3元并小于1000元！", "修改出价完成！"}));
        CMainEngine::Instance().WaitForQueuedWrites(10000);
        bool anyRank = false;
        for (const auto& id : ids) {
            QCOMPARE(Cell(RowOf(id), "PC现价"), QString("2.35"));
            QCOMPARE(Cell(RowOf(id), "状态详情"), QString("修改出价成功"));
            QCOMPARE(SandboxPrice(id), 2.35);
            // The ranks were measured at the old bid: still shown, marked as not current, here and
            // in the database.
            const QString rank = Cell(RowOf(id), "PC排名");
            if (rankBefore[id].isEmpty()) {
                QCOMPARE(rank, QString());
            } else {
                anyRank = true;
                QCOMPARE(rank, rankBefore[id] + "（改价前）");
            }
            QCOMPARE(rank.toStdString(), DbText("select `pcranking` from `word` where `id`=?;", id));
        }
        QVERIFY(anyRank);

        // Restore: asked first, then every bid goes back to its original.
        m_boxes->Clear();
        Tick({RowOf(ids[0]), RowOf(ids[1]), RowOf(ids[2])});
        Press("btn_smart_restoreprice");
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 30000);
        QCOMPARE(m_boxes->Texts(), QStringList({"确定将所选词的出价还原到原出价吗？", "还原出价完成！"}));
        for (const auto& id : ids) {
            QCOMPARE(Cell(RowOf(id), "PC现价"), original[id]);
            QCOMPARE(Cell(RowOf(id), "状态详情"), QString("还原出价成功"));
            if (!rankBefore[id].isEmpty()) QCOMPARE(Cell(RowOf(id), "PC排名"), rankBefore[id] + "（改价前）");
            QCOMPARE(QString::asprintf("%.2f", SandboxPrice(id)), original[id]);
        }
    }

    void backupDeleteAndRestoreStrategies() {
        GivenStrategies();
        const QString file = QString::fromStdString(m_dir.path()) + "/strategies.celv";
        SetNextFileName(file);
        std::map<std::string, QString> strategies;
        for (int r = 0; r < m_list->model()->rowCount(); ++r) strategies[IdAt(r)] = Cell(r, "调价策略");
        m_boxes->Clear();
        m_page->ContextMenu()->findChild<QAction*>("smart_beifencelv")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Texts().size(), 2, 10000);
        QCOMPARE(m_boxes->Texts(), QStringList({"我们将备份所有关键词的策略，确定要执行此操作吗？",
                                                "备份策略成功，您随时可以恢复此备份！"}));
        QVERIFY(LastProposedFileName().contains(QString::fromStdString(m_sb->user()) + "备份的策略-"));
        QVERIFY(QFile::exists(file));

        // Delete the strategies of two keywords.
        std::vector<int> withStrategy;
        for (int r = 0; r < m_list->model()->rowCount() && withStrategy.size() < 2; ++r)
            if (!Cell(r, "调价策略").isEmpty()) withStrategy.push_back(r);
        Tick(withStrategy);
        const std::vector<std::string> deleted = m_page->CheckedIds();
        m_boxes->Clear();
        Press("btn_smart_delcelv");
        QCOMPARE(m_boxes->Texts(), QStringList({"将删除选中的 2 个关键词的策略，确定继续吗？", "删除策略成功！"}));
        for (const auto& id : deleted) QCOMPARE(Cell(RowOf(id), "调价策略"), QString());

        // Restore puts every strategy back.
        m_boxes->Clear();
        SetNextFileName(file);
        m_page->MoreMenu()->findChild<QAction*>("smart_huifucelv")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->Texts().size(), 2, 10000);
        QCOMPARE(m_boxes->Texts(), QStringList({"恢复策略将覆盖当前所有策略，确定要执行此操作吗？", "恢复策略成功！"}));
        for (const auto& [id, text] : strategies) QCOMPARE(Cell(RowOf(id), "调价策略"), text);
    }

    void addKeywordsToMonitoring() {
        Tick({0, 1});
        const std::vector<std::string> ids = m_page->CheckedIds();
        m_boxes->Clear();
        m_page->RunCommand("smart_addmonitorword");
        QCOMPARE(m_boxes->Texts(), QStringList{"添加监控词成功！"});
        // The words moved to the monitor page: no longer on this one.
        QCOMPARE(m_list->model()->rowCount(), 18);
        for (const auto& id : ids) {
            QCOMPARE(RowOf(id), -1);
            QCOMPARE(DbText("select `wordId` from `monitor` where `wordId`=?;", id), id);
        }
    }
};

QTEST_MAIN(SmartPageTest)
#include "test_ui_smart.moc"
