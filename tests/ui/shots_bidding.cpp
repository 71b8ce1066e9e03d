// Pictures of the smart pricing page with the sandbox account's keywords, during a smart bidding
// run and after it, and of its strategy, modify-price, area and rehearsal windows, in skins 0 and 2.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "Shots.h"
#include "WindowHooks.h"
#include "app/AccountList.h"
#include "app/AppPaths.h"
#include "app/MainEngine.h"
#include "bidding/SmartEngine.h"
#include "bidding/Strategy.h"
#include "common/Settings.h"
#include "ui/bidding/ModifyPriceWnd.h"
#include "ui/bidding/RankQueryWnd.h"
#include "ui/bidding/RehearsalWnd.h"
#include "ui/bidding/SmartPricingPage.h"
#include "ui/bidding/StrategyWnd.h"
#include "ui/bidding/SyncAccountWnd.h"
#include "ui/bidding/SyncProgressWnd.h"
#include "ui/main/AccountLogic.h"
#include "ui/main/MainWnd.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/MessageBox.h"

using namespace kav::ui;

namespace kav::shots {

namespace {

bool WaitFor(const std::function<bool()>& done, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (done()) return true;
        Wait(50);
    }
    return done();
}

// Each window of the page, in skin SKIN.
bool WindowShots(CMainWnd* wnd, CSmartPricingPage* page, int skin) {
    bool ok = true;
    const QString suffix = QStringLiteral("_skin%1").arg(skin);
    const std::string dbPath = CMainEngine::Instance().AccountDbPath();
    std::vector<kav::StrategyTarget> targets;
    std::string err;
    kav::LoadStrategyTargets(dbPath, page->CheckedIds(), &targets, &err);
    {
        CStrategyWnd w(wnd, dbPath, targets);
        w.findChild<QLineEdit*>("edit_maxprice")->setText("9.00");
        w.findChild<QRadioButton*>("opt_loop")->setChecked(true);
        w.CenterOver(wnd);
        w.show();
        ok &= Save(&w, "setcelv_wnd" + suffix);
    }
    {
        CModifyPriceWnd w(wnd, static_cast<int>(targets.size()));
        w.findChild<QLineEdit*>("edit_newprice")->setText("2.50");
        w.CenterOver(wnd);
        w.show();
        ok &= Save(&w, "modifyprice_wnd" + suffix);
    }
    {
        CRankQueryWnd w(wnd, static_cast<int>(targets.size()));
        w.FillChoices();
        auto* province = w.findChild<QComboBox*>("combo_ranking_province");
        province->setCurrentIndex(province->findText("广东省"));
        w.CenterOver(wnd);
        w.show();
        ok &= Save(&w, "rankingarea_wnd" + suffix);
    }
    return ok;
}

}  // namespace

bool ShotsBidding(const ShotEnv& env) {
    CMainWnd* wnd = env.wnd;
    CSmartPricingPage* page = wnd->SmartPricingPage();
    // Boxes of the steps close themselves as they open.
    kav::test::OnEveryOpen<CMessageBox> boxes([](CMessageBox* box) { box->done(BoxOk); });

    // The sandbox account, started as the user starts it, and its structure.
    kav::AddSavedAccount(kav::AppPaths().appDbPath, env.account.toStdString());
    wnd->AccountLogic()->OnStartButton(env.account);
    if (!WaitFor([&] { return wnd->AccountLogic()->LoginWindow() || CMainEngine::Instance().IsAccountStarted(); },
                 15000))
        return false;
    if (auto* login = wnd->AccountLogic()->LoginWindow()) {
        // No stored password yet: typed as the user types it (scripts/screenshots hands it over).
        login->findChild<QLineEdit*>("edit_bd_password")->setText(qEnvironmentVariable("KAV_SANDBOX_PASSWORD"));
        login->findChild<QPushButton*>("btn_ok")->click();
    }
    if (!WaitFor([] { return CMainEngine::Instance().IsAccountStarted(); }, 15000)) {
        std::printf("FAILED bidding shots: the sandbox account did not start\n");
        return false;
    }
    WaitFor([&] { return !wnd->AccountLogic()->LoginWindow(); }, 10000);
    // The first start downloads the account in its own progress window, whose completion box closes
    // it and lets the pages (the plan tree among them) take the downloaded account. A download of
    // our own beside it would compete with it for the account.
    auto downloading = [] {
        for (CWindowBase* w : CWindowBase::Windows())
            if (qobject_cast<CSyncProgressWnd*>(w) && w->isVisible()) return true;
        return false;
    };
    if (!WaitFor([&] { return !AccountNeverDownloaded() && !downloading(); }, 180000)) {
        std::printf("FAILED bidding shots: the first start's download did not end\n");
        return false;
    }
    auto& s = kav::Settings::Instance();
    s.SetInt("bid_settle_s", 3);
    s.SetInt("bid_loader_ms", 200);
    s.SetInt("bid_submitter_ms", 200);
    s.SetInt("writer_period_ms", 200);
    kav::KeywordFilter all;
    all.allPlans = true;
    page->Logic().SetFilter(all);
    page->ReloadList();
    wnd->SelectPage(2);

    // Strategies on most keywords: a range on the computer page, a fixed position on a few.
    const std::string dbPath = CMainEngine::Instance().AccountDbPath();
    const kav::RegionLookup regions = kav::RegionLookup::FromApi(s.Str("current_location"));
    auto save = [&](const std::vector<std::string>& ids, const kav::StrategyForm& form) {
        std::vector<kav::StrategyTarget> targets;
        std::string err;
        kav::LoadStrategyTargets(dbPath, ids, &targets, &err);
        const kav::StrategyCheck check = kav::ValidateStrategyForm(form, regions);
        return check.ok && kav::SaveStrategies(dbPath, targets, check.celv, regions, false, &err);
    };
    page->List()->CheckAll();
    std::vector<std::string> ids = page->CheckedIds();
    if (ids.size() < 4) return false;
    kav::StrategyForm range;
    range.maxprice = "9";
    kav::StrategyForm fixed;
    fixed.fixedMode = true;
    fixed.fixedIndex = 1;
    fixed.fixedSide = "左侧";
    fixed.maxprice = "12";
    fixed.loop = true;
    if (!save(std::vector<std::string>(ids.begin(), ids.end() - 4), range) ||
        !save(std::vector<std::string>(ids.end() - 4, ids.end() - 1), fixed))
        return false;
    page->ReloadList();
    page->List()->CheckAll();

    bool ok = true;
    // During the run, then after it.
    page->RunCommand("btn_smart_start");
    CSmartTiaoJia& smart = CSmartTiaoJia::Instance();
    WaitFor([&] { return smart.FinishedCount() >= 3; }, 30000);
    Wait(600);
    for (int skin : {0, 2}) {
        wnd->SwitchSkin(skin);
        ok &= Save(wnd, QStringLiteral("smart_pricing_running_skin%1").arg(skin));
    }
    wnd->SwitchSkin(0);
    WaitFor([&] { return smart.FinishedCount() >= ids.size() - 1; }, 120000);
    // The run's end message has been answered when the page says the run ended.
    bool ended = false;
    const QMetaObject::Connection end =
        QObject::connect(page, &CSmartPricingPage::runEnded, page, [&ended] { ended = true; });
    page->RunCommand("btn_smart_stop");
    WaitFor([&] { return ended && smart.GetState() == TJENGINE_IDLE; }, 30000);
    QObject::disconnect(end);
    Wait(600);
    // A few ticked rows, as the user leaves them.
    page->List()->UncheckAll();
    for (int r : {0, 2, 3})
        page->List()->SetChecks([&] {
            std::vector<uint8_t> c = page->List()->Checks();
            if (r < static_cast<int>(c.size())) c[r] = 1;
            return c;
        }());
    for (int skin : {0, 2}) {
        wnd->SwitchSkin(skin);
        ok &= Save(wnd, QStringLiteral("smart_pricing_after_skin%1").arg(skin));
        ok &= WindowShots(wnd, page, skin);
    }
    wnd->SwitchSkin(0);

    // The rehearsal of the ticked keywords under two candidate strategies, on the markets drawn
    // from the run above.
    s.SetInt("rehearsal_markets", 20);
    {
        CRehearsalWnd w(wnd, dbPath, page->CheckedIds());
        w.findChild<QLineEdit*>("edit_rehearsal_strategy1")->setText("左[1~3]|￥[0.50~30.00]");
        w.findChild<QLineEdit*>("edit_rehearsal_strategy2")->setText("左[4~8]|￥[0.30~30.00]|成本优先");
        w.CenterOver(wnd);
        w.show();
        ok &= w.StartRehearsal();
        ok &= WaitFor([&] { return !w.Running(); }, 240000);
        Wait(400);
        for (int skin : {0, 2}) {
            wnd->SwitchSkin(skin);
            Wait(200);
            ok &= Save(&w, QStringLiteral("rehearsal_wnd_skin%1").arg(skin));
        }
        wnd->SwitchSkin(0);
    }
    return ok;
}

}  // namespace kav::shots
