// The monitor page, the add-monitor-words window and the download windows, driven through the
// real widgets against kavsandbox: the first start's download, chosen-plan and whole-account
// downloads through the choice window, adding keywords (and the 200 limit), the monitoring
// strategy's refusals, a monitoring run with live rows, pause, resume, stop and deletion.
#include <rapidjson/document.h>

#include <algorithm>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>

#include "UiTestSupport.h"
#include "app/AccountList.h"
#include "app/AccountQueries.h"
#include "app/AccountSession.h"
#include "app/AppPaths.h"
#include "app/MainEngine.h"
#include "bidding/MonitorEngine.h"
#include "common/Settings.h"
#include "storage/CppSQLite3.h"
#include "sync/SyncAccountCore.h"
#include "test_support/Sandbox.h"
#include "ui/bidding/AddMonitorWnd.h"
#include "ui/bidding/MonitorPage.h"
#include "ui/bidding/SyncAccountWnd.h"
#include "ui/bidding/SyncProgressWnd.h"
#include "ui/bidding/SyncSearchWnd.h"
#include "ui/main/AccountLogic.h"
#include "ui/main/MainWnd.h"
#include "ui/main/UiEvents.h"
#include "ui/toolkit/KeywordListModel.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/TriStateTree.h"

using namespace kav::ui;

namespace {

// Scans every window in CWindowBase::Windows() and returns the first one that both casts to T and
// is visible, or nullptr. A window that still exists but is hidden counts as not open, so the
// tests use this to tell whether a window has appeared or gone away.
template <class T>
T* OpenWindow() {
    for (CWindowBase* w : CWindowBase::Windows())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
    return nullptr;
}

// The database of the started account, as the engine reports it. The helpers below open a new
// connection to it on each call, so they see rows that the app's own workers have already
// committed.
std::string Db() { return CMainEngine::Instance().AccountDbPath(); }

std::string Scalar(const std::string& sql, const std::string& arg = {}) {
    CppSQLite3DB db;
    db.Open(Db());
    auto q = arg.empty() ? db.execQuery(sql) : db.execQuery(sql, arg);
    return q.eof() ? std::string("<none>") : q.getStringField(0);
}

// A keyword as the sandbox's control interface lists it. The numeric ids are kept as decimal
// strings so they can be bound as SQL arguments and spliced into JSON bodies unchanged.
struct Pick {
    std::string id, word, planId;
};

// Page column of FIELD on the monitor page.
int MonitorColumn(kav::KeywordField field) {
    // Walks the column list of the monitor page kind and returns the first index whose field
    // matches. Callers pass the result straight to CellText and to model indexes.
    const auto& cols = kav::KeywordColumns(kav::KeywordPageKind::Monitor);
    for (int i = 0; i < static_cast<int>(cols.size()); ++i)
        if (cols[i].field == field) return i;
    return -1;
}

// A Ctrl+click on ROW of LIST: the tick gesture that adds one row.
void CtrlClickRow(CKeywordListView* list, int row) {
    // The row is scrolled into view first, because visualRect of a row outside the viewport does
    // not lie on the widget, and a click there would miss it.
    const QModelIndex idx = list->model()->index(row, 0);
    list->scrollTo(idx);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, list->visualRect(idx).center());
}

// The row of LIST whose first column is WORD, -1 when none.
int RowOfWord(CKeywordListView* list, const std::string& word) {
    // A linear scan over the display text of column 0. When two rows share the word, the lower row
    // wins.
    for (int r = 0; r < list->model()->rowCount(); ++r)
        if (list->model()->index(r, 0).data().toString() == QString::fromStdString(word)) return r;
    return -1;
}

}  // namespace

// A single sandbox, main window and saved-account snapshot are shared by every slot. QtTest runs
// the private slots in declaration order, so the two tests that need an account not yet started
// come first. Each later test begins by putting the downloaded account back through
// GivenDownloadedAccount.
class MonitorUiTest : public QObject {
    Q_OBJECT
    kav::test::TempDir m_dir;
    // Started once in initTestCase and used both as the platform the app talks to and as the
    // control interface that sets prices, faults and competitors and reads back request logs.
    std::unique_ptr<kav::test::SandboxProcess> m_sb;
    std::unique_ptr<CMainWnd> m_wnd;
    QString m_user;
    // A snapshot of the account right after its first download. It is saved once and restored
    // before each later test, so all tests start from the same 240 keywords.
    kav::test::SavedAccount m_saved;

    // Parses a control reply's body. When the body is not valid JSON the document is not an
    // object, and every caller checks IsObject before reading members.
    rapidjson::Document Json(const kav::test::HttpReply& r) {
        rapidjson::Document d;
        d.Parse(r.body.c_str());
        return d;
    }
    // Asks the sandbox for up to N eligible keywords and converts each id and planId to a decimal
    // string. An unexpected reply gives an empty vector, which the callers' size checks and row
    // lookups then reject.
    std::vector<Pick> Eligible(size_t n) {
        std::vector<Pick> out;
        auto d = Json(m_sb->controlGet("/keywords?eligible=1&limit=" + std::to_string(n)));
        if (!d.IsObject() || !d.HasMember("keywords")) return out;
        for (const auto& k : d["keywords"].GetArray())
            out.push_back(
                {std::to_string(k["id"].GetUint64()), k["word"].GetString(), std::to_string(k["planId"].GetUint64())});
        return out;
    }
    // The sandbox's current price for ID. It returns -1 when the reply has no price, and -1 never
    // matches a two-decimal cell text.
    double SandboxPrice(const std::string& id) {
        auto d = Json(m_sb->controlGet("/keyword?id=" + id));
        return d.IsObject() && d.HasMember("price") ? d["price"].GetDouble() : -1;
    }
    // keyword/update records the sandbox received for ID: (count, highest price).
    std::pair<int, double> Updates(const std::string& id) {
        // since=0 reads the whole update log, so counts include updates from earlier tests that
        // touched the same keyword.
        auto d = Json(m_sb->controlGet("/updates?since=0"));
        int n = 0;
        double top = 0;
        // A malformed reply reports a count of -1, so a caller's check of count >= 1 fails instead
        // of passing on an empty log.
        if (!d.IsObject() || !d.HasMember("entries")) return {-1, 0};
        for (const auto& u : d["entries"].GetArray()) {
            if (!u.HasMember("id") || std::to_string(u["id"].GetUint64()) != id) continue;
            ++n;
            // Entries without a numeric price still add to the count but never raise the highest
            // price. That highest price starts at 0.
            if (u.HasMember("price") && u["price"].IsNumber()) top = std::max(top, u["price"].GetDouble());
        }
        return {n, top};
    }
    CMonitorPage* Page() { return m_wnd->MonitorPage(); }

    // What a progress window showed when its download ended.
    struct ProgressEnd {
        bool ended = false;
        bool ok = false;
        // A value of -1 in percent or bar means the value was never read.
        int percent = -1;
        int bar = -1;
        QString status, tip, boxCaption;
        bool boxCancel = true;  // the completion box offered a 取消
        // True once the QPointer to the window has gone null, that is, once the window was
        // destroyed after the OK.
        bool closed = false;
    };
    // Follows PROGRESS to its end, answers its completion box with OK and waits for it to close.
    ProgressEnd FinishProgress(CSyncProgressWnd* progress) {
        // Held in a shared_ptr because the signal lambda and the box handler both write to it, and
        // either one can still run while the polling loops below wait.
        auto e = std::make_shared<ProgressEnd>();
        QPointer<CSyncProgressWnd> p(progress);
        // Capturing the raw window pointer is enough here: the slot runs only while the window
        // exists, since it is the window that emits the signal.
        connect(progress, &CSyncProgressWnd::downloadEnded, this, [e, progress](bool ok) {
            e->ended = true;
            e->ok = ok;
            e->percent = progress->Percent();
            e->bar = progress->findChild<QProgressBar*>("progress_syncacc")->value();
            e->status = progress->StatusText();
            e->tip = progress->TipText();
        });
        // A download that had already ended before the connection was made will not emit again, so
        // its state is read directly. Along this path the bar and the tip are not read and keep -1
        // and empty.
        if (progress->Ended()) {
            e->ended = true;
            e->ok = progress->Succeeded();
            e->percent = progress->Percent();
            e->status = progress->StatusText();
        }
        // For up to 120 s, the next message box is answered with done(1), the OK result. Its
        // caption is recorded, along with whether its cancel button was shown at all.
        kav::test::WhenBoxOpens(
            [e](CMessageBox* box) {
                e->boxCaption = box->Caption();
                auto* cancel = box->findChild<QAbstractButton*>("btnMBCancel");
                e->boxCancel = cancel && !cancel->isHidden();
                box->done(1);
            },
            120000);
        // Polls in 100 ms steps, at most 1200 times, which is 120 s, until the end has been seen.
        for (int i = 0; i < 1200 && !e->ended; ++i) QTest::qWait(100);
        // Only a successful download is waited on to close, for up to 400 × 50 ms = 20 s. After a
        // failure the window stays open, as failedDownloadShowsItsMessage checks.
        if (e->ok)
            for (int i = 0; i < 400 && p; ++i) QTest::qWait(50);
        e->closed = !p;
        return *e;
    }

    // The first start of the account: signed in with its stored password, the progress window of
    // its download opened by itself.
    CSyncProgressWnd* StartForTheFirstTime() {
        // Starts the account the same way the start button does. Signing in relies on the password
        // stored in initTestCase.
        m_wnd->AccountLogic()->OnStartButton(m_user);
        // Two waits in a row: up to 20 s for the engine to report the account started, then up to
        // 10 s for a visible progress window. Either timeout returns nullptr, which the callers
        // verify.
        if (!QTest::qWaitFor([] { return CMainEngine::Instance().IsAccountStarted(); }, 20000)) return nullptr;
        if (!QTest::qWaitFor([] { return OpenWindow<CSyncProgressWnd>() != nullptr; }, 10000)) return nullptr;
        return OpenWindow<CSyncProgressWnd>();
    }

    // The downloaded account: downloaded once on the first call (and saved), put back afterwards.
    void GivenDownloadedAccount() {
        // Only the first caller pays for the download. The snapshot is then restored even right
        // after it was saved, so every caller continues from the restored state.
        if (!m_saved.saved()) {
            CSyncProgressWnd* progress = StartForTheFirstTime();
            QVERIFY(progress);
            QVERIFY(FinishProgress(progress).ok);
            QVERIFY(m_saved.Save(m_dir, m_sb.get()));
        }
        QVERIFY(m_saved.Restore(m_wnd.get(), m_sb.get()));
    }

    // PICKS monitored, added through the add window on the monitor page.
    void GivenMonitored(const std::vector<Pick>& picks) {
        // The add window is parented to the monitor page, so that page is selected first.
        m_wnd->SelectPage(3);
        CAddMonitorWnd wnd(Page());
        wnd.show();
        // Ticking the whole tree and then emitting nodeChecked for its root is what fills the
        // list. In addWordsThroughTheWindow the list shows 0 rows before these two lines and 240
        // after them.
        wnd.Tree()->SetCheck(nullptr, Qt::Checked);
        emit wnd.Tree()->nodeChecked(wnd.Tree()->topLevelItem(0));
        for (const Pick& p : picks) {
            const int row = RowOfWord(wnd.List(), p.word);
            QVERIFY2(row >= 0, p.word.c_str());
            CtrlClickRow(wnd.List(), row);
        }
        // The answer is queued before the click, because the success box opens only after the
        // add's work has finished.
        kav::test::AnswerNextBoxes({BoxOk});
        kav::test::Click(&wnd, "btn_ok");
        // Allows up to 15 s for the add's database work and its box.
        QTRY_COMPARE_WITH_TIMEOUT(kav::test::AnsweredBoxTexts(), QStringList{QString("添加监控词成功！")}, 15000);
        // A result of 1 means the window closed accepted. The window lives on the stack and is
        // destroyed when this helper returns.
        QTRY_COMPARE(wnd.result(), 1);
        // The comparison with picks.size() holds only if the page had no monitored keywords
        // beforehand, which the restored account provides.
        QCOMPARE(Page()->List()->RowCount(), int(picks.size()));
    }

private slots:
    void initTestCase() {
        // The UI starts with its files in the temporary directory, which is also where the account
        // snapshot is later saved.
        QVERIFY(kav::test::StartUi(m_dir));
        // 3 plans x 2 groups x 40 keywords: more than the 200 monitored keywords allowed.
        m_sb = std::make_unique<kav::test::SandboxProcess>(
            std::vector<std::string>{"--plans", "3", "--groups", "2", "--keywords", "40"});
        QVERIFY2(m_sb->ok(), m_sb->error().c_str());
        // From this point the app's requests go to the sandbox's URL.
        kav::PointAtSandbox(m_sb->url());
        auto& s = kav::Settings::Instance();
        // These short retry, writer, loader, submitter and wait periods, together with a zero
        // settle time, are set before the main window is built. They let downloads and monitoring
        // passes finish in seconds.
        s.SetInt("api_retry_sleep_ms", 10);
        s.SetInt("writer_period_ms", 50);
        s.SetInt("bid_settle_s", 0);
        s.SetInt("bid_loader_ms", 50);
        s.SetInt("bid_submitter_ms", 50);
        s.SetInt("bid_worker_wait_ms", 20);
        m_user = QString::fromStdString(m_sb->user());
        m_wnd = std::make_unique<CMainWnd>(QString::fromStdString(m_sb->url()));
        m_wnd->Start(false);
        // The account is registered in the app database and its password stored, so OnStartButton
        // can sign in without a prompt.
        QVERIFY(kav::AddSavedAccount(kav::AppPaths().appDbPath, m_user.toStdString()));
        QVERIFY(CMainEngine::Instance().StoreAccountPassword(m_user.toStdString(), m_sb->password()));
    }

    void cleanupTestCase() {
        // The null check covers an initTestCase that failed before the window existed. ExitNow
        // runs while the window is still alive, before the unique_ptr destroys it.
        if (m_wnd) m_wnd->ExitNow();
        m_wnd.reset();
    }

    // Opening the choice window before any account is started is refused.
    void choiceNeedsAStartedAccount() {
        // Meaningful only while no account is started, so this test must run before the first
        // start.
        KAV_NEEDS_NEW_CLIENT(!CMainEngine::Instance().IsAccountStarted());
        kav::test::AnswerNextBoxes({BoxOk});
        // The refusal is a single box, and no choice window may follow it.
        OpenSyncChoice(m_wnd.get());
        QTRY_COMPARE(kav::test::AnsweredBoxTexts().size(), qsizetype(1));
        QVERIFY(!OpenWindow<CSyncAccountWnd>());
    }

    // The first start of an account never downloaded opens the progress window by itself.
    void firstStartDownloadsTheAccount() {
        KAV_NEEDS_NEW_CLIENT(!CMainEngine::Instance().IsAccountStarted());
        // The spy is attached before the start, so it catches accountDataChanged emitted during
        // the download.
        QSignalSpy changed(&CUiEvents::Instance(), &CUiEvents::accountDataChanged);
        CSyncProgressWnd* progress = StartForTheFirstTime();
        QVERIFY(CMainEngine::Instance().IsAccountStarted());
        QVERIFY(progress);
        // Mode 0 is the whole-account download; the plan-mode download further down reports 1.
        QCOMPARE(progress->Mode(), 0);
        QCOMPARE(progress->Caption(), "同步360推广账户数据 - " + m_user);
        QVERIFY(progress->isModal());
        const ProgressEnd end = FinishProgress(progress);
        QVERIFY(end.ended);
        QVERIFY2(end.ok, qPrintable(end.status));
        QCOMPARE(end.percent, 100);
        QCOMPARE(end.bar, 100);
        QCOMPARE(end.status, QString("推广账户数据同步完成"));
        // 240 is every keyword of the sandbox: 3 plans × 2 groups × 40.
        QVERIFY2(end.tip.startsWith("关键词 [240 / 240]"), qPrintable(end.tip));
        QVERIFY(changed.count() >= 1);
        // The completion box closes the window with its OK, its only button.
        QVERIFY(end.boxCaption.startsWith(kSyncDoneCaption));
        QVERIFY(!end.boxCancel);
        QVERIFY(end.closed);
        // The local counts follow from the sandbox arguments: 3 plans, 3 × 2 = 6 groups and 6 × 40
        // = 240 keywords.
        const kav::StructureCounts counts = kav::CountStructure(Db());
        QCOMPARE(counts.plans, int64_t{3});
        QCOMPARE(counts.groups, int64_t{6});
        QCOMPARE(counts.keywords, int64_t{240});
        QVERIFY(!AccountNeverDownloaded());
        // Saving here means every later GivenDownloadedAccount skips the download.
        QVERIFY(m_saved.Save(m_dir, m_sb.get()));
    }

    // Plan mode: the plans are fetched again, searched, ticked; only the chosen plan is replaced.
    void choiceWindowDownloadsChosenPlans() {
        GivenDownloadedAccount();
        // planA is the plan with the highest id and planB the one with the lowest. With three
        // plans the two are always different.
        const std::string planA = Scalar("SELECT `id` FROM `plan` ORDER BY `id` DESC LIMIT 1;");
        const std::string planB = Scalar("SELECT `id` FROM `plan` ORDER BY `id` ASC LIMIT 1;");
        const std::string wordA = Scalar("SELECT `id` FROM `word` WHERE `planId`=? LIMIT 1;", planA);
        const std::string wordB = Scalar("SELECT `id` FROM `word` WHERE `planId`=? LIMIT 1;", planB);
        // planB's bid is recorded before the sandbox changes it, so that the bid staying the same
        // can be checked after the plan download.
        const std::string bidB = Scalar("SELECT `bid` FROM `word` WHERE `id`=?;", wordB);
        // Both keywords get 7.77 on the platform. Only the chosen plan's download can then bring
        // that price into the local database.
        for (const auto& id : {wordA, wordB})
            QCOMPARE(m_sb->controlPost("/keyword", "{\"id\":" + id + ",\"price\":7.77}").status, 200);

        OpenSyncChoice(m_wnd.get());
        QTRY_VERIFY(OpenWindow<CSyncAccountWnd>() != nullptr);
        CSyncAccountWnd* choice = OpenWindow<CSyncAccountWnd>();
        QCOMPARE(choice->Caption(), QString("选择同步方式"));
        // The window opens in account mode with the plan area hidden. Its height is remembered to
        // check that switching to plan mode enlarges it.
        QVERIFY(choice->findChild<QRadioButton*>("opt_account")->isChecked());
        QVERIFY(choice->findChild<QWidget*>("hlayout_syncplan")->isHidden());
        const int shortHeight = choice->height();

        // Plan mode: the busy box runs the plan reload, then the tree shows the plans.
        kav::test::Click(choice, "opt_plan");
        // Allows up to 30 s for the plan list to be fetched again.
        QTRY_VERIFY_WITH_TIMEOUT(choice->PlansReloaded(), 30000);
        auto* tree = choice->findChild<QTreeWidget*>("tree_syncplan");
        QTRY_COMPARE(tree->topLevelItemCount(), 1);
        QCOMPARE(tree->topLevelItem(0)->text(0), m_user);
        QCOMPARE(tree->topLevelItem(0)->childCount(), 3);
        QVERIFY(!choice->findChild<QWidget*>("hlayout_syncplan")->isHidden());
        QVERIFY(choice->height() > shortHeight);
        // Newest plan first.
        QCOMPARE(tree->topLevelItem(0)->child(0)->data(0, Qt::UserRole).toString(), QString::fromStdString(planA));

        // OK without a ticked plan: the message, the window stays.
        kav::test::AnswerNextBoxes({BoxOk});
        kav::test::Click(choice, "btn_sync_ok");
        QTRY_COMPARE(kav::test::AnsweredBoxTexts(), QStringList{QString("请选择您要更新的推广计划！")});
        QVERIFY(OpenWindow<CSyncAccountWnd>() == choice);

        // A search without a match shows no root; one with a match ticks the plan in the tree.
        auto* edit = choice->findChild<QLineEdit*>("edit_syncplan_search");
        // A name that no plan has, so the search result must have no root.
        edit->setText("没有这个计划zz");
        kav::test::Click(choice, "btn_syncplan_search");
        QTRY_VERIFY(OpenWindow<CSyncSearchWnd>() != nullptr);
        {
            QPointer<CSyncSearchWnd> found(OpenWindow<CSyncSearchWnd>());
            QCOMPARE(found->Caption(), QString("查找结果"));
            // The search runs now rather than after a guessed wait for its own timer.
            found->RunSearch();
            QCOMPARE(found->findChild<QTreeWidget*>("syncacc_tree_search")->topLevelItemCount(), 0);
            kav::test::Click(found, "closebtn");
            QTRY_VERIFY(!found);
        }
        // planA's name is taken from the local database and used as the search text, so exactly
        // the plan it names can be ticked.
        const QString nameA = QString::fromStdString(Scalar("SELECT `name` FROM `plan` WHERE `id`=?;", planA));
        edit->setText(nameA);
        kav::test::Click(choice, "btn_syncplan_search");
        QTRY_VERIFY(OpenWindow<CSyncSearchWnd>() != nullptr);
        {
            QPointer<CSyncSearchWnd> found(OpenWindow<CSyncSearchWnd>());
            auto* results = found->findChild<CTriStateTree*>("syncacc_tree_search");
            QTRY_COMPARE(results->topLevelItemCount(), 1);
            QTreeWidgetItem* root = results->topLevelItem(0);
            // The root's caption carries the number of its children, so it is built from
            // childCount instead of a fixed number.
            QCOMPARE(root->text(0), QStringLiteral("推广计划（共%1条）").arg(root->childCount()));
            QTreeWidgetItem* hit = nullptr;
            for (int i = 0; i < root->childCount(); ++i)
                if (root->child(i)->data(0, Qt::UserRole).toString() == QString::fromStdString(planA))
                    hit = root->child(i);
            QVERIFY(hit);
            // The tick is given in the search window. TickedPlanIds below shows that it reached
            // the choice window's own tree.
            results->SetCheck(hit, Qt::Checked);
            kav::test::Click(found, "closebtn");
            QTRY_VERIFY(!found);
        }
        QCOMPARE(choice->TickedPlanIds(), QStringList{QString::fromStdString(planA)});

        // OK destroys the choice window, so a QPointer is used to notice that it has gone.
        QPointer<CSyncAccountWnd> watchChoice(choice);
        kav::test::Click(choice, "btn_sync_ok");
        QTRY_VERIFY(!watchChoice);
        QTRY_VERIFY_WITH_TIMEOUT(OpenWindow<CSyncProgressWnd>() != nullptr, 10000);
        CSyncProgressWnd* progress = OpenWindow<CSyncProgressWnd>();
        // Mode 1 is the download of the ticked plans only.
        QCOMPARE(progress->Mode(), 1);
        const ProgressEnd end = FinishProgress(progress);
        QVERIFY2(end.ok, qPrintable(end.status));
        QVERIFY(end.closed);
        // The chosen plan's keyword has the platform's new bid; the other plan's kept its own.
        QCOMPARE(Scalar("SELECT `bid` FROM `word` WHERE `id`=?;", wordA).substr(0, 4), std::string("7.77"));
        QCOMPARE(Scalar("SELECT `bid` FROM `word` WHERE `id`=?;", wordB), bidB);
        // The plan download replaces that plan's keywords without adding duplicates, so the total
        // stays 240.
        QCOMPARE(kav::CountStructure(Db()).keywords, int64_t{240});
    }

    // Plan mode, then account mode, then OK: the whole account is downloaded.
    void accountModeAfterPlanModeDownloadsAll() {
        GivenDownloadedAccount();
        // The plan ticked below is child(0), the newest, while planB is the oldest, so planB is
        // left out of the ticks.
        const std::string planB = Scalar("SELECT `id` FROM `plan` ORDER BY `id` ASC LIMIT 1;");
        const std::string wordB = Scalar("SELECT `id` FROM `word` WHERE `planId`=? LIMIT 1;", planB);
        // The platform's bid of the plan left out by the ticks: the whole download brings it.
        QCOMPARE(m_sb->controlPost("/keyword", "{\"id\":" + wordB + ",\"price\":7.77}").status, 200);
        OpenSyncChoice(m_wnd.get());
        QTRY_VERIFY(OpenWindow<CSyncAccountWnd>() != nullptr);
        CSyncAccountWnd* choice = OpenWindow<CSyncAccountWnd>();
        kav::test::Click(choice, "opt_plan");
        QTRY_VERIFY_WITH_TIMEOUT(choice->PlansReloaded(), 30000);
        auto* tree = choice->findChild<CTriStateTree*>("tree_syncplan");
        QTRY_COMPARE(tree->topLevelItemCount(), 1);
        // The newest plan is ticked and then left ticked when switching back to account mode.
        tree->SetCheck(tree->topLevelItem(0)->child(0), Qt::Checked);
        kav::test::Click(choice, "opt_account");
        QVERIFY(choice->findChild<QWidget*>("hlayout_syncplan")->isHidden());
        QPointer<CSyncAccountWnd> watchChoice(choice);
        // Enter anywhere but the search box is OK.
        QTest::keyClick(choice->findChild<QRadioButton*>("opt_account"), Qt::Key_Return);
        QTRY_VERIFY(!watchChoice);
        QTRY_VERIFY_WITH_TIMEOUT(OpenWindow<CSyncProgressWnd>() != nullptr, 10000);
        CSyncProgressWnd* progress = OpenWindow<CSyncProgressWnd>();
        // Mode 0 despite the tick: account mode ignores ticked plans.
        QCOMPARE(progress->Mode(), 0);
        const ProgressEnd end = FinishProgress(progress);
        QVERIFY2(end.ok, qPrintable(end.status));
        QVERIFY(end.closed);
        // planB's keyword gets 7.77 only from a whole-account download, since its plan was not
        // ticked.
        QCOMPARE(Scalar("SELECT `bid` FROM `word` WHERE `id`=?;", wordB).substr(0, 4), std::string("7.77"));
    }

    // A download goes on after its window is closed; meanwhile another one is refused.
    void closedWindowLeavesTheDownloadRunning() {
        GivenDownloadedAccount();
        // 400 ms on every request keeps the download running long enough to close its window and
        // try to open another.
        QCOMPARE(m_sb->controlPost("/faults", R"({"latencyMs":400})").status, 200);
        // Opens a whole-account download (mode 0, no plan ids) directly, without the choice
        // window.
        CSyncProgressWnd* progress = OpenSyncProgress(m_wnd.get(), 0, {});
        QPointer<CSyncProgressWnd> watch(progress);
        // Waits until the download task runs before closing, so the close cannot come before the
        // start.
        QTRY_VERIFY(CMainEngine::Instance().IsTaskRunning(TaskKind::StructureSync));
        kav::test::Click(progress, "closebtn");
        QTRY_VERIFY(!watch);
        kav::test::AnswerNextBoxes({BoxOk});
        OpenSyncChoice(m_wnd.get());
        QTRY_COMPARE(kav::test::AnsweredBoxTexts(), QStringList{QString("正在同步账户数据，请同步完成后再操作！")});
        QVERIFY(!OpenWindow<CSyncAccountWnd>());
        // Once the latency is cleared, the rest of the download can finish within the 60 s allowed
        // below.
        QCOMPARE(m_sb->controlPost("/faults/clear").status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(!CMainEngine::Instance().IsTaskRunning(TaskKind::StructureSync), 60000);
        QCOMPARE(CMainEngine::Instance().Task<CSyncAccountCore>().GetSyncState(), int(SYNC_DONE));
        QCOMPARE(kav::CountStructure(Db()).keywords, int64_t{240});
    }

    // A failed download: the failure in the status line, 0 %, the window stays; the data stays.
    void failedDownloadShowsItsMessage() {
        GivenDownloadedAccount();
        // Every request to that one platform path fails with a 5xx (rate 1.0), so the keyword
        // stage of the download cannot succeed.
        QCOMPARE(
            m_sb->controlPost("/faults", R"({"path":"keyword/getIdListByGroupId","rates":{"error5xx":1.0}})").status,
            200);
        CSyncProgressWnd* progress = OpenSyncProgress(m_wnd.get(), 0, {});
        QPointer<CSyncProgressWnd> watch(progress);
        // Waits up to 60 s for the window either to report its end or to vanish. QVERIFY(watch)
        // then requires that it stayed open.
        QTRY_VERIFY_WITH_TIMEOUT(!watch || watch->Ended(), 60000);
        // Faults are cleared before any check, so a failing check, which returns from the test,
        // does not leave the fault set for later tests.
        QCOMPARE(m_sb->controlPost("/faults/clear").status, 200);
        QVERIFY(watch);
        QVERIFY(!watch->Succeeded());
        QVERIFY2(watch->StatusText().startsWith("失败-word_"), qPrintable(watch->StatusText()));
        QCOMPARE(watch->Percent(), 0);
        // The status label's style sheet carries the failure colour.
        QVERIFY(watch->findChild<QLabel*>("label_status")->styleSheet().contains("#AC091C"));
        // The failure colour outlives a skin change.
        m_wnd->SwitchSkin(2);
        QVERIFY(watch->findChild<QLabel*>("label_status")->styleSheet().contains("#AC091C"));
        m_wnd->SwitchSkin(0);
        // The 1.3 s wait is longer than one second, so a clock still running would have moved by
        // at least one.
        const int clock = watch->ElapsedSeconds();
        QTest::qWait(1300);
        QCOMPARE(watch->ElapsedSeconds(), clock);  // the clock stopped
        QVERIFY(watch->isVisible());
        kav::test::Click(watch, "closebtn");
        QTRY_VERIFY(!watch);
        // The failed download leaves the earlier data untouched: still 240 keywords.
        QCOMPARE(kav::CountStructure(Db()).keywords, int64_t{240});
    }

    // The add window: nothing ticked, then three keywords ticked with the list gestures.
    void addWordsThroughTheWindow() {
        GivenDownloadedAccount();
        m_wnd->SelectPage(3);
        CMonitorPage* page = Page();
        auto* list = page->List();
        // The restored account starts with no monitored keywords.
        QCOMPARE(list->RowCount(), 0);

        // Starting without monitored keywords asks to add some first.
        kav::test::AnswerNextBoxes({BoxCancel});
        kav::test::Click(page, "btn_monitor_start");
        QTRY_COMPARE(kav::test::AnsweredBoxTexts().size(), qsizetype(1));
        // Only the start of the text is compared.
        QVERIFY(kav::test::AnsweredBoxTexts().first().startsWith("您还没有添加要监控的关键词，现在去添加吗？"));
        QVERIFY(!page->Running());

        // Three keywords that the sandbox reports as eligible, later found in the add window by
        // their word.
        const std::vector<Pick> picks = Eligible(3);
        QCOMPARE(picks.size(), size_t{3});
        CAddMonitorWnd wnd(page);
        wnd.show();
        QCOMPARE(wnd.Caption(), QString("添加监控词"));
        QCOMPARE(wnd.List()->RowCount(), 0);  // nothing ticked in the tree lists nothing
        wnd.Tree()->SetCheck(nullptr, Qt::Checked);
        emit wnd.Tree()->nodeChecked(wnd.Tree()->topLevelItem(0));
        QCOMPARE(wnd.List()->RowCount(), 240);
        // The counter reads ticked/total: nothing ticked out of 240.
        QCOMPARE(wnd.findChild<QLabel*>("label_xtp_rowcount")->text(), QString("0/240"));

        kav::test::AnswerNextBoxes({BoxOk});
        kav::test::Click(&wnd, "btn_ok");
        // OK with nothing ticked is refused with a box, and the window stays open for the ticks
        // below.
        QTRY_COMPARE(kav::test::AnsweredBoxTexts(), QStringList{QString("请选择要添加到监控中的关键词！")});

        for (const Pick& p : picks) {
            const int row = RowOfWord(wnd.List(), p.word);
            QVERIFY2(row >= 0, p.word.c_str());
            CtrlClickRow(wnd.List(), row);
        }
        // Three Ctrl+clicks tick three rows: 3/240.
        QCOMPARE(wnd.findChild<QLabel*>("label_xtp_rowcount")->text(), QString("3/240"));
        kav::test::AnswerNextBoxes({BoxOk});
        kav::test::Click(&wnd, "btn_ok");
        QTRY_COMPARE_WITH_TIMEOUT(kav::test::AnsweredBoxTexts(), QStringList{QString("添加监控词成功！")}, 15000);
        QTRY_COMPARE(wnd.result(), 1);
        QCOMPARE(list->RowCount(), 3);
        // The page's own counter shows none ticked out of the 3 just added.
        QCOMPARE(page->findChild<QLabel*>("label_monitor_xtp_rowcount")->text(), QString("0/3"));
        for (const Pick& p : picks) QVERIFY(page->Logic().FindRow(p.id) >= 0);

        // Header clicks: "PC现价" sorts by number in memory (descending first), "关键词名称" by the
        // database column.
        const int curBid = MonitorColumn(kav::KeywordField::CurPcBid);
        const int name = MonitorColumn(kav::KeywordField::Name);
        // Clicks the middle of the column's header section, in the header viewport's coordinates,
        // so the click lands on that section even after scrolling.
        auto clickHeader = [&](int column) {
            QHeaderView* header = list->horizontalHeader();
            const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                            header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        };
        // Reads the current-bid cells through the page logic. std::stod throws on a cell that is
        // not a number.
        auto bids = [&] {
            std::vector<double> v;
            for (int r = 0; r < page->Logic().RowCount(); ++r)
                v.push_back(std::stod(page->Logic().CellText(r, curBid)));
            return v;
        };
        // The first click on the bid column sorts descending, hence the check on the reversed
        // range.
        clickHeader(curBid);
        const std::vector<double> descending = bids();
        QVERIFY(std::is_sorted(descending.rbegin(), descending.rend()));
        clickHeader(curBid);
        const std::vector<double> ascending = bids();
        QVERIFY(std::is_sorted(ascending.begin(), ascending.end()));
        // Without this check, three equal bids would pass both sorted checks while proving nothing
        // about the direction.
        QVERIFY(ascending.front() < ascending.back());
        // The numeric bid column sorts under a "SPECIALFIELD-<column>" key, while the name column
        // sorts under its database column, "name".
        QCOMPARE(page->Logic().SortColumn(), "SPECIALFIELD-" + std::to_string(curBid));
        clickHeader(name);
        QCOMPARE(page->Logic().SortColumn(), std::string("name"));
        // The first click on the name column also sorts descending.
        QCOMPARE(page->Logic().SortDirection(), std::string("DESC"));

        // The name search, exact and not.
        auto* search = page->findChild<QLineEdit*>("edit_monitor_search_wordone");
        search->setText(QString::fromStdString(picks[0].word));
        // With the exact option ticked, only the row whose name equals the first pick is left.
        page->findChild<QCheckBox*>("opt_monitor_jingque")->setChecked(true);
        kav::test::Click(page, "btn_monitor_search_wordone");
        QCOMPARE(list->RowCount(), 1);
        QCOMPARE(page->Logic().CellText(0, name), picks[0].word);
        // Clearing the text and unticking the exact option brings all three rows back without
        // another search click.
        search->clear();
        page->findChild<QCheckBox*>("opt_monitor_jingque")->setChecked(false);
        QCOMPARE(list->RowCount(), 3);

        // A double-click copies the cell and says so.
        const QModelIndex cell = list->model()->index(1, name);
        // Row 1's name cell is double-clicked, and its text must reach the clipboard and the
        // status line.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(cell).center());
        const QString copied = QString::fromStdString(page->Logic().CellText(1, name));
        QCOMPARE(QApplication::clipboard()->text(), copied);
        QCOMPARE(page->StatusText(), "已复制 " + copied);
    }

    // Each row makes one control invalid on top of the valid strategy set in strategyRefusals:
    // lowest price 0.3, highest 10, left ranks 1 to 3. For example, a start of 5 is past the end
    // of 3, and a highest of 0.2 is below the lowest of 0.3.
    void strategyRefusals_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("no left start") << "edit_monitor_heightpm1"
                                       << ""
                                       << "左侧开始排名不能为空，请设置！";
        QTest::newRow("no left end") << "edit_monitor_lowpm1"
                                     << ""
                                     << "左侧结束排名不能为空，请设置！";
        QTest::newRow("start after end") << "edit_monitor_heightpm1"
                                         << "5"
                                         << "左侧开始排名不能大于结束排名，请重新设置！";
        QTest::newRow("bad lowest price") << "edit_monitor_minprice"
                                          << "1.2.3"
                                          << "请填写正确的最低出价！";
        QTest::newRow("highest below lowest") << "edit_monitor_maxprice"
                                              << "0.2"
                                              << "最高出价不能小于最低出价！";
    }
    // The strategy's checks refuse with the page's texts; nothing starts.
    void strategyRefusals() {
        QFETCH(QString, control);
        QFETCH(QString, value);
        QFETCH(QString, message);
        GivenDownloadedAccount();
        GivenMonitored(Eligible(3));
        CMonitorPage* page = Page();
        // The same valid strategy is written on every row first, so the single override below is
        // the only thing that can be refused.
        for (const auto& [name, v] : std::vector<std::pair<const char*, const char*>>{{"edit_monitor_minprice", "0.3"},
                                                                                      {"edit_monitor_maxprice", "10"},
                                                                                      {"edit_monitor_heightpm1", "1"},
                                                                                      {"edit_monitor_lowpm1", "3"}})
            page->findChild<QLineEdit*>(name)->setText(v);
        page->findChild<QLineEdit*>(control)->setText(value);
        kav::test::AnswerNextBoxes({BoxOk});
        kav::test::Click(page, "btn_monitor_start");
        // Exactly one box, carrying the row's own message.
        QTRY_COMPARE(kav::test::AnsweredBoxTexts(), QStringList{message});
        QVERIFY(!page->Running());
        // Neither the page nor the engine's monitoring task may have started.
        QVERIFY(!CMainEngine::Instance().IsTaskRunning(TaskKind::Monitoring));
    }

    // A run: rows update live, pause and resume, a download is refused meanwhile, stop.
    void monitoringRun() {
        GivenDownloadedAccount();
        CMonitorPage* page = Page();
        const std::vector<Pick> picks = Eligible(3);
        GivenMonitored(picks);
        // Five competitors at 5..1 yuan: a bid of 0.50 is sixth, rank 1~3 needs more than 3 yuan.
        for (const Pick& p : picks) {
            // The word is spliced into the JSON body as it is.
            QCOMPARE(m_sb->controlPost("/competitors", "{\"word\":\"" + p.word + "\",\"bids\":[5,4,3,2,1]}").status,
                     200);
            // The keyword's own price of 0.5 against competitors at 5, 4, 3, 2 and 1 puts it
            // sixth, so the run has to raise it.
            QCOMPARE(
                m_sb->controlPost("/keyword", "{\"id\":" + p.id + ",\"price\":0.5,\"quality\":1,\"lowestPrice\":0.3}")
                    .status,
                200);
        }
        // Resets the sandbox's request counters.
        m_sb->controlPost("/counters/reset");
        // Strategy: the PC device, the first province entry (saved as regionId 0), prices from 0.3
        // to 10, the first rank range 1 to 3, and the second range left empty.
        page->findChild<QRadioButton*>("opt_monitor_device_pc")->setChecked(true);
        page->findChild<QComboBox*>("combo_monitor_province")->setCurrentIndex(0);
        page->findChild<QLineEdit*>("edit_monitor_minprice")->setText("0.3");
        page->findChild<QLineEdit*>("edit_monitor_maxprice")->setText("10");
        page->findChild<QLineEdit*>("edit_monitor_heightpm1")->setText("1");
        page->findChild<QLineEdit*>("edit_monitor_lowpm1")->setText("3");
        page->findChild<QLineEdit*>("edit_monitor_heightpm2")->clear();
        page->findChild<QLineEdit*>("edit_monitor_lowpm2")->clear();
        kav::test::Click(page, "btn_monitor_time_all");  // every hour, whenever the test runs

        const int details = MonitorColumn(kav::KeywordField::Details);
        const int curBid = MonitorColumn(kav::KeywordField::CurPcBid);
        const int pcRank = MonitorColumn(kav::KeywordField::PcRank);
        kav::test::Click(page, "btn_monitor_start");
        // The start's database work runs on a worker; the run follows without further clicks.
        QTRY_VERIFY_WITH_TIMEOUT(page->Running(), 30000);
        QVERIFY(!page->findChild<QPushButton*>("btn_monitor_start")->isEnabled());
        QVERIFY(page->findChild<QPushButton*>("btn_monitor_stop")->isEnabled());
        // Right after the start, every monitored row shows the waiting text in the details column.
        for (const Pick& p : picks) QCOMPARE(page->Logic().CellText(page->Logic().FindRow(p.id), details), "等待中...");
        // The saved strategy.
        QCOMPARE(Scalar("SELECT `lowpm1` FROM `celv_monitor`;"), std::string("3"));
        QCOMPARE(Scalar("SELECT `regionId` FROM `celv_monitor`;"), std::string("0"));

        // Every keyword reaches its range; its row shows the bid the sandbox holds and its rank.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const Pick& p : picks)
                    if (page->Logic().CellText(page->Logic().FindRow(p.id), details) != "符合目标") return false;
                return true;
            }(),
            120000);
        for (const Pick& p : picks) {
            const int row = page->Logic().FindRow(p.id);
            const auto [count, top] = Updates(p.id);
            QVERIFY2(count >= 1, p.id.c_str());
            // Reaching ranks 1 to 3 means outbidding the competitor at 3, and the highest price of
            // 10 caps every bid.
            QVERIFY(top > 3.0);
            QVERIFY(top <= 10.0);
            // QTRY because the row can refresh after the last update. The cell must equal the
            // sandbox price at two decimals, so 3.5 shows as "3.50".
            QTRY_COMPARE(QString::fromStdString(page->Logic().CellText(row, curBid)),
                         QString::asprintf("%.2f", SandboxPrice(p.id)));
            QVERIFY(!page->Logic().CellText(row, pcRank).empty());
            // The view shows what the page holds.
            QCOMPARE(page->Model()->index(row, details).data().toString(), QString("符合目标"));
        }
        // The run has written its statistics text.
        QVERIFY(!page->findChild<QPlainTextEdit*>("richedit_monitor_tjinfo")->toPlainText().isEmpty());

        // Pause and resume. Keywords come back at once meanwhile, so that a running engine keeps
        // asking for ranks: the paused one asks nothing (once the passes under way have ended), the
        // resumed one asks again.
        auto& settings = kav::Settings::Instance();
        const int64_t returnAfter = settings.Int("monitor_return_s");
        settings.SetInt("monitor_return_s", 0);
        auto restoreReturn = qScopeGuard([&] { settings.SetInt("monitor_return_s", returnAfter); });
        // Counts the sandbox's realTimeQueryResult requests, which are the run's rank queries.
        auto rankQueries = [&] {
            return kav::test::RequestCount(m_sb->controlGet("/counters").body, "realTimeQueryResult");
        };
        const long long queriesRunning = rankQueries();
        // First confirms that rank queries are still being made, before comparing running with
        // paused.
        QTRY_VERIFY_WITH_TIMEOUT(rankQueries() > queriesRunning, 30000);
        // Running, it is never quiet for 2.5 s: the quiet spell below is the pause's.
        QVERIFY(!kav::test::Settles(rankQueries, 2500, 8000));
        kav::test::Click(page, "btn_monitor_pause");
        // The pause takes effect at once: the engine state, the status text and a re-enabled start
        // button are all checked without waiting.
        QCOMPARE(CMonitorTiaoJia::Instance().GetState(), int(TJENGINE_PAUSED));
        QCOMPARE(page->StatusText(), QString("监控已暂停"));
        QVERIFY(page->findChild<QPushButton*>("btn_monitor_start")->isEnabled());
        // Waits up to 20 s for a 2.5 s spell with no new rank query, allowing the passes already
        // under way to end.
        QVERIFY(kav::test::Settles(rankQueries, 2500, 20000));
        const long long queriesPaused = rankQueries();
        // After the quiet spell, 1.5 s more with no new query.
        QTest::qWait(1500);
        QCOMPARE(rankQueries(), queriesPaused);
        // While paused, the start button resumes the run instead of starting a new one.
        kav::test::Click(page, "btn_monitor_start");
        QCOMPARE(CMonitorTiaoJia::Instance().GetState(), int(TJENGINE_RUNNING));
        QVERIFY(page->StatusText().startsWith("正在监控"));
        QTRY_VERIFY_WITH_TIMEOUT(rankQueries() > queriesPaused, 30000);
        settings.SetInt("monitor_return_s", returnAfter);

        // A download is refused while monitoring runs.
        kav::test::AnswerNextBoxes({BoxOk});
        OpenSyncChoice(m_wnd.get());
        QTRY_COMPARE(kav::test::AnsweredBoxTexts(), QStringList{QString("正在执行监控任务，请停止监控后再操作！")});
        QVERIFY(!OpenWindow<CSyncAccountWnd>());
        // So is deleting monitored keywords.
        kav::test::AnswerNextBoxes({BoxOk});
        // Deleting monitored keywords is refused with the same text while the run goes on.
        kav::test::Click(page, "btn_monitor_delword");
        QTRY_COMPARE(kav::test::AnsweredBoxTexts(), QStringList{QString("正在执行监控任务，请停止监控后再操作！")});

        // Stop: the busy box, then the end message.
        QSignalSpy ended(page, &CMonitorPage::runEnded);
        kav::test::AnswerNextBoxes({BoxOk});
        kav::test::Click(page, "btn_monitor_stop");
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1, 60000);
        QTRY_COMPARE(kav::test::AnsweredBoxTexts(), QStringList{"监控已经停止！"});
        QVERIFY(!page->Running());
        // runEnded carries the engine's final state as its first argument.
        QCOMPARE(ended.at(0).at(0).toInt(), int(TJENGINE_STOPPED));
        QVERIFY(!CMainEngine::Instance().IsTaskRunning(TaskKind::Monitoring));
        // Each finished keyword comes back later.
        for (const Pick& p : picks) QVERIFY(Scalar("SELECT `lasttime` FROM `monitor` WHERE `wordId`=?;", p.id) != "0");
    }

    // The 200 limit, then deleting every monitored keyword from the page.
    void limitAndDelete() {
        GivenDownloadedAccount();
        GivenMonitored(Eligible(3));
        CMonitorPage* page = Page();
        {
            CAddMonitorWnd wnd(page);
            wnd.show();
            wnd.Tree()->SetCheck(nullptr, Qt::Checked);
            emit wnd.Tree()->nodeChecked(wnd.Tree()->topLevelItem(0));
            // 240 keywords minus the 3 already monitored leaves 237 offered.
            QCOMPARE(wnd.List()->RowCount(), 237);  // the three monitored ones are not offered
            wnd.List()->setFocus();
            // Ctrl+A on the focused list ticks every one of the 237 rows.
            QTest::keyClick(wnd.List(), Qt::Key_A, Qt::ControlModifier);
            QCOMPARE(wnd.List()->CheckedCount(), 237);
            kav::test::AnswerNextBoxes({BoxOk});
            kav::test::Click(&wnd, "btn_ok");
            // 3 monitored plus 237 ticked makes 240, over the limit of 200, so the excess is
            // dropped with this message.
            QTRY_COMPARE_WITH_TIMEOUT(kav::test::AnsweredBoxTexts(),
                                      QStringList{QString("添加监控词时超过限制词数，已自动忽略超过部分的关键词！")},
                                      15000);
        }
        // Only 197 of the 237 were added, which caps the table at 200.
        QCOMPARE(kav::CountStructure(Db()).monitored, int64_t{200});
        QCOMPARE(page->List()->RowCount(), 200);  // the addition reloaded the page

        // Copy with nothing ticked, then delete all ticked rows after the question.
        kav::test::AnswerNextBoxes({BoxOk});
        // Copying with nothing ticked is refused before anything reaches the clipboard.
        page->RunCommand("monitor_copyword");
        QTRY_COMPARE(kav::test::AnsweredBoxTexts(), QStringList{QString("请先选择要复制的关键词！")});

        // Ticks all 200 rows of the page: 200/200.
        page->List()->CheckAll();
        QCOMPARE(page->findChild<QLabel*>("label_monitor_xtp_rowcount")->text(), QString("200/200"));
        // Two OK answers are queued: one for the delete question and one for the success box.
        kav::test::AnswerNextBoxes({BoxOk, BoxOk});
        QMenu* menu = page->ContextMenu(0, 1, QPoint(), false);
        QVERIFY(menu);
        QCOMPARE(menu->objectName(), QString("monitor_xtp_menu"));
        QAction* del = menu->findChild<QAction*>("monitor_deletemonitorword");
        QVERIFY(del);
        // The menu's delete action is triggered directly instead of through a popup.
        del->trigger();
        QTRY_VERIFY2_WITH_TIMEOUT(kav::test::AnsweredBoxTexts().size() == 2,
                                  qPrintable(kav::test::AnsweredBoxTexts().join("|")), 30000);
        const QStringList texts = kav::test::AnsweredBoxTexts();
        // The question names how many keywords will be deleted: 200.
        QVERIFY(texts[0].contains("200"));
        QCOMPARE(texts[1], QString("删除监控词成功！"));
        QCOMPARE(kav::CountStructure(Db()).monitored, int64_t{0});
        // QTRY because the page list empties only once the deletion has reloaded it.
        QTRY_COMPARE(page->List()->RowCount(), 0);
    }
};

QTEST_MAIN(MonitorUiTest)
#include "test_ui_monitor.moc"
