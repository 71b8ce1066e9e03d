// The arithmetic and texts of the structure download: fan-out over workers, request batches,
// schedule text, status display tables and the progress texts.
#include <gtest/gtest.h>

#include <numeric>

#include "sync/SyncAccountCore.h"
#include "sync/SyncChoice.h"
#include "sync/SyncJson.h"
#include "sync/SyncProgressText.h"

namespace {

// The cases fix workers at min(3, ceil(n/unit)), perWorker at n/workers and remainder at
// n%workers; e.g. 25/10 makes 3 slices, so 3 workers of 8 and 1 left over.
TEST(FanOut, SpreadsIdsOverAtMostThreeWorkers) {
    struct Case {
        size_t n, unit, workers, perWorker, remainder;
    };
    const Case cases[] = {
        {1000, 99, 3, 333, 1},  // 11 slices: three workers, one id left for the stage thread
        {5, 99, 1, 5, 0},       // one worker takes everything
        {0, 99, 0, 0, 0},       // nothing is started
        {99, 99, 1, 99, 0},    {100, 99, 2, 50, 0}, {25, 10, 3, 8, 1},
        {20, 10, 2, 10, 0},    {2, 10, 1, 2, 0},    {200000, 999, 3, 66666, 2},
    };
    for (const Case& c : cases) {
        kav::FanOut f = kav::ComputeFanOut(c.n, c.unit);
        EXPECT_EQ(f.workers, c.workers) << c.n << "/" << c.unit;
        EXPECT_EQ(f.perWorker, c.perWorker) << c.n << "/" << c.unit;
        EXPECT_EQ(f.remainder, c.remainder) << c.n << "/" << c.unit;
        // Every id is handed out exactly once, whatever the split.
        EXPECT_EQ(f.workers * f.perWorker + f.remainder, c.n);
        // The max with 1 lets the zero-worker case demand a zero remainder.
        EXPECT_LT(f.remainder, std::max<size_t>(f.workers, 1));
    }
}

// 1000/99 gives each worker 333 ids, which go out in unit-sized batches with a shorter last one
// (333 - 3*99 = 36).
TEST(FanOut, ThousandPlansGoOutInFourBatchesPerWorker) {
    kav::FanOut f = kav::ComputeFanOut(1000, 99);
    EXPECT_EQ(kav::BatchSizes(f.perWorker, 99), (std::vector<size_t>{99, 99, 99, 36}));
    EXPECT_EQ(kav::BatchSizes(f.remainder, 99), (std::vector<size_t>{1}));
    EXPECT_EQ(kav::BatchSizes(kav::ComputeFanOut(5, 99).perWorker, 99), (std::vector<size_t>{5}));
    // No ids means no batches at all.
    EXPECT_TRUE(kav::BatchSizes(0, 99).empty());
}

// Each entry is written as "week:hours", and entries are joined by commas in ascending week order.
TEST(ScheduleText, OneEntryPerWeekInWeekOrder) {
    const std::string day(24, '1');
    const std::string night = "000000001111111111111100";
    EXPECT_EQ(kav::ScheduleText({{1, day}, {2, night}}), "1:" + day + ",2:" + night);
    // Later entries of a week do not replace the first; weeks <= 0 and weeks without hours are left out.
    EXPECT_EQ(kav::ScheduleText({{3, night}, {1, day}, {3, day}, {0, day}, {-1, day}, {2, ""}}),
              "1:" + day + ",3:" + night);
    // A week's first entry stays even without hours; a later one with hours does not replace it.
    EXPECT_EQ(kav::ScheduleText({{1, ""}, {1, day}, {2, night}}), "2:" + night);
    // No entries give an empty text.
    EXPECT_EQ(kav::ScheduleText({}), "");
}

// Codes missing from the account table (3, 101) show the unknown-status text, while -100 has its
// own entry.
TEST(StatusTexts, PlatformCodesBecomeListTexts) {
    const std::pair<int, const char*> account[] = {
        {0, "等待审核"},  {1, "账户正常生效"}, {2, "余额不足"},   {-1, "未填写信息"}, {-2, "注册未充值"},
        {-3, "审核拒绝"}, {-4, "账户已关闭"},  {-5, "待分配"},    {-6, "账户已注销"}, {-7, "待销售确认"},
        {-100, "全部"},   {3, "未知状态"},     {101, "未知状态"},
    };
    for (const auto& [code, text] : account) EXPECT_EQ(AccountStatusText(code), text) << code;

    EXPECT_EQ(PlanStatusText("enable"), "有效");
    EXPECT_EQ(PlanStatusText("pause"), "暂停");
    // Status codes match only in their exact letter case.
    EXPECT_EQ(PlanStatusText("Enable"), "");
    EXPECT_EQ(KeywordOptStatusText("enabled"), "启用");
    EXPECT_EQ(KeywordOptStatusText("paused"), "暂停");
    const std::pair<const char*, const char*> kw[] = {
        {"pause", "暂停投放"}, {"enable", "有效"},          {"pending", "待审核"}, {"reject", "审核拒绝"},
        {"delete", "已删除"},  {"ineffective", "搜索无效"}, {"pass", ""}};
    for (const auto& [code, text] : kw) EXPECT_EQ(KeywordStatusText(code), text) << code;
    const std::pair<const char*, const char*> mobile[] = {{"pending", "待审核"},
                                                          {"pass", "有效"},
                                                          {"reject", "审核拒绝"},
                                                          {"ineffective", "移动搜索无效"},
                                                          {"enable", ""}};
    for (const auto& [code, text] : mobile) EXPECT_EQ(MobileStatusText(code), text) << code;
    const std::pair<const char*, const char*> match[] = {
        {"exact", "精确"}, {"broad", "广泛"}, {"phrase", "普通短语"}, {"phrase_intelligence", "智能短语"}, {"", ""}};
    for (const auto& [code, text] : match) EXPECT_EQ(MatchTypeText(code), text) << code;
}

// The flags remember which completion texts were already shown, so one flags object must follow
// the whole download.
TEST(ProgressText, StagesReplaceEachOtherAndDoneTextsShowOnce) {
    SyncProgressFlags flags;
    SyncProgress p;
    // Nothing done yet gives no text and 0 percent.
    EXPECT_EQ(SyncStatusText(p, flags), "");
    EXPECT_EQ(SyncPercent(p, 1), 0);

    p.accountDone = true;
    p.planTotal = 4;
    p.planDone = 1;
    p.currentPlan = "计划'1";
    EXPECT_EQ(SyncStatusText(p, flags), "推广计划 [1 / 4] - [计划'1] 同步中...");
    // The stages weigh 10, 20, 30 and 40 percent, and the running stage counts done/total of its
    // weight: 1/4 of 20 is 5.
    EXPECT_EQ(SyncPercent(p, 1), 10 + 5);

    p.planDone = 4;
    EXPECT_EQ(SyncStatusText(p, flags), "推广计划 [4 / 4] - 同步完成，正在同步推广组...");
    // The same state asked again gives nothing, because the flags record that the done text
    // appeared.
    EXPECT_EQ(SyncStatusText(p, flags), "");  // shown once

    p.groupTotal = 3;
    p.groupDone = 3;
    p.keywordTotal = 7;
    p.keywordDone = 2;
    p.currentKeyword = "词";
    EXPECT_EQ(SyncStatusText(p, flags), "关键词 [2 / 7] - [词] 同步中...");
    // Integer division: 2*40/7 = 11, so 71 in all.
    EXPECT_EQ(SyncPercent(p, 1), 10 + 20 + 30 + 2 * 40 / 7);
    p.keywordDone = 7;
    EXPECT_EQ(SyncStatusText(p, flags), "关键词 [7 / 7] - 同步完成");
    EXPECT_EQ(SyncPercent(p, 1), 100);
    // The second argument decides over the counts: with 3 even an empty progress is 100.
    EXPECT_EQ(SyncPercent(SyncProgress(), 3), 100);
    EXPECT_EQ(SyncPercent(p, 2), 0);  // a failed download goes back to 0

    SyncProgress early;
    early.accountDone = true;
    early.planTotal = 5;
    early.planDone = 2;
    // 2/5 of the plan weight is 8, and later stages add nothing until started.
    EXPECT_EQ(SyncPercent(early, 1), 10 + 8);
}

}  // namespace

namespace {

// Rows shorter than three values or with an empty id are dropped, and ids given as integers become
// text.
TEST(SyncChoice, PlansNewestFirstWithStatusInTheirText) {
    using V = std::vector<kav::SqlValue>;
    const std::vector<V> rows = {
        V{int64_t{9}, std::string("Alpha 品牌"), std::string("enable"), std::string("x")},
        V{std::string("120"), std::string("beta"), std::string("pause")},
        V{std::string("33"), std::string("Gamma"), std::string("odd")},
        V{std::string(""), std::string("no id"), std::string("enable")},
        V{std::string("5")},  // too short to be a plan row
    };
    const auto all = kav::SyncPlanChoices(rows);
    // Order is by numeric id, descending: 120, 33, 9, not the text order.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, "120");
    EXPECT_EQ(all[0].text, "beta (暂停)");
    EXPECT_EQ(all[1].id, "33");
    EXPECT_EQ(all[1].text, "Gamma ()");  // a status without display text keeps the empty pair
    EXPECT_EQ(all[2].id, "9");
    // An enabled plan shows its name alone, without a status pair.
    EXPECT_EQ(all[2].text, "Alpha 品牌");

    // The search ignores letter case.
    const auto found = kav::SyncPlanChoices(rows, "ALPHA");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "9");
    EXPECT_TRUE(kav::SyncPlanChoices(rows, "品牌x").empty());
    // The search text is matched literally, so "%" matches no name.
    EXPECT_EQ(kav::SyncPlanChoices(rows, "%").size(), 0u);  // no wildcard meaning
}

}  // namespace

namespace {

// A zero hour or minute part is left out, but seconds always show: 3600 gives hours and 0 seconds,
// no minutes.
TEST(SyncChoice, ClockShowsHoursAndMinutesOnlyWhenAboveZero) {
    EXPECT_EQ(SyncElapsedText(5), "用时 5 秒");
    EXPECT_EQ(SyncElapsedText(60), "用时 1 分 0 秒");
    EXPECT_EQ(SyncElapsedText(3600), "用时 1 时 0 秒");
    EXPECT_EQ(SyncElapsedText(3725), "用时 1 时 2 分 5 秒");
}

// The result keeps the input order, and an empty filter keeps every plan.
TEST(SyncChoice, FilterKeepsOrderAndMatchesLetterCase) {
    std::vector<kav::SyncPlanChoice> plans(3);
    plans[0].name = "Shoes 夏季";
    plans[1].name = "bags";
    plans[2].name = "shoes 冬季";
    const auto found = kav::FilterSyncPlans(plans, "SHOES");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "Shoes 夏季");
    EXPECT_EQ(found[1].name, "shoes 冬季");
    EXPECT_EQ(kav::FilterSyncPlans(plans, "").size(), 3u);
    EXPECT_TRUE(kav::FilterSyncPlans(plans, "春季").empty());
}

}  // namespace
