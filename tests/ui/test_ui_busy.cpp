// Esc and the close button on every busy box of the client that works on an account: the box stays
// until its work has ended, and the caller reports what the work really did. Each row starts from
// the same saved copy of the downloaded account, so every row also passes alone
// (test_ui_busy escOnEveryBusyBox:ROW).
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextDocumentFragment>

#include "UiTestSupport.h"
#include "app/AccountList.h"
#include "app/AccountSession.h"
#include "app/AppPaths.h"
#include "app/MainEngine.h"
#include "bidding/MonitorEngine.h"
#include "bidding/StrategyFile.h"
#include "common/Settings.h"
#include "records/WordTags.h"
#include "storage/CppSQLite3.h"
#include "test_support/Sandbox.h"
#include "ui/bidding/AddMonitorWnd.h"
#include "ui/bidding/MonitorPage.h"
#include "ui/bidding/SmartPricingPage.h"
#include "ui/bidding/StrategyWnd.h"
#include "ui/bidding/SyncAccountWnd.h"
#include "ui/bidding/SyncProgressWnd.h"
#include "ui/main/AccountLogic.h"
#include "ui/main/MainWnd.h"
#include "ui/records/WordTagWnd.h"
#include "ui/toolkit/FileDialogs.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/TriStateTree.h"

using namespace kav::ui;

namespace {

// Presses Esc and the close button on every busy box as it opens, and again once its work runs;
// records whether the box was still open after each try.
struct EscPresser {
    // Counts every busy box that opened while the hook was installed. The rows expect exactly one
    // box per command.
    int boxes = 0;
    // Counts only the tries made while the box was still working. A try on a box whose work has
    // already ended adds nothing here.
    int tries = 0;
    // Counts the tries after which the box was still visible. The tests require this to equal
    // tries, so a single Esc or click that closes a working box fails the row.
    int stayed = 0;
    void Install() {
        // The hook captures this, so the presser must outlive every box it sees. The destructor
        // clears the hook for that reason.
        CBusyBox::SetOpenHook([this](CBusyBox* box) {
            ++boxes;
            // The first try happens as the box opens.
            Try(box);
            // Again right after the work has started (the box waits a moment before it starts).
            auto* again = new QTimer(box);
            again->setSingleShot(true);
            // Per the comment above, this delay places the second try after the box has started
            // its work.
            again->setInterval(1050);
            QObject::connect(again, &QTimer::timeout, box, [this, box] { Try(box); });
            again->start();
        });
    }
    void Try(CBusyBox* box) {
        // Working() is checked first, so a box whose work ended before the delayed try leaves
        // tries and stayed equal.
        if (!box->Working()) return;  // already ended: nothing to try
        QTest::keyClick(box, Qt::Key_Escape);
        // The close button is looked up by its object name, closebtn. It is clicked right after
        // Esc so that both ways out are tried on the same working box.
        QTest::mouseClick(box->findChild<QPushButton*>("closebtn"), Qt::LeftButton);
        ++tries;
        // Visibility is read right after both presses, with no event processing between them.
        if (box->isVisible()) ++stayed;
    }
    // An empty hook stops later boxes from calling into a destroyed presser.
    ~EscPresser() { CBusyBox::SetOpenHook({}); }
};

}  // namespace

// The fixture downloads one sandbox account once. It keeps a saved copy of that account's database
// and puts the copy back before every data row.
class BusyBoxTest : public QObject {
    Q_OBJECT
    kav::test::TempDir m_dir;
    std::unique_ptr<kav::test::SandboxProcess> m_sb;
    std::unique_ptr<CMainWnd> m_wnd;
    CSmartPricingPage* m_smart = nullptr;
    CMonitorPage* m_monitor = nullptr;
    std::string m_db;
    // This file is copied over m_db by init(), so each row starts from the same strategies, tag
    // and monitored words.
    std::string m_saved;             // the downloaded account with its strategies, tags and monitored words
    std::string m_backup;            // a strategy backup of that account
    // These indexes decide the role of each keyword. Keywords 0..3 have strategies, 4..5 carry a
    // tag, 16..17 are monitored, 6..7 and 8..11 start plain for the add and set rows, and 12..15
    // are left unused.
    std::vector<std::string> m_ids;  // the keywords, in the smart list's order after the download

    // Each call opens its own connection to m_db. The id is bound as the single parameter only
    // when it is non-empty. With no result row the call returns -1, but a count(*) query always
    // yields a row, so the row checks see 0 or 1.
    int64_t Count(const std::string& sql, const std::string& id = {}) const {
        CppSQLite3DB db;
        db.Open(m_db);
        auto q = id.empty() ? db.execQuery(sql.c_str()) : db.execQuery(sql.c_str(), id);
        return q.eof() ? -1 : q.getInt64Field(0);
    }
    std::string Text(const std::string& sql, const std::string& id) const {
        CppSQLite3DB db;
        db.Open(m_db);
        auto q = db.execQuery(sql.c_str(), id);
        return q.eof() ? std::string("<none>") : q.getStringField(0);
    }
    // Ticks the smart list's rows of IDS.
    void TickSmart(const std::vector<std::string>& ids) {
        // The list is reloaded first so that FindRow and RowCount describe the same rows that
        // SetChecks will receive.
        m_smart->ReloadList();
        std::vector<uint8_t> checks(static_cast<size_t>(m_smart->List()->RowCount()), 0);
        for (const auto& id : ids) {
            const int row = m_smart->Logic().FindRow(id);
            // A QVERIFY2 failure records the failure but returns only from this helper. The caller
            // still goes on and fails later on its own checks.
            QVERIFY2(row >= 0, id.c_str());
            checks[static_cast<size_t>(row)] = 1;
        }
        m_smart->List()->SetChecks(checks);
        // A duplicate id would tick one row twice, and this comparison would then fail.
        QCOMPARE(m_smart->CheckedIds().size(), ids.size());
    }
    static void Answer(int n) {
        // One OK answer is queued per expected message box. The final PendingAnswers check fails
        // any command that shows fewer boxes than queued.
        for (int i = 0; i < n; ++i) CMessageBox::SetNextAnswer(BoxOk);
    }
    static QStringList Answered() {
        QStringList plain;
        for (const QString& t : CMessageBox::TakeAnsweredTexts())
            plain << QTextDocumentFragment::fromHtml(t).toPlainText().simplified();
        return plain;
    }

private slots:
    void initTestCase() {
        QVERIFY(kav::test::StartUi(m_dir));
        m_sb = std::make_unique<kav::test::SandboxProcess>(
            std::vector<std::string>{"--plans", "2", "--groups", "2", "--keywords", "5", "--no-notice"});
        QVERIFY2(m_sb->ok(), m_sb->error().c_str());
        kav::PointAtSandbox(m_sb->url());
        kav::Settings::Instance().SetInt("api_retry_sleep_ms", 10);
        kav::Settings::Instance().SetInt("writer_period_ms", 50);

        m_wnd = std::make_unique<CMainWnd>(QString::fromStdString(m_sb->url()));
        m_wnd->Start(false);
        m_smart = m_wnd->SmartPricingPage();
        m_monitor = m_wnd->findChild<CMonitorPage*>();
        QVERIFY(m_monitor);

        // The check of the stored sign-in runs behind a busy box too: Esc leaves it open, and the
        // login window follows only once the check has ended (no password is stored).
        EscPresser esc;
        esc.Install();
        const std::string user = m_sb->user();
        QVERIFY(kav::AddSavedAccount(kav::AppPaths().appDbPath, user));
        // This runs with the presser installed, so the sign-in check's busy box is tried while its
        // work runs.
        m_wnd->AccountLogic()->OnStartButton(QString::fromStdString(user));
        QCOMPARE(esc.boxes, 1);
        QVERIFY(esc.tries >= 1);
        QCOMPARE(esc.stayed, esc.tries);
        // Two outcomes are accepted here: either a login window or an account that has already
        // started.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_wnd->AccountLogic()->LoginWindow() != nullptr || CMainEngine::Instance().IsAccountStarted(), 15000);
        // The password is entered only when the login window actually appeared.
        if (auto* login = m_wnd->AccountLogic()->LoginWindow()) {
            login->findChild<QLineEdit*>("edit_bd_password")->setText(QString::fromStdString(m_sb->password()));
            QTest::mouseClick(login->findChild<QPushButton*>("btn_ok"), Qt::LeftButton);
        }
        QTRY_VERIFY_WITH_TIMEOUT(CMainEngine::Instance().IsAccountStarted(), 15000);

        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<CSyncProgressWnd*>(QApplication::activeModalWidget()), 10000);
        QPointer<CSyncProgressWnd> progress = qobject_cast<CSyncProgressWnd*>(QApplication::activeModalWidget());
        // The QPointer becomes null once the progress window is destroyed. The wait below
        // therefore ends when the download's window has closed, not merely hidden.
        progress->SetDoneBoxSeconds(1);
        QTRY_VERIFY_WITH_TIMEOUT(progress.isNull(), 120000);
        // The account database path is known only after the account has started.
        m_db = CMainEngine::Instance().AccountDbPath();
        kav::KeywordFilter all;
        all.allPlans = true;
        // With every plan selected, the list's row order fixes the m_ids indexes that all the rows
        // rely on.
        m_smart->Logic().SetFilter(all);
        m_smart->ReloadList();
        QCOMPARE(m_smart->List()->RowCount(), 20);
        for (int r = 0; r < 20; ++r) {
            kav::STRUCT_SMARTLIST row;
            QVERIFY(m_smart->Logic().RowAt(r, &row));
            m_ids.push_back(std::to_string(row.id));
        }

        // The account every row starts from: strategies on keywords 0..3, a tag on 4..5, keywords
        // 16..17 monitored; a backup of the strategies beside it.
        std::vector<kav::StrategyTarget> targets;
        std::string err;
        QVERIFY2(kav::LoadStrategyTargets(m_db, {m_ids[0], m_ids[1], m_ids[2], m_ids[3]}, &targets, &err), err.c_str());
        STRUCT_CELV celv;
        celv.device = 1;
        celv.bautoarea = 1;  // the plan's region
        celv.minprice = 0.5;
        celv.maxprice = 9;
        celv.heightpm1 = 1;
        celv.lowpm1 = 3;
        QVERIFY2(kav::SaveStrategies(m_db, targets, celv,
                                     kav::RegionLookup::FromApi(kav::Settings::Instance().Str("current_location")),
                                     false, &err),
                 err.c_str());
        std::string message;
        // The tag 旺季 on keywords 4 and 5 is what the remove-tag row later clears.
        QVERIFY(kav::SetWordTag(m_db, "旺季", {m_ids[4], m_ids[5]}, &message));
        QVERIFY(kav::AddMonitorWords(m_db, {m_ids[16], m_ids[17]}).ok);
        m_backup = m_dir.path() + "/backup.celv";
        // The backup is written while keywords 0..3 still have their strategies, so restoring it
        // brings back four rows.
        QVERIFY(WriteStrategyFile(m_db, m_backup));
        // Queued writes are flushed before the copy is made, so the saved file holds the
        // strategies, tag and monitored words.
        CMainEngine::Instance().WaitForQueuedWrites(10000);
        m_saved = m_dir.path() + "/saved.sqlite";
        QVERIFY(QFile::copy(QString::fromStdString(m_db), QString::fromStdString(m_saved)));
    }

    // Every row starts from the saved account.
    void init() {
        // Queued writes are flushed before the file is replaced, so no write from the previous row
        // is still pending on it.
        CMainEngine::Instance().WaitForQueuedWrites(10000);
        QFile::remove(QString::fromStdString(m_db));
        QVERIFY(QFile::copy(QString::fromStdString(m_saved), QString::fromStdString(m_db)));
        // The restored copy is made owner-readable and owner-writable so the row's commands can
        // write to it.
        QFile::setPermissions(QString::fromStdString(m_db), QFile::ReadOwner | QFile::WriteOwner);
        // Both pages reload so they show the restored file instead of the previous row's data.
        m_smart->ReloadList();
        m_monitor->ReloadList();
        // Texts answered earlier are discarded, so Answered() returns only this row's boxes.
        CMessageBox::TakeAnsweredTexts();
    }

    void cleanupTestCase() {
        // The window is exited before it is destroyed, and the engine's tasks are stopped
        // afterwards.
        if (m_wnd) m_wnd->ExitNow();
        m_wnd.reset();
        CMainEngine::Instance().StopAllTasks();
    }

    void escOnEveryBusyBox_data() {
        QTest::addColumn<QString>("command");
        // The number of texts is also the number of OK answers queued, and their order must match
        // the order the boxes appear.
        QTest::addColumn<QStringList>("texts");  // the message boxes the command shows, in order
        QTest::newRow("save strategy") << "save strategy" << QStringList{"策略设置成功！"};
        QTest::newRow("delete strategy") << "delete strategy"
                                         << QStringList{"将删除选中的 2 个关键词的策略，确定继续吗？",
                                                        "删除策略成功！"};
        QTest::newRow("back up strategies")
            << "back up strategies"
            << QStringList{"我们将备份所有关键词的策略，确定要执行此操作吗？", "备份策略成功，您随时可以恢复此备份！"};
        QTest::newRow("restore strategies")
            << "restore strategies"
            << QStringList{"恢复策略将覆盖当前所有策略，确定要执行此操作吗？", "恢复策略成功！"};
        QTest::newRow("add to monitoring from bidding")
            << "add to monitoring from bidding" << QStringList{"添加监控词成功！"};
        QTest::newRow("add monitor words window") << "add monitor words window" << QStringList{"添加监控词成功！"};
        QTest::newRow("delete monitor words")
            << "delete monitor words" << QStringList{"将删除选中的 2 个监控词，确定继续吗？", "删除监控词成功！"};
        QTest::newRow("set tag") << "set tag" << QStringList{"关键词分组设置成功！"};
        QTest::newRow("remove tag") << "remove tag"
                                    << QStringList{"将删除选中的 2 个关键词的分组，确定继续吗？", "删除分组成功！"};
        // An empty list means the command shows no message box, so no answer is queued.
        QTest::newRow("reload plans for a download") << "reload plans for a download" << QStringList{};
    }

    void escOnEveryBusyBox() {
        QFETCH(QString, command);
        QFETCH(QStringList, texts);
        EscPresser esc;
        esc.Install();
        Answer(static_cast<int>(texts.size()));
        const std::string file = m_dir.path() + "/written.celv";
        // The output file is removed first, so a non-zero size afterwards proves that this row
        // wrote it.
        QFile::remove(QString::fromStdString(file));

        if (command == "save strategy") {
            std::vector<kav::StrategyTarget> targets;
            std::string err;
            QVERIFY(kav::LoadStrategyTargets(m_db, {m_ids[8], m_ids[9]}, &targets, &err));
            // Keywords 8 and 9 have no strategy in the saved account, so one strategy row each
            // proves that the save ran.
            CStrategyWnd w(m_wnd.get(), m_db, targets, "");
            w.findChild<QComboBox*>("combo_qujian1")->setCurrentIndex(1);
            w.findChild<QComboBox*>("combo_qujian2")->setCurrentIndex(0);
            w.findChild<QLineEdit*>("edit_heightpm2")->clear();
            w.findChild<QLineEdit*>("edit_lowpm2")->clear();
            w.findChild<QLineEdit*>("edit_minprice")->setText("0.5");
            w.findChild<QLineEdit*>("edit_maxprice")->setText("9");
            QTest::mouseClick(w.findChild<QPushButton*>("btn_setcelv_ok"), Qt::LeftButton);
            // A result of BoxOk means the window was accepted after its busy work ended.
            QCOMPARE(w.result(), int(BoxOk));
            QCOMPARE(Count("select count(*) from `celv` where `wordId`=?;", m_ids[8]), 1);
            QCOMPARE(Count("select count(*) from `celv` where `wordId`=?;", m_ids[9]), 1);
        } else if (command == "delete strategy") {
            TickSmart({m_ids[0], m_ids[1]});
            m_smart->RunCommand("btn_smart_delcelv");
            QCOMPARE(Count("select count(*) from `celv` where `wordId`=?;", m_ids[0]), 0);
            // Keyword 2 was not ticked, so it keeps its strategy. This shows that only the ticked
            // rows were deleted.
            QCOMPARE(Count("select count(*) from `celv` where `wordId`=?;", m_ids[2]), 1);
        } else if (command == "back up strategies") {
            SetNextFileName(QString::fromStdString(file));
            m_smart->RunCommand("smart_beifencelv");
            QVERIFY(QFile(QString::fromStdString(file)).size() > 0);
        } else if (command == "restore strategies") {
            std::string err;
            // All four strategies are removed first, so a count of 4 afterwards can only come from
            // the backup.
            QVERIFY(kav::DeleteStrategies(m_db, {m_ids[0], m_ids[1], m_ids[2], m_ids[3]}, &err));
            SetNextFileName(QString::fromStdString(m_backup));
            m_smart->RunCommand("smart_huifucelv");
            QCOMPARE(Count("select count(*) from `celv`;"), 4);
        } else if (command == "add to monitoring from bidding") {
            TickSmart({m_ids[6], m_ids[7]});
            m_smart->RunCommand("smart_addmonitorword");
            QCOMPARE(Count("select count(*) from `monitor` where `wordId`=?;", m_ids[6]), 1);
            QCOMPARE(Count("select count(*) from `monitor` where `wordId`=?;", m_ids[7]), 1);
        } else if (command == "add monitor words window") {
            CAddMonitorWnd w(m_monitor);
            CTriStateTree* tree = w.Tree();
            QVERIFY(tree->topLevelItemCount() > 0);
            // Checking the first tree item and then reloading fills the window's list that the
            // rows are picked from.
            tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
            w.Reload();
            QVERIFY(w.List()->RowCount() >= 2);
            std::vector<uint8_t> checks(static_cast<size_t>(w.List()->RowCount()), 0);
            checks[0] = checks[1] = 1;
            w.List()->SetChecks(checks);
            // The ids are captured before OnOk, so the monitor checks below use exactly the words
            // that were submitted.
            const std::vector<std::string> ids = w.CheckedIds();
            QCOMPARE(ids.size(), size_t{2});
            w.OnOk();
            QCOMPARE(w.result(), int(BoxOk));
            for (const auto& id : ids) QCOMPARE(Count("select count(*) from `monitor` where `wordId`=?;", id), 1);
        } else if (command == "delete monitor words") {
            m_monitor->ReloadList();
            m_monitor->List()->CheckAll();
            // The saved account monitors only keywords 16 and 17, so checking all rows selects
            // exactly two.
            QCOMPARE(m_monitor->CheckedIds().size(), size_t{2});
            m_monitor->DeleteWords();
            QCOMPARE(Count("select count(*) from `monitor`;"), 0);
        } else if (command == "set tag") {
            TickSmart({m_ids[10], m_ids[11]});
            CSetWordTagWnd w(m_wnd.get(), m_smart, m_smart->CheckedIds());
            w.findChild<QLineEdit*>("edit_tag_name")->setText("淡季");
            QVERIFY(w.Apply());
            QCOMPARE(Text("select `wordtag` from `word` where `id`=?;", m_ids[10]), std::string("淡季"));
        } else if (command == "remove tag") {
            TickSmart({m_ids[4], m_ids[5]});
            RemoveWordTagOn(m_smart);
            QCOMPARE(Text("select `wordtag` from `word` where `id`=?;", m_ids[4]), std::string(""));
        } else if (command == "reload plans for a download") {
            CSyncAccountWnd w(m_wnd.get(), [](bool, const QStringList&) { return false; });
            w.show();
            w.findChild<QRadioButton*>("opt_plan")->setChecked(true);
            // The reload is triggered by choosing the plan option, and its busy box is the only
            // one this row opens.
            QVERIFY(w.PlansReloaded());
            QCOMPARE(w.findChild<QLabel*>("label_describe")->text(), QString("请选择要同步的账户或计划"));
        } else {
            // An unknown command name fails the row instead of passing it with no checks.
            QFAIL(qPrintable("no such row: " + command));
        }
        // Exactly one busy box per command is expected. At least one try must have found it
        // working, and every try must have left it open.
        QCOMPARE(esc.boxes, 1);
        QVERIFY(esc.tries >= 1);
        QCOMPARE(esc.stayed, esc.tries);
        // The boxes shown after the busy work must match the row's texts and their order, and no
        // queued answer may remain unused.
        QCOMPARE(Answered(), texts);
        QCOMPARE(CMessageBox::PendingAnswers(), 0);
    }
};

QTEST_MAIN(BusyBoxTest)
#include "test_ui_busy.moc"
