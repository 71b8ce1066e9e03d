// The main window: tabs, the close rule, the skin switch, the home page account list and the
// settings window.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "UiTestSupport.h"
#include "app/AccountList.h"
#include "app/AppPaths.h"
#include "app/MainEngine.h"
#include "storage/CppSQLite3.h"
#include "ui/main/HomePage.h"
#include "ui/main/MainWnd.h"
#include "ui/setting/SettingWnd.h"

using namespace kav::ui;

namespace {

std::string ConfigValue(const std::string& key) {
    CppSQLite3DB db;
    db.Open(kav::AppPaths().appDbPath);
    auto q = db.execQuery("select `value` from `config` where `key`=?;", key);
    return q.eof() ? std::string() : q.getStringField(0);
}

void SetConfigRow(const std::string& key, const std::string& value) {
    CppSQLite3DB db;
    db.Open(kav::AppPaths().appDbPath);
    db.execDML("update `config` set `value`=? where `key`=?;", value, key);
}

std::string AccountFact(const std::string& key) {
    std::string v;
    kav::ReadAccountFact(CMainEngine::Instance().AccountDbPath(), key, &v);
    return v;
}

}  // namespace

class MainWndTest : public QObject {
    Q_OBJECT
    kav::test::TempDir m_dir;

private slots:
    void initTestCase() { QVERIFY(kav::test::StartUi(m_dir)); }

    void tabsAndTitles() {
        CMainWnd w("http://127.0.0.1:9");
        w.Start(false);
        QVERIFY(w.windowTitle().endsWith("[沙盒]"));
        QCOMPARE(w.findChild<QLabel*>("label_tabname")->text(), QString("Kavelo360版 · 我的"));
        QCOMPARE(w.findChild<QAbstractButton*>("btn_statusbar_version")->text(), QString("版本：1.1.2.0"));
        QTest::mouseClick(w.findChild<QAbstractButton*>("opt_monitor"), Qt::LeftButton);
        QCOMPARE(w.CurrentPage(), 3);
        QCOMPARE(w.findChild<QLabel*>("label_tabname")->text(), QString("Kavelo360版 · 监控"));
        QVERIFY(w.PageAt(3)->isVisible());
        QVERIFY(!w.PageAt(2)->isVisible());
        // The right-click menu of the tray has no settings item.
        QVERIFY(!w.MainMenu(false)->findChild<QAction*>("main_setting")->isVisible());
        QVERIFY(w.MainMenu(true)->findChild<QAction*>("main_setting")->isVisible());
        QVERIFY(!w.MainMenu(true)->findChild<QAction*>("main_help")->isVisible());
        w.ExitNow();
    }

    void closeRule_data() {
        QTest::addColumn<int>("closeType");
        QTest::addColumn<QString>("trigger");  // closebtn or main_exit
        QTest::addColumn<int>("answer");       // 0 no box expected, 1 OK, 2 cancel
        QTest::addColumn<bool>("exits");
        QTest::newRow("type 0: close button keeps running") << 0 << "closebtn" << 0 << false;
        QTest::newRow("type 0: main_exit asks, yes") << 0 << "main_exit" << 1 << true;
        QTest::newRow("type 1: close button asks, yes") << 1 << "closebtn" << 1 << true;
        QTest::newRow("type 1: close button asks, no") << 1 << "closebtn" << 2 << false;
        QTest::newRow("type 7: any non-zero asks") << 7 << "closebtn" << 1 << true;
    }
    void closeRule() {
        QFETCH(int, closeType);
        QFETCH(QString, trigger);
        QFETCH(int, answer);
        QFETCH(bool, exits);
        kav::AppConfig::Instance().Set("close_mainwnd_type", closeType);
        CMainWnd w;
        w.Start(false);
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSignalSpy exit(&w, &CMainWnd::exitRequested);
        QString asked;
        if (answer) {
            kav::test::WhenBoxOpens([&](CMessageBoxEx* box) {
                asked = box->Caption() + "|" + box->findChild<QLabel*>("textMBContent")->text();
                QTest::mouseClick(box->findChild<QAbstractButton*>(answer == 1 ? "btnMBOk" : "btnMBCancel"),
                                  Qt::LeftButton);
            });
        }
        if (trigger == "closebtn")
            QTest::mouseClick(w.findChild<QAbstractButton*>("closebtn"), Qt::LeftButton);
        else
            w.OnMenu(trigger);
        QTRY_COMPARE(exit.count(), exits ? 1 : 0);
        if (answer) {
            QVERIFY2(asked.startsWith("退出提示|"), qPrintable(asked));
            QVERIFY(asked.contains("确定要退出Kavelo智能推广软件-360版吗？"));
        } else {
            QVERIFY(asked.isEmpty());
            // No notification area here: the window goes to the task bar instead of away.
            QVERIFY(!w.isVisible() || w.isMinimized());
        }
        if (!exits) w.ExitNow();
        kav::AppConfig::Instance().Set("close_mainwnd_type", 0);
    }

    void skinSwitch() {
        CMainWnd w;
        w.Start(false);
        // Another open window follows the switch.
        CMessageBoxEx other(&w, "x", "提示");
        other.show();
        auto* caption = other.findChild<QWidget*>("caption");
        const QString blue = caption->styleSheet();
        // The active skin again: the saved value is not written (a marker in the row stays).
        SetConfigRow("skin", "marker");
        w.OnMenu("skin_default");
        QCOMPARE(ConfigValue("skin"), std::string("marker"));
        QCOMPARE(caption->styleSheet(), blue);
        // Another skin: written once, every window re-skinned, the menu's check follows.
        w.OnMenu("skin_black");
        QCOMPARE(ConfigValue("skin"), std::string("2"));
        QCOMPARE(kav::AppConfig::Instance().skin(), 2);
        QVERIFY(caption->styleSheet() != blue);
        QVERIFY(w.SkinMenu()->findChild<QAction*>("skin_black")->isChecked());
        SetConfigRow("skin", "marker2");
        w.OnMenu("skin_black");
        QCOMPARE(ConfigValue("skin"), std::string("marker2"));
        w.OnMenu("skin_purple");
        QCOMPARE(ConfigValue("skin"), std::string("3"));
        w.OnMenu("skin_default");
        QCOMPARE(ConfigValue("skin"), std::string("0"));
        QCOMPARE(caption->styleSheet(), blue);
        w.ExitNow();
    }

    void homePageAccounts() {
        CMainWnd w;
        w.Start(false);
        CHomePage* home = w.HomePage();
        QVERIFY(home->findChild<QWidget*>("Layout_no_tuiguangaccount")->isVisibleTo(home));
        // Adding through the window: bad names are refused with a message, a good one is listed.
        struct Case {
            QString name;
            QString tip;
        };
        for (const Case& c : {Case{"   ", kav::kMsgAccountNameEmpty}, Case{"a/b", kav::kMsgAccountNameBad},
                              Case{"  推广账户一 ", ""}, Case{"推广账户一", kav::kMsgAccountExists}}) {
            CAddAccountWnd add(&w);
            add.findChild<QLineEdit*>("edit_addacc_name")->setText(c.name);
            add.show();
            QTest::mouseClick(add.findChild<QAbstractButton*>("btn_ok"), Qt::LeftButton);
            QCOMPARE(add.findChild<QLabel*>("label_addacc_tip")->text(), c.tip);
            QCOMPARE(add.result(), c.tip.isEmpty() ? 1 : 0);
        }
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
            QCOMPARE(s.findChild<QLabel*>("label_set_tip")->text(), QString(kSetTipNoAccount));
        }
        QVERIFY(CMainEngine::Instance().StartAccount("设置账户"));
        CSettingWnd s(nullptr);
        s.show();
        QCOMPARE(s.findChild<QLabel*>("label_set_tip")->text(), QString());
        QTest::mouseClick(s.findChild<QAbstractButton*>("opt_set_guanggaowangzhi"), Qt::LeftButton);
        QCOMPARE(s.findChild<QLabel*>("label_set_tip")->text(), QString());
        QTest::mouseClick(s.findChild<QAbstractButton*>("opt_set_changguisheding"), Qt::LeftButton);
        s.findChild<QRadioButton*>("opt_set_tuichu")->click();
        s.findChild<QLineEdit*>("edit_set_pcurl")->setText("  www.example-ads.cn  ");
        s.findChild<QLineEdit*>("edit_set_murl")->setText("\tm.example-ads.cn ");
        QString shown;
        kav::test::WhenBoxOpens([&](CMessageBoxEx* box) {
            shown = box->findChild<QLabel*>("textMBContent")->text();
            box->done(1);
        });
        QTest::mouseClick(s.findChild<QAbstractButton*>("btn_apply"), Qt::LeftButton);
        QVERIFY2(shown.contains(kSetSaved), qPrintable(shown));
        QCOMPARE(ConfigValue("close_mainwnd_type"), std::string("1"));
        QCOMPARE(kav::AppConfig::Instance().close_mainwnd_type(), 1);
        QCOMPARE(AccountFact("show_pcurl"), std::string("www.example-ads.cn"));
        QCOMPARE(AccountFact("show_murl"), std::string("m.example-ads.cn"));
        // Opening again shows what was stored; "确定" saves and closes.
        CSettingWnd again(nullptr);
        QVERIFY(again.findChild<QRadioButton*>("opt_set_tuichu")->isChecked());
        QCOMPARE(again.findChild<QLineEdit*>("edit_set_pcurl")->text(), QString("www.example-ads.cn"));
        again.findChild<QRadioButton*>("opt_set_zuixiaohuatongzhiquyu")->click();
        again.show();
        QTest::mouseClick(again.findChild<QAbstractButton*>("btn_ok"), Qt::LeftButton);
        QCOMPARE(again.result(), 1);
        QCOMPARE(ConfigValue("close_mainwnd_type"), std::string("0"));
    }

    void cacheClearing_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("cancel keeps every account folder") << 2;
        QTest::newRow("ok deletes them and ends the client") << 1;
    }
    void cacheClearing() {
        QFETCH(int, answer);
        const std::string users = kav::AppPaths().usersDir;
        std::filesystem::create_directories(users + "甲/");
        std::filesystem::create_directories(users + "乙/");
        { std::ofstream(users + "甲/data.sqlite") << "x"; }
        CSettingWnd s(nullptr);
        s.show();
        QSignalSpy cleared(&s, &CSettingWnd::cacheCleared);
        QString question;
        kav::test::WhenBoxOpens([&](CMessageBoxEx* box) {
            question = box->Caption() + "|" + box->findChild<QLabel*>("textMBContent")->text();
            QTest::mouseClick(box->findChild<QAbstractButton*>(answer == 1 ? "btnMBOk" : "btnMBCancel"),
                              Qt::LeftButton);
        });
        QTest::mouseClick(s.findChild<QAbstractButton*>("btn_clear_cache"), Qt::LeftButton);
        QVERIFY(question.startsWith(QString(kClearCacheCaption) + "|"));
        QVERIFY(question.contains(kClearCacheQuestion));
        if (answer == 2) {
            QCOMPARE(cleared.count(), 0);
            QVERIFY(std::filesystem::exists(users + "甲/data.sqlite"));
            QVERIFY(std::filesystem::exists(users + "乙"));
        } else {
            QCOMPARE(cleared.count(), 1);
            QVERIFY(std::filesystem::is_directory(users));
            QVERIFY(std::filesystem::is_empty(users));
        }
    }
};

QTEST_MAIN(MainWndTest)
#include "test_ui_main.moc"
