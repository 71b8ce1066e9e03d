// The records windows as their layout files build them: every control by its name and class, the
// caption band closing with 2, the advanced search's two pages, and the skins reaching each window.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QtCharts/QChartView>

#include "UiTestSupport.h"
#include "records/AccountTree.h"
#include "records/BidRecords.h"
#include "ui/records/AccountTree.h"
#include "ui/records/AdvancedSearchWnd.h"
#include "ui/records/BidLogWnd.h"
#include "ui/records/BidStatisticsWnd.h"
#include "ui/records/LeftPanel.h"
#include "ui/records/LeftSearchWnd.h"
#include "ui/records/RenameWordTagWnd.h"
#include "ui/records/SearchTree.h"
#include "ui/records/WordTagTree.h"
#include "ui/records/WordTagWnd.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/Skin.h"

using namespace kav::ui;

namespace {

// Builds a fresh window for a kind key and hands ownership to the caller; an unknown key yields
// nullptr, which controlsByName rejects through QVERIFY(w). The constructor arguments are fixed
// sample values, chosen only so that each window can be built.
QWidget* MakeWindow(const QString& kind) {
    if (kind == "tjlog") return new CBidLogWnd({"1", "kw", "strategy"});
    if (kind == "tjtongji") return new CBidStatisticsWnd;
    if (kind == "gaoji") return new CAdvancedSearchWnd(nullptr, QString(), nullptr);
    if (kind == "setwordtag") return new CSetWordTagWnd(nullptr, nullptr, {"1", "2"});
    if (kind == "renamewordtag") return new CRenameWordTagWnd(nullptr, "A");
    if (kind == "leftsearch") return new CLeftSearchWnd(nullptr, nullptr, "x");
    if (kind == "leftpanel") return new CLeftPanel(nullptr);
    return nullptr;
}

}  // namespace

// A data-driven Qt Test: each *_data slot supplies rows, and its partner slot runs once per row.
// m_dir is the temporary directory handed to StartUi before any test runs.
class RecordsLayoutTest : public QObject {
    Q_OBJECT
    kav::test::TempDir m_dir;

private slots:
    // Runs once before every other slot; if StartUi fails, the whole run stops here.
    void initTestCase() { QVERIFY(kav::test::StartUi(m_dir)); }

    // Each row names a window kind, the objectName that window must carry, and its controls, each
    // checked by name and class.
    void controlsByName_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");          // the window's own object name
        QTest::addColumn<QStringList>("controls");  // "name:class", the class or a base of it
        QTest::newRow("bid log") << "tjlog"
                                 << "CTjLogWnd"
                                 << QStringList{"chart_tclog:QChartView", "list_tclog:kav::ui::CKeywordListView"};
        // The fixed labels come first, then every name that BidStatisticsLabels yields for a
        // default BidStatistics, so the row follows whatever labels that function lists.
        QStringList stats;
        for (const char* n : {"lab_tjstatus", "lab_starttime", "lab_endtime", "lab_usetime", "lab_tjlistnumber",
                              "lab_wanchengnumber", "lab_avgtime"})
            stats << QString("%1:QLabel").arg(n);
        // Only the name matters here; the label text is bound and left unused.
        for (const auto& [n, text] : kav::BidStatisticsLabels(kav::BidStatistics{}))
            stats << QString::fromStdString(n) + ":QLabel";
        QTest::newRow("statistics") << "tjtongji"
                                    << "CTjTongJiWnd" << stats;
        QTest::newRow("advanced search")
            << "gaoji"
            << "CGaojiSearchWnd"
            << QStringList{
                   "combo_type:QComboBox",         "combo_action:QComboBox",        "tab_content:QStackedWidget",
                   "richedit_text:QPlainTextEdit", "opt_fuhemubiao:QCheckBox",      "opt_chaochumubiao:QCheckBox",
                   "opt_weidamubiao:QCheckBox",    "opt_shougongtingzhi:QCheckBox", "opt_xiugaichujiashibai:QCheckBox",
                   "opt_tiaojiashibai:QCheckBox",  "btn_search:QPushButton"};
        QTest::newRow("set tag") << "setwordtag"
                                 << "CSetWordTagWnd"
                                 << QStringList{"label_tag_tip:QLabel", "combo_tag_name:QComboBox",
                                                "edit_tag_name:QLineEdit", "btn_tag_ok:QPushButton",
                                                "btn_tag_cancel:QPushButton"};
        QTest::newRow("rename tag") << "renamewordtag"
                                    << "CRenameWordTagWnd"
                                    << QStringList{"edit_tag_newname:QLineEdit", "btn_rename_ok:QPushButton",
                                                   "btn_rename_cancel:QPushButton"};
        QTest::newRow("search result") << "leftsearch"
                                       << "CLeftSearchWnd" << QStringList{"tree_search:kav::ui::CSearchTree"};
        // The panel's expected object name is a control name, left_acctree, not a class name like
        // the other rows.
        QTest::newRow("left panel") << "leftpanel"
                                    << "left_acctree"
                                    << QStringList{"opt_left_account:QToolButton",
                                                   "opt_left_wordtag:QToolButton",
                                                   "tab_left:QStackedWidget",
                                                   "edit_left_search:QLineEdit",
                                                   "btn_left_search:QPushButton",
                                                   "tree_account_smart:kav::ui::CAccountTree",
                                                   "tree_wordtag_smart:kav::ui::CWordTagTree",
                                                   "btn_sync_account:QPushButton"};
    }
    void controlsByName() {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QStringList, controls);
        // The bid log and search result windows free themselves when closed.
        QPointer<QWidget> w(MakeWindow(kind));
        // The guard deletes the window on every exit, including a failed QVERIFY. Through the
        // QPointer, a window that has already freed itself reads as null, so the delete then does
        // nothing.
        auto free = qScopeGuard([&] { delete w.data(); });
        QVERIFY(w);
        QCOMPARE(w->objectName(), name);
        for (const QString& c : controls) {
            // section splits at the first colon only. For example,
            // "list_tclog:kav::ui::CKeywordListView" gives control "list_tclog" and cls
            // "kav::ui::CKeywordListView", with the namespace colons kept.
            const QString control = c.section(':', 0, 0), cls = c.section(':', 1);
            // findChildren searches the whole subtree, so nested controls count. A size of exactly
            // one proves the name is both present and unique.
            const QList<QWidget*> found = w->findChildren<QWidget*>(control);
            QVERIFY2(found.size() == 1, qPrintable(control));
            // inherits walks the meta-object chain, so a subclass of the listed class also passes.
            // On failure, the message shows the class actually found.
            QVERIFY2(found[0]->inherits(cls.toUtf8().constData()),
                     qPrintable(control + " is a " + found[0]->metaObject()->className()));
        }
        // Every window but the panel has the caption band; its close button leaves with 2.
        if (auto* wnd = qobject_cast<CWindowBase*>(w.data())) {
            // The caption label must exist, and its text must match what Caption() returns.
            QVERIFY(wnd->findChild<QLabel*>("titlewnd"));
            QCOMPARE(wnd->findChild<QLabel*>("titlewnd")->text(), wnd->Caption());
            QVERIFY(!wnd->Caption().isEmpty());
            // The window is shown first, so the later visibility check proves the click hid it.
            wnd->show();
            kav::test::Click(wnd, "closebtn");
            // The statistics window is left out of the result check. For it, only the hiding below
            // is checked.
            if (kind != "tjtongji") QCOMPARE(wnd->result(), 2);
            QVERIFY(!wnd->isVisible());  // the statistics window only hides
        }
    }

    // The panel starts with the account tree on the stack's current page and its button checked.
    // Clicking the other button must move the stack to TagTree() and uncheck the account button.
    void leftPanelStartsOnThePlanTree() {
        CLeftPanel panel(nullptr);
        auto* tabs = panel.findChild<QStackedWidget*>("tab_left");
        QCOMPARE(tabs->currentWidget()->findChild<QWidget*>("tree_account_smart"), panel.AccountTree());
        QVERIFY(panel.findChild<QToolButton*>("opt_left_account")->isChecked());
        QCOMPARE(panel.findChild<QLineEdit*>("edit_left_search")->placeholderText(),
                 QString("在当前账户内搜索计划或单元"));
        kav::test::Click(&panel, "opt_left_wordtag");
        QCOMPARE(tabs->currentWidget(), static_cast<QWidget*>(panel.TagTree()));
        QVERIFY(!panel.findChild<QToolButton*>("opt_left_account")->isChecked());
        QCOMPARE(panel.TagTree()->contextMenuPolicy(), Qt::CustomContextMenu);
    }

    // Combo indexes 0 to 2 share page 0 and the four-entry action list, while index 3 switches to
    // page 1 with only two actions.
    void advancedSearchPages_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("page");
        QTest::addColumn<QStringList>("actions");
        const QStringList names = {"包含", "不包含", "等于", "不等于"};
        QTest::newRow("keyword name") << 0 << 0 << names;
        QTest::newRow("plan name") << 1 << 0 << names;
        QTest::newRow("group name") << 2 << 0 << names;
        QTest::newRow("result") << 3 << 1 << QStringList{"等于", "不等于"};
    }
    void advancedSearchPages() {
        QFETCH(int, type);
        QFETCH(int, page);
        QFETCH(QStringList, actions);
        // The second argument is the result filter. Its two quoted entries are meant to tick
        // exactly the two options expected in the final check.
        CAdvancedSearchWnd w(nullptr, "'超出目标','调价失败'", nullptr);
        auto* types = w.findChild<QComboBox*>("combo_type");
        QStringList typeTexts;
        for (int i = 0; i < types->count(); ++i) typeTexts << types->itemText(i);
        // Checking the item order pins down what each index used by the data rows means.
        QCOMPARE(typeTexts, (QStringList{"关键词名称", "推广计划名称", "推广组名称", "调价结果"}));
        // Away from the type first, so that choosing it is a change.
        types->setCurrentIndex(type == 0 ? 3 : 0);
        types->setCurrentIndex(type);
        QCOMPARE(w.findChild<QStackedWidget*>("tab_content")->currentIndex(), page);
        auto* combo = w.findChild<QComboBox*>("combo_action");
        QStringList got;
        for (int i = 0; i < combo->count(); ++i) got << combo->itemText(i);
        QCOMPARE(got, actions);
        // The options named in the page's result filter start ticked.
        QStringList ticked;
        // Every checkbox in the window is counted, including those on the page not currently
        // shown.
        for (QCheckBox* box : w.findChildren<QCheckBox*>())
            if (box->isChecked()) ticked << box->objectName();
        // Sorting makes the comparison independent of the order findChildren returns. The expected
        // list is already in sorted order.
        ticked.sort();
        QCOMPARE(ticked, (QStringList{"opt_chaochumubiao", "opt_tiaojiashibai"}));
        // Called only after all checks pass. A failing comparison returns before reaching this
        // static call.
        CAdvancedSearchWnd::ForgetChoices();
    }

    // Each skin reaches the bid log window, also one open when the skin changes: its close button,
    // body and list colours as that skin's file gives them.
    void bidLogSkinned_data() {
        // Skin indexes 0 to 3, as given to SkinManager::Switch.
        QTest::addColumn<int>("skin");
        QTest::addColumn<QString>("closeBk");  // the close button's background
        QTest::addColumn<QString>("bodyBk");
        QTest::addColumn<QString>("listColors");
        // Each row gives the style fragments that must appear in the close button's and the body's
        // style sheets. It also gives the exact seven-colour string the list must carry.
        QTest::newRow("blue") << 0 << "background-color:rgba(31,111,200,255)"
                              << "background-color:rgba(243,247,251,255)"
                              << "#FFE9F1FA,#FF2E4A66,#FFFFFFFF,#FFF6F9FC,#FFCFE4FA,#FF333333,#FFE1E8F0";
        QTest::newRow("grey") << 1 << "background-color:rgba(122,135,150,255)"
                              << "background-color:rgba(245,246,247,255)"
                              << "#FFEEF0F2,#FF4A596E,#FFFFFFFF,#FFF7F8F9,#FFDDE3E9,#FF3A4450,#FFE6E9EC";
        QTest::newRow("black") << 2 << "background-color:rgba(21,24,28,255)"
                               << "background-color:rgba(37,42,49,255)"
                               << "#FF1F2329,#FFAEB6C0,#FF2C3139,#FF30363E,#FF34506E,#FFD5DAE0,#FF3D454D";
        QTest::newRow("purple") << 3 << "background-color:rgba(43,33,87,255)"
                                << "background-color:rgba(31,34,64,255)"
                                << "#FF262A4C,#FFC2B8EC,#FF272B4F,#FF2B3056,#FF45407E,#FFDCD8F2,#FF324575";
    }
    void bidLogSkinned() {
        QFETCH(int, skin);
        QFETCH(QString, closeBk);
        QFETCH(QString, bodyBk);
        QFETCH(QString, listColors);
        // Switches back to skin 0 on any exit, including the early return, so the later tests run
        // under skin 0.
        auto restore = qScopeGuard([] { SkinManager::Instance().Switch(0); });
        // A failed QVERIFY or QCOMPARE inside this lambda leaves only the lambda, not the test
        // slot.
        auto check = [&](CBidLogWnd& w) {
            QVERIFY2(w.findChild<QWidget*>("closebtn")->styleSheet().contains(closeBk),
                     qPrintable(w.findChild<QWidget*>("closebtn")->styleSheet()));
            QVERIFY2(w.findChild<QWidget*>("body")->styleSheet().contains(bodyBk),
                     qPrintable(w.findChild<QWidget*>("body")->styleSheet()));
            // Unlike the two style sheets above, the whole property string must match, with all
            // seven colours in order.
            QCOMPARE(w.List()->property("listcolors").toString(), listColors);
        };
        // A window opened under the skin.
        SkinManager::Instance().Switch(skin);
        {
            // This window is scoped so it is destroyed before the second half of the test.
            CBidLogWnd w({"1", "kw", "strategy"});
            check(w);
            // Needed because a check failing inside the lambda does not return from the slot.
            // Without this line, the second half would run after a failure.
            if (QTest::currentTestFailed()) return;
        }
        // A window open while the skin changes to it.
        SkinManager::Instance().Switch(skin == 2 ? 3 : 2);
        CBidLogWnd w({"1", "kw", "strategy"});
        SkinManager::Instance().Switch(skin);
        check(w);
    }
};

// Generates main, which runs initTestCase and then each private slot, once per data row where a
// data slot exists. The moc include that follows is required because a Q_OBJECT class is defined
// in this .cpp file.
QTEST_MAIN(RecordsLayoutTest)
#include "test_ui_records_layout.moc"
