// Pictures of the records windows with the data of a real bidding run against the sandbox: the
// history page, the bid log of a keyword that reached its target and of one that did not, the
// statistics, the advanced search, the trees of the left panel and the tag windows.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtCharts/QChartView>
#include <cstdlib>
#include <ctime>

#include "RecordsData.h"
#include "Shots.h"
#include "api/ApiManager.h"
#include "app/AccountSession.h"
#include "bidding/MonitorEngine.h"
#include "records/WordTags.h"
#include "sync/SyncAccountCore.h"
#include "ui/bidding/SmartPricingPage.h"
#include "ui/main/MainWnd.h"
#include "ui/main/UiEvents.h"
#include "ui/records/AccountTree.h"
#include "ui/records/AdvancedSearchWnd.h"
#include "ui/records/BidLogWnd.h"
#include "ui/records/BidStatisticsWnd.h"
#include "ui/records/LeftPanel.h"
#include "ui/records/LeftSearchWnd.h"
#include "ui/records/PageCommands.h"
#include "ui/records/PriceRecordPage.h"
#include "ui/records/RenameWordTagWnd.h"
#include "ui/records/SearchTree.h"
#include "ui/records/WordTagWnd.h"
#include "ui/toolkit/KeywordListView.h"

namespace kav::shots {

namespace {

using kav::test::RecordWord;

bool Fail(const char* what) {
    std::printf("FAILED records: %s\n", what);
    return false;
}

}  // namespace

bool ShotsRecords(const ShotEnv& env) {
    using namespace kav::ui;
    // The sandbox's password comes from the script that started it.
    const char* password = std::getenv("KAVSANDBOX_PASSWORD");
    if (!password || !*password) return Fail("KAVSANDBOX_PASSWORD is not set");
    kav::test::ShortBidTimings();
    std::string err;
    auto& engine = CMainEngine::Instance();
    if (!kav::SignInAndStart(engine, env.account.toStdString(), password, &err)) return Fail(err.c_str());
    {
        CSyncAccountCore core(engine);
        if (!core.SyncAll()) return Fail("download");
        engine.WaitForQueuedWrites(10000);
    }
    const std::string db = engine.AccountDbPath();
    CMainWnd* w = env.wnd;
    w->SwitchSkin(0);
    w->AccountSetUp(env.account);

    // Four keywords: three reach their places (one from far below), one is held under its target by
    // its price limit and goes back to its bid.
    const auto words = kav::test::UniqueWords(db);
    if (words.size() < 6) return Fail("too few keywords");
    const RecordWord reach = words[0], reach2 = words[1], missed = words[2], reach3 = words[3];
    const int port = kav::test::SandboxPort(env.sandboxUrl.toStdString());
    for (const auto* k : {&reach, &reach2, &missed})
        if (!kav::test::PrepareForBidding(port, db, *k, 1.0)) return Fail("sandbox control");
    if (!kav::test::PrepareForBidding(port, db, reach3, 0.5)) return Fail("sandbox control");
    kav::test::PutLeftStrategy(db, reach, 1, 3, 5.0, 1);
    kav::test::PutLeftStrategy(db, reach2, 2, 4, 4.0, 1);
    kav::test::PutLeftStrategy(db, missed, 1, 3, 1.5, 2);
    kav::test::PutLeftStrategy(db, reach3, 1, 2, 6.0, 1);
    const std::vector<std::string> ids = {reach.id, reach2.id, missed.id, reach3.id};
    std::string message;
    // The monitor pictures before these put every keyword under monitoring, which the smart run and
    // the smart page leave alone: the keywords come back to the smart page first.
    {
        std::vector<std::string> monitored;
        CppSQLite3DB d;
        d.Open(db);
        for (auto q = d.execQuery("SELECT `wordId` FROM `monitor`;"); !q.eof(); q.nextRow())
            monitored.push_back(q.getStringField(0));
        if (!monitored.empty() && !kav::DeleteMonitorWords(db, monitored, &message)) return Fail("monitor words");
    }
    kav::SetWordTag(db, "品牌词", {reach.id, reach2.id, words[4].id}, &message);
    kav::SetWordTag(db, "竞品词", {missed.id, words[5].id}, &message);
    emit CUiEvents::Instance().wordTagsChanged();

    if (!kav::PrepareSmartRun(db, ids, &err)) return Fail(err.c_str());
    CSmartTiaoJia& smart = CSmartTiaoJia::Instance();
    const auto runStart = static_cast<int64_t>(std::time(nullptr));
    if (!smart.Start()) return Fail("bidding start");
    bool ok = true;
    // The statistics while the run works, told of the run's start as the page tells it when its
    // start button starts a run (the window follows runs from what it is told, not by polling).
    w->SelectPage(2);
    CBidStatisticsWnd* stats = StatisticsWindow(w->SmartPricingPage(), true);
    stats->RunStarted(runStart);
    OpenStatistics(w->SmartPricingPage());
    Wait(4500);
    ok &= Save(stats, "tjtongji_wnd");
    if (!WaitUntil([&] { return kav::test::RunFinished(db, ids); }, 180)) ok &= Fail("bidding run");
    kav::test::EndSmartRun();
    stats->hide();

    // The history page.
    w->SelectPage(4);
    ok &= Save(w, "pricing_history_page");

    // The bid log of a keyword that reached its target and of one that did not.
    auto logShot = [&](const RecordWord& k, const char* name) {
        CppSQLite3DB d;
        d.Open(db);
        auto q = d.execQuery("SELECT `bidcelv` FROM `word` WHERE `id`=?;", k.id);
        const std::string strategy = q.eof() ? std::string() : q.getStringField(0);
        auto* log = new CBidLogWnd({k.id, k.word, strategy}, w);
        log->CenterOver(w);
        log->show();
        WaitUntil([&] { return log->Loaded(); }, 5);
        Wait(300);
        ok &= Save(log, name);
        if (k.id == reach.id) {
            // The dark skin recolours the chart with the window.
            w->SwitchSkin(2);
            ok &= Save(log, QString(name) + "_black");
            w->SwitchSkin(0);
        }
        delete log;
    };
    logShot(reach, "tjlog_wnd_reached");
    logShot(missed, "tjlog_wnd_missed");

    // The left panel: one plan ticked, one group of the other plan; then the tag tree.
    w->SelectPage(2);
    CLeftPanel* left = w->LeftPanel();
    left->ShowTree(0);
    CAccountTree* tree = left->AccountTree();
    tree->expandAll();
    if (tree->topLevelItemCount() >= 2) {
        tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
        if (tree->topLevelItem(1)->childCount() > 0) tree->topLevelItem(1)->child(0)->setCheckState(0, Qt::Checked);
    }
    ok &= Save(w, "left_panel_account_tree");
    left->ShowTree(1);
    if (QTreeWidgetItem* tag = left->TagTree()->FindTag("品牌词")) tag->setCheckState(0, Qt::Checked);
    ok &= Save(w, "left_panel_tag_tree");
    left->ShowTree(0);

    // The search for plans and groups.
    {
        CppSQLite3DB d;
        d.Open(db);
        auto q = d.execQuery("SELECT `name` FROM `group` WHERE `id`=?;", reach.groupId);
        const QString name = q.eof() ? QString() : QString::fromStdString(q.getStringField(0));
        left->findChild<QLineEdit*>("edit_left_search")->setText(name.left(std::max<int>(2, name.size() / 2)));
        if (CLeftSearchWnd* search = left->StartSearch()) {
            ok &= Save(search, "left_search_wnd");
            search->close();
        }
        left->findChild<QLineEdit*>("edit_left_search")->clear();
    }

    // The advanced search, with names and with results.
    {
        CAdvancedSearchWnd search(w, "'符合目标'", nullptr);
        search.findChild<QPlainTextEdit*>("richedit_text")
            ->setPlainText(QString::fromStdString(reach.word + "\n" + missed.word));
        search.CenterOver(w);
        search.show();
        ok &= Save(&search, "gaoji_search_wnd");
        search.findChild<QComboBox*>("combo_type")->setCurrentIndex(3);
        ok &= Save(&search, "gaoji_search_wnd_result");
        search.hide();
        CAdvancedSearchWnd::ForgetChoices();
    }

    // The tag windows.
    {
        CSetWordTagWnd tag(w, w->SmartPricingPage(), {reach.id, reach2.id, missed.id});
        tag.findChild<QLineEdit*>("edit_tag_name")->setText("品牌词");
        tag.CenterOver(w);
        tag.show();
        ok &= Save(&tag, "setwordtag_wnd");
        tag.hide();
        CRenameWordTagWnd rename(w, "竞品词");
        rename.CenterOver(w);
        rename.show();
        ok &= Save(&rename, "renamewordtag_wnd");
        rename.hide();
    }
    w->SelectPage(0);
    return ok;
}

}  // namespace kav::shots
