// Pictures of the main window's pages at its own size (1220 x 750) on a large account: hundreds of
// thousands of keywords, long plan and group names, report figures of hundreds of millions of yuan,
// in all four skins, at the scale the environment sets (QT_SCALE_FACTOR). The first run downloads
// the account into DATA_DIR; later runs on the same folder reuse it.
// Usage: kavbid_screenshots_large OUT_DIR DATA_DIR SANDBOX_URL ACCOUNT TAG   (password: KAVSANDBOX_PASSWORD)
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>

#include "Shots.h"
#include "app/AccountSession.h"
#include "app/MainEngine.h"
#include "app/Startup.h"
#include "net/XLibCurl.h"
#include "sync/SyncAccountCore.h"
#include "ui/bidding/SmartPricingPage.h"
#include "ui/bidding/SyncAccountWnd.h"
#include "ui/main/MainWnd.h"
#include "ui/records/BidStatisticsWnd.h"
#include "ui/records/PageCommands.h"
#include "ui/report/AccountInfoPage.h"
#include "ui/toolkit/KeywordListView.h"
#include "ui/toolkit/Skin.h"

using namespace kav::ui;
using kav::shots::Save;
using kav::shots::SaveScreenArea;
using kav::shots::Wait;
using kav::shots::WaitUntil;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    if (argc < 6) {
        std::fprintf(stderr, "usage: kavbid_screenshots_large OUT_DIR DATA_DIR SANDBOX_URL ACCOUNT TAG\n");
        return 2;
    }
    kav::shots::OutDir() = argv[1];
    QDir().mkpath(kav::shots::OutDir());
    const QString url = argv[3], account = argv[4], tag = argv[5];
    InitResources();
    XNet::CXLibCurl::GlobalInit();
    kav::StartupOptions so;
    so.dataDir = argv[2];
    if (!kav::Startup(so).ok) return 1;
    kav::PointAtSandbox(url.toStdString());
    SkinManager::Instance().Switch(0);
    const char* password = std::getenv("KAVSANDBOX_PASSWORD");
    if (!password || !*password) return 1;
    CMainEngine& engine = CMainEngine::Instance();
    std::string err;
    if (!kav::SignInAndStart(engine, account.toStdString(), password, &err)) {
        std::fprintf(stderr, "sign-in: %s\n", err.c_str());
        return 1;
    }
    if (AccountNeverDownloaded()) {
        CSyncAccountCore sync(engine);
        if (!sync.SyncAll() || !sync.RefreshAccountInfo(false)) {
            std::fprintf(stderr, "download: %s\n", sync.GetLastError().c_str());
            return 1;
        }
        engine.WaitForQueuedWrites(60000);
    }
    bool ok = true;
    {
        CMainWnd w(url);
        w.Start(false);
        w.resize(1220, 750);
        CAccountInfoPage* report = w.AccountInfoPage();
        int trend = 0, words = 0, invalid = 0, today = 0;
        QObject::connect(report, &CAccountInfoPage::trendShown, [&trend] { ++trend; });
        QObject::connect(report, &CAccountInfoPage::keywordListShown, [&words] { ++words; });
        QObject::connect(report, &CAccountInfoPage::invalidClicksShown, [&invalid] { ++invalid; });
        QObject::connect(report, &CAccountInfoPage::todayShown, [&today] { ++today; });
        w.AccountSetUp(account);
        if (!WaitUntil([&] { return trend && words && invalid && today; }, 600)) std::printf("FAILED report load\n");
        kav::KeywordFilter all;
        all.allPlans = true;
        w.SmartPricingPage()->Logic().SetFilter(all);
        w.SmartPricingPage()->ReloadList();
        // The whole list, not the first screens of a load still under way.
        if (!WaitUntil([&] { return !w.SmartPricingPage()->Logic().Loading(); }, 600))
            std::printf("FAILED list load\n");
        const char* skins[] = {"blue", "gray", "black", "purple"};
        const char* pages[] = {"home", "report", "bidding", "monitor", "records"};
        for (int s = 0; s < 4; ++s) {
            w.SwitchSkin(s);
            for (int p = 0; p < 5; ++p) {
                w.SelectPage(p);
                Wait(300);
                ok &= Save(&w, QStringLiteral("large_%1_%2_%3_%4").arg(tag).arg(s).arg(skins[s]).arg(pages[p]));
            }
            // The statistics window over the keyword list, and a disabled "开始调价".
            w.SelectPage(2);
            OpenStatistics(w.SmartPricingPage()->List());
            Wait(500);
            auto* start = w.SmartPricingPage()->findChild<QAbstractButton*>("btn_smart_start");
            start->setEnabled(false);
            ok &= SaveScreenArea(&w, QStringLiteral("large_%1_%2_%3_bidding_statistics").arg(tag).arg(s).arg(skins[s]));
            start->setEnabled(true);
            if (auto* stats = StatisticsWindow(&w, false)) stats->hide();
        }
        w.SwitchSkin(0);
        w.ExitNow();
    }
    engine.StopAllTasks();
    return ok ? 0 : 1;
}
