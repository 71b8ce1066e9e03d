// CSyncAccountCore in this process against kavsandbox: states and messages of a failed worker,
// the chosen-plan download waiting for its rows, the plan list refresh and the account facts.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "api/ApiManager.h"
#include "app/AccountQueries.h"
#include "app/AccountSession.h"
#include "app/MainEngine.h"
#include "common/Settings.h"
#include "platform/Platform.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"
#include "sync/AccountRefreshLoop.h"
#include "sync/StructureOracle.h"
#include "sync/SyncAccountCore.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

namespace {

using kav::test::ReadStructure;
using kav::test::Structure;

class SyncCoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sandbox = new kav::test::SandboxProcess({"--plans", "4", "--groups", "3", "--keywords", "12", "--no-notice"});
    }
    static void TearDownTestSuite() {
        delete sandbox;
        sandbox = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(sandbox->ok()) << sandbox->error();
        ASSERT_TRUE(sandbox->clearFaults());
        auto& s = kav::Settings::Instance();
        s.Set("api_base_url", sandbox->url());
        s.SetInt("api_retry_sleep_ms", 5);
        s.SetInt("writer_period_ms", 50);
        CApiManager::Instance().ResetForTests();
        ASSERT_TRUE(CApiManager::Instance().ClientLogin(sandbox->user(), sandbox->password()))
            << CApiManager::Instance().GetLastError();
        std::filesystem::create_directories(dir.path() + "/users");
        ASSERT_TRUE(UpgradeSchema(dir.path() + "/app.sqlite", kav::ddl::kAppDdl));
        engine.SetDataPaths(dir.path() + "/users", dir.path() + "/app.sqlite", dir.path() + "/key");
        ASSERT_TRUE(engine.StartAccount(sandbox->user()));
    }
    void TearDown() override {
        engine.Shutdown();
        CApiManager::Instance().ResetForTests();
        kav::Settings::Instance().Reset();
    }

    static kav::test::SandboxProcess* sandbox;
    kav::test::TempDir dir;
    CMainEngine engine;
};

kav::test::SandboxProcess* SyncCoreTest::sandbox = nullptr;

TEST_F(SyncCoreTest, OneFailedWorkerRequestFailsTheWholeDownload) {
    CSyncAccountCore core(engine);
    ASSERT_TRUE(core.SyncAll()) << core.GetLastError();
    EXPECT_EQ(core.GetSyncState(), SYNC_DONE);
    Structure before = ReadStructure(engine.AccountDbPath());
    ASSERT_EQ(before.words.size(), 4u * 3 * 12);

    // One keyword-id request of twelve fails for good (one attempt): the download must not end
    // with a silent gap of that group's keywords.
    kav::Settings::Instance().SetInt("api_attempts", 1);
    ASSERT_TRUE(sandbox->setFaults(R"({"path":"/dianjing/keyword/getIdListByGroupId","once":{"error5xx":1}})"));
    EXPECT_FALSE(core.SyncAll());
    EXPECT_EQ(core.GetSyncState(), SYNC_FAILED);
    EXPECT_EQ(core.GetLastError(), "word_获取关键词ID失败(0x002)");
    Structure after = ReadStructure(engine.AccountDbPath());
    EXPECT_TRUE(after == before) << kav::test::FirstDifference(before, after);
    EXPECT_FALSE(std::filesystem::exists(engine.AccountDir() + "sync-work.sqlite"));

    ASSERT_TRUE(sandbox->clearFaults());
    EXPECT_TRUE(core.SyncAll()) << core.GetLastError();
    EXPECT_EQ(core.GetSyncState(), SYNC_DONE);
}

TEST_F(SyncCoreTest, FailedStageShowsAsFailedAndStoresNoAccountFacts) {
    // The plan-id request fails while the account facts arrive: the state shows the failure, and
    // the facts are not stored, so a first download that failed does not look synchronised.
    kav::Settings::Instance().SetInt("api_attempts", 1);
    ASSERT_TRUE(sandbox->setFaults(R"({"path":"/dianjing/account/getCampaignIdList","once":{"error5xx":1}})"));
    CSyncAccountCore core(engine);
    bool notified = false;
    core.SetAccountInfoChanged([&] { notified = true; });
    std::atomic<bool> returned{false};
    std::atomic<int> seen{-1};
    std::thread watcher([&] {
        while (!returned && core.GetSyncState() != SYNC_FAILED)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seen = core.GetSyncState();
    });
    EXPECT_FALSE(core.SyncAll());
    returned = true;
    watcher.join();
    EXPECT_EQ(seen.load(), SYNC_FAILED);
    EXPECT_EQ(core.GetSyncState(), SYNC_FAILED);
    EXPECT_EQ(core.GetLastError(), "plan_获取计划ID失败");
    EXPECT_FALSE(notified);
    EXPECT_TRUE(kav::NeverSynchronised(engine.AccountDbPath()));

    // The same download without the fault stores them with the structure.
    ASSERT_TRUE(sandbox->clearFaults());
    ASSERT_TRUE(core.SyncAll()) << core.GetLastError();
    EXPECT_TRUE(notified);
    EXPECT_FALSE(kav::NeverSynchronised(engine.AccountDbPath()));
}

TEST_F(SyncCoreTest, FailedPlanListRefreshEndsFailed) {
    kav::Settings::Instance().SetInt("api_attempts", 1);
    ASSERT_TRUE(sandbox->setFaults(R"({"path":"/dianjing/account/getCampaignIdList","once":{"error5xx":1}})"));
    CSyncAccountCore core(engine);
    EXPECT_FALSE(core.RefreshPlans());
    EXPECT_EQ(core.GetSyncState(), SYNC_FAILED);
    EXPECT_EQ(core.GetLastError(), "plan_获取计划ID失败");
}

TEST_F(SyncCoreTest, ChosenPlansStoreTheRefreshedPlanListInTheSameTransaction) {
    CSyncAccountCore core(engine);
    ASSERT_TRUE(core.SyncAll()) << core.GetLastError();
    Structure before = ReadStructure(engine.AccountDbPath());
    std::string plan = before.plans.begin()->first;
    // A plan the platform no longer lists, with a group and a keyword: orphans after the refresh.
    {
        CppSQLite3DB db;
        db.Open(engine.AccountDbPath());
        db.execDML("insert into `plan` (`id`, `name`) values ('999999', 'gone');");
        db.execDML("insert into `group` (`id`, `name`, `planId`) values ('999998', 'g', '999999');");
        db.execDML(
            "insert into `word` (`id`, `name`, `planId`, `groupId`) values ('999997', 'w', '999999', '999998');");
    }
    // The plan list reloads, the chosen plan's download fails: the stored list stays as it was.
    ASSERT_TRUE(core.RefreshPlans()) << core.GetLastError();
    EXPECT_EQ(ReadStructure(engine.AccountDbPath()).plans.count("999999"), 1u);
    kav::Settings::Instance().SetInt("api_attempts", 1);
    ASSERT_TRUE(sandbox->setFaults(R"({"path":"/dianjing/group/getIdListByCampaignId","once":{"error5xx":1}})"));
    EXPECT_FALSE(core.SyncPlans({plan}));
    EXPECT_EQ(ReadStructure(engine.AccountDbPath()).plans.count("999999"), 1u);

    // Refreshed and downloaded: list, chosen rows and the removal of the orphans in one step.
    ASSERT_TRUE(sandbox->clearFaults());
    ASSERT_TRUE(core.RefreshPlans()) << core.GetLastError();
    ASSERT_TRUE(core.SyncPlans({plan})) << core.GetLastError();
    CppSQLite3DB db;
    db.Open(engine.AccountDbPath());
    EXPECT_EQ(db.execScalar("select count(*) from `plan` where `id`='999999';"), 0);
    EXPECT_EQ(db.execScalar("select count(*) from `group` where `planId`='999999';"), 0);
    EXPECT_EQ(db.execScalar("select count(*) from `word` where `planId`='999999';"), 0);
    EXPECT_EQ(db.execScalar("select count(*) from `word`;"), 4 * 3 * 12);
}

TEST_F(SyncCoreTest, ChosenPlanMissingFromTheRefreshedListIsRefusedAtOnce) {
    CSyncAccountCore core(engine);
    ASSERT_TRUE(core.RefreshPlans()) << core.GetLastError();
    EXPECT_FALSE(core.SyncPlans({"424242"}));
    EXPECT_EQ(core.GetSyncState(), SYNC_FAILED);
    EXPECT_EQ(core.GetLastError(), "推广计划【424242】不存在，请重新选择要同步的推广计划！");
}

TEST_F(SyncCoreTest, SecondDownloadOfTheAccountIsRefusedWhileOneRuns) {
    // Another process's download holds the account's sync claim (a second claimer in one process
    // conflicts the same way through its own lock file object).
    kav::platform::FileLock other;
    ASSERT_TRUE(other.TryLock(CMainEngine::TaskLockPath(engine.AccountDir(), TaskKind::StructureSync)));
    CSyncAccountCore core(engine);
    EXPECT_FALSE(core.SyncAll());
    EXPECT_EQ(core.GetSyncState(), SYNC_FAILED);
    EXPECT_EQ(core.GetLastError(), "正在同步账户数据，请同步完成后再操作！");
    EXPECT_EQ(engine.CheckStartBidding(), "正在同步账户数据，请同步完成后再操作！");
    other.Unlock();
    EXPECT_TRUE(core.SyncAll()) << core.GetLastError();
}

TEST_F(SyncCoreTest, ChosenPlanDownloadWaitsForItsRowsInsteadOfTheWriterPeriod) {
    CSyncAccountCore core(engine);
    ASSERT_TRUE(core.SyncAll()) << core.GetLastError();
    // A writer that would only flush once a minute: the download must still see its rows.
    kav::Settings::Instance().SetInt("writer_period_ms", 60000);
    std::string plan = ReadStructure(engine.AccountDbPath()).plans.begin()->first;
    {
        CppSQLite3DB db;
        db.Open(engine.AccountDbPath());
        db.execDML("delete from `word` where `planId`=?;", plan);
    }
    ASSERT_TRUE(core.RefreshPlans()) << core.GetLastError();
    EXPECT_EQ(core.GetSyncState(), SYNC_IDLE);
    EXPECT_EQ(core.PlanNames().size(), 4u);
    // The plan list's own counts, not added to those the full download left behind.
    EXPECT_EQ(core.GetSyncProgress().planTotal, 4);
    EXPECT_EQ(core.GetSyncProgress().planDone, 4);
    ASSERT_TRUE(core.SyncPlans({plan})) << core.GetLastError();
    EXPECT_EQ(core.GetSyncState(), SYNC_DONE);
    CppSQLite3DB db;
    db.Open(engine.AccountDbPath());
    EXPECT_EQ(db.execScalar("select count(*) from `word` where `planId`=?;", plan), 3 * 12);
    EXPECT_EQ(db.execScalar("select count(*) from `word`;"), 4 * 3 * 12);
    SyncProgress p = core.GetSyncProgress();
    EXPECT_EQ(p.planTotal, 1);
    EXPECT_EQ(p.groupDone, 3);
    EXPECT_EQ(p.keywordDone, 36);
}

TEST_F(SyncCoreTest, ChoiceMustBeDecimalPlanIds) {
    CSyncAccountCore core(engine);
    EXPECT_FALSE(core.SyncPlans({}));
    EXPECT_FALSE(core.SyncPlans({"1 or 1=1"}));
    EXPECT_EQ(core.GetSyncState(), SYNC_IDLE);
}

TEST_F(SyncCoreTest, AccountFactsAreStoredAndAnnounced) {
    CSyncAccountCore core(engine);
    int announced = 0;
    core.SetAccountInfoChanged([&] { ++announced; });
    ASSERT_TRUE(core.RefreshAccountInfo(false)) << core.GetLastError();
    EXPECT_EQ(announced, 1);
    EXPECT_FALSE(core.GetSyncProgress().accountDone);
    EXPECT_NE(engine.GetAccountStatus(), -1);
    CppSQLite3DB db;
    db.Open(engine.AccountDbPath());
    auto value = [&db](const char* key) {
        return db.execQuery("select `accContent` from `account` where `accKey`=?;", std::string(key)).getStringField(0);
    };
    EXPECT_EQ(value("name"), sandbox->user());
    EXPECT_EQ(value("accstat"), AccountStatusText(engine.GetAccountStatus()));
    EXPECT_NE(value("budget").find('.'), std::string::npos);
    EXPECT_EQ(value("budget").size() - value("budget").find('.'), 3u);  // two decimals
    EXPECT_EQ(value("appbudget").find('.'), std::string::npos);
    EXPECT_EQ(value("action_white_url"), "1");  // not an account fact: kept
}

}  // namespace

namespace {

TEST_F(SyncCoreTest, PeriodicRefreshRunsAtOnceAndStopsOnRequest) {
    CSyncAccountCore core(engine);
    std::mutex m;
    std::condition_variable cv;
    int refreshed = 0;
    CAccountRefreshLoop loop;
    loop.Start(core, [&](bool ok) {
        std::lock_guard<std::mutex> g(m);
        if (ok) ++refreshed;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait_for(g, std::chrono::seconds(60), [&] { return refreshed > 0; });
    }
    loop.Stop();  // ends the 20-minute wait at once
    EXPECT_FALSE(loop.IsRunning());
    EXPECT_EQ(refreshed, 1);
    CppSQLite3DB db;
    db.Open(engine.AccountDbPath());
    EXPECT_EQ(db.execQuery("select `accContent` from `account` where `accKey`='name';").getStringField(0),
              sandbox->user());
}

}  // namespace

namespace {

TEST_F(SyncCoreTest, BackgroundDownloadOfChosenPlans) {
    CSyncAccountCore core(engine);
    ASSERT_TRUE(core.StartAsync({}));
    core.JoinAsync();
    ASSERT_EQ(core.GetSyncState(), SYNC_DONE) << core.GetLastError();
    std::string plan = ReadStructure(engine.AccountDbPath()).plans.begin()->first;
    ASSERT_TRUE(core.StartAsync({plan}));
    core.JoinAsync();
    EXPECT_EQ(core.GetSyncState(), SYNC_DONE) << core.GetLastError();
    EXPECT_EQ(core.GetSyncProgress().planTotal, 1);
}

}  // namespace

namespace {

TEST_F(SyncCoreTest, KeywordOfAnUnknownPlanStopsTheDownload) {
    {
        CSyncAccountCore core(engine);
        ASSERT_TRUE(core.SyncAll()) << core.GetLastError();
    }
    std::string plan = ReadStructure(engine.AccountDbPath()).plans.begin()->first;
    {
        CppSQLite3DB db;
        db.Open(engine.AccountDbPath());
        db.execDML("delete from `plan` where `id`=?;", plan);
    }
    Structure before = ReadStructure(engine.AccountDbPath());
    // A fresh core knows no plan names, and the plan's row is gone: its keywords cannot be named.
    CSyncAccountCore core(engine);
    EXPECT_FALSE(core.SyncPlans({plan}));
    EXPECT_EQ(core.GetSyncState(), SYNC_FAILED);
    EXPECT_EQ(core.GetLastError(), "word_解析关键词详情数据错误(0x003)");
    Structure after = ReadStructure(engine.AccountDbPath());
    EXPECT_TRUE(after == before) << kav::test::FirstDifference(before, after);
}

}  // namespace

namespace {

// The facts task of the started account: a round at once, the fetch time stored; a failed round
// keeps the facts and says why; an account switch and the end of the process stop it.
TEST_F(SyncCoreTest, AccountFactsRefreshBelongsToTheStartedAccount) {
    auto value = [this](const char* key) {
        CppSQLite3DB db;
        db.Open(engine.AccountDbPath());
        return db.execQuery("select `accContent` from `account` where `accKey`=?;", std::string(key)).getStringField(0);
    };
    std::mutex m;
    std::condition_variable cv;
    std::vector<bool> rounds;
    auto after = [&](bool ok) {
        std::lock_guard<std::mutex> g(m);
        rounds.push_back(ok);
        cv.notify_all();
    };
    // Waits for N rounds since the last Clear(); the outcome of the last one.
    auto waitRounds = [&](size_t n, int seconds = 60) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(seconds), [&] { return rounds.size() >= n; });
    };
    auto lastRound = [&] {
        std::lock_guard<std::mutex> g(m);
        return !rounds.empty() && rounds.back();
    };
    auto clear = [&] {
        std::lock_guard<std::mutex> g(m);
        rounds.clear();
    };
    kav::Settings::Instance().SetInt("account_refresh_s", 1);
    CAccountFactsRefresh& facts = engine.Task<CAccountFactsRefresh>();
    facts.Start(after);
    ASSERT_TRUE(waitRounds(1));
    EXPECT_TRUE(lastRound());
    EXPECT_EQ(value("name"), sandbox->user());
    const int64_t fetched = kav::AccountFactsTime(engine.AccountDbPath());
    EXPECT_GT(fetched, 0);
    EXPECT_TRUE(facts.LastOutcome().ok);

    // The platform fails: the facts stay, the outcome says so, the fetch time is kept.
    kav::Settings::Instance().SetInt("api_attempts", 1);
    ASSERT_TRUE(sandbox->setFaults(R"({"path":"/uc/account/getInfo","rates":{"error5xx":1}})"));
    // A round already under way may still succeed: the one after it fails.
    clear();
    ASSERT_TRUE(waitRounds(2));
    EXPECT_FALSE(lastRound());
    EXPECT_FALSE(facts.LastOutcome().ok);
    EXPECT_FALSE(facts.LastOutcome().error.empty());
    EXPECT_EQ(value("name"), sandbox->user());
    const int64_t kept = kav::AccountFactsTime(engine.AccountDbPath());
    EXPECT_GE(kept, fetched);
    clear();
    ASSERT_TRUE(waitRounds(1));
    EXPECT_FALSE(lastRound());
    EXPECT_EQ(kav::AccountFactsTime(engine.AccountDbPath()), kept) << "a failed round stores no fetch time";
    ASSERT_TRUE(sandbox->clearFaults());

    // Another account starts: the refresh of the first one has ended with its engines.
    EXPECT_TRUE(facts.IsRunning());
    ASSERT_TRUE(engine.StartAccount("other"));
    clear();
    EXPECT_FALSE(waitRounds(1, 3)) << "no round after the switch (the period is one second)";
    // The next account's refresh runs until the engine shuts down.
    CAccountFactsRefresh& next = engine.Task<CAccountFactsRefresh>();
    next.Start(after);
    EXPECT_TRUE(next.IsRunning());
    engine.Shutdown();
    EXPECT_FALSE(next.IsRunning());
}

}  // namespace
