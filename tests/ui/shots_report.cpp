// Pictures of the report area: the report page "统计" with its trend and invalid-click charts in
// skins 0 and 2, the export flow (question, progress, result) and the notice window with the home
// page's notices list.
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "Shots.h"
#include "WindowHooks.h"
#include "app/AccountSession.h"
#include "app/MainEngine.h"
#include "records/CsvExport.h"
#include "records/NoticeClient.h"
#include "sync/SyncAccountCore.h"
#include "ui/main/HomePage.h"
#include "ui/main/MainWnd.h"
#include "ui/report/AccountInfoPage.h"
#include "ui/report/ExportFlow.h"
#include "ui/report/NoticeWnd.h"
#include "ui/toolkit/BusyBox.h"
#include "ui/toolkit/FileDialogs.h"
#include "ui/toolkit/MessageBox.h"

namespace kav::shots {

namespace {

bool Fail(const char* what) {
    std::printf("FAILED report: %s\n", what);
    return false;
}

// The keyword report's rows, handed out slowly enough for the progress bar to be seen moving.
class SlowRows : public kav::CExportRows {
public:
    explicit SlowRows(std::vector<std::vector<std::string>> rows) : m_rows(std::move(rows)) {}
    std::vector<std::string> Captions() const override {
        return {"关键词", "推广计划", "推广组", "展示", "点击", "点击率", "总消费", "平均价格"};
    }
    size_t RowCount() const override { return m_rows.size(); }
    void Visit(const std::function<bool(const std::vector<std::string>&)>& row) const override {
        for (size_t i = 0; i < m_rows.size(); ++i) {
            if (i % 40 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!row(m_rows[i])) return;
        }
    }

private:
    std::vector<std::vector<std::string>> m_rows;
};

}  // namespace

bool ShotsReport(const ShotEnv& env) {
    using namespace kav::ui;
    bool ok = true;
    CMainWnd* w = env.wnd;

    // The notice window over the desktop and the home page's list of notices.
    {
        kav::notice::NoticeItem item{"Kavelo智能推广软件 1.1.3 即将发布",
                                     "新版本支持按地域分时段出价，并优化了关键词实时报告的加载速度。\n"
                                     "升级前请先备份您的出价策略。",
                                     "https://www.kavelo.cn/news/113", true};
        CNoticeWnd n(item);
        bool risen = false;
        QObject::connect(&n, &CNoticeWnd::risen, [&risen] { risen = true; });
        n.SlideIn();
        if (!WaitUntil([&] { return risen; }, 5)) ok &= Fail("the notice window did not rise");
        ok &= Save(&n, "textnotify_wnd");
        n.hide();
        w->SelectPage(0);
        w->HomePage()->AddNotice("账户余额提醒", "您的推广账户余额已不足 500 元，请及时充值以免推广中断。", "", false);
        w->HomePage()->AddNotice(QString::fromStdString(item.title), QString::fromStdString(item.content),
                                 QString::fromStdString(item.url), true);
        ok &= Save(w, "main_wnd_home_notices");
    }

    // The account, started as the GUI tests start it.
    const char* password = std::getenv("KAVSANDBOX_PASSWORD");
    if (!password || !*password) return Fail("KAVSANDBOX_PASSWORD is not set");
    std::string err;
    if (!kav::SignInAndStart(CMainEngine::Instance(), env.account.toStdString(), password, &err))
        return Fail(err.c_str());
    // The account facts, as the account information download leaves them.
    {
        CSyncAccountCore sync(CMainEngine::Instance());
        if (!sync.RefreshAccountInfo(false)) ok &= Fail("the account information download");
    }
    CAccountInfoPage* page = w->AccountInfoPage();
    int trend = 0, words = 0, invalid = 0, today = 0;
    QObject::connect(page, &CAccountInfoPage::trendShown, [&trend] { ++trend; });
    QObject::connect(page, &CAccountInfoPage::keywordListShown, [&words] { ++words; });
    QObject::connect(page, &CAccountInfoPage::invalidClicksShown, [&invalid] { ++invalid; });
    QObject::connect(page, &CAccountInfoPage::todayShown, [&today] { ++today; });
    w->AccountSetUp(env.account);
    if (!WaitUntil([&] { return trend && words && invalid && today; }, 60)) return Fail("the report page did not load");
    w->SelectPage(1);
    auto* body = page->findChild<QWidget*>("accountinfo_body");
    const QSize normal = w->size();
    w->resize(1400, 900);
    Wait(300);
    for (int skin : {0, 2}) {
        w->SwitchSkin(skin);
        Wait(300);
        ok &= Save(w, QStringLiteral("report_page_%1").arg(skin));
        ok &= Save(body, QStringLiteral("report_page_%1_full").arg(skin));
    }
    // The trend of another figure over thirty days.
    {
        const int before = trend;
        page->findChild<QAbstractButton*>("opt_accdata_guoqu30tian")->click();
        page->findChild<QAbstractButton*>("opt_clks")->click();
        if (!WaitUntil([&] { return trend > before; }, 30)) ok &= Fail("the 30-day trend did not come");
        ok &= Save(body, "report_page_2_clicks_30days");
    }
    w->SwitchSkin(0);
    Wait(300);

    // The export flow: the question, the busy box with its progress, the result.
    {
        std::vector<std::vector<std::string>> rows;
        const auto report = page->Logic().KeywordRows();
        for (int copy = 0; copy < 600 && !report.empty(); ++copy)
            for (const auto& k : report)
                rows.push_back({k.keyword, k.plan, k.group, k.views, k.clicks, k.clickRate, k.cost, k.avgPrice});
        QTemporaryDir dir;
        auto& hooks = ExportHooks();
        SetNextFileName(dir.path() + "/report.csv");
        hooks.openFile = [](const QString&) { return true; };
        hooks.startDelayMs = 300;
        bool question = false, progress = false, result = false;
        // Each window of the flow is taken as it opens: the question, the busy box once its bar
        // has moved (not yet at its end), the result.
        kav::test::OnEveryOpen<CWindowBase> flow([&](CWindowBase* opened) {
            if (auto* box = qobject_cast<CMessageBox*>(opened)) {
                if (!question) {
                    question = Save(box, "export_confirm");
                    box->done(BoxOk);
                } else if (!result && box->Caption() == kCaptionTip) {
                    result = Save(box, "export_result");
                    box->done(BoxCancel);
                }
            } else if (auto* deal = qobject_cast<CBusyBox*>(opened)) {
                auto* bar = deal->findChild<QProgressBar*>("progress_export");
                if (!bar) return;
                QPointer<CBusyBox> busy(deal);
                auto moved = std::make_shared<QMetaObject::Connection>();
                *moved = QObject::connect(bar, &QProgressBar::valueChanged, deal, [&progress, busy, bar, moved](int v) {
                    if (v <= 0 || v >= bar->maximum()) return;
                    QObject::disconnect(*moved);
                    // Taken after the bar's update has been drawn, outside its signal.
                    QTimer::singleShot(0, busy, [&progress, busy] { progress = Save(busy, "export_progress"); });
                });
            }
        });
        RunExport(page, kav::kExportKeywordReport, env.account,
                  [&rows] { return std::make_unique<SlowRows>(std::move(rows)); });
        WaitUntil([&] { return result; }, 10);
        ResetExportHooks();
        if (!question || !progress || !result) ok &= Fail("the export flow pictures");
    }
    w->resize(normal);
    w->SelectPage(0);
    return ok;
}

}  // namespace kav::shots
