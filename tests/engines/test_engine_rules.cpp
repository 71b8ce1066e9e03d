// Rules of the bidding engines that need no platform: schedule and status checks, result codes,
// history texts, load failures, the monitoring strategy and keyword set.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/MainEngine.h"
#include "bidding/MonitorEngine.h"
#include "bidding/SmartEngine.h"
#include "common/Settings.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"
#include "test_support/TempDir.h"

namespace {

// Returns a 24-character hour mask of '1's with a single '0' at index zeroAt, and leaves every
// hour on when zeroAt is negative; for example, Hours(10) turns off only hour 10 of its day.
std::string Hours(int zeroAt) {
    std::string h(24, '1');
    if (zeroAt >= 0) h[static_cast<size_t>(zeroAt)] = '0';
    return h;
}

// An empty schedule or "0" counts as inside. Otherwise an entry is a weekday digit, any one
// separator character and a 24-character mask, and the mask's character at the hour decides. For
// "3:"+Hours(10), weekday 3 at hour 10 hits the '0' and is outside, while hour 11 or weekday 4 is
// inside. A mask that is not 24 characters long is skipped, and entries after the first are still
// searched.
TEST(EngineRules, ScheduleCheck) {
    struct Case {
        std::string schedule;
        int weekday, hour;
        bool inside;
    } cases[] = {
        {"", 3, 10, true},
        {"0", 3, 10, true},
        {"3:" + Hours(10), 3, 10, false},
        {"3:" + Hours(10), 3, 11, true},
        {"3:" + Hours(10), 4, 10, true},                     // no entry for the day
        {"1:" + Hours(-1) + ",3:" + Hours(0), 3, 0, false},  // second entry
        {"3:" + Hours(10).substr(0, 23), 3, 10, true},       // not 24 hours: ignored
        {"7|" + Hours(23), 7, 23, false},                    // any separator character
    };
    // The schedule and hour are streamed into the failure message so a failing row can be
    // identified among the cases.
    for (const auto& c : cases)
        EXPECT_EQ(kav::InSchedule(c.schedule, c.weekday, c.hour), c.inside) << c.schedule << " " << c.hour;
}

// Starts from a record in which every status passes and changes one field per case, so each
// expected text belongs to that field alone; an empty expected text means the record passes the
// check.
TEST(EngineRules, StatusCheckNamesTheFailingStatus) {
    STRUCT_TIAOJIA ok;
    ok.planStatus = "enable";
    ok.groupStatus = "enable";
    ok.optStatus = "enabled";
    ok.status = "enable";
    ok.mobileStatus = "pass";
    ok.device = 1;
    // field selects which status member the loop overwrites with value; the empty field of the
    // first case changes nothing and proves the untouched record passes.
    struct Case {
        const char* field;
        const char* value;
        int device;
        const char* text;
    } cases[] = {
        {"", "", 1, ""},
        {"plan", "pause", 1, "暂停"},
        {"group", "pause", 1, "暂停"},
        {"plan", "deleted", 1, "deleted"},  // no display text: fails under its code
        {"group", "deleted", 1, "deleted"},
        {"opt", "paused", 1, "关键词暂停"},
        {"status", "reject", 1, "审核拒绝"},
        {"status", "pending", 1, "待审核"},
        {"status", "reject", 2, ""},  // mobile looks at the mobile review only
        {"mobile", "pending", 2, "待审核"},
        {"mobile", "reject", 1, ""},
    };
    // Each case copies the passing record, so one case's change never leaks into the next. Device
    // 1 is judged by status and device 2 by mobileStatus, which is why the same reject passes on
    // the other device.
    for (const auto& c : cases) {
        STRUCT_TIAOJIA r = ok;
        r.device = c.device;
        std::string f = c.field;
        if (f == "plan") r.planStatus = c.value;
        if (f == "group") r.groupStatus = c.value;
        if (f == "opt") r.optStatus = c.value;
        if (f == "status") r.status = c.value;
        if (f == "mobile") r.mobileStatus = c.value;
        EXPECT_EQ(kav::StatusCheckText(r), c.text) << c.field << "=" << c.value;
    }
}

// With lowpm1 = 3 and heightpm1 = 1, the target range is left positions 1 to 3. A non-empty
// message decides alone: the two failure messages give TJR_FAILED and the other two TJR_OTHER,
// even where the rank lies in range. With an empty message, left position 2 is reached, left 5
// lies past 3, and an empty or right-side rank is not reached.
TEST(EngineRules, FinishResultCodes) {
    STRUCT_TIAOJIA r;
    r.device = 1;
    r.heightpm1 = 1;
    r.lowpm1 = 3;
    struct Case {
        std::string message;
        STRUCT_RANK rank;
        std::string text;
        int code;
    } cases[] = {
        {"修改出价失败", {"左侧", 1}, "修改出价失败", kav::TJR_FAILED},
        {"调价失败", {}, "调价失败", kav::TJR_FAILED},
        {"手动停止", {"左侧", 2}, "手动停止", kav::TJR_OTHER},
        {"非投放时段", {}, "非投放时段", kav::TJR_OTHER},
        {"", {"左侧", 2}, "符合目标", kav::TJR_REACHED},
        {"", {"左侧", 5}, "未达目标", kav::TJR_NOT_REACHED},
        {"", {}, "未达目标", kav::TJR_NOT_REACHED},
        {"", {"右侧", 1}, "未达目标", kav::TJR_NOT_REACHED},
    };
    for (const auto& c : cases) {
        r.rank = c.rank;
        std::string text = c.message;
        // Starting at -1 lets the check prove that FinishResult writes a code in every case.
        int code = -1;
        kav::FinishResult(r, &text, &code);
        // The rank's side and position are added to the failure message because the message alone
        // does not tell the empty-message cases apart.
        EXPECT_EQ(text, c.text) << c.message << " " << c.rank.side << c.rank.position;
        EXPECT_EQ(code, c.code) << c.message;
    }
    // A rank above a range that starts lower, and a strategy without any range.
    r.heightpm1 = 2;
    // With heightpm1 raised to 2, left position 1 ranks better than the range 2 to 3, which gives
    // the exceeded text and TJR_EXCEEDED.
    r.rank = {"左侧", 1};
    std::string text;
    int code = 0;
    kav::FinishResult(r, &text, &code);
    EXPECT_EQ(text, "超出目标");
    EXPECT_EQ(code, kav::TJR_EXCEEDED);
    // text is both the input message and the output, so it is cleared here. Otherwise the exceeded
    // text from the previous call would be read back as a message. With heightpm1 at 0 there is no
    // left range, and the run counts as failed, not as not reached.
    r.heightpm1 = 0;
    text.clear();
    kav::FinishResult(r, &text, &code);
    EXPECT_EQ(text, "调价失败");
    EXPECT_EQ(code, kav::TJR_FAILED);
}

// Each range is written as a side label with [heightpm~lowpm], parts are joined by '|', and the
// price range uses two decimals: minprice 0.3 and maxprice 5 become 0.30~5.00. The second range
// appears once heightpm2 is set. On device 2 it takes another label, and a zero heightpm1 leaves
// the first part empty, hence the leading '|'.
TEST(EngineRules, HistoryStrategyText) {
    STRUCT_TIAOJIA r;
    r.device = 1;
    r.heightpm1 = 1;
    r.lowpm1 = 3;
    r.minprice = 0.3;
    r.maxprice = 5;
    EXPECT_EQ(kav::HistoryStrategyText(r), "左[1~3]|￥[0.30~5.00]");
    r.heightpm2 = 2;
    r.lowpm2 = 4;
    EXPECT_EQ(kav::HistoryStrategyText(r), "左[1~3]|右[2~4]|￥[0.30~5.00]");
    r.device = 2;
    r.heightpm1 = 0;
    EXPECT_EQ(kav::HistoryStrategyText(r), "|底[2~4]|￥[0.30~5.00]");
}

// Collects every log line of a run so the test can wait for a given line; the mutex lets the test
// thread poll Has while lines are being appended.
class LogView : public kav::ITaskListener {
public:
    void OnLog(const std::string& line) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_all += line + "\n";
    }
    bool Has(const std::string& text) {
        std::lock_guard<std::mutex> g(m_lock);
        return m_all.find(text) != std::string::npos;
    }

private:
    std::mutex m_lock;
    std::string m_all;
};

// A load that fails ends the run in state 5 with the page's message: "[001]" when the first load
// fails, "[002]" when a later one does.
TEST(EngineRun, LoadFailureEndsTheRun) {
    // Shortens bid_loader_ms and bid_worker_wait_ms to 20 for this run; Reset at the start and the
    // end keeps these values from reaching other tests that use the same Settings instance.
    kav::test::TempDir dir;
    kav::Settings::Instance().Reset();
    kav::Settings::Instance().SetInt("bid_loader_ms", 20);
    kav::Settings::Instance().SetInt("bid_worker_wait_ms", 20);
    const std::string appDb = dir.path() + "/app.sqlite";
    ASSERT_TRUE(UpgradeSchema(appDb, kav::ddl::kAppDdl));
    std::filesystem::create_directories(dir.path() + "/users");
    CMainEngine engine;
    engine.SetDataPaths(dir.path() + "/users", appDb, dir.path() + "/key.bin");
    ASSERT_TRUE(engine.StartAccount("acc"));
    const std::string path = engine.AccountDbPath();
    // Each statement opens its own connection, so every change is finished before the engine next
    // reads the account database.
    const auto exec = [&](const char* sql) {
        CppSQLite3DB db;
        db.Open(path);
        db.execDML(sql);
    };
    // One keyword of a paused plan: loaded, then ended by the status check without any query.
    exec("INSERT INTO `plan` (`id`,`name`,`status`) VALUES('1','p','pause');");
    exec("INSERT INTO `group` (`id`,`name`,`planId`,`status`) VALUES('2','g','1','enable');");
    exec("INSERT INTO `word` (`id`,`name`,`groupId`,`planId`,`bid`) VALUES('3','kw','2','1','1.00');");
    exec("INSERT INTO `celv` (`wordId`,`device`,`heightpm1`,`lowpm1`,`maxprice`) VALUES('3',1,1,3,5.0);");

    // Renaming the monitor table away makes the engine's data load fail without touching the rows.
    // Here the very first load fails, which the engine reports with [001].
    exec("ALTER TABLE `monitor` RENAME TO `monitor_off`;");
    {
        CSmartTiaoJia smart(engine);
        ASSERT_TRUE(smart.Start());
        // Waits up to 30000 ms for the run to end; afterwards EndRun reports the load error and
        // the engine is back in TJENGINE_IDLE.
        ASSERT_TRUE(smart.WaitDone(30000));
        EXPECT_EQ(smart.PageMessage(), "调价时读取数据错误[001]");
        EXPECT_EQ(smart.EndRun(), TJENGINE_LOAD_ERROR);
        EXPECT_EQ(smart.GetState(), TJENGINE_IDLE);
    }
    exec("ALTER TABLE `monitor_off` RENAME TO `monitor`;");
    // Prepares keyword 3 for a fresh smart run after the table is back, so the second run has a
    // keyword to load.
    ASSERT_TRUE(kav::PrepareSmartRun(path, {"3"}, nullptr));
    {
        CSmartTiaoJia smart(engine);
        LogView view;
        // Declared after smart and view, so it is destroyed first and removes view from the hub
        // before either of them goes away; attaching before Start means no log line is missed.
        kav::ScopedListener listening_smart(smart.Events(), view);
        ASSERT_TRUE(smart.Start());
        // Polls up to 500 times at 10 ms for the keyword's load line. Only after it appears is the
        // table renamed, so the failure hits a later load and the message ends in [002].
        for (int i = 0; i < 500 && !view.Has("[kw] 读取完成"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(view.Has("[kw] 读取完成"));
        exec("ALTER TABLE `monitor` RENAME TO `monitor_off`;");
        ASSERT_TRUE(smart.WaitDone(30000));
        EXPECT_EQ(smart.PageMessage(), "调价时读取数据错误[002]");
        EXPECT_EQ(smart.EndRun(), TJENGINE_LOAD_ERROR);
    }
    // Puts the table back so Shutdown and the final checks run against the full schema.
    exec("ALTER TABLE `monitor_off` RENAME TO `monitor`;");
    engine.Shutdown();
    kav::Settings::Instance().Reset();
}

// A form that passes every check; each validation case changes one or two fields of it so that
// exactly the expected check fails.
kav::MonitorForm GoodForm() {
    kav::MonitorForm f;
    f.region = "北京市";
    f.maxprice = "5";
    f.heightpm1 = "1";
    f.lowpm1 = "3";
    f.tiaociType = "抢占排名";
    f.notReached = "还原出价";
    f.hours = kav::DefaultMonitorHours();
    return f;
}

// Knows only one region name and its code 110000. Any other name or code maps to an empty string,
// which the validation reports as a lookup error.
kav::RegionLookup Regions() {
    kav::RegionLookup r;
    r.codeOf = [](const std::string& name) { return name == "北京市" ? std::string("110000") : std::string(); };
    r.nameOf = [](const std::string& code) { return code == "110000" ? std::string("北京市") : std::string(); };
    return r;
}

// The cases follow the order in which the checks run, each breaking one check of an otherwise
// passing form. Some edits set extra fields: the left-start case fills the second range, so the
// empty left start itself is reported; the device 2 cases show the top and bottom checks taking
// the place of left and right.
TEST(MonitorStrategy, ValidationInOrder) {
    struct Case {
        void (*edit)(kav::MonitorForm&);
        const char* message;
    } cases[] = {
        {[](kav::MonitorForm& f) { f.region = ""; }, "请选择监控地域！"},
        {[](kav::MonitorForm& f) { f.region = "当前地域"; }, "获取监控地域时发生错误，请重试！"},
        {[](kav::MonitorForm& f) { f.minprice = "0.5x"; }, "请填写正确的最低出价！"},
        {[](kav::MonitorForm& f) { f.maxprice = ""; }, "请填写正确的最高出价！"},
        {[](kav::MonitorForm& f) { f.maxprice = "0.4"; }, "最高出价不能小于最低出价！"},
        {[](kav::MonitorForm& f) {
             // Filling the second range keeps the check that some range is set from firing first.
             f.heightpm1 = "";
             f.heightpm2 = "1";
             f.lowpm2 = "3";
         },
         "左侧开始排名不能为空，请设置！"},
        {[](kav::MonitorForm& f) { f.lowpm1 = ""; }, "左侧结束排名不能为空，请设置！"},
        {[](kav::MonitorForm& f) { f.heightpm1 = "4"; }, "左侧开始排名不能大于结束排名，请重新设置！"},
        {[](kav::MonitorForm& f) {
             f.device = 2;
             f.heightpm1 = "";
         },
         "请设置顶部或者底部的排名！"},
        {[](kav::MonitorForm& f) {
             f.device = 2;
             f.lowpm1 = "";
         },
         "顶部的结束排名不能为空，请设置！"},
        {[](kav::MonitorForm& f) {
             f.device = 2;
             f.heightpm2 = "3";
             f.lowpm2 = "2";
         },
         "底部开始排名不能大于结束排名，请重新设置！"},
        {[](kav::MonitorForm& f) { f.tiaociType = ""; }, "请选择监控方式！"},
        {[](kav::MonitorForm& f) { f.notReached = ""; }, "请选择最高价未达标时的操作！"},
        {[](kav::MonitorForm& f) { f.haveHourBoxes = false; }, "获取监控时间段失败！"},
    };
    // Every case starts from a fresh GoodForm, so edits never accumulate across cases.
    for (const auto& c : cases) {
        kav::MonitorForm f = GoodForm();
        c.edit(f);
        kav::MonitorCheck check = kav::ValidateMonitorForm(f, Regions());
        EXPECT_FALSE(check.ok) << c.message;
        EXPECT_EQ(check.message, c.message);
    }
    // A lowest price below 0.3 is allowed here; "全部地域" means each plan's region.
    kav::MonitorForm f = GoodForm();
    // ".1" parses as 0.1, and a value below 0.3 is accepted by this form.
    f.minprice = ".1";
    f.region = "全部地域";
    f.tiaociType = "节约成本";
    f.notReached = "保持最高价";
    // The hours come back sorted and without duplicates: {20, 8, 9, 8} becomes "[8],[9],[20]".
    f.hours = {20, 8, 9, 8};
    kav::MonitorCheck check = kav::ValidateMonitorForm(f, Regions());
    ASSERT_TRUE(check.ok) << check.message;
    EXPECT_DOUBLE_EQ(check.strategy.celv.minprice, 0.1);
    // The all-regions choice is stored as regionId 0, and the next two values are the codes for
    // the chosen method and not-reached action.
    EXPECT_EQ(check.strategy.celv.regionId, 0);
    EXPECT_EQ(check.strategy.celv.prioritytype, 2);
    EXPECT_EQ(check.strategy.celv.notReached, 3);
    // loopminute is not on the form; 10 is the value the validation sets.
    EXPECT_EQ(check.strategy.celv.loopminute, 10);
    EXPECT_EQ(check.strategy.monitorTime, "[8],[9],[20]");
    EXPECT_EQ(kav::MonitorTimeText(kav::DefaultMonitorHours()),
              "[8],[9],[10],[11],[12],[13],[14],[15],[16],[17],[18],[19],[20]");
}

// Fixture of 210 keywords with ids 1001 to 1210, each bid 1.50 and bRead 1, inserted in one
// transaction; Count opens a fresh connection for each query.
class MonitorDb : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.path() + "/data.sqlite";
        ASSERT_TRUE(UpgradeSchema(path, kav::ddl::kAccountDdl));
        CppSQLite3DB db;
        db.Open(path);
        kav::SqlTransaction tx(db);
        for (int i = 1; i <= 210; ++i) {
            ids.push_back(std::to_string(1000 + i));
            db.execDML("INSERT INTO `word` (`id`,`name`,`bid`,`bRead`) VALUES(?,?,'1.50',1);", ids.back(),
                       "w" + std::to_string(i));
        }
        tx.Commit();
    }
    int Count(const std::string& sql) {
        CppSQLite3DB db;
        db.Open(path);
        return db.execScalar(sql);
    }
    kav::test::TempDir dir;
    std::string path;
    std::vector<std::string> ids;
};

// The first call adds ids 1001 to 1150. The second call offers 1150 to 1210: 1150 is already there
// and is not counted, and of the 60 new ids only the 50 that fit under 200 are added, so 1201 is
// left out and limitCut is set. Each added keyword gets bRead 0 and its bid copied into orgbid.
TEST_F(MonitorDb, AddStopsAtTwoHundredAndDeleteRemoves) {
    std::vector<std::string> first(ids.begin(), ids.begin() + 150);
    kav::MonitorAddResult r = kav::AddMonitorWords(path, first);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.added, 150u);
    EXPECT_EQ(r.message, "添加监控词成功！");
    // Adding one already there does not count twice.
    std::vector<std::string> rest(ids.begin() + 149, ids.end());
    r = kav::AddMonitorWords(path, rest);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.limitCut);
    EXPECT_EQ(r.message, "添加监控词时超过限制词数，已自动忽略超过部分的关键词！");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM `monitor`;"), 200);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM `monitor` WHERE `wordId`='1201';"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM `word` WHERE `bRead`=0 AND `orgbid`='1.50';"), 200);

    std::string message;
    // An empty selection fails with its own message; deleting two ids leaves 198 rows, and
    // ListMonitorWords agrees with the table.
    EXPECT_FALSE(kav::DeleteMonitorWords(path, {}, &message));
    EXPECT_EQ(message, "请先选择要删除的监控词！");
    EXPECT_TRUE(kav::DeleteMonitorWords(path, {ids[0], ids[1]}, &message));
    EXPECT_EQ(message, "删除监控词成功！");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM `monitor`;"), 198);
    EXPECT_EQ(kav::ListMonitorWords(path).size(), 198u);
}

// Two saves leave a single row whose 32-character id changes on each save. The form's region name
// is stored as 110000 and its not-reached choice as 2.
TEST_F(MonitorDb, StrategySaveKeepsOneRowWithNewId) {
    kav::MonitorCheck check = kav::ValidateMonitorForm(GoodForm(), Regions());
    ASSERT_TRUE(check.ok);
    ASSERT_TRUE(kav::SaveMonitorStrategy(path, check.strategy, nullptr));
    CppSQLite3DB db;
    db.Open(path);
    std::string firstId = db.execQuery("SELECT `id` FROM `celv_monitor`;").getStringField(0);
    ASSERT_TRUE(kav::SaveMonitorStrategy(path, check.strategy, nullptr));
    EXPECT_EQ(db.execScalar("SELECT COUNT(*) FROM `celv_monitor`;"), 1);
    std::string secondId = db.execQuery("SELECT `id` FROM `celv_monitor`;").getStringField(0);
    EXPECT_EQ(secondId.size(), 32u);
    EXPECT_NE(firstId, secondId);
    STRUCT_MONITOR_CELV loaded;
    ASSERT_TRUE(kav::LoadMonitorStrategy(path, &loaded));
    EXPECT_EQ(loaded.celv.regionId, 110000);
    EXPECT_EQ(loaded.celv.notReached, 2);
    EXPECT_EQ(loaded.monitorTime, check.strategy.monitorTime);
}

TEST_F(MonitorDb, PrepareRunMarksOnlyMonitoredKeywords) {
    ASSERT_TRUE(kav::AddMonitorWords(path, {ids[0], ids[1]}).ok);
    {
        CppSQLite3DB db;
        db.Open(path);
        // lasttime is set to a non-zero value first, so the reset to 0 by PrepareMonitorRun can be
        // seen.
        db.execDML("UPDATE `monitor` SET `lasttime`=99;");
    }
    std::vector<std::string> marked;
    ASSERT_TRUE(kav::PrepareMonitorRun(path, &marked, nullptr));
    EXPECT_EQ(marked.size(), 2u);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM `word` WHERE `bRead`=1 AND `id` IN (SELECT `wordId` FROM `monitor`);"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM `monitor` WHERE `lasttime`=0;"), 2);
    // The smart run's preparation leaves monitored keywords marked.
    ASSERT_TRUE(kav::PrepareSmartRun(path, {ids[5]}, nullptr));
    // After the smart preparation for ids[5], exactly three keywords are marked: ids[5] and the
    // two monitored ones, which stay marked.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM `word` WHERE `bRead`=1;"), 3);
}

// A run's preparation starts the bid log of its own keywords anew and leaves every other
// keyword's: starting monitoring keeps the smart run's log, and the other way round.
TEST_F(MonitorDb, RunsClearOnlyTheirOwnKeywordsBidLog) {
    // Five keywords get two bid log lines each. Monitoring preparation clears ids[0] and ids[1]
    // only, and a new line is then added for ids[0]. The smart preparation over ids[5], ids[6] and
    // ids[0] clears 5 and 6 only, leaving ids[7] with its two lines and the monitored ids[0] with
    // its one.
    ASSERT_TRUE(kav::AddMonitorWords(path, {ids[0], ids[1]}).ok);
    const auto logLines = [&](const std::string& id) {
        CppSQLite3DB db;
        db.Open(path);
        return db.execScalar("SELECT COUNT(*) FROM `tclog` WHERE `wordId`=?;", id);
    };
    {
        CppSQLite3DB db;
        db.Open(path);
        for (const std::string& id : {ids[0], ids[1], ids[5], ids[6], ids[7]})
            for (int pass = 0; pass < 2; ++pass)
                db.execDML("INSERT INTO `tclog` (`wordId`,`tctime`,`remark`) VALUES(?,?,'old');", id,
                           int64_t{1000 + pass});
    }
    // Monitoring: only the monitored keywords' lines go.
    ASSERT_TRUE(kav::PrepareMonitorRun(path, nullptr, nullptr));
    EXPECT_EQ(logLines(ids[0]), 0);
    EXPECT_EQ(logLines(ids[1]), 0);
    for (const std::string& id : {ids[5], ids[6], ids[7]}) EXPECT_EQ(logLines(id), 2) << id;
    {
        CppSQLite3DB db;
        db.Open(path);
        db.execDML("INSERT INTO `tclog` (`wordId`,`tctime`,`remark`) VALUES(?,2000,'monitoring');", ids[0]);
    }
    // A smart run of two keywords (and a monitored one it does not take): those two only.
    ASSERT_TRUE(kav::PrepareSmartRun(path, {ids[5], ids[6], ids[0]}, nullptr));
    EXPECT_EQ(logLines(ids[5]), 0);
    EXPECT_EQ(logLines(ids[6]), 0);
    EXPECT_EQ(logLines(ids[7]), 2);
    EXPECT_EQ(logLines(ids[0]), 1);  // the monitoring run's line stays
}

}  // namespace
