// The main window: tabs, the close rule, the skin switch, the home page account list, the settings
// window, and the 点睛 (platform web view, against a kavsandbox) and 应用 pages.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <cmath>
#include <filesystem>
#if KAV_HAVE_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineView>
#endif
#include <fstream>

#include "UiTestSupport.h"
#include "app/AccountList.h"
#include "app/AccountSession.h"
#include "app/AppPaths.h"
#include "app/MainEngine.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "kav_version.h"
#include "storage/CppSQLite3.h"
#include "test_support/Sandbox.h"
#include "ui/main/AddAccountWnd.h"
#include "ui/main/BackgroundPage.h"
#include "ui/main/HomePage.h"
#include "ui/main/MainWnd.h"
#include "ui/main/ToolsPage.h"
#include "ui/setting/SettingWnd.h"
#include "ui/toolkit/KeywordListView.h"

using namespace kav::ui;

namespace {

// Opens its own connection to the application database on each call, so it reads what the program
// has written so far. A missing row and an empty value both come back as an empty string.
std::string ConfigValue(const std::string& key) {
    CppSQLite3DB db;
    db.Open(kav::AppPaths().appDbPath);
    auto q = db.execQuery("select `value` from `config` where `key`=?;", key);
    return q.eof() ? std::string() : q.getStringField(0);
}

// Only an existing row is changed. When no row has the key, the update matches nothing and nothing
// is written. The tests use it to plant a marker value, then check whether the program wrote over
// it.
void SetConfigRow(const std::string& key, const std::string& value) {
    CppSQLite3DB db;
    db.Open(kav::AppPaths().appDbPath);
    db.execDML("update `config` set `value`=? where `key`=?;", value, key);
}

// Whether the client has no saved account yet, as a new one.
bool NoSavedAccount() {
    // True only when the listing succeeds and finds nothing. A failed listing counts as a client
    // that already has accounts.
    std::vector<kav::SavedAccount> saved;
    return kav::ListSavedAccounts(kav::AppPaths().appDbPath, &saved) && saved.empty();
}

// Reads from the database of the account the engine has started. The read's own result is ignored
// and v starts empty, so callers compare against the expected text only.
std::string AccountFact(const std::string& key) {
    std::string v;
    kav::ReadAccountFact(CMainEngine::Instance().AccountDbPath(), key, &v);
    return v;
}

}  // namespace

// Every slot builds its own windows and ends a main window with ExitNow. The temporary directory
// m_dir and the application database in it are shared by all slots, so values a slot stores are
// seen by the slots after it unless it sets them back.
class MainWndTest : public QObject {
    Q_OBJECT
    kav::test::TempDir m_dir;

private slots:
    // Runs once, before any other slot, and points the UI at the temporary directory.
    void initTestCase() { QVERIFY(kav::test::StartUi(m_dir)); }

    void tabsAndTitles() {
        // The window is given an address that is never loaded here. It only reappears in the
        // status bar after the sandbox marker.
        CMainWnd w("http://127.0.0.1:9");
        w.Start(false);
        QVERIFY(w.windowTitle().endsWith("[沙盒]"));
        QCOMPARE(w.findChild<QLabel*>("label_tabname")->text(), QString("Kavelo360版 · 我的"));
        QCOMPARE(w.findChild<QAbstractButton*>("btn_statusbar_version")->text(), QString("版本：" KAV_VERSION_TEXT));
        QTest::mouseClick(w.findChild<QAbstractButton*>("opt_monitor"), Qt::LeftButton);
        // The monitor tab is page index 3. Its tab name follows the page, and only the selected
        // page is visible.
        QCOMPARE(w.CurrentPage(), 3);
        QCOMPARE(w.findChild<QLabel*>("label_tabname")->text(), QString("Kavelo360版 · 监控"));
        QVERIFY(w.PageAt(3)->isVisible());
        QVERIFY(!w.PageAt(2)->isVisible());
        // The right-click menu of the tray has no settings item.
        QVERIFY(!w.MainMenu(false)->findChild<QAction*>("main_setting")->isVisible());
        // Passing true asks for the window's own menu, which does show the settings item.
        QVERIFY(w.MainMenu(true)->findChild<QAction*>("main_setting")->isVisible());
        // "帮助 (F1)" opens the guide installed with the programs.
        QVERIFY(w.MainMenu(true)->findChild<QAction*>("main_help")->isVisible());

        // The status bar keeps the sandbox marker through any message; a page's message shows on
        // that page only.
        auto* tip = w.findChild<QLabel*>("label_statusbar_tip");
        // With no message, the status bar holds only the sandbox marker and the address.
        QCOMPARE(tip->text(), QString("[沙盒] http://127.0.0.1:9"));
        // A message from the shown page is appended after four spaces.
        w.SelectPage(2);
        emit static_cast<CPageBase*>(w.PageAt(2))->statusTip("还原出价完成！");
        QCOMPARE(tip->text(), QString("[沙盒] http://127.0.0.1:9    还原出价完成！"));
        // On page 4, the tip drops page 2's message. A later message from page 2 is kept for page
        // 2 but not shown.
        w.SelectPage(4);
        QCOMPARE(tip->text(), QString("[沙盒] http://127.0.0.1:9"));
        emit static_cast<CPageBase*>(w.PageAt(2))->statusTip("正在修改出价 [1 / 2]");
        QCOMPARE(tip->text(), QString("[沙盒] http://127.0.0.1:9"));
        // Back on page 2, the last message that page sent is shown again.
        w.SelectPage(2);
        QCOMPARE(tip->text(), QString("[沙盒] http://127.0.0.1:9    正在修改出价 [1 / 2]"));
        w.ExitNow();
    }

    // Seven rows cover close types 0, 1 and 7, both triggers, and OK, cancel or no box at all.
    void closeRule_data() {
        QTest::addColumn<int>("closeType");
        QTest::addColumn<QString>("trigger");  // closebtn or main_exit
        QTest::addColumn<int>("answer");       // 0 no box expected, 1 OK, 2 cancel
        QTest::addColumn<bool>("exits");
        QTest::addColumn<bool>("taskRuns");
        // The offscreen platform has no notification area: × cannot hide into one.
        QTest::newRow("type 0, no tray, nothing runs: close button quits") << 0 << "closebtn" << 0 << true << false;
        QTest::newRow("type 0, no tray, a task runs: asks, yes") << 0 << "closebtn" << 1 << true << true;
        QTest::newRow("type 0, no tray, a task runs: asks, no") << 0 << "closebtn" << 2 << false << true;
        QTest::newRow("type 0: main_exit asks, yes") << 0 << "main_exit" << 1 << true << false;
        QTest::newRow("type 1: close button asks, yes") << 1 << "closebtn" << 1 << true << false;
        QTest::newRow("type 1: close button asks, no") << 1 << "closebtn" << 2 << false << false;
        QTest::newRow("type 7: any non-zero asks") << 7 << "closebtn" << 1 << true << false;
    }
    void closeRule() {
        QFETCH(int, closeType);
        QFETCH(QString, trigger);
        QFETCH(int, answer);
        QFETCH(bool, exits);
        QFETCH(bool, taskRuns);
        // The close type is set before the window is built. The slot sets it back to 0 at its end.
        kav::AppConfig::Instance().Set("close_mainwnd_type", closeType);
        // The probe makes the engine see a running rank-query task exactly when taskRuns is true.
        // It is removed again at the end of the slot.
        const int probe = CMainEngine::Instance().AddTaskProbe(TaskKind::RankQuery, [taskRuns] { return taskRuns; });
        CMainWnd w;
        w.Start(false);
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The spy counts exit requests, so a window that decides to quit is seen without ending
        // the test process.
        QSignalSpy exit(&w, &CMainWnd::exitRequested);
        QString asked;
        // The box handler is registered before the trigger, so it is in place when the question
        // box opens. Answer 1 presses OK and answer 2 presses cancel.
        if (answer) {
            kav::test::WhenBoxOpens([&](CMessageBox* box) {
                asked = box->Caption() + "|" + box->findChild<QLabel*>("textMBContent")->text();
                QTest::mouseClick(box->findChild<QAbstractButton*>(answer == 1 ? "btnMBOk" : "btnMBCancel"),
                                  Qt::LeftButton);
            });
        }
        // The close button and the main_exit menu item go through different entry points; OnMenu
        // takes the item's name.
        if (trigger == "closebtn")
            QTest::mouseClick(w.findChild<QAbstractButton*>("closebtn"), Qt::LeftButton);
        else
            w.OnMenu(trigger);
        // Waits until the box handler has run, then expects exactly one exit request or none.
        QTRY_COMPARE(exit.count(), exits ? 1 : 0);
        if (answer) {
            QVERIFY2(asked.startsWith("退出提示|"), qPrintable(asked));
            QVERIFY(asked.contains("确定要退出Kavelo智能推广软件-360版吗？"));
        } else {
            // With answer 0, no box may open at all, so the captured text stays empty.
            QVERIFY(asked.isEmpty());
        }
        // Whoever stays has a visible window to come back to (no minimising into nowhere).
        if (!exits) QVERIFY(w.isVisible() && !w.isMinimized());
        // Only a window that stayed open still needs ending here.
        if (!exits) w.ExitNow();
        CMainEngine::Instance().RemoveTaskProbe(probe);
        kav::AppConfig::Instance().Set("close_mainwnd_type", 0);
    }

    // In every skin a disabled button looks disabled and its caption stays readable: a coloured
    // button ("开始调价") and a white one.
    void disabledButtonsLookDisabled() {
        CMainWnd w;
        w.Start(false);
        w.resize(1220, 750);
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Relative luminance as defined for WCAG contrast. Each sRGB channel is linearised, then
        // the channels are weighted. White gives 1 and black gives 0.
        const auto luminance = [](QColor c) {
            auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
        };
        const auto contrast = [&](QColor a, QColor b) {
            const double la = luminance(a), lb = luminance(b);
            // Contrast ratio, from 1 to 21. For black on white it is (1 + 0.05) / (0 + 0.05) = 21.
            return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
        };
        // Skins 0 to 3, each with a coloured button on page 2 and a white one on page 3.
        for (int skin = 0; skin < 4; ++skin) {
            w.SwitchSkin(skin);
            for (const auto& [page, name] : {std::pair{2, "btn_smart_start"}, std::pair{3, "btn_monitor_stop"}}) {
                const QString what = QStringLiteral("skin %1 %2").arg(skin).arg(name);
                w.SelectPage(page);
                auto* b = w.findChild<QPushButton*>(name);
                QVERIFY2(b && b->isVisible(), qPrintable(what));
                // The button's own enabled state is kept and put back once both pictures are
                // grabbed.
                const bool was = b->isEnabled();
                b->setEnabled(true);
                const QImage on = b->grab().toImage();
                b->setEnabled(false);
                const QImage off = b->grab().toImage();
                b->setEnabled(was);
                // The background is sampled 4 pixels in from the left at mid height, in both
                // states.
                const QColor bgOn = on.pixelColor(4, on.height() / 2), bgOff = off.pixelColor(4, off.height() / 2);
                // This is the sum of the channel differences. 24 is reached, for example, by 8 in
                // each channel.
                const int diff = std::abs(bgOn.red() - bgOff.red()) + std::abs(bgOn.green() - bgOff.green()) +
                                 std::abs(bgOn.blue() - bgOff.blue());
                QVERIFY2(diff >= 24, qPrintable(what + " looks the same enabled and disabled"));
                // The caption's strongest contrast with the background, as drawn (antialiased).
                const auto caption = [&](const QImage& img, QColor bg) {
                    // Starts at 1, the lowest ratio possible, so an image with no opaque pixel
                    // yields 1.
                    double best = 1;
                    for (int y = 0; y < img.height(); ++y)
                        for (int x = 0; x < img.width(); ++x)
                            if (img.pixelColor(x, y).alpha() == 255)  // rounded corners are see-through
                                best = std::max(best, contrast(img.pixelColor(x, y), bg));
                    return best;
                };
                // The greyed caption must reach min(3, 0.6 × enabled contrast). For example,
                // enabled 10 requires 3, while enabled 4 requires 2.4.
                const double shown = caption(on, bgOn), greyed = caption(off, bgOff);
                QVERIFY2(
                    greyed >= std::min(3.0, 0.6 * shown),
                    qPrintable(what +
                               QStringLiteral(": caption contrast %1 disabled, %2 enabled").arg(greyed).arg(shown)));
            }
        }
        // Puts the default skin back so later slots start from it.
        w.SwitchSkin(0);
        w.ExitNow();
    }

    void skinSwitch() {
        CMainWnd w;
        w.Start(false);
        // Another open window follows the switch.
        CMessageBox other(&w, "x", "提示");
        // A second open window, used to see whether a skin switch reaches windows other than the
        // main one.
        other.show();
        auto* caption = other.findChild<QWidget*>("caption");
        // The caption's style in the default skin, to compare against after each switch.
        const QString blue = caption->styleSheet();
        // The active skin again: the saved value is not written (a marker in the row stays).
        SetConfigRow("skin", "marker");
        w.OnMenu("skin_default");
        QCOMPARE(ConfigValue("skin"), std::string("marker"));
        QCOMPARE(caption->styleSheet(), blue);
        // Another skin: written once, every window re-skinned, the menu's check follows.
        w.OnMenu("skin_black");
        // Choosing the black skin stores 2, both in the database row and in the loaded
        // configuration.
        QCOMPARE(ConfigValue("skin"), std::string("2"));
        QCOMPARE(kav::AppConfig::Instance().skin(), 2);
        QVERIFY(caption->styleSheet() != blue);
        QVERIFY(w.SkinMenu()->findChild<QAction*>("skin_black")->isChecked());
        // The pages' keyword lists take the skin's list colours by their names.
        for (const char* list : {"list_smartpricing_keyword", "list_smartmonitor_keyword", "list_pricing_history"})
            QVERIFY2(w.findChild<CKeywordListView*>(list)->ListColors().startsWith("#FF1F2329"), list);
        // Choosing black again while black is active leaves the second marker in place.
        SetConfigRow("skin", "marker2");
        w.OnMenu("skin_black");
        QCOMPARE(ConfigValue("skin"), std::string("marker2"));
        w.OnMenu("skin_purple");
        // Purple is stored as 3 and default as 0. After the default skin is chosen, the caption
        // style is the one read at the start.
        QCOMPARE(ConfigValue("skin"), std::string("3"));
        w.OnMenu("skin_default");
        QCOMPARE(ConfigValue("skin"), std::string("0"));
        QCOMPARE(caption->styleSheet(), blue);
        w.ExitNow();
    }

    void homePageAccounts() {
        // The slot counts exactly two accounts afterwards, so it needs a client with no saved
        // account.
        KAV_NEEDS_NEW_CLIENT(NoSavedAccount());
        CMainWnd w;
        w.Start(false);
        CHomePage* home = w.HomePage();
        QVERIFY(home->findChild<QWidget*>("Layout_no_tuiguangaccount")->isVisibleTo(home));
        // Adding through the window: bad names are refused with a message, a good one is listed.
        struct Case {
            QString name;
            QString tip;
        };
        // A name of blanks only and a name with a slash are refused. A padded name is accepted
        // (empty tip, result 1). The same name without padding is then reported as existing, which
        // shows the stored name was trimmed.
        for (const Case& c : {Case{"   ", kav::kMsgAccountNameEmpty}, Case{"a/b", kav::kMsgAccountNameBad},
                              Case{"  推广账户一 ", ""}, Case{"推广账户一", kav::kMsgAccountExists}}) {
            CAddAccountWnd add(&w);
            add.findChild<QLineEdit*>("edit_addacc_name")->setText(c.name);
            add.show();
            QTest::mouseClick(add.findChild<QAbstractButton*>("btn_ok"), Qt::LeftButton);
            QCOMPARE(add.findChild<QLabel*>("label_addacc_tip")->text(), c.tip);
            QCOMPARE(add.result(), c.tip.isEmpty() ? 1 : 0);
        }
        // The second account is written straight to the database, so the home page only lists it
        // after Reload.
        QVERIFY(kav::AddSavedAccount(kav::AppPaths().appDbPath, "账户二"));
        home->Reload();
        QCOMPARE(home->List()->Count(), 2);
        QVERIFY(!home->findChild<QWidget*>("Layout_no_tuiguangaccount")->isVisibleTo(home));
        QStringList names;
        for (const auto& r : home->List()->Rows()) names << r.name;
        QVERIFY(names.contains("推广账户一") && names.contains("账户二"));
        w.ExitNow();
    }

    void settingsSaved() {
        // Without a started account the address page warns and nothing is stored there.
        {
            CSettingWnd s(nullptr);
            QVERIFY(s.findChild<QRadioButton*>("opt_set_zuixiaohuatongzhiquyu")->isChecked());
            QCOMPARE(s.findChild<QLabel*>("label_set_tip")->text(), QString());
            QTest::mouseClick(s.findChild<QAbstractButton*>("opt_set_guanggaowangzhi"), Qt::LeftButton);
            QCOMPARE(s.findChild<QLabel*>("label_set_tip")->text(),
                     QString("提示：您还未登录推广帐号，此页面的设置不会生效！"));
        }
        // The settings window reads the started account's state when it is built, so the account
        // is started first.
        QVERIFY(CMainEngine::Instance().StartAccount("设置账户"));
        CSettingWnd s(nullptr);
        s.show();
        QCOMPARE(s.findChild<QLabel*>("label_set_tip")->text(), QString());
        QTest::mouseClick(s.findChild<QAbstractButton*>("opt_set_guanggaowangzhi"), Qt::LeftButton);
        QCOMPARE(s.findChild<QLabel*>("label_set_tip")->text(), QString());
        QTest::mouseClick(s.findChild<QAbstractButton*>("opt_set_changguisheding"), Qt::LeftButton);
        // This choice is stored as close type 1, checked below.
        s.findChild<QRadioButton*>("opt_set_tuichu")->click();
        // Leading and trailing blanks and tabs are removed before the addresses are stored as
        // account facts.
        s.findChild<QLineEdit*>("edit_set_pcurl")->setText("  www.example-ads.cn  ");
        s.findChild<QLineEdit*>("edit_set_murl")->setText("\tm.example-ads.cn ");
        QString shown;
        kav::test::WhenBoxOpens([&](CMessageBox* box) {
            shown = box->findChild<QLabel*>("textMBContent")->text();
            box->done(1);
        });
        QTest::mouseClick(s.findChild<QAbstractButton*>("btn_apply"), Qt::LeftButton);
        // The box handler records the confirmation text shown after Apply.
        QVERIFY2(shown.contains(kSetSaved), qPrintable(shown));
        QCOMPARE(ConfigValue("close_mainwnd_type"), std::string("1"));
        QCOMPARE(kav::AppConfig::Instance().close_mainwnd_type(), 1);
        QCOMPARE(AccountFact("show_pcurl"), std::string("www.example-ads.cn"));
        QCOMPARE(AccountFact("show_murl"), std::string("m.example-ads.cn"));
        // Opening again shows what was stored; "确定" saves and closes.
        CSettingWnd again(nullptr);
        QVERIFY(again.findChild<QRadioButton*>("opt_set_tuichu")->isChecked());
        QCOMPARE(again.findChild<QLineEdit*>("edit_set_pcurl")->text(), QString("www.example-ads.cn"));
        // Choosing the other close option and pressing OK stores 0 again. This also leaves close
        // type 0 for later slots.
        again.findChild<QRadioButton*>("opt_set_zuixiaohuatongzhiquyu")->click();
        again.show();
        QTest::mouseClick(again.findChild<QAbstractButton*>("btn_ok"), Qt::LeftButton);
        QCOMPARE(again.result(), 1);
        QCOMPARE(ConfigValue("close_mainwnd_type"), std::string("0"));
    }

    void toolsPageOpensOnlyWebLinks_data() {
        QTest::addColumn<QString>("url");
        // Each row gives a link and what must reach the opener. An empty link, or a scheme other
        // than http or https, must open nothing.
        QTest::addColumn<QString>("opened");  // what reaches the browser; empty: nothing
        QTest::newRow("https") << "https://www.example.com/p?a=1"
                               << "https://www.example.com/p?a=1";
        QTest::newRow("http, upper-case scheme") << "HTTP://example.com/"
                                                 << "HTTP://example.com/";
        QTest::newRow("relative to the web site") << "products/x"
                                                  << "https://www.kavelo.cn/products/x";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "";
        QTest::newRow("local file") << "file:///etc/passwd"
                                    << "";
        QTest::newRow("ftp") << "ftp://example.com/a"
                             << "";
        QTest::newRow("scheme-relative") << "//example.com/a"
                                         << "";
        QTest::newRow("none") << ""
                              << "";
    }
    void toolsPageOpensOnlyWebLinks() {
        QFETCH(QString, url);
        QFETCH(QString, opened);
        kav::Settings::Instance().Set("website_url", std::string("https://www.kavelo.cn/"));
        CToolsPage page;
        QStringList calls;
        // The opener stands in for the system browser. It records each address and reports
        // success.
        page.SetUrlOpener([&](const std::string& u) {
            calls << QString::fromStdString(u);
            return true;
        });
        // A one-entry JSON list. The link is pasted in as it stands, which holds for these rows
        // since none contains a quote or a backslash.
        const std::string entry =
            "[{\"id\":\"t1\",\"badge\":\"测\",\"name\":\"测试工具\",\"description\":"
            "\"一句话\",\"url\":\"" +
            url.toStdString() + "\"}]";
        page.LoadEntries(entry);
        QSignalSpy tips(&page, &CPageBase::statusTip);
        page.show();
        auto buttons = page.findChildren<QPushButton*>("btn_tool_open");
        QCOMPARE(buttons.size(), 1);
        // The button is enabled exactly when the link is accepted.
        QCOMPARE(buttons[0]->isEnabled(), !opened.isEmpty());
        QTest::mouseClick(buttons[0], Qt::LeftButton);
        // The page refuses a bad link even when asked directly.
        const bool direct = page.OpenEntry("t1");
        QCOMPARE(direct, !opened.isEmpty());
        if (opened.isEmpty()) {
            QVERIFY(calls.isEmpty());
            QCOMPARE(tips.count(), 0);
        } else {
            QCOMPARE(calls, QStringList({opened, opened}));
            QCOMPARE(tips.count(), 2);
        }
    }

    void toolsPageShipsItsList() {
        CMainWnd w("http://127.0.0.1:9");
        w.Start(false);
        // The tools page is page index 6 of the main window.
        auto* page = qobject_cast<CToolsPage*>(w.PageAt(6));
        QVERIFY(page);
        // The list in the resources: every entry named, described and with a web link.
        QVERIFY(page->Entries().size() >= 3);
        for (const kav::ToolEntry& e : page->Entries()) {
            QVERIFY(!e.name.empty() && !e.description.empty());
            QVERIFY2(kav::IsWebAddress(e.url), e.id.c_str());
        }
        w.SelectPage(6);
        const auto items = page->findChildren<QWidget*>("tool_item");
        // There is one card per entry, each visible once the page is shown.
        QCOMPARE(items.size(), static_cast<qsizetype>(page->Entries().size()));
        for (QWidget* item : items) QVERIFY(item->isVisible());
        // A list that is not one shows the empty text instead of cards.
        page->LoadEntries("{oops");
        QCOMPARE(page->findChildren<QWidget*>("tool_item").size(), qsizetype(0));
        QVERIFY(page->findChild<QLabel*>("label_tools_empty")->isVisible());
        w.ExitNow();
    }

    void backgroundNavigation_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("clicked");
        QTest::addColumn<int>("where");
        using N = CBackgroundPage::Navigation;
        const QString own = "https://dianjing.e.360.cn";
        QTest::newRow("platform page") << own + "/adplan/list" << false << int(N::InView);
        QTest::newRow("platform sign-in host") << "https://e.360.cn/login" << true << int(N::InView);
        QTest::newRow("other site, link followed") << "https://www.example.com/x" << true << int(N::Browser);
        QTest::newRow("other site, redirect") << "https://www.example.com/x" << false << int(N::Refused);
        // This host begins with the platform's host name but is another host, so it is treated as
        // an outside site.
        QTest::newRow("look-alike host") << "https://dianjing.e.360.cn.evil.example/" << true << int(N::Browser);
        QTest::newRow("javascript") << "javascript:alert(1)" << true << int(N::Refused);
        QTest::newRow("local file") << "file:///etc/passwd" << true << int(N::Refused);
        // A non-web scheme is refused even on the platform's own host.
        QTest::newRow("ftp") << "ftp://dianjing.e.360.cn/a" << true << int(N::Refused);
    }
    void backgroundNavigation() {
        QFETCH(QString, url);
        QFETCH(bool, clicked);
        QFETCH(int, where);
        kav::Settings& s = kav::Settings::Instance();
        // NavigationFor judges hosts against these settings, so they are set before it is called.
        s.Set("web_main_host", "https://e.360.cn");
        s.Set("web_ads_host", "https://dianjing.e.360.cn");
        s.Set("web_login_url", "https://e.360.cn/");
        s.Set("web_background_url", "https://dianjing.e.360.cn/adplan/list");
        QCOMPARE(int(CBackgroundPage::NavigationFor(QUrl(url), clicked)), where);
        // Only web addresses reach the browser, whoever asks.
        CBackgroundPage page;
        QStringList calls;
        page.SetUrlOpener([&](const std::string& u) {
            calls << QString::fromStdString(u);
            return true;
        });
        // Every data row's web address starts with "http", so this flag matches whether
        // OpenInBrowser must pass the address on.
        const bool web = url.startsWith("http");
        QCOMPARE(page.OpenInBrowser(url), web);
        QCOMPARE(calls.size(), web ? 1 : 0);
    }

    void backgroundPageLoadsOnFirstShowOnly() {
        // This slot runs its own sandbox and points the program at it before the window is built.
        kav::test::SandboxProcess sb({"--plans", "2", "--groups", "2", "--keywords", "5"});
        QVERIFY2(sb.ok(), sb.error().c_str());
        kav::PointAtSandbox(sb.url());
        CMainWnd w(QString::fromStdString(sb.url()));
        w.Start(false);
        w.resize(1220, 750);
        w.show();
        auto* page = qobject_cast<CBackgroundPage*>(w.PageAt(5));
        QVERIFY(page);
        QStringList opened;
        page->SetUrlOpener([&](const std::string& u) {
            opened << QString::fromStdString(u);
            return true;
        });
        // Other pages do not create the browser.
        w.SelectPage(6);
        w.SelectPage(0);
        QVERIFY(!page->HasView());
        // The outside-browser button works without the view and opens the sandbox's plan list
        // address.
        QTest::mouseClick(page->findChild<QAbstractButton*>("btn_background_browser"), Qt::LeftButton);
        QCOMPARE(opened, QStringList(QString::fromStdString(sb.url()) + "/adplan/list"));
#if KAV_HAVE_WEBENGINE
        QVERIFY(!page->findChild<QWebEngineView*>("BackGroundWebKitDlg"));
        w.SelectPage(5);
        QVERIFY(page->HasView());
        auto* view = page->findChild<QWebEngineView*>("BackGroundWebKitDlg");
        QVERIFY(view);
        // The sandbox's platform page sends a visitor without a session to its sign-in page.
        QTRY_VERIFY_WITH_TIMEOUT(view->url().path() == "/web/login" && !view->page()->isLoading(), 60000);
        QCOMPARE(view->url().port(), QUrl(QString::fromStdString(sb.url())).port());
        QTRY_VERIFY(page->StateText().contains("未登录"));
        QVERIFY(page->StateText().contains("未启动推广账户"));
        // Showing the page again keeps the view and loads nothing: a mark left in the shown document
        // is still there once the page has answered a script run after the switch.
        auto script = [&](const QString& js) {
            QVariant result;
            bool answered = false;
            view->page()->runJavaScript(js, [&](const QVariant& v) {
                result = v;
                answered = true;
            });
            return QTest::qWaitFor([&] { return answered; }, 30000) ? result : QVariant();
        };
        QCOMPARE(script("window.kavMark = 'still here'; window.kavMark;").toString(), QString("still here"));
        // The spy is attached after the mark is set, so only loads after the page switches are
        // counted.
        QSignalSpy started(view, &QWebEngineView::loadStarted);
        w.SelectPage(2);
        w.SelectPage(5);
        QCOMPARE(script("window.kavMark === undefined ? 'gone' : window.kavMark;").toString(), QString("still here"));
        QCOMPARE(started.count(), 0);
        // Showing the page again reuses the one view rather than adding another.
        QCOMPARE(page->findChildren<QWebEngineView*>().size(), qsizetype(1));
        // Signing in on the page shows the platform's plans and the signed-in state.
        view->page()->runJavaScript(
            QStringLiteral("document.getElementById('user').value=%1;"
                           "document.getElementById('password').value=%2;"
                           "document.getElementById('submit').click();")
                .arg("'" + QString::fromStdString(sb.user()) + "'", "'" + QString::fromStdString(sb.password()) + "'"));
        QTRY_VERIFY_WITH_TIMEOUT(view->url().path() == "/adplan/list" && !view->page()->isLoading(), 60000);
        QTRY_VERIFY(page->StateText().contains("已登录点睛平台"));
        // The state text names the account only once the page is told it has started.
        page->AccountStarted(QString::fromStdString(sb.user()));
        QVERIFY(page->StateText().contains("当前账户：" + QString::fromStdString(sb.user())));
        // The reload button loads the shown page again, still signed in.
        const int before = started.count();
        QTest::mouseClick(page->findChild<QAbstractButton*>("btn_background_reload"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(started.count() > before && !view->page()->isLoading(), 60000);
        QCOMPARE(view->url().path(), QString("/adplan/list"));
        // Neither signing in nor reloading sent anything to the outside browser beyond the earlier
        // click.
        QVERIFY(opened.size() == 1);
#else
        w.SelectPage(5);
        // Without WebEngine, no view is made and the label gives the address to open instead.
        QVERIFY(!page->HasView());
        QVERIFY(page->findChild<QLabel*>("label_background_noweb")->text().contains("/adplan/list"));
#endif
        w.ExitNow();
    }

    void cacheClearing_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("cancel keeps every account folder") << 2;
        QTest::newRow("ok deletes them and ends the client") << 1;
    }
    void cacheClearing() {
        QFETCH(int, answer);
        // Two account folders, one holding a file, stand in for cached data.
        const std::string users = kav::AppPaths().usersDir;
        std::filesystem::create_directories(users + "甲/");
        std::filesystem::create_directories(users + "乙/");
        { std::ofstream(users + "甲/data.sqlite") << "x"; }
        CSettingWnd s(nullptr);
        s.show();
        QSignalSpy cleared(&s, &CSettingWnd::cacheCleared);
        QString question;
        kav::test::WhenBoxOpens([&](CMessageBox* box) {
            question = box->Caption() + "|" + box->findChild<QLabel*>("textMBContent")->text();
            QTest::mouseClick(box->findChild<QAbstractButton*>(answer == 1 ? "btnMBOk" : "btnMBCancel"),
                              Qt::LeftButton);
        });
        QTest::mouseClick(s.findChild<QAbstractButton*>("btn_clear_cache"), Qt::LeftButton);
        QVERIFY(question.startsWith(QString("删除缓存数据提示") + "|"));
        QVERIFY(question.contains(kClearCacheQuestion));
        // Cancel leaves the folders and the file and sends no cacheCleared signal.
        if (answer == 2) {
            QCOMPARE(cleared.count(), 0);
            QVERIFY(std::filesystem::exists(users + "甲/data.sqlite"));
            QVERIFY(std::filesystem::exists(users + "乙"));
        } else {
            QCOMPARE(cleared.count(), 1);
            // OK keeps the users directory itself but empties it, and sends cacheCleared once.
            QVERIFY(std::filesystem::is_directory(users));
            QVERIFY(std::filesystem::is_empty(users));
        }
    }
};

// QTEST_MAIN creates the application and runs the private slots in order, calling each _data slot
// first to supply its rows.
QTEST_MAIN(MainWndTest)
#include "test_ui_main.moc"
