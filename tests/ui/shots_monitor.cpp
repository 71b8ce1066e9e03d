// Pictures of the monitor page (during a monitoring run and after it), the add-monitor-words
// window and the three download windows, each in skins 0 and 2.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTreeWidget>
#include <QUrl>
#include <cstdio>
#include <cstdlib>

#include "Shots.h"
#include "WindowHooks.h"
#include "app/AccountQueries.h"
#include "app/MainEngine.h"
#include "bidding/MonitorEngine.h"
#include "test_support/Sandbox.h"
#include "ui/bidding/AddMonitorWnd.h"
#include "ui/bidding/MonitorPage.h"
#include "ui/bidding/SyncAccountWnd.h"
#include "ui/bidding/SyncProgressWnd.h"
#include "ui/bidding/SyncSearchWnd.h"
#include "ui/main/AccountLogic.h"
#include "ui/main/MainWnd.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/TriStateTree.h"

namespace kav::shots {

namespace {

using namespace kav::ui;

template <class T>
T* Open() {
    for (CWindowBase* w : CWindowBase::Windows())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
    return nullptr;
}

template <class F>
bool WaitFor(F done, int ms) {
    for (int i = 0; i < ms / 50; ++i) {
        if (done()) return true;
        Wait(50);
    }
    return done();
}

// Closes (OK) every message box that opens while it lives.
class BoxAnswerer : public kav::test::OnEveryOpen<CMessageBox> {
public:
    BoxAnswerer() : OnEveryOpen([](CMessageBox* box) { box->done(BoxOk); }) {}
};

// W in skin 0 and skin 2 as NAME_0_blue and NAME_2_black.
// A window that closes itself meanwhile (a progress window at its end) is not taken again.
bool SaveTwoSkins(CMainWnd* wnd, QWidget* w, const QString& name) {
    QPointer<QWidget> window(w);
    bool ok = true;
    wnd->SwitchSkin(0);
    ok &= window && Save(window, name + "_0_blue");
    wnd->SwitchSkin(2);
    ok &= window && Save(window, name + "_2_black");
    wnd->SwitchSkin(0);
    if (!window) std::printf("FAILED %s: the window closed before its pictures were taken\n", qPrintable(name));
    return ok;
}

void ControlPost(const QString& sandboxUrl, const std::string& path, const std::string& json) {
    kav::test::PlainHttp(QUrl(sandboxUrl).port(), "POST", "/_control" + path, json);
}

bool StartAccount(const ShotEnv& env) {
    CMainEngine& engine = CMainEngine::Instance();
    if (engine.IsAccountStarted()) return true;
    const char* pw = std::getenv("KAVSANDBOX_PASSWORD");
    if (!pw || !*pw) {
        std::printf("FAILED monitor shots: KAVSANDBOX_PASSWORD not set\n");
        return false;
    }
    engine.StoreAccountPassword(env.account.toStdString(), pw);
    env.wnd->AccountLogic()->OnStartButton(env.account);
    return WaitFor([&] { return engine.IsAccountStarted(); }, 30000);
}

}  // namespace

bool ShotsMonitor(const ShotEnv& env) {
    CMainWnd* wnd = env.wnd;
    if (!StartAccount(env)) return false;
    bool ok = true;
    // A first start's download (or an earlier area's) ends first.
    {
        BoxAnswerer answer;
        WaitFor([] { return Open<CSyncProgressWnd>() == nullptr; }, 60000);
    }
    wnd->SelectPage(3);
    Wait(300);

    // The progress window during a download slowed down by the sandbox, and at its end.
    ControlPost(env.sandboxUrl, "/faults", R"({"latencyMs":700})");
    {
        CSyncProgressWnd* progress = OpenSyncProgress(wnd, 0, {});
        progress->SetDoneBoxSeconds(60);
        WaitFor([&] { return progress->Percent() >= 30 || progress->Ended(); }, 30000);
        Wait(1200);
        ok &= SaveTwoSkins(wnd, progress, "syncacc_progress_wnd");
        ControlPost(env.sandboxUrl, "/faults/clear", "{}");
        // The completion box opens over the window at its end; the window's picture is taken then.
        QPointer<CSyncProgressWnd> watch(progress);
        bool shot = false;
        kav::test::WhenBoxOpens(
            [&](CMessageBox* box) {
                shot = true;
                if (watch) ok &= SaveTwoSkins(wnd, watch, "syncacc_progress_wnd_done");
                box->done(BoxOk);
            },
            90000);
        WaitFor([&] { return shot || !watch; }, 90000);
        kav::test::DropWindowWait();
        WaitFor([&] { return !watch; }, 5000);
    }

    // The choice window: whole account, then the plans with one ticked, then the plan search.
    OpenSyncChoice(wnd);
    WaitFor([] { return Open<CSyncAccountWnd>() != nullptr; }, 5000);
    if (CSyncAccountWnd* choice = Open<CSyncAccountWnd>()) {
        ok &= SaveTwoSkins(wnd, choice, "syncacc_wnd");
        choice->findChild<QRadioButton*>("opt_plan")->click();
        WaitFor([&] { return choice->PlansReloaded(); }, 30000);
        Wait(300);
        auto* tree = choice->findChild<CTriStateTree*>("tree_syncplan");
        if (tree->topLevelItemCount() > 0 && tree->topLevelItem(0)->childCount() > 0)
            tree->SetCheck(tree->topLevelItem(0)->child(0), Qt::Checked);
        ok &= SaveTwoSkins(wnd, choice, "syncacc_wnd_plans");
        const std::vector<kav::SyncPlanChoice>& plans = choice->Plans();
        auto* edit = choice->findChild<QLineEdit*>("edit_syncplan_search");
        edit->setText(plans.empty() ? QString("计划") : QString::fromStdString(plans.front().name).left(2));
        choice->Search();
        WaitFor([] { return Open<CSyncSearchWnd>() != nullptr; }, 3000);
        if (CSyncSearchWnd* found = Open<CSyncSearchWnd>()) {
            Wait(400);
            ok &= SaveTwoSkins(wnd, found, "syncacc_search_wnd");
            found->done(2);
        }
        choice->done(2);
        Wait(200);
    } else {
        ok = false;
    }

    // The add-monitor-words window with every plan ticked and a few keywords chosen.
    CMonitorPage* page = wnd->MonitorPage();
    {
        CAddMonitorWnd add(page);
        add.CenterOver(wnd);
        add.show();
        add.Tree()->SetCheck(nullptr, Qt::Checked);
        add.Tree()->expandAll();
        emit add.Tree()->nodeChecked(add.Tree()->topLevelItem(0));
        Wait(200);
        add.List()->CheckAll();
        ok &= SaveTwoSkins(wnd, &add, "monitor_addword_wnd");
        BoxAnswerer answer;
        add.OnOk();
        Wait(300);
    }
    page->ReloadList();

    // A monitoring run: every hour ticked, the left range 1~3.
    page->findChild<QLineEdit*>("edit_monitor_minprice")->setText("0.3");
    page->findChild<QLineEdit*>("edit_monitor_maxprice")->setText("8");
    page->findChild<QLineEdit*>("edit_monitor_heightpm1")->setText("1");
    page->findChild<QLineEdit*>("edit_monitor_lowpm1")->setText("3");
    page->findChild<QAbstractButton*>("btn_monitor_time_all")->click();
    {
        BoxAnswerer answer;
        page->StartMonitoring();
        WaitFor([&] { return CMonitorTiaoJia::Instance().FinishedCount() >= 3; }, 60000);
        Wait(1200);
        ok &= SaveTwoSkins(wnd, wnd, "monitor_page_running");
        page->StopMonitoring();
        WaitFor([&] { return !page->Running(); }, 60000);
        Wait(800);
    }
    ok &= SaveTwoSkins(wnd, wnd, "monitor_page_after_run");
    wnd->SwitchSkin(0);
    return ok;
}

}  // namespace kav::shots
