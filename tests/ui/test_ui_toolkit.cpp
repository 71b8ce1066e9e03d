// The toolkit layer: message boxes, the busy box, the worker helper, skin files and their application, markup, the
// three-state tree, the keyword list control and its model.
#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "UiTestSupport.h"
#include "app/TaskEvents.h"
#include "bidding/KeywordPage.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"
#include "ui/toolkit/AsyncTask.h"
#include "ui/toolkit/BusyBox.h"
#include "ui/toolkit/KeywordListDelegate.h"
#include "ui/toolkit/KeywordListModel.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"
#include "ui/toolkit/SkinFile.h"
#include "ui/toolkit/TriStateTree.h"

using namespace kav::ui;

namespace {

// A model of N rows and four columns: check box, keyword, quality score, link.
class RowsModel : public CCheckableTableModel {
public:
    // Column 0 is made the check column so that CheckStateRole requests for it can be answered by
    // the base class's CheckStateData; the fixture also gives column 0 the CheckBox kind.
    explicit RowsModel(int rows) : m_rows(rows) { SetCheckColumn(0); }
    // A valid parent gets zero rows, so only the root has children and the model stays a flat
    // table; the same rule applies to columnCount below.
    int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : 4; }
    QVariant data(const QModelIndex& i, int role) const override {
        if (role == Qt::CheckStateRole) return CheckStateData(i);
        if (role != Qt::DisplayRole) return {};
        switch (i.column()) {
            case 1:
                // Each row shows its own number in the keyword text, so row 3 reads "关键词3" and a
                // test can tell rows apart.
                return QStringLiteral("关键词%1").arg(i.row());
            case 2:
                // The quality score is row % 11, which gives 0 to 10 and then repeats. Row 7 holds
                // score 7, which the star-painting test relies on, and row 12 holds 1.
                return i.row() % 11;
            case 3:
                return QStringLiteral("查看");
            default:
                return {};
        }
    }
    QVariant headerData(int s, Qt::Orientation o, int role) const override {
        // Only horizontal display titles are given. The section number indexes the four names
        // directly, and the check column has an empty title.
        if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
        static const char* const names[] = {"", "关键词", "质量度", "操作"};
        return QString::fromUtf8(names[s]);
    }
    // Changing the row count between beginResetModel and endResetModel tells every attached view
    // to drop what it knows about the rows; the list's check array is expected to follow this
    // reset.
    void Reset(int rows) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    }

private:
    int m_rows;
};

// A shown list of 20 rows with a check box, sortable keyword and score columns, and a link column.
// The model is declared before the list, so the list is destroyed first and never outlives the
// model it shows.
struct ListFixture {
    RowsModel model{20};
    CKeywordListView list;
    ListFixture() {
        // The gesture tests click rows as far down as row 15 at their on-screen centres, so the
        // window is made tall enough to show them.
        list.resize(600, 700);
        list.setModel(&model);
        list.SetColumnKind(0, CKeywordListView::CheckBox);
        list.SetColumnKind(2, CKeywordListView::Qscore);
        list.SetColumnKind(3, CKeywordListView::Hyperlink);
        // Only columns 1 and 2 are sortable, so a header click on column 3 must raise no
        // sortRequested signal.
        list.SetSortable(1, true);
        list.SetSortable(2, true);
        // Column 2 is 160 wide, which leaves room for the header click 60 pixels into that section
        // in keywordListEventsAndRows.
        list.setColumnWidth(0, 40);
        list.setColumnWidth(1, 200);
        list.setColumnWidth(2, 160);
        list.show();
    }
    // The result is the centre of the cell's rectangle in viewport coordinates, which is where
    // QTest mouse calls sent to the viewport expect their position.
    QPoint Cell(int row, int col) { return list.visualRect(model.index(row, col)).center(); }
};

// An account of WORDS keywords in two plans; keyword i has id 9000 + i and name "词i".
void WriteKeywordAccount(const std::string& path, int words) {
    // The account tables are created from the account DDL before any row is inserted.
    UpgradeSchema(path, kav::ddl::kAccountDdl);
    CppSQLite3DB db;
    db.Open(path);
    // All inserts run in one transaction, so the whole account is written in one commit instead of
    // one commit per row.
    kav::SqlTransaction tx(db);
    // These are plans 100 and 101, named "计划0" and "计划1".
    for (int p = 0; p < 2; ++p)
        db.execDML("insert into `plan` (`id`,`name`) values (?,?);", std::to_string(100 + p),
                   "计划" + std::to_string(p));
    // Group 1000 belongs to plan 100 and group 1001 to plan 101, matching the plan chosen for each
    // keyword by i % 2.
    db.execDML(
        "insert into `group` (`id`,`name`,`planId`,`planName`,`price`) values ('1000','组','100','计划0','1.50');");
    db.execDML(
        "insert into `group` (`id`,`name`,`planId`,`planName`,`price`) values ('1001','组','101','计划1','1.50');");
    // Keyword i goes to plan 100 + i % 2 and group 1000 + i % 2, with bid i % 7. For example, i =
    // 9 gives id 9009, name "词9", plan 101, group 1001 and bid "2.00".
    for (int i = 0; i < words; ++i)
        db.execDML(
            "insert into `word` (`id`,`name`,`planId`,`planName`,`groupId`,`groupName`,`bid`) "
            "values (?,?,?,?,?,?,?);",
            std::to_string(9000 + i), "词" + std::to_string(i), std::to_string(100 + i % 2),
            "计划" + std::to_string(i % 2), std::to_string(1000 + i % 2), "组", std::to_string(i % 7) + ".00");
    // The rows are committed here, before CSmartLogic::Load reads this file.
    tx.Commit();
}

// The vector is taken by value and sorted, so ticked ids can be compared whatever order the rows
// are in, without changing the caller's vector.
std::vector<int64_t> Sorted(std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

// QtTest runs the private slots in the order they are declared. m_dir lasts the whole run and
// holds the UI start-up state and the keyword databases.
class ToolkitTest : public QObject {
    Q_OBJECT
    kav::test::TempDir m_dir;

private slots:
    // The UI is started once, before any test slot runs.
    void initTestCase() { QVERIFY(kav::test::StartUi(m_dir)); }

    void messageBoxCountdown_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QStringList>("captions");
        // Each step of the countdown rewrites the caption, from 5 down to 1, and then the box
        // closes.
        QTest::newRow("five seconds") << "提示" << 5
                                      << QStringList{"提示--将在 5 秒后自动关闭", "提示--将在 4 秒后自动关闭",
                                                     "提示--将在 3 秒后自动关闭", "提示--将在 2 秒后自动关闭",
                                                     "提示--将在 1 秒后自动关闭"};
        // Any text after an existing "--" is dropped before the countdown text is added, so the
        // old note never appears in the captions.
        QTest::newRow("caption cut at an earlier --")
            << "登录成功--旧的说明" << 2
            << QStringList{"登录成功--将在 2 秒后自动关闭", "登录成功--将在 1 秒后自动关闭"};
    }
    void messageBoxCountdown() {
        QFETCH(QString, caption);
        QFETCH(int, seconds);
        QFETCH(QStringList, captions);
        CMessageBox box(nullptr, "内容", caption, seconds);
        // A short tick interval lets the countdown finish quickly instead of taking whole seconds.
        box.SetTickInterval(40);
        // The caption set by the constructor is recorded first. After that, each title change is
        // appended, so an extra or repeated title change would make the list comparison fail.
        QStringList seen{box.Caption()};
        connect(&box, &QWidget::windowTitleChanged, this, [&](const QString& t) { seen << t; });
        // When the countdown ends on its own, the box returns 1, the same result the OK button
        // gives in messageBoxResult.
        QCOMPARE(box.exec(), 1);
        QCOMPARE(seen, captions);
        auto* title = box.findChild<QLabel*>("titlewnd");
        QCOMPARE(title->text(), captions.last());
    }

    void messageBoxResult_data() {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("result");
        // With buttons = 1 the box has OK and Cancel; with 0 the Cancel button is hidden. OK and
        // Enter give 1, while Cancel, the close button and Escape give 2.
        QTest::newRow("ok") << 1 << "btnMBOk" << 1;
        QTest::newRow("cancel") << 1 << "btnMBCancel" << 2;
        QTest::newRow("close button") << 0 << "closebtn" << 2;
        QTest::newRow("enter") << 1 << "enter" << 1;
        QTest::newRow("escape") << 0 << "escape" << 2;
    }
    void messageBoxResult() {
        QFETCH(int, buttons);
        QFETCH(QString, action);
        QFETCH(int, result);
        CMessageBox box(nullptr, "确定要退出吗？", "退出提示", 0, buttons);
        // The box has not been shown yet, so visibility is checked relative to the box itself:
        // Cancel is visible only when buttons is 1.
        QCOMPARE(box.findChild<QPushButton*>("btnMBCancel")->isVisibleTo(&box), buttons == 1);
        // The action has to run while exec's modal loop is going, so it is handed to the hook that
        // receives the box once it opens. The hook also checks that the box it gets is this one.
        kav::test::WhenBoxOpens([&](CMessageBox* shown) {
            QCOMPARE(shown, &box);
            if (action == "enter")
                QTest::keyClick(&box, Qt::Key_Return);
            else if (action == "escape")
                QTest::keyClick(&box, Qt::Key_Escape);
            else
                QTest::mouseClick(box.findChild<QPushButton*>(action), Qt::LeftButton);
        });
        QCOMPARE(box.exec(), result);
        // The text goes through the markup converter with font 4.
        QVERIFY(box.findChild<QLabel*>("textMBContent")->text().contains("确定要退出吗？"));
    }

    void busyBoxStaysUntilItsWorkEnds_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape") << "escape";
        QTest::newRow("close button") << "closebtn";
        QTest::newRow("close request") << "close";
        QTest::newRow("reject") << "reject";
    }
    // Every way of closing the box while its work runs leaves it open; the caller gets the work's
    // own result once it has ended.
    void busyBoxStaysUntilItsWorkEnds() {
        QFETCH(QString, how);
        // The flags live in shared_ptrs that the work lambda copies, so the worker thread and the
        // UI-thread timer use the same atomics.
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto release = std::make_shared<std::atomic<bool>>(false);
        bool triedWhileWorking = false;
        bool stayedOpen = false;
        // The open hook gives the box a 5 ms timer. Because the timer's parent is the box, it is
        // deleted together with the box.
        CBusyBox::SetOpenHook([&](CBusyBox* box) {
            QTimer* poke = new QTimer(box);
            poke->setInterval(5);
            QObject::connect(poke, &QTimer::timeout, box, [&, box, poke] {
                // Nothing is tried until the work has really started, so the close attempt always
                // happens while the box is working.
                if (!started->load()) return;
                // The timer is stopped first, so each test row makes exactly one close attempt.
                poke->stop();
                if (how == "escape")
                    QTest::keyClick(box, Qt::Key_Escape);
                else if (how == "closebtn")
                    QTest::mouseClick(box->findChild<QPushButton*>("closebtn"), Qt::LeftButton);
                else if (how == "close")
                    box->close();
                else
                    box->reject();
                triedWhileWorking = true;
                // The box is checked right after the attempt and before the work is released, so
                // it must still be visible and working.
                stayedOpen = box->isVisible() && box->Working();
                // Only after this store can the work leave its loop, set 42 and end.
                release->store(true);
            });
            poke->start();
        });
        CBusyBox box(nullptr, "正在处理，请稍等...");
        // A zero start delay shows the box at once, so the hook runs while the work is still
        // spinning.
        box.SetStartDelay(0);
        auto result = std::make_shared<int>(0);
        const bool ended = box.Exec([started, release, result] {
            started->store(true);
            while (!release->load()) std::this_thread::yield();
            *result = 42;
        });
        // The hook is cleared so that busy boxes in later tests are not poked.
        CBusyBox::SetOpenHook({});
        QVERIFY(triedWhileWorking);
        QVERIFY(stayedOpen);
        QVERIFY(ended);
        QCOMPARE(*result, 42);
        // Even after the escape, close or reject attempts, the box's result is BoxOk once the work
        // has ended.
        QCOMPARE(box.result(), int(BoxOk));
        QVERIFY(!box.Working());
    }

    void busyBoxRunReturnsTheWorksResult() {
        // The work runs off the UI thread, below its priority; the value comes back to the caller.
        const Qt::HANDLE ui = QThread::currentThreadId();
        const std::optional<std::pair<bool, int>> r = CBusyBox::Run(nullptr, "正在处理", [ui] {
            // getpriority can legitimately return -1, so errno is cleared first. A leftover errno
            // would otherwise be mistaken for a failure.
            errno = 0;
            // On Linux, PRIO_PROCESS with a thread id reads that single thread's nice value.
            const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
            return std::make_pair(QThread::currentThreadId() != ui, nice);
        });
        QVERIFY(r.has_value());
        QVERIFY(r->first);
        errno = 0;
        const int uiNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        // A larger nice value means a lower priority, so the worker's value must be above the UI
        // thread's value, read in the same way.
        QVERIFY2(r->second > uiNice, qPrintable(QString("worker %1, UI %2").arg(r->second).arg(uiNice)));
    }

    void runThenCallbackSkipsAGoneReceiver() {
        // A live receiver: the callback runs on the UI thread with the result.
        QObject alive;
        Qt::HANDLE calledOn = nullptr;
        int got = 0;
        // The callback receives the work's return value, here 7.
        RunThenCallback(
            &alive, [] { return 7; },
            [&](int v) {
                got = v;
                calledOn = QThread::currentThreadId();
            });
        // QTRY_COMPARE keeps running the event loop until the queued callback has delivered 7.
        QTRY_COMPARE(got, 7);
        QCOMPARE(calledOn, QThread::currentThreadId());
        // A receiver destroyed before the work ends: no call. The work waits until the receiver
        // has gone; a second callback on a live object marks when the first one would have run.
        auto gone = std::make_shared<std::atomic<bool>>(false);
        bool calledGone = false;
        // The receiver is created on the heap so it can be deleted while its work is still
        // spinning.
        auto* doomed = new QObject;
        RunThenCallback(
            doomed,
            [gone] {
                while (!gone->load()) std::this_thread::yield();
            },
            [&] { calledGone = true; });
        delete doomed;
        // The work is released only after the receiver is gone, so it cannot end while the
        // receiver still exists.
        gone->store(true);
        bool later = false;
        RunThenCallback(
            &alive, [] {}, [&] { later = true; });
        QTRY_VERIFY(later);
        // Any events still queued are delivered before the check, so a late call to the first
        // callback would be seen.
        QCoreApplication::processEvents();
        QVERIFY(!calledGone);
    }

    void messageBoxNextAnswer() {
        // Queued answers come back in turn without a box; their texts are kept.
        CMessageBox::SetNextAnswer(BoxCancel);
        CMessageBox::SetNextAnswer(BoxOk);
        QCOMPARE(CMessageBox::Show(nullptr, "第一个", kCaptionTip, 0, CMessageBox::OkCancel), int(BoxCancel));
        // After the first Show, one answer is still queued.
        QCOMPARE(CMessageBox::PendingAnswers(), 1);
        QCOMPARE(CMessageBox::Show(nullptr, "第二个"), int(BoxOk));
        // The texts come back in the order they were answered, and taking them empties the record,
        // as the next check confirms.
        QCOMPARE(CMessageBox::TakeAnsweredTexts(), QStringList({"第一个", "第二个"}));
        QVERIFY(CMessageBox::TakeAnsweredTexts().isEmpty());
        // Nothing queued: the box shows again (answered here by Enter).
        kav::test::WhenBoxOpens([](CMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
        QCOMPARE(CMessageBox::Show(nullptr, "第三个"), int(BoxOk));
        // An answer given by a shown box adds nothing to the answered texts.
        QVERIFY(CMessageBox::TakeAnsweredTexts().isEmpty());
    }

    void skinFileReading_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("skin");
        QTest::addColumn<QString>("expect");  // "wnd:control.attr=value" or "default:Class=attrs" or "none"
        // A skin starts with "SKIN BEGIN|name|number". Settings inside a WND block are
        // "type|control|attribute|value", and DEFAULT blocks hold "shared|attributes" lines.
        const QString head = "SKIN BEGIN|DEFAULT|0\n";
        // A trailing "//" comment on a setting line is removed from the value.
        QTest::newRow("setting with a comment")
            << head + "WND BEGIN|CMainWnd\nLabel|titlewnd|textcolor|#FF4A596E   // the caption\nWND END\nSKIN END\n"
            << 0 << "CMainWnd:titlewnd.textcolor=#FF4A596E";
        // A leading byte-order mark, blank lines, comment lines and spaces around the fields are
        // all skipped or trimmed.
        QTest::newRow("byte-order mark, blanks, comment lines")
            << "\xEF\xBB\xBF// top\n\n  SKIN BEGIN | GRAY | 1 \n// nothing\nWND BEGIN|CSettingWnd\n  Button | btn_ok | "
               "bkcolor | #FF112233 \nWND END\nSKIN END\n"
            << 1 << "CSettingWnd:btn_ok.bkcolor=#FF112233";
        QTest::newRow("default list")
            << head + "DEFAULT BEGIN|VScrollBar\ntrue|width=\"8\" thumbcolor=\"#FF000000\"\nDEFAULT END\nSKIN END\n"
            << 0 << "default:VScrollBar=width=\"8\" thumbcolor=\"#FF000000\"";
        QTest::newRow("second skin of a file")
            << head +
                   "SKIN END\nSKIN BEGIN|BLACK|2\nWND BEGIN|CAboutWnd\nLabel|a|textcolor|#FF010203\nWND END\nSKIN END\n"
            << 2 << "CAboutWnd:a.textcolor=#FF010203";
        // A skin with no SKIN END is dropped, so looking up its number finds nothing.
        QTest::newRow("skin without end is not stored") << "SKIN BEGIN|X|3\nWND BEGIN|CMainWnd\nLabel|a|b|c\nWND END\n"
                                                        << 3 << "none";
        // A line with only three fields is ignored, so the window keeps just the one complete
        // setting.
        QTest::newRow("short setting line ignored")
            << head + "WND BEGIN|CMainWnd\nLabel|titlewnd|textcolor\nLabel|x|y|z\nWND END\nSKIN END\n"
            << 0 << "CMainWnd:x.y=z";
        // The 600 characters are 1800 UTF-8 bytes. Keeping 170 characters keeps 510 bytes, because
        // the next character would end at byte 513; the cut falls between characters rather than
        // inside one.
        QTest::newRow("long value cut on a character boundary")
            << head + "WND BEGIN|CMainWnd\nLabel|t|text|" + QString(600, QChar(0x4E2D)) + "\nWND END\nSKIN END\n"
            << 0 << "CMainWnd:t.text=" + QString(170, QChar(0x4E2D));
    }
    void skinFileReading() {
        QFETCH(QString, text);
        QFETCH(int, skin);
        QFETCH(QString, expect);
        SkinFile f;
        // The text is converted to UTF-8 bytes, which is what the loader reads.
        f.Load(text.toStdString());
        // Skins are looked up by the number in their SKIN BEGIN line, not by their name.
        const SkinDef* d = f.Find(skin);
        if (expect == "none") {
            QVERIFY(d == nullptr);
            return;
        }
        QVERIFY(d);
        if (expect.startsWith("default:")) {
            // mid(8) skips "default:". Everything after the first '=' is kept, so attribute text
            // with its own '=' signs stays whole.
            const QString cls = expect.mid(8).section('=', 0, 0);
            const QString attrs = expect.mid(8).section('=', 1);
            QVERIFY(d->defaults.count(cls.toStdString()));
            QCOMPARE(QString::fromStdString(d->defaults.at(cls.toStdString()).attributes), attrs);
            // The "true" field of the DEFAULT line is read as the shared flag.
            QVERIFY(d->defaults.at(cls.toStdString()).shared);
            return;
        }
        // The expected string "wnd:control.attr=value" is split at its first ':', then '.', then
        // '='.
        const QString wnd = expect.section(':', 0, 0);
        const QString rest = expect.section(':', 1);
        const QString control = rest.section('.', 0, 0);
        const QString attr = rest.section('.', 1).section('=', 0, 0);
        const QString value = rest.section('=', 1);
        QVERIFY(d->windows.count(wnd.toStdString()));
        const auto& list = d->windows.at(wnd.toStdString());
        // Exactly one setting per window is expected, so any ignored line that got stored would
        // fail here.
        QCOMPARE(list.size(), size_t(1));
        QCOMPARE(QString::fromStdString(list[0].control), control);
        QCOMPARE(QString::fromStdString(list[0].attribute), attr);
        QCOMPARE(QString::fromStdString(list[0].value), value);
    }

    void shippedSkinsAndTooLarge() {
        // All four shipped files parse and serve their own number.
        const char* files[] = {"skin.cfg", "skin_gray.cfg", "skin_black.cfg", "skin_purple.cfg"};
        for (int i = 0; i < 4; ++i) {
            SkinFile f;
            f.Load(SkinManager::ReadSkinResource(files[i]));
            QVERIFY2(f.Find(i), files[i]);
            QVERIFY(f.Find(i)->windows.count("CMainWnd"));
        }
        std::string text;
        // The size limit is inclusive: exactly kSkinFileMaxBytes bytes are accepted, and one byte
        // more is rejected.
        QVERIFY(!AcceptSkinBytes(std::string(kSkinFileMaxBytes + 1, ' '), &text));
        QVERIFY(AcceptSkinBytes(std::string(kSkinFileMaxBytes, ' '), &text));
    }

    void skinApplication() {
        // A setting for a control the window lacks is skipped; the others apply and re-apply.
        CMessageBox box(nullptr, "x", "提示");
        // The box is shown so that its labels carry the current skin's styles before they are
        // compared.
        box.show();
        auto* title = box.findChild<QLabel*>("titlewnd");
        const QString before = title->styleSheet();
        QVERIFY(before.contains("color:"));
        // "font|4" is the skin's font 4 as a style, not a font family named "4".
        QVERIFY(before.contains("font-size:"));
        QVERIFY(title->font().family() != "4");
        // Switching to skin 2 must restyle the labels that are already open.
        SkinManager::Instance().Switch(2);
        QVERIFY(title->styleSheet() != before);
        // The caption widget takes its background colour from skin 2.
        QVERIFY(box.findChild<QWidget*>("caption")->styleSheet().contains("rgba(21,24,28"));
        SkinManager::Instance().Switch(0);
        // Switching back gives exactly the first style sheet, so applying a skin again replaces
        // the old styles rather than adding to them.
        QCOMPARE(title->styleSheet(), before);
    }

    void markup_data() {
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QString>("contains");
        // The font table maps font 4 to 13 px, and the text ends up in a styled span.
        QTest::newRow("font 4") << "<f 4>保存成功！</f>"
                                << "font-size:13px;\">保存成功！</span>";
        // The colour is written in lower case in the output.
        QTest::newRow("colour") << "<c #EE1515>错误</c>"
                                << "color:#ee1515;\">错误</span>";
        QTest::newRow("line break") << "一<n>二"
                                    << "一<br/>二";
        // Text outside the known tags is HTML-escaped, so a stray '<' or '&' shows as text.
        QTest::newRow("plain text escaped") << "a<b & c>d"
                                            << "a&lt;b &amp; c&gt;d";
        // Font 1 in the table is bold.
        QTest::newRow("bold font") << "<f 1>x</f>"
                                   << "font-weight:bold;";
    }
    void markup() {
        QFETCH(QString, markup);
        QFETCH(QString, contains);
        // The fonts come from the current skin, so the font numbers follow the loaded skin table.
        const QString html = MarkupToHtml(markup, SkinManager::Instance().Fonts());
        QVERIFY2(html.contains(contains), qPrintable(html));
    }

    void triStateTree_data() {
        // A has the children A1 and A2, A2 has A2x and A2y, and B is a second root. The states are
        // Qt's values: 0 unchecked, 1 partly checked, 2 checked.
        QTest::addColumn<QString>("steps");   // node=state;... (nodes: A, A1, A2, A2x, A2y, B)
        QTest::addColumn<QString>("expect");  // node=state;...
        // When A1 and then A2 are ticked, A becomes fully ticked and A2's tick reaches both of its
        // children. B is untouched.
        QTest::newRow("last unticked child ticks the parent") << "A1=2;A2=2"
                                                              << "A=2;A1=2;A2=2;A2x=2;A2y=2;B=0";
        QTest::newRow("unticking one child of a full parent") << "A=2;A1=0"
                                                              << "A=1;A1=0;A2=2;A2x=2;A2y=2";
        // A2x alone makes A2 partly ticked, and that partial state carries up to A.
        QTest::newRow("partly ticked child makes the parent partly ticked") << "A2x=2"
                                                                            << "A=1;A1=0;A2=1;A2x=2;A2y=0";
        QTest::newRow("parent tick reaches every descendant") << "A2x=2;A=2"
                                                              << "A=2;A1=2;A2=2;A2x=2;A2y=2";
        QTest::newRow("parent untick clears partly ticked marks") << "A2x=2;A=0"
                                                                  << "A=0;A1=0;A2=0;A2x=0;A2y=0";
    }
    void triStateTree() {
        QFETCH(QString, steps);
        QFETCH(QString, expect);
        CTriStateTree tree;
        QMap<QString, QTreeWidgetItem*> n;
        n["A"] = tree.AddNode("A");
        n["A1"] = tree.AddNode("A1", n["A"]);
        n["A2"] = tree.AddNode("A2", n["A"]);
        n["A2x"] = tree.AddNode("A2x", n["A2"]);
        n["A2y"] = tree.AddNode("A2y", n["A2"]);
        n["B"] = tree.AddNode("B");
        // The spy counts nodeChecked signals: one per user step is expected, not one per node
        // changed by propagation.
        QSignalSpy told(&tree, &CTriStateTree::nodeChecked);
        int clicks = 0;
        for (const QString& s : steps.split(';')) {
            // As the check box click does: the item's state changes, the tree propagates.
            n[s.section('=', 0, 0)]->setCheckState(0, Qt::CheckState(s.section('=', 1).toInt()));
            ++clicks;
        }
        QCOMPARE(told.count(), clicks);
        for (const QString& e : expect.split(';'))
            QCOMPARE(int(n[e.section('=', 0, 0)]->checkState(0)), e.section('=', 1).toInt());
        // A selection change starts nothing.
        tree.setCurrentItem(n["B"]);
        QCOMPARE(told.count(), clicks);
    }

    // Each row expects the ticked rows and the header check box state after the gestures.
    void keywordListGestures_data() {
        QTest::addColumn<QString>("gestures");  // click:R | ctrl:R | shift:R | box:R | drag:R-R | ctrla | header
        QTest::addColumn<QString>("checked");   // rows, "-" for none
        // The header values are the list's own: 0 means none ticked, 1 all ticked and 2 some
        // ticked. They are not Qt::CheckState values.
        QTest::addColumn<int>("header");
        QTest::newRow("plain click") << "click:3"
                                     << "3" << 2;
        // A plain click clears the earlier ticks and ticks only the clicked row.
        QTest::newRow("plain click replaces") << "click:3;click:5"
                                              << "5" << 2;
        // Ctrl-clicks toggle single rows and keep the others, so 3 is ticked, 5 and 7 are added,
        // and then 3 is removed.
        QTest::newRow("ctrl toggles") << "click:3;ctrl:5;ctrl:7;ctrl:3"
                                      << "5,7" << 2;
        // Clicks in the check-box column toggle the row without clearing the other ticks.
        QTest::newRow("check-box column toggles") << "box:2;box:4;box:2"
                                                  << "4" << 2;
        QTest::newRow("shift range from the anchor") << "click:4;shift:10"
                                                     << "4,5,6,7,8,9,10" << 2;
        // The Ctrl-click on 15 leaves the anchor at 6. Shift on 2 then ticks 2 to 6 and drops 15.
        QTest::newRow("shift range upwards") << "click:6;ctrl:15;shift:2"
                                             << "2,3,4,5,6" << 2;
        QTest::newRow("drag ticks the rows passed") << "drag:2-5"
                                                    << "2,3,4,5" << 2;
        QTest::newRow("ctrl+a ticks all") << "click:1;ctrla"
                                          << "all" << 1;
        QTest::newRow("header box ticks all") << "header"
                                              << "all" << 1;
        // The header box first ticks every row; a second click unticks them all.
        QTest::newRow("header box again ticks none") << "click:1;header;header"
                                                     << "-" << 0;
        QTest::newRow("header box with some ticked ticks all") << "click:1;header"
                                                               << "all" << 1;
    }
    void keywordListGestures() {
        QFETCH(QString, gestures);
        QFETCH(QString, checked);
        QFETCH(int, header);
        ListFixture f;
        // Positions come from visualRect, so the window must be exposed and laid out before any
        // click.
        QVERIFY(QTest::qWaitForWindowExposed(&f.list));
        QSignalSpy changes(&f.list, &CKeywordListView::checksChanged);
        // One signal is expected per gesture, plus one per row a drag passes. For example,
        // "drag:2-5" sends three moves and one press, for four signals.
        int expectedSignals = 0;
        for (const QString& g : gestures.split(';')) {
            const QString kind = g.section(':', 0, 0);
            // For "drag:2-5" this reads 2. Gestures without a row, such as "ctrla", read 0, which
            // is not used.
            const int row = g.section(':', 1).section('-', 0, 0).toInt();
            QWidget* vp = f.list.viewport();
            if (kind == "click")
                QTest::mouseClick(vp, Qt::LeftButton, {}, f.Cell(row, 1));
            else if (kind == "ctrl")
                QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, f.Cell(row, 1));
            else if (kind == "shift")
                QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, f.Cell(row, 1));
            else if (kind == "box")
                QTest::mouseClick(vp, Qt::LeftButton, {}, f.Cell(row, 0));
            else if (kind == "ctrla")
                QTest::keyClick(&f.list, Qt::Key_A, Qt::ControlModifier);
            else if (kind == "header") {
                auto* h = static_cast<CKeywordListHeader*>(f.list.horizontalHeader());
                QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, h->CheckBoxRect().center());
            } else if (kind == "drag") {
                const int to = g.section('-', 1).toInt();
                QTest::mousePress(vp, Qt::LeftButton, {}, f.Cell(row, 1));
                for (int r = row + 1; r <= to; ++r) {
                    // The move event is built by hand with the left button held in its button
                    // state, so the view treats it as a drag over the next row.
                    QMouseEvent move(QEvent::MouseMove, f.Cell(r, 1), vp->mapToGlobal(f.Cell(r, 1)), Qt::NoButton,
                                     Qt::LeftButton, Qt::NoModifier);
                    QApplication::sendEvent(vp, &move);
                    ++expectedSignals;
                }
                QTest::mouseRelease(vp, Qt::LeftButton, {}, f.Cell(to, 1));
            }
            ++expectedSignals;
        }
        std::vector<int> want;
        if (checked == "all") {
            // "all" means every one of the fixture's 20 rows.
            for (int i = 0; i < 20; ++i) want.push_back(i);
        } else if (checked != "-") {
            for (const QString& r : checked.split(',')) want.push_back(r.toInt());
        }
        // CheckedRows is compared against a list built in ascending order.
        QCOMPARE(f.list.CheckedRows(), want);
        QCOMPARE(f.list.CheckedCount(), int(want.size()));
        auto* h = static_cast<CKeywordListHeader*>(f.list.horizontalHeader());
        QCOMPARE(h->CheckState(), header);
        QCOMPARE(changes.count(), expectedSignals);
    }

    void keywordListEventsAndRows() {
        ListFixture f;
        QVERIFY(QTest::qWaitForWindowExposed(&f.list));
        // Sortable header clicks go to the owner: descending first, then ascending.
        QSignalSpy sorts(&f.list, &CKeywordListView::sortRequested);
        auto* h = f.list.horizontalHeader();
        // The click lands 60 pixels into column 2 at the header's mid height. The second click on
        // the same spot flips the order.
        const QPoint col2(h->sectionViewportPosition(2) + 60, h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, col2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, col2);
        // Column 3 is not sortable, so this click adds no signal and the count stays at two.
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(3) + 20, h->height() / 2));
        QCOMPARE(sorts.count(), 2);
        // The signal's arguments are the column and an order code.
        QCOMPARE(sorts[0], (QList<QVariant>{2, 1}));
        QCOMPARE(sorts[1], (QList<QVariant>{2, 2}));
        // Double click reports column, row and position.
        QSignalSpy dbl(&f.list, &CKeywordListView::cellDoubleClicked);
        // The double click is on row 6 in column 1. The signal gives the column first, then the
        // row.
        QTest::mouseDClick(f.list.viewport(), Qt::LeftButton, {}, f.Cell(6, 1));
        QCOMPARE(dbl.count(), 1);
        QCOMPARE(dbl[0][0].toInt(), 1);
        QCOMPARE(dbl[0][1].toInt(), 6);
        // A new row count re-creates the check array.
        f.list.CheckAll();
        // After the reset, the ticks given by CheckAll are gone and the check array matches the
        // 200000 new rows.
        f.model.Reset(200000);
        QCOMPARE(f.list.RowCount(), 200000);
        QCOMPARE(f.list.CheckedCount(), 0);
        // The click focuses the list so that Ctrl+A goes to it and ticks all 200000 rows.
        QTest::mouseClick(f.list.viewport(), Qt::LeftButton, {}, f.Cell(0, 1));
        QTest::keyClick(&f.list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(f.list.CheckedCount(), 200000);
        f.model.Reset(0);
        QCOMPARE(f.list.RowCount(), 0);
        QCOMPARE(kEmptyListText, "没有展示内容");
    }

    void qscoreStars_data() {
        QTest::addColumn<int>("score");
        QTest::addColumn<QList<int>>("stars");  // 0 full, 1 half, 2 empty
        // Each star is worth two points: score s gives s / 2 full stars, s % 2 half stars and the
        // rest empty. For 7, that is 3 full, 1 half and 1 empty.
        QTest::newRow("6") << 6 << QList<int>{0, 0, 0, 2, 2};
        QTest::newRow("7") << 7 << QList<int>{0, 0, 0, 1, 2};
        QTest::newRow("0") << 0 << QList<int>{2, 2, 2, 2, 2};
        QTest::newRow("1") << 1 << QList<int>{1, 2, 2, 2, 2};
        QTest::newRow("10") << 10 << QList<int>{0, 0, 0, 0, 0};
        QTest::newRow("9") << 9 << QList<int>{0, 0, 0, 0, 1};
    }
    // The keyword lists' model under Qt's own model checker: a fresh model, loads, sorts, ticks,
    // batched row updates and rows going away. The ticks follow their keywords throughout.
    void keywordListModel() {
        // The database is written in the run's temporary directory with 60 keywords.
        const std::string db = m_dir.path() + "/words.db";
        WriteKeywordAccount(db, 60);
        kav::CSmartLogic logic;
        kav::KeywordFilter whole;
        // The filter covers every plan, so Load reads all 60 keywords.
        whole.allPlans = true;
        logic.SetFilter(whole);
        CKeywordListView list;
        // The list owns the model through its parent. The model keeps working with logic, which is
        // declared before the list and so is destroyed after it.
        auto* model = new CKeywordListModel(logic, {}, &list);
        list.setModel(model);
        // The tester checks the model's rules after every change and reports a break as a QtTest
        // failure.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model->rowCount(), 0);
        // The columns are found by name in the Smart page layout, and the model's check column
        // must be the "checked" one.
        const int check = kav::FindKeywordColumn(kav::KeywordPageKind::Smart, "checked");
        const int name = kav::FindKeywordColumn(kav::KeywordPageKind::Smart, "name");
        const int bid = kav::FindKeywordColumn(kav::KeywordPageKind::Smart, "pcBid");
        QVERIFY(check >= 0 && name >= 0 && bid >= 0);
        QCOMPARE(model->CheckColumn(), check);

        QVERIFY(logic.Load(db));
        // The model shows the loaded rows only after Reset, and a cell's text is the logic's own
        // CellText for that row and column.
        model->Reset();
        QCOMPARE(model->rowCount(), 60);
        QCOMPARE(model->index(5, name).data().toString(), QString::fromStdString(logic.CellText(5, name)));
        // Ticks through the check state role and through the list's gestures land in the same place.
        auto idAt = [&](int row) {
            kav::STRUCT_SMARTLIST r;
            return logic.RowAt(row, &r) ? r.id : -1;
        };
        const int row3 = logic.FindRow(int64_t{9003}), row7 = logic.FindRow(int64_t{9007});
        QVERIFY(row3 >= 0 && row7 >= 0);
        QVERIFY(model->setData(model->index(row3, check), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(model->setData(model->index(row7, check), Qt::Checked, Qt::CheckStateRole));
        // The check state can be set only in the check column, so the name column refuses it.
        QVERIFY(!model->setData(model->index(8, name), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(model->index(row3, check).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(model->index(row3 + 1, check).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        // CheckedRows comes back in ascending order, hence the min and max.
        QCOMPARE(list.CheckedRows(), (std::vector<int>{std::min(row3, row7), std::max(row3, row7)}));
        const std::vector<int64_t> ticked{9003, 9007};

        // An in-memory sort: the rows change places, the ticks go with them.
        QVERIFY(logic.HeaderClick(db, bid, true));
        model->Reordered();
        QVERIFY(logic.FindRow(int64_t{9003}) != row3 || logic.FindRow(int64_t{9007}) != row7);
        QCOMPARE(Sorted(model->CheckedKeywordIds()), ticked);
        // binary_search needs the ticked list to be sorted, and {9003, 9007} already is.
        for (int row : list.CheckedRows()) QVERIFY(std::binary_search(ticked.begin(), ticked.end(), idAt(row)));
        // A database sort reads the rows again: still the same keywords ticked.
        QVERIFY(logic.HeaderClick(db, name, false));
        model->Reset();
        QCOMPARE(model->rowCount(), 60);
        QCOMPARE(Sorted(model->CheckedKeywordIds()), ticked);
        QCOMPARE(list.CheckedCount(), 2);

        // A run's pass over most rows is one dataChanged; two far-apart rows are two.
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        std::vector<STRUCT_UPDATE_LISTITEM> all;
        // The step is 2 after each row with row % 5 == 4, so rows 5, 10 and so on up to 55 are
        // skipped: 49 rows in all, from 0 to 59. Gaps of one row are still merged into a single
        // range.
        for (int row = 0; row < 60; row += row % 5 == 4 ? 2 : 1)
            all.push_back(kav::StatusItem(std::to_string(idAt(row)), "等待中..."));
        model->RowsChanged(logic.ApplyUpdates(all));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 0);
        QCOMPARE(changed[0][1].toModelIndex().row(), 59);
        changed.clear();
        // Rows 2 and 40 are far apart, so each gets its own dataChanged signal.
        model->RowsChanged(logic.ApplyUpdates({kav::StatusItem(std::to_string(idAt(2)), "符合目标"),
                                               kav::StatusItem(std::to_string(idAt(40)), "符合目标")}));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed[0][0].toModelIndex().row(), 2);
        QCOMPARE(changed[1][1].toModelIndex().row(), 40);

        // Rows go away: one ticked keyword is deleted, the other keeps its tick on its new row.
        {
            CppSQLite3DB d;
            d.Open(db);
            // The delete removes 9003 and the names matching "词1%": 词1 and 词10 to 词19, 11 names in
            // all. That leaves 48 rows, and 9007 ("词7") survives.
            d.execDML("delete from `word` where `id` = '9003' or `name` like '词1%';");
        }
        QVERIFY(logic.Load(db));
        model->Reset();
        QCOMPARE(model->rowCount(), 60 - 1 - 11);
        QCOMPARE(model->CheckedKeywordIds(), (std::vector<int64_t>{9007}));
        // The surviving tick is found on 9007's new row.
        QVERIFY(list.IsChecked(logic.FindRow(int64_t{9007})));
        // Nothing shown, then the whole list again: gone with the rows.
        model->ShowNone();
        QCOMPARE(list.RowCount(), 0);
        model->Reset();
        QCOMPARE(list.CheckedCount(), 0);
    }

    void qscoreStars() {
        QFETCH(int, score);
        QFETCH(QList<int>, stars);
        // The returned star kinds are copied into a QList so they can be compared with the
        // expected list.
        const auto got = QscoreStars(score);
        QCOMPARE(QList<int>(got.begin(), got.end()), stars);
    }

    void qscoreCellPaintsStrip() {
        // A score-7 cell draws the strip's squares: full, full, full, half, empty.
        ListFixture f;
        // With 8 rows, row 7 exists and holds score 7.
        f.model.Reset(8);
        QVERIFY(QTest::qWaitForWindowExposed(&f.list));
        const QPixmap& strip = f.list.StarStrip();
        QVERIFY(!strip.isNull());
        const int h = strip.height();
        // The strip has three squares of side h: full, half and empty.
        QCOMPARE(strip.width(), 3 * h);
        const QImage shot = f.list.viewport()->grab().toImage();
        const QRect cell = f.list.visualRect(f.model.index(7, 2));  // row 7 holds score 7
        // The stars are centred vertically in the cell. For example, a 30-pixel cell with h = 16
        // starts them 7 pixels down.
        const int y = cell.top() + (cell.height() - h) / 2;
        const QImage s = strip.toImage();
        // The grab is in device pixels, so logical coordinates are scaled by the device pixel
        // ratio.
        const int dpr = int(shot.devicePixelRatio());
        // Star k starts 2 pixels into the cell plus k squares, with no gap between the stars.
        auto square = [&](int k) { return shot.copy((cell.left() + 2 + k * h) * dpr, y * dpr, h * dpr, h * dpr); };
        auto part = [&](int state) { return s.copy(state * h, 0, h, h); };
        auto same = [](const QImage& a, const QImage& b) {
            // Compare the middle pixel of the star's top point row and the centre.
            const QPoint c(a.width() / 2, a.height() / 2);
            // Only the centre pixel is compared. An exact match, or a red channel within 8, counts
            // as the same, to allow for blending.
            return a.pixelColor(c).rgb() == b.pixelColor(c).rgb() ||
                   qAbs(a.pixelColor(c).red() - b.pixelColor(c).red()) < 8;
        };
        QVERIFY(same(square(0), part(0)));
        // For score 7, the fifth star must be the empty square and not the full one.
        QVERIFY(!same(square(4), part(0)));
        QVERIFY(same(square(4), part(2)));
    }
};

// QTEST_MAIN supplies main, which creates the application object and runs every private slot in
// turn.
QTEST_MAIN(ToolkitTest)
#include "test_ui_toolkit.moc"
