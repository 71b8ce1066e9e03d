// Account start, the roll-back of a failed start, the task checks and the queue's binding to the
// account that was started when a statement was queued.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "app/AccountSession.h"
#include "app/MainEngine.h"
#include "common/CredentialStore.h"
#include "common/Settings.h"
#include "platform/Platform.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"
#include "test_support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder with an empty users folder, an app database brought to
// the app schema, a key path and an engine pointed at all three; TearDown resets the shared
// Settings so that a value set by one test does not reach the next.
class MainEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        users = dir.path() + "/users/";
        appDb = dir.path() + "/app.sqlite";
        keyPath = dir.path() + "/key";
        fs::create_directories(users);
        ASSERT_TRUE(UpgradeSchema(appDb, kav::ddl::kAppDdl));
        engine.SetDataPaths(users, appDb, keyPath);
    }
    void TearDown() override { kav::Settings::Instance().Reset(); }

    // Reads the account table of the database at the given path into a key-to-content map; a table
    // with no rows gives an empty map, and a key stored twice keeps the content of the row read
    // last.
    static std::map<std::string, std::string> AccountRows(const std::string& db) {
        std::map<std::string, std::string> rows;
        CppSQLite3DB c;
        c.Open(db);
        for (auto q = c.execQuery("select `accKey`, `accContent` from `account`;"); !q.eof(); q.nextRow())
            rows[q.getStringField(0)] = q.getStringField(1);
        return rows;
    }

    kav::test::TempDir dir;
    std::string users, appDb, keyPath;
    CMainEngine engine;
};

// The name mixes a quote and a non-ASCII character, so the test shows it reaches the folder, the
// database path and the cookie file name unchanged.
TEST_F(MainEngineTest, FirstStartLaysOutTheAccount) {
    ASSERT_TRUE(engine.StartAccount("acc'一"));
    const std::string accDir = users + "acc'一/";
    EXPECT_TRUE(engine.IsAccountStarted());
    EXPECT_EQ(engine.AccountName(), "acc'一");
    EXPECT_EQ(engine.AccountDir(), accDir);
    EXPECT_EQ(engine.AccountDbPath(), accDir + "data.sqlite");
    EXPECT_EQ(engine.AccountCookieFile(), accDir + "acc'一.ck");

    // The cookie file is created at start, empty, with read and write for its owner only; the mask
    // 0777 strips the file-type bits from st_mode before the comparison.
    struct stat st {};
    ASSERT_EQ(::stat(engine.AccountCookieFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto rows = AccountRows(engine.AccountDbPath());
    const std::map<std::string, std::string> expected = {
        {"name", ""},
        {"company", ""},
        {"site_url_all", ""},
        {"site_url_m", ""},
        {"show_pcurl", ""},
        {"show_murl", ""},
        {"linker_email", ""},
        {"budget", ""},
        {"appbudget", ""},
        {"mvbudget", ""},
        {"balance", ""},
        {"accstat", ""},
        {"white_url", ""},
        {"action_white_url", "1"},
        {"white_url_tj_type", "0"},
    };
    // A first start fills fifteen keys, all empty except action_white_url, which starts at 1, and
    // white_url_tj_type, which starts at 0.
    EXPECT_EQ(rows, expected);
    // Inserted in the fixed key order.
    std::vector<std::string> order;
    {
        CppSQLite3DB c;
        c.Open(engine.AccountDbPath());
        for (auto q = c.execQuery("select `accKey` from `account` order by rowid;"); !q.eof(); q.nextRow())
            order.push_back(q.getStringField(0));
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"name", "company", "site_url_all", "site_url_m", "show_pcurl", "show_murl",
                                        "linker_email", "budget", "appbudget", "mvbudget", "balance", "accstat",
                                        "white_url", "action_white_url", "white_url_tj_type"}));

    CppSQLite3DB app;
    app.Open(appDb);
    // The name is bound as a parameter, so its quote needs no escaping; no password is stored yet,
    // so psw is empty, while logintime holds a positive value written by the start.
    auto q = app.execQuery("select `psw`, `logintime` from `3rduser` where `name`=?;", std::string("acc'一"));
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.getStringField(0), "");
    EXPECT_GT(q.getInt64Field(1), 0);
}

// A second start of the same account keeps what the user stored but clears the marks of unfinished
// work: bRead goes to 0, orgbid takes the bid (2.50 replaces 9.00), the four ranking and detail
// columns become empty and celv's tjresult goes from 7 to 0.
TEST_F(MainEngineTest, RestartKeepsValuesAndResetsWorkMarks) {
    ASSERT_TRUE(engine.StartAccount("a1"));
    {
        CppSQLite3DB db;
        db.Open(engine.AccountDbPath());
        db.ExecuteUpdate("update `account` set `accContent`='公司' where `accKey`='company';");
        db.ExecuteUpdate(
            "insert into `word` (`id`,`bid`,`orgbid`,`bRead`,`pcranking`,`mranking`,`showdetails`,`tjorgranking`) "
            "values ('1','2.50','9.00',1,'左1','右2','x','y');");
        db.ExecuteUpdate("insert into `celv` (`wordId`,`tjresult`) values ('1', 7);");
    }
    ASSERT_TRUE(engine.StartAccount("a1"));
    CppSQLite3DB db;
    db.Open(engine.AccountDbPath());
    EXPECT_EQ(AccountRows(engine.AccountDbPath())["company"], "公司");
    auto q = db.execQuery("select `bRead`,`orgbid`,`pcranking`,`mranking`,`showdetails`,`tjorgranking` from `word`;");
    EXPECT_EQ(q.getIntField(0), 0);
    EXPECT_EQ(q.getStringField(1), "2.50");
    for (int i = 2; i < 6; ++i) EXPECT_EQ(q.getStringField(i), "") << i;
    EXPECT_EQ(db.execScalar("select `tjresult` from `celv`;"), 0);
}

TEST_F(MainEngineTest, TaskClaimsFollowTheTaskRulesAcrossLockHolders) {
    ASSERT_TRUE(engine.StartAccount("a1"));
    const std::string bidMsg = "正在执行调价任务，请停止调价后再操作！";
    TaskClaim bid = engine.ClaimTask(TaskKind::Bidding);
    ASSERT_TRUE(bid) << bid.Refusal();
    // Monitoring runs beside bidding; rank, price and download do not; a second bid claim of this
    // process (the command, then its engine) shares the lock.
    EXPECT_TRUE(engine.ClaimTask(TaskKind::Monitoring));
    EXPECT_EQ(engine.ClaimTask(TaskKind::RankQuery).Refusal(), bidMsg);
    EXPECT_EQ(engine.ClaimTask(TaskKind::PriceSubmission).Refusal(), bidMsg);
    EXPECT_EQ(engine.ClaimTask(TaskKind::StructureSync).Refusal(), bidMsg);
    TaskClaim again = engine.ClaimTask(TaskKind::Bidding);
    EXPECT_TRUE(again);
    // With two claims of this process on the bid lock, releasing the first leaves the task
    // running; only releasing the last one ends it.
    bid.Release();
    EXPECT_TRUE(engine.IsTaskRunning(TaskKind::Bidding));
    again.Release();
    EXPECT_FALSE(engine.IsTaskRunning(TaskKind::Bidding));

    // Another holder (another process) of the bid lock is seen by the checks and by a claim.
    kav::platform::FileLock other;
    // A separate FileLock on the same lock path stands for a task some other process holds: the
    // engine owns no claim on it, yet its checks and a new bid claim must refuse.
    ASSERT_TRUE(other.TryLock(CMainEngine::TaskLockPath(engine.AccountDir(), TaskKind::Bidding)));
    EXPECT_EQ(engine.CheckQueryRanks(), bidMsg);
    EXPECT_EQ(engine.ClaimTask(TaskKind::Bidding).Refusal(), bidMsg);
    other.Unlock();
    EXPECT_TRUE(engine.ClaimTask(TaskKind::RankQuery));
}

// What a quit of this process would stop: its engines' runs and its own claims, not the claims of
// other processes on the same account.
TEST_F(MainEngineTest, TasksRunningHereLeaveOutOtherProcesses) {
    ASSERT_TRUE(engine.StartAccount("a1"));
    EXPECT_TRUE(engine.TasksRunningHere().empty());
    kav::platform::FileLock elsewhere;
    ASSERT_TRUE(elsewhere.TryLock(CMainEngine::TaskLockPath(engine.AccountDir(), TaskKind::Bidding)));
    // IsTaskRunning counts the outside holder, while TasksRunningHere leaves it out, since a quit
    // of this process could not stop it.
    EXPECT_TRUE(engine.IsTaskRunning(TaskKind::Bidding));
    EXPECT_TRUE(engine.TasksRunningHere().empty());
    TaskClaim monitor = engine.ClaimTask(TaskKind::Monitoring);
    ASSERT_TRUE(monitor) << monitor.Refusal();
    bool submitting = true;
    // The probe captures submitting by reference, so it is removed at the end, before that local
    // goes out of scope, while the engine, a fixture member, lives on.
    const int probe = engine.AddTaskProbe(TaskKind::PriceSubmission, [&] { return submitting; });
    // The list holds each kind running here, whether through a claim (Monitoring) or through a
    // probe (PriceSubmission).
    EXPECT_EQ(engine.TasksRunningHere(), (std::vector<TaskKind>{TaskKind::Monitoring, TaskKind::PriceSubmission}));
    EXPECT_STREQ(TaskKindText(TaskKind::Monitoring), "监控");
    submitting = false;
    monitor.Release();
    EXPECT_TRUE(engine.TasksRunningHere().empty());
    engine.RemoveTaskProbe(probe);
}

// A new-session start (second argument true) while another process holds the bid lock keeps the
// bRead mark of word 1 at 1, yet still clears word 2's, which only the monitor table names and
// which nobody monitors.
TEST_F(MainEngineTest, NewSessionKeepsTheMarksOfATaskAnotherProcessRuns) {
    ASSERT_TRUE(engine.StartAccount("a1"));
    {
        CppSQLite3DB db;
        db.Open(engine.AccountDbPath());
        db.ExecuteUpdate(
            "insert into word(id, bRead) values ('1', 1), ('2', 1); insert into monitor(wordId) values ('2');");
    }
    kav::platform::FileLock bidElsewhere;
    ASSERT_TRUE(bidElsewhere.TryLock(CMainEngine::TaskLockPath(engine.AccountDir(), TaskKind::Bidding)));
    ASSERT_TRUE(engine.StartAccount("a1", true));
    CppSQLite3DB db;
    db.Open(engine.AccountDbPath());
    EXPECT_EQ(db.execScalar("select bRead from word where id='1';"), 1);  // the running bid's
    EXPECT_EQ(db.execScalar("select bRead from word where id='2';"), 0);  // nobody monitors
}

TEST_F(MainEngineTest, FailedStartKeepsThePreviousAccount) {
    ASSERT_TRUE(engine.StartAccount("good"));
    const std::string goodDb = engine.AccountDbPath();
    // "bad" cannot get its database: a folder stands where the file should be.
    fs::create_directories(users + "bad/data.sqlite");
    EXPECT_FALSE(engine.StartAccount("bad"));
    EXPECT_EQ(engine.AccountName(), "good");
    EXPECT_EQ(engine.AccountDbPath(), goodDb);
    EXPECT_EQ(engine.AccountCookieFile(), users + "good/good.ck");
    EXPECT_TRUE(engine.IsAccountStarted());
    // Statements still go to the started account.
    ASSERT_TRUE(engine.EnqueueSql("update `account` set `accContent`=? where `accKey`='company';", {std::string("c")}));
    ASSERT_TRUE(engine.WaitForQueuedWrites(10000));
    EXPECT_EQ(AccountRows(goodDb)["company"], "c");
}

// Each name is empty, a dot entry, or holds a slash, a backslash or a newline; each is refused by
// the start and by CheckAccountStart alike, and nothing is created under users.
TEST_F(MainEngineTest, NamesThatLeaveTheUsersFolderAreRefused) {
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../x", "a/b", "a\\b", "a\nb"}) {
        EXPECT_FALSE(engine.StartAccount(name)) << name;
        EXPECT_EQ(engine.CheckAccountStart(name).kind, AccountStartDecision::BadName) << name;
    }
    EXPECT_FALSE(engine.IsAccountStarted());
    EXPECT_TRUE(fs::is_empty(users));
}

// Both statements are queued before any flush, the second after the switch, so each can land in
// its own database only if the queue keeps the path it was queued with.
TEST_F(MainEngineTest, QueuedStatementsReachTheAccountTheyWereQueuedFor) {
    kav::Settings::Instance().SetInt("writer_period_ms", 60000);  // no flush between the steps
    ASSERT_TRUE(engine.StartAccount("first"));
    const std::string firstDb = engine.AccountDbPath();
    ASSERT_TRUE(engine.EnqueueSql("update `account` set `accContent`=? where `accKey`=?;",
                                  {std::string("for first"), std::string("company")}));
    ASSERT_TRUE(engine.StartAccount("second"));
    ASSERT_TRUE(engine.EnqueueSql("update `account` set `accContent`=? where `accKey`=?;",
                                  {std::string("for second"), std::string("company")}));
    ASSERT_TRUE(engine.WaitForQueuedWrites(10000));
    EXPECT_EQ(AccountRows(firstDb)["company"], "for first");
    EXPECT_EQ(AccountRows(engine.AccountDbPath())["company"], "for second");
}

// Enqueue returns false when no account is started or the text is empty, and neither refusal
// leaves anything pending in the writer.
TEST_F(MainEngineTest, EnqueueNeedsTextAndAStartedAccount) {
    EXPECT_FALSE(engine.EnqueueSql("update `account` set `accContent`='x';"));  // no account yet
    ASSERT_TRUE(engine.StartAccount("a"));
    EXPECT_FALSE(engine.EnqueueSql(""));
    EXPECT_EQ(engine.Writer().Pending(), 0u);
}

// Start decisions: Proceed when nothing is started, Refused while a bid runs even before any
// start, AlreadyStarted for the started account, and Confirm, with both names in the question, for
// another account.
TEST_F(MainEngineTest, StartDecisions) {
    EXPECT_EQ(engine.CheckAccountStart("a").kind, AccountStartDecision::Proceed);
    bool bidding = true;
    int bid = engine.AddTaskProbe(TaskKind::Bidding, [&] { return bidding; });
    auto first = engine.CheckAccountStart("a");
    EXPECT_EQ(first.kind, AccountStartDecision::Refused);
    EXPECT_EQ(first.message, "当前账户正在执行调价任务，请停止调价后再操作！");
    engine.RemoveTaskProbe(bid);
    ASSERT_TRUE(engine.StartAccount("a"));
    EXPECT_EQ(engine.CheckAccountStart("a").kind, AccountStartDecision::AlreadyStarted);
    auto d = engine.CheckAccountStart("b");
    EXPECT_EQ(d.kind, AccountStartDecision::Confirm);
    EXPECT_EQ(d.message, "您当前启动的账户是【a】, 确定关闭并启动【b】账户吗？");
    bool monitoring = true;
    int id = engine.AddTaskProbe(TaskKind::Monitoring, [&] { return monitoring; });
    // The question comes first; the task check follows the confirmation.
    EXPECT_EQ(engine.CheckAccountStart("b").kind, AccountStartDecision::Confirm);
    // CheckStartAccount gives the task refusal that follows a confirmed switch, and the empty
    // string once no task runs.
    EXPECT_EQ(engine.CheckStartAccount(), "当前账户正在执行监控任务，请停止监控后再操作！");
    // The same account only switches pages, even while tasks run.
    EXPECT_EQ(engine.CheckAccountStart("a").kind, AccountStartDecision::AlreadyStarted);
    engine.RemoveTaskProbe(id);
    EXPECT_EQ(engine.CheckStartAccount(), "");
}

// Probes for four kinds read the shared running set and a second PriceSubmission probe reads
// restoring, so each case only sets both and asks CheckAction. For example StartBidding with
// Bidding, Monitoring and RankQuery running gets the rank-query message, while Monitoring alone
// lets it pass.
TEST_F(MainEngineTest, TaskChecksRefuseWithTheFirstRunningTaskInOrder) {
    std::set<TaskKind> running;
    for (TaskKind k : {TaskKind::Bidding, TaskKind::Monitoring, TaskKind::RankQuery, TaskKind::PriceSubmission})
        engine.AddTaskProbe(k, [&running, k] { return running.count(k) > 0; });
    // A second engine of one kind (restore besides modify) counts as well.
    bool restoring = false;
    engine.AddTaskProbe(TaskKind::PriceSubmission, [&] { return restoring; });

    using K = TaskKind;
    using A = TaskAction;
    struct Case {
        A action;
        std::set<K> running;
        bool restoring;
        std::string expected;
    };
    const std::string bid = "正在执行调价任务，请停止调价后再操作！";
    const std::string rankStop = "正在查询排名，请停止任务后再操作！";
    const std::string submit = "正在提交出价，请任务完成后再操作！";
    const std::vector<Case> cases = {
        {A::StartAccount, {K::Bidding, K::Monitoring}, false, "当前账户正在执行调价任务，请停止调价后再操作！"},
        {A::StartAccount,
         {K::RankQuery, K::PriceSubmission},
         false,
         "当前账户正在执行查排名任务，请停止查排名后再操作！"},
        {A::StartAccount, {}, true, "当前账户正在提交价格，请稍后再操作！"},
        {A::SyncStructure, {K::Monitoring, K::RankQuery}, false, "正在执行监控任务，请停止监控后再操作！"},
        {A::SyncStructure, {}, true, "正在提交价格，请稍后再操作！"},
        {A::StartBidding, {K::Bidding, K::Monitoring, K::RankQuery}, false, rankStop},
        {A::StartBidding, {K::RankQuery, K::PriceSubmission}, false, submit},
        {A::StartBidding, {K::Monitoring}, false, ""},
        {A::ChangeBids, {K::RankQuery, K::PriceSubmission}, false, rankStop},
        {A::ChangeBids, {K::Monitoring}, false, ""},
        {A::RestoreBids, {K::Bidding, K::RankQuery}, false, bid},
        {A::RestoreBids, {}, true, submit},
        {A::QueryRanks, {K::RankQuery, K::Monitoring}, false, ""},
        {A::QueryRanks, {K::PriceSubmission, K::Bidding}, false, bid},
        {A::AddMonitorFromBidding, {K::RankQuery}, false, rankStop},
        {A::DeleteStrategies, {K::Monitoring, K::RankQuery, K::PriceSubmission}, false, ""},
        {A::DeleteStrategies, {K::Bidding}, false, bid},
        {A::RestoreStrategyBackup, {K::Bidding}, false, bid},
        {A::OpenAddMonitorWords, {K::Bidding}, false, "调价页面正在执行调价任务，请停止调价后再操作！"},
        {A::OpenAddMonitorWords, {K::Monitoring}, false, ""},
        {A::DeleteMonitorWords, {K::Bidding, K::Monitoring}, false, "正在执行监控任务，请停止监控后再操作！"},
        {A::DeleteMonitorWords, {K::Bidding}, false, ""},
    };
    // The probes read running and restoring by reference at each check, so assigning them here is
    // all a case needs.
    for (size_t i = 0; i < cases.size(); ++i) {
        running = cases[i].running;
        restoring = cases[i].restoring;
        EXPECT_EQ(engine.CheckAction(cases[i].action), cases[i].expected) << "case " << i;
    }
}

// A child process holds the claim of one task the way a running task does (its lock file); every
// action of the table is then checked from this process, by an engine that started the account and
// by one that only knows its folder (a command working on the database offline). Both must refuse
// with the message the table gives when the task runs here.
TEST_F(MainEngineTest, EveryActionSeesTheTaskClaimsOfAnotherProcess) {
    ASSERT_TRUE(engine.StartAccount("a1"));
    const std::string accountDir = engine.AccountDir();
    const std::string dbPath = engine.AccountDbPath();
    CMainEngine offline;  // never starts the account
    offline.SetDataPaths(users, appDb, keyPath);

    const std::vector<TaskKind> kinds = {TaskKind::Bidding, TaskKind::Monitoring, TaskKind::RankQuery,
                                         TaskKind::PriceSubmission, TaskKind::StructureSync};
    const std::vector<TaskAction> actions = {TaskAction::StartAccount,          TaskAction::SyncStructure,
                                             TaskAction::StartBidding,          TaskAction::ChangeBids,
                                             TaskAction::RestoreBids,           TaskAction::QueryRanks,
                                             TaskAction::AddMonitorFromBidding, TaskAction::DeleteStrategies,
                                             TaskAction::RestoreStrategyBackup, TaskAction::OpenAddMonitorWords,
                                             TaskAction::DeleteMonitorWords,    TaskAction::StartMonitoring};
    size_t refusals = 0;
    for (TaskKind kind : kinds) {
        // What the table answers while the task runs in this process.
        std::map<TaskAction, std::string> expected;
        // A probe that always answers true makes the engine treat the kind as running in this
        // process; the answers it then gives are what the outside lock must also produce.
        const int probe = engine.AddTaskProbe(kind, [] { return true; });
        for (TaskAction a : actions) expected[a] = engine.CheckAction(a);
        engine.RemoveTaskProbe(probe);
        for (TaskAction a : actions) ASSERT_EQ(engine.CheckAction(a), "") << "nothing runs yet";

        const std::string lockPath = CMainEngine::TaskLockPath(accountDir, kind);
        // ready carries one byte from child to parent saying whether the lock was taken; release
        // carries one byte the other way to let the child end and so drop the lock.
        int ready[2], release[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only async-signal-safe calls in the child of a threaded process.
            const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            // The same kind of lock the engines take (open file description locks).
            struct flock fl = {};
            // The empty initialiser leaves l_start and l_len at zero, so the write lock covers the
            // whole file.
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            const char ok = fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0 ? '1' : '0';
            if (write(ready[1], &ok, 1) != 1) _exit(2);
            char c;
            // The child blocks here holding the lock until the parent writes to release or closes
            // its end.
            if (read(release[0], &c, 1) < 0) _exit(3);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        char ok = '0';
        // Waiting for the child's byte makes sure the lock is held, or known to have failed,
        // before any check runs.
        ASSERT_EQ(read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, '1');
        for (TaskAction a : actions) {
            const int i = static_cast<int>(a);
            // All three views must give the table's answer: the check by folder, the check on the
            // started engine and the guard taken on the database path.
            EXPECT_EQ(offline.CheckActionIn(accountDir, a), expected[a]) << "kind " << int(kind) << " action " << i;
            EXPECT_EQ(engine.CheckAction(a), expected[a]) << "kind " << int(kind) << " action " << i;
            const CMainEngine::ActionGuard guard = offline.GuardAction(dbPath, a);
            EXPECT_EQ(guard.Refusal(), expected[a]) << "kind " << int(kind) << " action " << i;
            if (!expected[a].empty()) ++refusals;
        }
        EXPECT_FALSE(engine.ClaimTask(kind)) << "a second owner of the task";
        const char c = 'x';
        // The byte lets the child exit; its descriptor then closes, which drops the lock, and
        // waitpid reaps it and checks that it exited with 0.
        EXPECT_EQ(write(release[1], &c, 1), 1);
        close(release[1]);
        close(ready[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Five kinds times twelve actions make sixty checks; more than twenty refusals show the
    // comparison covered many refusals, not only empty answers that agree.
    EXPECT_GT(refusals, 20u);
    // Once the other process has ended, the account's actions are free again.
    EXPECT_EQ(offline.CheckActionIn(accountDir, TaskAction::RestoreStrategyBackup), "");
}

// While an action holds the gate, no task can be claimed; afterwards it can.
TEST_F(MainEngineTest, AGuardedActionKeepsTasksFromStartingUntilItEnds) {
    kav::Settings::Instance().Reset();
    ASSERT_TRUE(engine.StartAccount("a1"));
    CMainEngine offline;
    offline.SetDataPaths(users, appDb, keyPath);
    {
        // The guard holds the gate while it is in scope; meanwhile a bid claim is refused with a
        // message naming the gate's lock file, task-gate.lock.
        const CMainEngine::ActionGuard guard =
            offline.GuardAction(engine.AccountDbPath(), TaskAction::RestoreStrategyBackup);
        ASSERT_TRUE(guard) << guard.Refusal();
        const TaskClaim refused = engine.ClaimTask(TaskKind::Bidding);
        EXPECT_FALSE(refused);
        EXPECT_NE(refused.Refusal().find("task-gate.lock"), std::string::npos) << refused.Refusal();
    }
    EXPECT_TRUE(engine.ClaimTask(TaskKind::Bidding));
    // An empty database path means no account is started, and the guard refuses with the
    // start-an-account message.
    EXPECT_EQ(offline.GuardAction("", TaskAction::DeleteStrategies).Refusal(),
              "您还没有启动360推广账户，请到【我的】启动您要操作的账户！");
}

// The stored value starts with the v2: prefix and does not contain the secret's text, yet
// DecryptStoredPassword with the same key path gives back the exact password, quote included, and
// reports it as not legacy.
TEST_F(MainEngineTest, StoredPasswordIsSealedAndReadable) {
    ASSERT_TRUE(engine.StartAccount("a"));
    ASSERT_TRUE(engine.StoreAccountPassword("a", "pw'秘密"));
    CppSQLite3DB app;
    app.Open(appDb);
    auto q = app.execQuery("select `psw` from `3rduser` where `name`='a';");
    std::string stored = q.getStringField(0);
    EXPECT_EQ(stored.rfind("v2:", 0), 0u);
    EXPECT_EQ(stored.find("秘密"), std::string::npos);
    std::string plain;
    bool legacy = true;
    ASSERT_TRUE(DecryptStoredPassword(keyPath, stored, &plain, &legacy));
    EXPECT_EQ(plain, "pw'秘密");
    EXPECT_FALSE(legacy);
}

TEST_F(MainEngineTest, ShutdownWritesWhatIsQueued) {
    // A sixty-second writer period keeps the writer thread from flushing, so only the final flush
    // of Shutdown can have written the row read below.
    kav::Settings::Instance().SetInt("writer_period_ms", 60000);
    ASSERT_TRUE(engine.StartAccount("a"));
    ASSERT_TRUE(engine.EnqueueSql("update `account` set `accContent`='late' where `accKey`='company';"));
    engine.Shutdown();
    EXPECT_FALSE(engine.Running());
    EXPECT_EQ(AccountRows(engine.AccountDbPath())["company"], "late");
}

}  // namespace

namespace {

// With no name and no rows ChooseAccount returns an empty name and sets the error; with no name it
// picks the highest logintime compared as numbers, so 1000 beats 900 and 99; a given name is
// returned as is.
TEST_F(MainEngineTest, CommandsWorkOnTheNamedOrTheLastStartedAccount) {
    std::string err;
    EXPECT_EQ(kav::ChooseAccount(appDb, "", &err), "");
    EXPECT_FALSE(err.empty());
    {
        CppSQLite3DB db;
        db.Open(appDb);
        db.ExecuteUpdate(
            "INSERT INTO `3rduser` (`name`,`psw`,`logintime`) VALUES ('old','', '900'), "
            "('new','', '1000'), ('older','', '99');");
    }
    EXPECT_EQ(kav::ChooseAccount(appDb, "", &err), "new");  // numeric order, not text order
    EXPECT_EQ(kav::ChooseAccount(appDb, "older", &err), "older");
}

TEST(SandboxNotice, LoopbackAddressesAreRecognised) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:18360", true},    {"https://localhost/", true},    {"http://[::1]:8080", true},
        {"https://127.3.4.5", true},         {"https://api.e.360.cn", false}, {"https://127.0.0.1.example.com", false},
        {"http://localhost.evil.cn", false}, {"https://10.0.0.1", false},
    };
    for (const auto& [url, loopback] : cases) {
        kav::Settings::Instance().Set("api_base_url", url);
        EXPECT_EQ(kav::IsLoopbackApi(), loopback) << url;
    }
    // This test has no fixture, so it resets Settings itself to keep the last URL from reaching
    // later tests.
    kav::Settings::Instance().Reset();
}

}  // namespace
