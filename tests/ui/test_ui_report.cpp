// The report page against kavsandbox (figures equal to the core's readers, empty days, the trend's
// range and figure switches, paging), the CSV export flow (test chooser, progress, result box, the
// file read back with Python's csv module in GBK and in UTF-8 with a byte-order mark) and the
// notice window (a notice from the sandbox's notice server shown once, links that are not web
// addresses never opened, the slide-in ending at its resting place).
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocumentFragment>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "UiTestSupport.h"
#include "api/ApiManager.h"
#include "app/AccountSession.h"
#include "app/MainEngine.h"
#include "common/DesCipher.h"
#include "common/Settings.h"
#include "records/AccountReports.h"
#include "records/CsvExport.h"
#include "records/NoticeClient.h"
#include "storage/CppSQLite3.h"
#include "test_support/Sandbox.h"
#include "ui/main/HomePage.h"
#include "ui/main/MainWnd.h"
#include "ui/main/UiEvents.h"
#include "ui/report/AccountDataChart.h"
#include "ui/report/AccountInfoPage.h"
#include "ui/report/ExportFlow.h"
#include "ui/report/InvalidClickChart.h"
#include "ui/report/NoticeCenter.h"
#include "ui/report/NoticeWnd.h"
#include "ui/report/ReportChart.h"
#include "ui/report/WordTopList.h"
#include "ui/toolkit/FileDialogs.h"

using namespace kav::ui;

namespace {

// The markup of a summary figure, written out here from the totals' texts.
QString AmountMarkup(const char* caption, const std::string& text, const char* unit) {
    int64_t i = 0, f = 0;
    kav::SplitAmount(text, &i, &f);
    char buf[256];
    std::snprintf(buf, sizeof buf, "<f 4>%s：<n><f 100>%lld</f>.%02lld %s</f>", caption, static_cast<long long>(i),
                  static_cast<long long>(f), unit);
    return QString::fromUtf8(buf);
}
QString CountMarkup(const char* caption, const std::string& text, const char* unit) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "<f 4>%s：<n><f 100>%lld</f> %s</f>", caption,
                  static_cast<long long>(std::strtoll(text.c_str(), nullptr, 10)), unit);
    return QString::fromUtf8(buf);
}

// Reads PATH back with Python's csv module in ENCODING and compares it with the header and rows
// written to EXPECTED (UTF-8 JSON); characters GBK cannot hold are expected as "?".
QString PythonReadBack(const QString& path, const QString& encoding, const QString& expected) {
    const char* script =
        "import csv, io, json, sys\n"
        "path, enc, exp = sys.argv[1], sys.argv[2], sys.argv[3]\n"
        "raw = open(path, 'rb').read()\n"
        "if enc == 'utf-8-sig':\n"
        "    assert raw.startswith(b'\\xef\\xbb\\xbf'), 'no byte-order mark'\n"
        "else:\n"
        "    assert not raw.startswith(b'\\xef\\xbb\\xbf'), 'unexpected byte-order mark'\n"
        "assert b'\\r' not in raw and raw.endswith(b'\\n'), 'line ends'\n"
        "rows = list(csv.reader(io.StringIO(raw.decode(enc), newline='')))\n"
        "want = json.load(open(exp, encoding='utf-8'))\n"
        "if enc == 'gbk':\n"
        "    want = [[v.encode('gbk', errors='replace').decode('gbk') for v in r] for r in want]\n"
        "if rows != want:\n"
        "    for i, (a, b) in enumerate(zip(rows, want)):\n"
        "        if a != b:\n"
        "            print('row', i, 'differs:', a, b)\n"
        "            break\n"
        "    print('rows', len(rows), 'expected', len(want))\n"
        "    sys.exit(1)\n"
        "print('OK', len(rows) - 1)\n";
    QProcess p;
    p.start("python3", {"-c", script, path, encoding, expected});
    if (!p.waitForFinished(60000)) return "python did not finish";
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

QString WriteExpected(const QString& path, const std::vector<std::vector<std::string>>& rows) {
    rapidjson::Document d(rapidjson::kArrayType);
    auto& a = d.GetAllocator();
    for (const auto& r : rows) {
        rapidjson::Value row(rapidjson::kArrayType);
        for (const auto& v : r)
            row.PushBack(rapidjson::Value(v.c_str(), static_cast<rapidjson::SizeType>(v.size()), a), a);
        d.PushBack(row, a);
    }
    rapidjson::StringBuffer b;
    rapidjson::Writer<rapidjson::StringBuffer> w(b);
    d.Accept(w);
    std::ofstream(path.toStdString(), std::ios::binary) << b.GetString();
    return path;
}

}  // namespace

class ReportTest : public QObject {
    Q_OBJECT
    kav::test::TempDir m_dir;
    std::unique_ptr<kav::test::SandboxProcess> m_sb;
    std::unique_ptr<CMainWnd> m_wnd;
    CAccountInfoPage* m_page = nullptr;
    std::string m_demoUser;
    int m_demoStarts = 0;

    // A sandbox with ARGS, its account started, and a main window set up for it.
    bool StartAccount(const std::vector<std::string>& args) {
        m_wnd.reset();
        m_sb = std::make_unique<kav::test::SandboxProcess>(args);
        if (!m_sb->ok()) {
            qWarning("%s", m_sb->error().c_str());
            return false;
        }
        kav::PointAtSandbox(m_sb->url());
        kav::Settings::Instance().SetInt("api_retry_sleep_ms", 10);
        // The session of an earlier sandbox means nothing to this one.
        CApiManager::Instance().ResetForTests();
        std::string err;
        if (!kav::SignInAndStart(CMainEngine::Instance(), m_sb->user(), m_sb->password(), &err)) {
            qWarning("%s", err.c_str());
            return false;
        }
        m_wnd = std::make_unique<CMainWnd>(QString::fromStdString(m_sb->url()));
        m_wnd->Start(false);
        m_page = m_wnd->AccountInfoPage();
        return true;
    }

    // Sets the account up and waits for the page's four first results.
    bool LoadPage() {
        QSignalSpy trend(m_page, &CAccountInfoPage::trendShown);
        QSignalSpy today(m_page, &CAccountInfoPage::todayShown);
        QSignalSpy words(m_page, &CAccountInfoPage::keywordListShown);
        QSignalSpy invalid(m_page, &CAccountInfoPage::invalidClicksShown);
        m_wnd->AccountSetUp(QString::fromStdString(m_sb->user()));
        for (int i = 0; i < 3000 && (trend.isEmpty() || today.isEmpty() || words.isEmpty() || invalid.isEmpty()); ++i)
            QTest::qWait(10);
        if (trend.isEmpty() || !trend[0][1].toBool() || today.isEmpty() || words.isEmpty() || invalid.isEmpty() ||
            !invalid[0][0].toBool())
            qWarning("page results: trend %d/%d today %d words %d invalid %d/%d", int(trend.size()),
                     trend.isEmpty() ? -1 : int(trend[0][1].toBool()), int(today.size()), int(words.size()),
                     int(invalid.size()), invalid.isEmpty() ? -1 : int(invalid[0][0].toBool()));
        if (today.isEmpty()) {
            std::string err;
            m_page->Logic().DoToday(&err);
            qWarning("today: %s", err.c_str());
        }
        return !trend.isEmpty() && trend[0][1].toBool() && !today.isEmpty() && !words.isEmpty() && !invalid.isEmpty() &&
               invalid[0][0].toBool();
    }

    // The account of the report page's figures and lists. Every sandbox started for it is a new
    // platform and gets an account name of its own: a started account stays started, and starting
    // the same name again only shows its page, with the session of the sandbox that has gone.
    std::vector<std::string> DemoArgs() {
        m_demoUser = "report_demo" + (m_demoStarts++ > 0 ? std::to_string(m_demoStarts) : std::string());
        return {"--no-notice", "--user", m_demoUser,        "--plans", "4",      "--groups", "4",
                "--keywords",  "6",      "--hostile-share", "0.3",     "--seed", "3"};
    }
    // The demo account started and its page loaded; a step that comes after another on it keeps it.
    void GivenDemoAccount() {
        if (m_wnd && m_page && m_sb && m_sb->user() == m_demoUser) return;
        QVERIFY(StartAccount(DemoArgs()));
        QVERIFY(LoadPage());
    }

    CAccountInfoLogic& Reference() {
        static CAccountInfoLogic ref;
        ref.SetAccountDb(CMainEngine::Instance().AccountDbPath());
        return ref;
    }

private slots:
    void initTestCase() {
        QVERIFY(kav::test::StartUi(m_dir));
        ExportHooks().startDelayMs = 0;
    }

    // Without a started account every action says so and the main window shows its account tab.
    void actionsNeedAStartedAccount_data() {
        QTest::addColumn<QString>("control");
        for (const char* c : {"btn_today_brush", "btn_wordtop_brush", "btn_wordtop_export", "btn_wuxiaoqushi_brush",
                              "opt_accdata_guoqu7tian", "opt_avgprice"})
            QTest::newRow(c) << c;
    }
    void actionsNeedAStartedAccount() {
        KAV_NEEDS_NEW_CLIENT(!CMainEngine::Instance().IsAccountStarted());
        QFETCH(QString, control);
        QVERIFY(!CMainEngine::Instance().IsAccountStarted());
        CMainWnd w("http://127.0.0.1:9");
        w.Start(false);
        w.SelectPage(1);
        // The box as the user sees it, caption and all.
        QString text, caption;
        kav::test::WhenBoxOpens([&](CMessageBox* box) {
            text = QTextDocumentFragment::fromHtml(box->findChild<QLabel*>("textMBContent")->text()).toPlainText();
            caption = box->Caption();
            box->done(BoxOk);
        });
        QTest::mouseClick(w.AccountInfoPage()->findChild<QAbstractButton*>(control), Qt::LeftButton);
        QCOMPARE(text, QString("您还没有启动360推广账户，请到【我的】启动您要操作的账户！"));
        QCOMPARE(caption, QString("提示"));
        QCOMPARE(w.CurrentPage(), 0);
    }

    // A one-keyword account gets no traffic: every day empty, empty lists; the page shows zeros.
    void emptyDays() {
        QVERIFY(StartAccount({"--no-notice", "--user", "report_empty", "--plans", "1", "--groups", "1", "--keywords",
                              "1", "--seed", "7"}));
        QVERIFY(LoadPage());
        const kav::TrendResult t = m_page->Logic().Trend();
        QCOMPARE(static_cast<int>(t.rows.size()), 14);
        QCOMPARE(m_page->FigureMarkup(0), QString("<f 4>总消费：<n><f 100>0</f>.00 元</f>"));
        QCOMPARE(m_page->FigureMarkup(1), QString("<f 4>总展现：<n><f 100>0</f> 次</f>"));
        QCOMPARE(m_page->FigureMarkup(3), QString("<f 4>总点击率：<n><f 100>0</f>.00 %</f>"));
        QCOMPARE(m_page->FigureMarkup(4), QString("<f 4>总平均点击价格：<n><f 100>0</f>.00 元</f>"));
        // Fourteen days drawn, every one at 0.
        auto* chart = m_page->TrendChart();
        QCOMPARE(chart->SeriesNames(), QStringList{"消费"});
        QCOMPARE(chart->Points(0).size(), 14);
        for (const QPointF& p : chart->Points(0)) QCOMPARE(p.y(), 0.0);
        QCOMPARE(chart->Arguments().front(), QString::fromStdString(t.rows.front().date.substr(5)));
        QCOMPARE(chart->LabelAngle(), 315);
        // Today's labels read "0"; the keyword list is empty and one page long.
        QCOMPARE(m_page->findChild<QLabel*>("lab_today_click")->property("markup").toString(),
                 QString("<f 101>0</f><f 2> 次</f>"));
        QCOMPARE(m_page->findChild<QLabel*>("lab_today_uv")->property("markup").toString(),
                 QString("<f 101>0</f><f 2> %</f>"));
        QCOMPARE(m_page->WordTopList()->model()->rowCount(), 0);
        QCOMPARE(m_page->findChild<QLabel*>("label_wordtop_page")->text(), QString("第 1/1 页，共 0 条"));
        QVERIFY(!m_page->findChild<QPushButton*>("btn_wordtop_next")->isEnabled());
        // The export of an empty list stops at its first step.
        kav::test::AnswerNextBoxes({BoxOk});
        QTest::mouseClick(m_page->findChild<QPushButton*>("btn_wordtop_export"), Qt::LeftButton);
        QCOMPARE(kav::test::AnsweredBoxTexts(), QStringList{"当前列表中没有数据！"});
    }

    void reportPage() {
        QVERIFY(StartAccount(DemoArgs()));
        QVERIFY(LoadPage());
        QCOMPARE(m_wnd->CurrentPage(), 1);
        CAccountInfoLogic& ref = Reference();
        std::string err;

        // The trend of the past days, read again with the core's own readers.
        QVERIFY2(ref.DoTrend(14, &err), err.c_str());
        const kav::TrendResult t = ref.Trend();
        QCOMPARE(static_cast<int>(t.rows.size()), 14);
        QCOMPARE(m_page->FigureMarkup(0), AmountMarkup("总消费", t.totals.cost, "元"));
        QCOMPARE(m_page->FigureMarkup(1), CountMarkup("总展现", t.totals.views, "次"));
        QCOMPARE(m_page->FigureMarkup(2), CountMarkup("总点击", t.totals.clicks, "次"));
        QCOMPARE(m_page->FigureMarkup(3), AmountMarkup("总点击率", t.totals.clickRate, "%"));
        QCOMPARE(m_page->FigureMarkup(4), AmountMarkup("总平均点击价格", t.totals.avgPrice, "元"));
        // At the window's own size, with figures of hundreds of millions, every card keeps its
        // caption on one line and its figure whole inside the card.
        m_wnd->resize(1220, 750);
        QTRY_VERIFY(m_page->findChild<CFigureOption*>("opt_avgprice")->isVisible());
        for (const char* name : {"opt_paysum", "opt_shows", "opt_clks", "opt_clkrate", "opt_avgprice"}) {
            auto* card = m_page->findChild<CFigureOption*>(name);
            const QString saved = card->Markup();
            for (const QString& big : {QString("<f 4>总平均点击价格：<n><f 100>201000123</f>.86 元</f>"),
                                       QString("<f 4>总展现：<n><f 100>2253012345</f> 次</f>")}) {
                card->SetMarkup(big);
                QCOMPARE(card->TextLines(), 2);
                QVERIFY2(QRectF(card->rect()).contains(card->TextRect()), name);
                QVERIFY2(card->TextRect().height() >= card->height() / 3.0, name);  // still legible
            }
            card->SetMarkup(saved);
        }
        auto* chart = m_page->TrendChart();
        QCOMPARE(chart->SeriesNames(), QStringList{"消费"});
        QCOMPARE(chart->Points(0).size(), 14);
        for (int i = 0; i < 14; ++i) {
            QCOMPARE(chart->Points(0)[i].y(), std::strtod(t.rows[i].figures.cost.c_str(), nullptr));
            QCOMPARE(chart->Arguments()[i], QString::fromStdString(t.rows[i].date.substr(5)));
        }
        // Another figure redraws the same days.
        QTest::mouseClick(m_page->findChild<QAbstractButton*>("opt_clks"), Qt::LeftButton);
        QCOMPARE(m_page->CurrentFigure(), 2);
        QCOMPARE(chart->SeriesNames(), QStringList{"点击"});
        QCOMPARE(chart->Points(0)[13].y(), std::strtod(t.rows[13].figures.clicks.c_str(), nullptr));

        // Today's figures as the page's reader left them.
        const kav::TodayFigures today = m_page->Logic().Today();
        QVERIFY(!today.clicks.empty());
        QCOMPARE(m_page->findChild<QLabel*>("lab_today_click")->property("markup").toString(),
                 QString("<f 101>%1</f><f 2> 次</f>").arg(QString::fromStdString(today.clicks)));
        QCOMPARE(m_page->findChild<QLabel*>("lab_today_cost")->property("markup").toString(),
                 QString("<f 101>%1</f><f 2> 元</f>").arg(QString::fromStdString(today.cost)));

        // The invalid clicks: both lines, one point per day of the reader's rows.
        QVERIFY2(ref.DoInvalidClicks(&err), err.c_str());
        const auto inv = ref.InvalidClicks();
        QVERIFY(!inv.empty());
        auto* ichart = m_page->InvalidChart();
        QCOMPARE(ichart->SeriesNames(), (QStringList{"虑前总点击", "计费点击"}));
        QCOMPARE(ichart->Points(0).size(), static_cast<int>(inv.size()));
        QCOMPARE(ichart->Points(1).back().y(), std::strtod(inv.back().billedClicks.c_str(), nullptr));
        QCOMPARE(ichart->LabelAngle(), 315);
        // One label per point, right under it, and every point inside the axis.
        for (CReportChart* c : {static_cast<CReportChart*>(ichart), static_cast<CReportChart*>(chart)}) {
            QList<qreal> xs;
            for (const QPointF& p : c->Points(0)) xs << p.x();
            QCOMPARE(c->Arguments().size(), xs.size());
            QCOMPARE(c->LabelPositions(), xs);
            QVERIFY(c->XRange().first < xs.front());
            QVERIFY(c->XRange().second > xs.back());
        }

        // The keyword list, highest cost first, twenty rows a page.
        const auto rows = m_page->Logic().KeywordRows();
        QVERIFY2(rows.size() > 20, qPrintable(QString("keyword rows: %1").arg(rows.size())));
        auto* list = m_page->WordTopList();
        QCOMPARE(list->model()->rowCount(), 20);
        QCOMPARE(list->Cell(0, 0), QString("1"));
        QCOMPARE(list->Cell(0, 1), QString::fromStdString(rows[0].keyword));
        for (size_t i = 1; i < rows.size(); ++i) QVERIFY(rows[i - 1].costValue >= rows[i].costValue);
        auto* next = m_page->findChild<QPushButton*>("btn_wordtop_next");
        auto* prev = m_page->findChild<QPushButton*>("btn_wordtop_prev");
        QVERIFY(!prev->isEnabled());
        // A new page starts at its top, wherever the last one was scrolled to.
        list->setFixedHeight(160);
        QTRY_VERIFY(list->verticalScrollBar()->maximum() > 0);
        list->scrollToBottom();
        QVERIFY(list->verticalScrollBar()->value() > 0);
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(list->verticalScrollBar()->value(), 0);
        list->setMinimumHeight(0);
        list->setMaximumHeight(QWIDGETSIZE_MAX);
        QCOMPARE(list->Cell(0, 0), QString("21"));
        QCOMPARE(list->Cell(0, 7), QString::fromStdString(rows[20].cost));
        QCOMPARE(m_page->findChild<QLabel*>("label_wordtop_page")->text(),
                 QString::fromStdString(kav::PageText(kav::PageOf(rows.size(), 20, 2), rows.size())));
        QVERIFY(prev->isEnabled());
        QTest::mouseClick(prev, Qt::LeftButton);
        QCOMPARE(list->Cell(0, 0), QString("1"));

        // The range switch asks again and draws as many days.
        for (const auto& [name, days] :
             {std::pair{"opt_accdata_guoqu7tian", 7}, std::pair{"opt_accdata_guoqu30tian", 30},
              std::pair{"opt_accdata_guoqu14tian", 14}}) {
            QSignalSpy shown(m_page, &CAccountInfoPage::trendShown);
            QTest::mouseClick(m_page->findChild<QAbstractButton*>(name), Qt::LeftButton);
            QVERIFY(shown.wait(15000));
            QCOMPARE(shown[0][0].toInt(), days);
            QCOMPARE(m_page->CurrentRange(), days);
            QCOMPARE(chart->Points(0).size(), days);
            QCOMPARE(chart->SeriesNames(), QStringList{"点击"});
        }
        // The device class goes with the request.
        {
            QSignalSpy shown(m_page, &CAccountInfoPage::trendShown);
            auto* combo = m_page->findChild<QComboBox*>("combo_accdata_device");
            QCOMPARE(combo->count(), 3);
            combo->setCurrentIndex(2);
            emit combo->activated(2);
            QVERIFY(shown.wait(15000));
            QCOMPARE(m_page->Logic().DeviceClass(), 2);
            QVERIFY2(ref.DoTrend(14, &err), err.c_str());  // the reference asks for all devices
            ref.SetDeviceClass(2);
            QVERIFY2(ref.DoTrend(14, &err), err.c_str());
            QCOMPARE(m_page->FigureMarkup(2), CountMarkup("总点击", ref.Trend().totals.clicks, "次"));
        }

        // A refresh with message: the box closes itself after three seconds.
        {
            QSignalSpy shown(m_page, &CAccountInfoPage::todayShown);
            QTest::mouseClick(m_page->findChild<QPushButton*>("btn_today_brush"), Qt::LeftButton);
            QVERIFY(shown.wait(15000));
            auto* box = kav::test::OpenBox();
            QVERIFY(box);
            QCOMPARE(box->Caption(), QString("提示--将在 3 秒后自动关闭"));
            QPointer<CMessageBox> gone(box);
            QTRY_VERIFY_WITH_TIMEOUT(gone.isNull() || !gone->isVisible(), 6000);
        }

        // The account facts follow the account table when the account data changes.
        {
            CppSQLite3DB db;
            db.Open(CMainEngine::Instance().AccountDbPath());
            for (const auto& [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
                     {"name", "演示账户"}, {"balance", "12.50"}, {"budget", ""}, {"site_url_all", "www.a.cn,www.b.cn"}})
                db.execDML("replace into `account` (`accKey`,`accContent`) values(?,?);", std::string(k),
                           std::string(v));
        }
        emit CUiEvents::Instance().accountDataChanged();
        QCOMPARE(m_page->findChild<QLabel*>("lab_accname")->text(), QString("演示账户"));
        QCOMPARE(m_page->findChild<QLabel*>("lab_balance")->text(), QString("12.50 元"));
        QCOMPARE(m_page->findChild<QLabel*>("lab_budget")->text(), QString(" --"));
        QCOMPARE(m_page->findChild<QLabel*>("lab_url")->text(), QString("www.a.cn"));

        // The background refresh brings today's figures and the keyword list again, without a box.
        {
            QSignalSpy todayAgain(m_page, &CAccountInfoPage::todayShown);
            QSignalSpy wordsAgain(m_page, &CAccountInfoPage::keywordListShown);
            m_page->SetRefreshInterval(200);
            QTRY_VERIFY_WITH_TIMEOUT(todayAgain.size() >= 2 && wordsAgain.size() >= 2, 20000);
            m_page->SetRefreshInterval(1200 * 1000);
            QVERIFY(!kav::test::OpenBox());
        }
    }

    void exportFlow_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("pythonEncoding");
        QTest::newRow("GBK by default") << "gbk"
                                        << "gbk";
        QTest::newRow("UTF-8 with a byte-order mark by setting") << "utf8"
                                                                 << "utf-8-sig";
    }
    void exportFlow() {
        QFETCH(QString, encoding);
        QFETCH(QString, pythonEncoding);
        GivenDemoAccount();
        QVERIFY(m_page && !m_page->Logic().KeywordRows().empty());
        kav::Settings::Instance().Set("csv_encoding", encoding.toStdString());
        const QString dir = QString::fromStdString(m_dir.path());
        const QString typed = dir + "/report_" + encoding;  // typed without extension
        QString opened;
        SetNextFileName(typed);
        ExportHooks().openFile = [&](const QString& path) {
            opened = path;
            return true;
        };
        const auto rows = m_page->Logic().KeywordRows();
        // Confirm, then open the file after the export.
        kav::test::AnswerNextBoxes({BoxOk, BoxOk});
        QTest::mouseClick(m_page->findChild<QPushButton*>("btn_wordtop_export"), Qt::LeftButton);
        QTRY_COMPARE(kav::test::AnsweredBoxTexts().size(), 2);
        QCOMPARE(kav::test::AnsweredBoxTexts()[0], QString("即将导出【%1】条数据，确定要导出吗？").arg(rows.size()));
        QCOMPARE(kav::test::AnsweredBoxTexts()[1], QString("导出关键词数据成功，是否现在打开导出的文件？"));
        QCOMPARE(LastExport().replacedFields, size_t{0});
        const OfferedFile& offered = LastOfferedFile();
        QCOMPARE(offered.title, QString("导出关键词数据"));
        QVERIFY2(offered.proposedName.startsWith(
                     QString("Kavelo智能推广软件-360版-%1关键词TOP-").arg(QString::fromStdString(m_sb->user()))),
                 qPrintable(offered.proposedName));
        QCOMPARE(offered.filter, QString("所有文件(*.csv *.CSV)"));
        const ExportRecord& r = LastExport();
        QVERIFY(r.ok);
        QCOMPARE(r.path, typed + ".csv");
        QCOMPARE(r.rows, rows.size());
        QCOMPARE(r.progressValue, r.progressMaximum);
        QVERIFY(r.opened);
        QCOMPARE(opened, typed + ".csv");

        std::vector<std::vector<std::string>> expected = {
            {"关键词", "推广计划", "推广组", "展示", "点击", "点击率", "总消费", "平均价格"}};
        for (const auto& k : rows)
            expected.push_back({k.keyword, k.plan, k.group, k.views, k.clicks, k.clickRate, k.cost, k.avgPrice});
        const QString exp = WriteExpected(dir + "/expected.json", expected);
        QCOMPARE(PythonReadBack(r.path, pythonEncoding, exp), QString("OK %1").arg(rows.size()));
        kav::Settings::Instance().Set("csv_encoding", "gbk");
    }

    void exportStops_data() {
        QTest::addColumn<int>("confirm");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("lastText");
        QTest::addColumn<bool>("written");
        QTest::newRow("confirmation cancelled") << 2 << "cancel.csv"
                                                << "即将导出【%1】条数据，确定要导出吗？" << false;
        QTest::newRow("no path chosen") << 1 << ""
                                        << "导出失败，未能找到导出路径，请重试！" << false;
        QTest::newRow("folder missing") << 1 << "missing/x.csv"
                                        << "导出关键词数据失败，请重试！" << false;
    }
    void exportStops() {
        QFETCH(int, confirm);
        QFETCH(QString, chosen);
        QFETCH(QString, lastText);
        QFETCH(bool, written);
        GivenDemoAccount();
        const QString dir = QString::fromStdString(m_dir.path());
        const QString path = chosen.isEmpty() ? QString() : dir + "/" + chosen;
        SetNextFileName(path);
        const size_t n = m_page->Logic().KeywordRows().size();
        if (confirm == BoxOk)
            kav::test::AnswerNextBoxes({BoxOk, BoxOk});
        else
            kav::test::AnswerNextBoxes({BoxCancel});
        QTest::mouseClick(m_page->findChild<QPushButton*>("btn_wordtop_export"), Qt::LeftButton);
        QTRY_VERIFY(!kav::test::AnsweredBoxTexts().isEmpty());
        QTRY_COMPARE(kav::test::AnsweredBoxTexts().back(), lastText.contains("%1") ? lastText.arg(n) : lastText);
        QCOMPARE(CMessageBox::PendingAnswers(), 0);
        const bool asked = DropNextFileNames() == 0;  // the dialog took the queued name
        QCOMPARE(asked, confirm == 1);
        if (!path.isEmpty()) QCOMPARE(QFile::exists(path), written);
    }

    // Nothing to export: the first step's message, and no dialog.
    void exportOfNothing_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("built");
        QTest::addColumn<QString>("text");
        QTest::newRow("keyword report not built") << 4 << false << "导出失败，请重试！";
        QTest::newRow("keyword report empty") << 4 << true << "当前列表中没有数据！";
        QTest::newRow("no keyword selected") << 1 << true << "请先选择要导出的关键词！";
        QTest::newRow("no monitor keyword selected") << 2 << true << "请先选择要导出的关键词！";
        QTest::newRow("empty history") << 3 << true << "当前列表中没有调价记录！";
    }
    void exportOfNothing() {
        QFETCH(int, kind);
        QFETCH(bool, built);
        QFETCH(QString, text);
        SetNextFileName(QString());
        QWidget owner;
        kav::test::AnswerNextBoxes({BoxOk});
        RunExport(&owner, kind, "acc", [built]() -> std::unique_ptr<kav::CExportRows> {
            if (!built) return nullptr;
            return std::make_unique<kav::CTableRows>();
        });
        QCOMPARE(kav::test::AnsweredBoxTexts(), QStringList{text});
        const bool asked = DropNextFileNames() == 0;
        QVERIFY(!asked);
    }

    // The busy box cannot be closed while the file is written: RunExport returns with the result
    // box already answered, and the result is the worker's own.
    void exportBusyBoxStaysUntilWritten() {
        // The worker writes one row, then waits until Esc and the close button have been tried.
        static std::atomic<bool> firstRow{false};
        static std::atomic<bool> tried{false};
        firstRow = false;
        tried = false;
        struct SlowRows : kav::CExportRows {
            std::vector<std::string> Captions() const override { return {"关键词"}; }
            size_t RowCount() const override { return 50; }
            void Visit(const std::function<bool(const std::vector<std::string>&)>& row) const override {
                for (int i = 0; i < 50; ++i) {
                    if (!row({"词" + std::to_string(i)})) return;
                    firstRow = true;
                    while (!tried) std::this_thread::yield();
                }
            }
        };
        const QString path = QString::fromStdString(m_dir.path()) + "/slow.csv";
        SetNextFileName(path);
        ExportHooks().openFile = [](const QString&) { return true; };
        bool closedEarly = false;
        bool stayedOpen = false;
        CBusyBox::SetOpenHook([&](CBusyBox* busy) {
            // Once the worker has written a row, Esc and the close button are tried.
            auto* poke = new QTimer(busy);
            poke->setInterval(5);
            connect(poke, &QTimer::timeout, busy, [&, busy, poke] {
                if (!firstRow) return;
                poke->stop();
                QTest::keyClick(busy, Qt::Key_Escape);
                QTest::mouseClick(busy->findChild<QPushButton*>("closebtn"), Qt::LeftButton);
                closedEarly = true;
                stayedOpen = busy->isVisible() && busy->Working();
                tried = true;
            });
            poke->start();
        });
        QWidget owner;
        kav::test::AnswerNextBoxes({BoxOk, BoxCancel});
        RunExport(&owner, kav::kExportBidHistory, "acc", [] { return std::make_unique<SlowRows>(); });
        CBusyBox::SetOpenHook({});
        QVERIFY(closedEarly);
        QVERIFY(stayedOpen);
        // The flow returns only after the worker's end, its result box answered.
        QCOMPARE(kav::test::AnsweredBoxTexts().size(), 2);
        QCOMPARE(kav::test::AnsweredBoxTexts()[1], QString("导出调价记录成功，是否现在打开导出的文件？"));
        QVERIFY(LastExport().ok);
        QCOMPARE(LastExport().rows, size_t{50});
        QVERIFY(!LastExport().opened);  // Cancel: the file stays closed
        QVERIFY(QFile::exists(path));
    }

    // Characters GBK cannot hold are never a plain success: the box counts the fields and offers
    // UTF-8, which writes the file again whole.
    void exportLostCharactersOffersUtf8() {
        kav::Settings::Instance().Set("csv_encoding", "gbk");
        const QString path = QString::fromStdString(m_dir.path()) + "/lost.csv";
        SetNextFileName(path);
        ExportHooks().openFile = [](const QString&) { return true; };
        QWidget owner;
        kav::test::AnswerNextBoxes({BoxOk, BoxCancel});
        RunExport(&owner, kav::kExportSmartKeywords, "acc", [] {
            auto rows = std::make_unique<kav::CTableRows>();
            rows->SetCaptions({"关键词名称", "推广计划"});
            rows->AddRow({"鲜花🌹同城", "计划"});
            rows->AddRow({"普通", "计划😀"});
            rows->AddRow({"普通", "计划"});
            return rows;
        });
        QTRY_COMPARE_WITH_TIMEOUT(kav::test::AnsweredBoxTexts().size(), 2, 10000);
        QVERIFY2(kav::test::AnsweredBoxTexts()[0].contains("有 2 个字段"),
                 qPrintable(kav::test::AnsweredBoxTexts()[0]));
        QVERIFY(kav::test::AnsweredBoxTexts()[0].contains("UTF-8"));
        QCOMPARE(kav::test::AnsweredBoxTexts()[1], QString("导出选中关键词成功，是否现在打开导出的文件？"));
        QCOMPARE(QString::fromStdString(kav::Settings::Instance().Str("csv_encoding")), QString("utf8"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QVERIFY(bytes.contains(QString("鲜花🌹同城").toUtf8()));
        QCOMPARE(LastExport().replacedFields, size_t{0});
        kav::Settings::Instance().Set("csv_encoding", "gbk");
    }

    void noticeWindowSlidesIn() {
        kav::notice::NoticeItem item{"标题", "正文", "https://www.kavelo.cn/n/9", true};
        CNoticeWnd w(item);
        QVERIFY(!w.findChild<QPushButton*>("btn_details")->isHidden());
        const QRect rest = w.RestingPlace();
        QCOMPARE(rest.size(), QSize(350, 230));
        w.SlideIn();
        QCOMPARE(w.x(), rest.x());
        QCOMPARE(w.y(), rest.y() + rest.height());  // starts just below the work area
        QVERIFY(w.Sliding());
        QSignalSpy risen(&w, &CNoticeWnd::risen);
        QVERIFY(risen.wait(5000));
        QCOMPARE(w.geometry(), rest);
        // Out to the right from the resting place, then closed.
        w.CloseAnimated();
        QVERIFY(w.Sliding());
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 5000);
        QVERIFY(w.x() >= rest.x() + rest.width());
    }

    void noticesFromTheServer() {
        m_wnd.reset();
        m_sb = std::make_unique<kav::test::SandboxProcess>(
            std::vector<std::string>{"--notice-port", "0", "--plans", "1", "--groups", "1", "--keywords", "1"});
        QVERIFY2(m_sb->ok(), m_sb->error().c_str());
        const std::string at = m_sb->info("notice");
        const size_t colon = at.rfind(':');
        QVERIFY(colon != std::string::npos);
        auto& s = kav::Settings::Instance();
        s.Set("notice_host", at.substr(0, colon));
        s.SetInt("notice_port", std::atoi(at.c_str() + colon + 1));
        s.SetInt("notice_queue_ms", 100);
        QStringList opened;
        SetNoticeOpener([&](const QString& url) {
            opened << url;
            return true;
        });
        auto stat = [this](const char* name) {
            rapidjson::Document d;
            d.Parse(m_sb->controlGet("/notice/stats").body.c_str());
            return d.IsObject() && d.HasMember(name) ? d[name].GetInt64() : -1;
        };
        auto push = [this](const std::string& title, const std::string& url) {
            rapidjson::Document d;
            d.Parse(m_sb->controlPost("/notice",
                                      "{\"title\":\"" + title + "\",\"content\":\"正文\",\"url\":\"" + url + "\"}")
                        .body.c_str());
            return d.IsObject() && d.HasMember("seq") ? d["seq"].GetUint() : 0u;
        };

        CMainWnd w(QString::fromStdString(m_sb->url()));
        w.Start(false);
        QTRY_COMPARE_WITH_TIMEOUT(stat("greetings"), 1, 10000);
        CNoticeCenter* notices = w.Notices();
        QVERIFY(notices);

        // A notice, then the same notice again with the same sequence number: acknowledged twice,
        // shown once.
        const uint32_t seq = push("网页通知", "https://www.kavelo.cn/n/1");
        QVERIFY(seq > 0);
        QTRY_COMPARE_WITH_TIMEOUT(stat("acks"), 1, 10000);
        const std::string json = "{\"title\":\"网页通知\",\"content\":\"正文\",\"url\":\"https://www.kavelo.cn/n/1\"}";
        const std::string payload = DesHexEncrypt(kav::DesKeyNotice(), json);
        const std::string packet = kav::notice::BuildPacket(kav::notice::kCmdNotice, seq, &payload);
        std::string hex;
        for (unsigned char c : packet) {
            static const char* d = "0123456789abcdef";
            hex += d[c >> 4];
            hex += d[c & 15];
        }
        QCOMPARE(m_sb->controlPost("/notice/raw", "{\"hex\":\"" + hex + "\"}").status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(stat("acks"), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(notices->Shown(), 1, 5000);
        QCOMPARE(notices->Windows().size(), 1);
        CNoticeWnd* first = notices->Windows().front();
        QCOMPARE(first->Caption(), QString("网页通知"));
        QCOMPARE(first->findChild<QLabel*>("label_title")->text(), QString("网页通知"));
        auto* details = first->findChild<QPushButton*>("btn_details");
        QVERIFY(!details->isHidden());
        QCOMPARE(details->toolTip(), QString("https://www.kavelo.cn/n/1"));
        QTRY_VERIFY_WITH_TIMEOUT(!first->Sliding(), 5000);
        QCOMPARE(first->geometry(), first->RestingPlace());
        // "查看详情" opens the address and leaves the window open.
        QTest::mouseClick(details, Qt::LeftButton);
        QCOMPARE(opened, QStringList{"https://www.kavelo.cn/n/1"});
        QVERIFY(first->isVisible());
        // The home page lists it.
        QListWidget* list = w.HomePage()->Notices();
        QCOMPARE(list->count(), 1);
        QVERIFY(list->item(0)->text().contains("网页通知"));

        // Links that are no web address: shown without "查看详情" and never opened. One notice
        // window at a time: the next one comes when the one on screen is closed.
        push("脚本", "javascript:alert(1)");
        push("文件", "file:///etc/passwd");
        // The repeated notice above never joined the queue: the next two shown are these two, in
        // order, and nothing waits after them.
        QTRY_COMPARE_WITH_TIMEOUT(notices->Waiting(), size_t{2}, 10000);
        QCOMPARE(notices->Shown(), 1);
        const QStringList titles = {"脚本", "文件"};
        for (int i : {1, 2}) {
            notices->Windows().front()->close();
            QTRY_COMPARE_WITH_TIMEOUT(notices->Shown(), i + 1, 10000);
            QCOMPARE(notices->Windows().size(), 1);
            CNoticeWnd* n = notices->Windows().front();
            QCOMPARE(n->Caption(), titles[i - 1]);
            QCOMPARE(notices->Waiting(), size_t(2 - i));
            QVERIFY(n->findChild<QPushButton*>("btn_details")->isHidden());
            QVERIFY(!OpenNoticeAddress(n->Url()));
            // Even a double click on its line of the home page opens nothing.
            emit list->itemDoubleClicked(list->item(0));
        }
        QCOMPARE(opened, QStringList{"https://www.kavelo.cn/n/1"});
        QCOMPARE(list->count(), 3);

        SetNoticeOpener({});
    }

    void cleanupTestCase() {
        m_wnd.reset();
        ResetExportHooks();
        CMainEngine::Instance().Shutdown();
    }
};

QTEST_MAIN(ReportTest)
#include "test_ui_report.moc"
