// The rules of starting a smart or monitoring run, and the marks a run leaves on its rows, as the
// client's pages and kavbid-cli both use them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bidding/KeywordPage.h"
#include "bidding/RunRules.h"
#include "pages/PageFixture.h"
#include "test_support/TempDir.h"

namespace {

using kav::RunConditions;
using kav::RunStart;

// Every other field keeps its default, so each case below that copies this changes a ready start
// only in the fields it sets.
RunConditions Idle() {
    RunConditions c;
    c.accountStarted = true;
    return c;
}

// One row of the smart-start table. hasStrategy runs parallel to chosen, index by index. ids are
// the keywords the run would take.
struct SmartCase {
    const char* name;
    RunConditions conditions;
    std::vector<std::string> chosen;
    std::vector<bool> hasStrategy;
    RunStart verdict;
    std::string message;
    std::vector<std::string> ids;
};

// The cases fix the order of the checks. A missing account comes first. A refusal beats a paused
// run, since pausedAndBlocked gives Refused. A paused run resumes even with nothing ticked.
// Strategy checks come only once something is ticked.
TEST(RunRules, SmartStart) {
    RunConditions none = Idle();
    none.accountStarted = false;
    RunConditions submitting = Idle();
    submitting.refusal = "正在提交出价，请任务完成后再操作！";
    RunConditions paused = Idle();
    // Chained assignment: the run both exists and is paused.
    paused.running = paused.paused = true;
    RunConditions pausedAndBlocked = paused;
    pausedAndBlocked.refusal = "正在查询排名，请停止任务后再操作！";
    RunConditions running = Idle();
    running.running = true;
    // In "some without", chosen {1,2,3} with hasStrategy {false,true,true} keeps only {"2","3"}.
    // In "all with", {"3","1"} comes back unsorted, so ids keep the ticked order.
    const std::vector<SmartCase> cases = {
        {"no account",
         none,
         {"1"},
         {true},
         RunStart::NoAccount,
         "您还没有启动360推广账户，请到【我的】启动您要操作的账户！",
         {}},
        {"another task", submitting, {"1"}, {true}, RunStart::Refused, "正在提交出价，请任务完成后再操作！", {}},
        {"paused run goes on", paused, {}, {}, RunStart::Resume, "", {}},
        {"a refusal comes before a resume",
         pausedAndBlocked,
         {"1"},
         {true},
         RunStart::Refused,
         "正在查询排名，请停止任务后再操作！",
         {}},
        {"already running", running, {"1"}, {true}, RunStart::AlreadyRunning, "", {}},
        {"nothing ticked", Idle(), {}, {}, RunStart::NothingChosen, "请先选择要调价的关键词！", {}},
        {"no strategy",
         Idle(),
         {"1", "2"},
         {false, false},
         RunStart::NoStrategy,
         "您还没有为所选词设置调价策略，现在去设置吗？\r\n点击确定按钮立刻开始设置策略。",
         {}},
        {"some without",
         Idle(),
         {"1", "2", "3"},
         {false, true, true},
         RunStart::SomeWithoutStrategy,
         "您所选的关键词中有部分词没有设置策略，这些词将不参与调价，确定继续调价吗？",
         {"2", "3"}},
        {"all with", Idle(), {"3", "1"}, {true, true}, RunStart::Ready, "", {"3", "1"}},
    };
    for (const SmartCase& c : cases) {
        // All cases share one test, so each failure is tagged with its case name.
        SCOPED_TRACE(c.name);
        const kav::RunStartPlan plan = kav::PlanSmartStart(c.conditions, c.chosen, c.hasStrategy);
        EXPECT_EQ(plan.verdict, c.verdict);
        EXPECT_EQ(plan.message, c.message);
        EXPECT_EQ(plan.ids, c.ids);
    }
}

// A monitor start takes a count of monitored keywords, not a ticked list. A count of 0 gives
// NothingChosen with a question offering to add keywords.
TEST(RunRules, MonitorStart) {
    RunConditions syncing = Idle();
    syncing.refusal = "正在同步账户数据，请同步完成后再操作！";
    RunConditions paused = Idle();
    paused.running = paused.paused = true;
    struct Case {
        const char* name;
        RunConditions conditions;
        long long monitored;
        RunStart verdict;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"syncing", syncing, 3, RunStart::Refused, "正在同步账户数据，请同步完成后再操作！"},
        {"paused", paused, 3, RunStart::Resume, ""},
        {"no monitored keyword", Idle(), 0, RunStart::NothingChosen,
         "您还没有添加要监控的关键词，现在去添加吗？\r\n点击确定按钮立刻开始添加。"},
        {"ready", Idle(), 2, RunStart::Ready, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the verdict and the message are compared; the plan's ids play no part in a monitor
        // start.
        const kav::RunStartPlan plan = kav::PlanMonitorStart(c.conditions, c.monitored);
        EXPECT_EQ(plan.verdict, c.verdict);
        EXPECT_EQ(plan.message, c.message);
    }
}

// Marks: waiting before the start, cleared after a failed start, and at the end only the rows that
// still wait lose theirs (a reached row keeps the run's own status).
TEST(RunRules, Marks) {
    // This needs a real page, since UnreachedMarks reads the rows' current status.
    kav::test::TempDir dir;
    const std::string db = dir.path() + "/account.db";
    kav::test::WriteFixtureAccount(db);
    kav::CSmartLogic page;
    kav::KeywordFilter all;
    all.allPlans = true;
    page.SetFilter(all);
    ASSERT_TRUE(page.Load(db));
    const std::vector<std::string> ids = {"1001", "1002", "1006"};
    // Each id gets one status item with the waiting text and hasStatus set, so applying them
    // overwrites whatever the rows showed.
    const auto waiting = kav::WaitingMarks(ids);
    ASSERT_EQ(waiting.size(), 3u);
    for (const auto& item : waiting) {
        EXPECT_TRUE(item.hasStatus);
        EXPECT_EQ(item.status, "等待中...");
    }
    page.ApplyUpdates(waiting);
    // A status other than the waiting one stands for the run having reached 1002.
    page.ApplyUpdates({kav::StatusItem("1002", "符合目标")});  // the run reached this one
    // "9999" has no row on the page. Only 1001 and 1006 still show the waiting mark, so the result
    // holds just those two, in the order given, each with an empty status.
    const auto unreached = kav::UnreachedMarks(page, {"1001", "1002", "1006", "9999"});
    std::vector<std::string> cleared;
    for (const auto& item : unreached) {
        EXPECT_EQ(item.status, "");
        cleared.push_back(item.wordId);
    }
    EXPECT_EQ(cleared, (std::vector<std::string>{"1001", "1006"}));
    // After a failed start, every id is cleared, reached or not: one empty-status item per id.
    for (const auto& item : kav::ClearedMarks(ids)) EXPECT_EQ(item.status, "");
    EXPECT_EQ(kav::ClearedMarks(ids).size(), 3u);
}

}  // namespace
