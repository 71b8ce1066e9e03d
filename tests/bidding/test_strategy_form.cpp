// Checks of the strategy window and the summary text (no database).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bidding/Strategy.h"

namespace {

// Builds a lookup over a fixed name-to-code table: codeOf and nameOf return an empty string when
// nothing matches, and current becomes the current location, which is empty by default.
kav::RegionLookup Regions(const std::string& current = "") {
    // Static, so the captureless lambdas below can use it without capturing, and the table is
    // built once for every call.
    static const std::map<std::string, std::string> codes = {
        {"北京市", "1"}, {"上海市", "2"}, {"广东省", "19"}, {"广州市", "1901"}, {"深圳市", "1902"}};
    kav::RegionLookup r;
    r.codeOf = [](const std::string& name) {
        auto it = codes.find(name);
        return it == codes.end() ? std::string() : it->second;
    };
    r.nameOf = [](const std::string& code) {
        // The map is keyed by name, so finding a name by its code scans every entry and returns
        // the first match in key order.
        for (const auto& [n, c] : codes)
            if (c == code) return n;
        return std::string();
    };
    r.currentLocation = current;
    return r;
}

// Starting from a form where everything is wrong, fixing one input at a time must reveal the
// messages in the window's order.
TEST(StrategyForm, EveryMessageInOrder) {
    // The form starts with a blank top start, an empty bottom start, a price with a currency
    // suffix, a non-numeric ceiling and a typed region with no city, so every check can fail
    // before any step runs.
    kav::StrategyForm f;
    f.heightpm1 = " ";
    f.heightpm2 = "";
    f.minprice = "5元";
    f.maxprice = "abc";
    f.regionMode = 2;
    f.cityText = "";
    // Every fix is applied to the same form and is never undone, so each step's expected message
    // depends on all the earlier fixes as well as its own.
    struct Step {
        std::function<void(kav::StrategyForm&)> fix;  // applied before the check
        const char* message;
    };
    const std::vector<Step> steps = {
        {[](kav::StrategyForm&) {}, "请设置顶部或者底部的排名！"},
        {[](kav::StrategyForm& x) { x.heightpm1 = "2", x.lowpm1 = " "; }, "顶部的结束排名不能为空，请设置！"},
        {[](kav::StrategyForm& x) { x.lowpm1 = "1"; }, "顶部开始排名不能大于结束排名，请重新设置！"},
        {[](kav::StrategyForm& x) { x.lowpm1 = "3", x.heightpm2 = "2", x.lowpm2 = ""; },
         "底部的结束排名不能为空，请设置！"},
        {[](kav::StrategyForm& x) { x.lowpm2 = "1"; }, "底部开始排名不能大于结束排名，请重新设置！"},
        {[](kav::StrategyForm& x) { x.lowpm2 = "4"; }, "请填写正确的最低出价！"},
        {[](kav::StrategyForm& x) { x.minprice = "0.29"; }, "最低出价不能小于0.3元！"},
        {[](kav::StrategyForm& x) { x.minprice = "1000"; }, "请填写正确的最高出价！"},
        {[](kav::StrategyForm& x) { x.maxprice = "2000"; }, "最低出价不能大于等于1000.0元！"},
        {[](kav::StrategyForm& x) {
             // A ceiling one cent below the floor gives the ordering message; the later 5000 step
             // shows that the ordering check comes before the ceiling's upper bound.
             x.minprice = "5";
             x.maxprice = "4.99";
         },
         "最高出价不能小于最低出价！"},
        // A bid of 1000 or more is never accepted, so such a ceiling only lets bids climb for nothing.
        {[](kav::StrategyForm& x) { x.maxprice = "5000"; }, "最高出价不能大于等于1000.0元！"},
        {[](kav::StrategyForm& x) { x.maxprice = "999.99"; }, "请选择地域！"},
        {[](kav::StrategyForm& x) { x.cityText = "火星"; }, "匹配地域时发生错误，请重试！"},
        {[](kav::StrategyForm& x) { x.cityText = "当前地域"; }, "匹配地域时发生错误，请重试！"},
        {[](kav::StrategyForm& x) { x.cityText = "深圳市"; }, ""},
    };
    // Only the last step, 深圳市, expects an empty message, so it is the only step where ok must be
    // true.
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        steps[i].fix(f);
        // Regions() is given no current location, which is why the 当前地域 step still expects the
        // region error.
        kav::StrategyCheck c = kav::ValidateStrategyForm(f, Regions());
        EXPECT_EQ(c.message, steps[i].message);
        EXPECT_EQ(c.ok, std::string(steps[i].message).empty());
    }
    // The check is repeated on the final form so its stored fields can be read: a named city gives
    // regionId 1902 and bautoarea 0.
    kav::StrategyCheck c = kav::ValidateStrategyForm(f, Regions());
    EXPECT_EQ(c.celv.regionId, 1902);
    EXPECT_EQ(c.celv.bautoarea, 0);
    EXPECT_EQ(c.celv.maxprice, 999.99);
    // heightpm1 2 comes from step 2 and lowpm2 4 from step 6; the later fixes never touch them.
    EXPECT_EQ(c.celv.heightpm1, 2);
    EXPECT_EQ(c.celv.lowpm2, 4);
}

// Ranges must lie on the results page: computer left 1-10 and right 1-8, mobile top and bottom 1-5.
TEST(StrategyForm, RangesOutsideThePageAreRefused) {
    struct Case {
        int device;
        const char *h1, *l1, *h2, *l2;
        const char* message;
    } cases[] = {
        {1, "1", "10", "1", "8", ""},
        {1, "0", "20", "", "", "顶部的排名须在第1名到第10名之间，请重新设置！"},
        {1, "-2", "3", "", "", "顶部的排名须在第1名到第10名之间，请重新设置！"},
        {1, "1", "11", "", "", "顶部的排名须在第1名到第10名之间，请重新设置！"},
        {1, "", "", "1", "9", "底部的排名须在第1名到第8名之间，请重新设置！"},
        {1, "", "", "0", "3", "底部的排名须在第1名到第8名之间，请重新设置！"},
        {2, "1", "5", "1", "5", ""},
        {2, "1", "6", "", "", "顶部的排名须在第1名到第5名之间，请重新设置！"},
        {2, "2", "3", "4", "6", "底部的排名须在第1名到第5名之间，请重新设置！"},
        {1, "x", "3", "", "", "顶部的排名须在第1名到第10名之间，请重新设置！"},  // non-numeric reads as 0
        {1, "0", "0", "2", "3", ""},  // 0~0 is no range, as a stored strategy pre-fills it
        {1, "0", "0", "0", "0", "请设置顶部或者底部的排名！"},
    };
    // Each case starts from a fresh form. Only the device, the four range texts and a valid
    // ceiling are set, and the first case expects no message, so the other default fields pass and
    // any refusal comes from the range checks.
    for (const auto& c : cases) {
        kav::StrategyForm f;
        f.device = c.device;
        f.heightpm1 = c.h1, f.lowpm1 = c.l1, f.heightpm2 = c.h2, f.lowpm2 = c.l2;
        f.maxprice = "5";
        kav::StrategyCheck r = kav::ValidateStrategyForm(f, Regions());
        EXPECT_EQ(r.message, c.message) << c.device << " " << c.h1 << "~" << c.l1 << " " << c.h2 << "~" << c.l2;
    }
}

TEST(StrategyForm, FieldsAndSpecialInputs) {
    struct Case {
        const char* what;
        std::function<void(kav::StrategyForm&)> setup;
        std::function<void(const STRUCT_CELV&)> check;
        // Only the current-location case sets this; every other case passes an empty location to
        // Regions.
        std::string current = "";
    };
    const std::vector<Case> cases = {
        {"leading dot reads as 0.5", [](kav::StrategyForm& f) { f.minprice = ".5", f.maxprice = "5"; },
         [](const STRUCT_CELV& c) { EXPECT_EQ(c.minprice, 0.5); }},
        {"only a right range: range 1 stored as 0 to 0",
         [](kav::StrategyForm& f) { f.heightpm1 = "", f.lowpm1 = "3", f.maxprice = "5"; },
         [](const STRUCT_CELV& c) {
             // Range 1 is stored as 0 to 0 because its start is blank, even though its end was set
             // to 3.
             EXPECT_EQ(c.heightpm1, 0);
             EXPECT_EQ(c.lowpm1, 0);
             EXPECT_EQ(c.heightpm2, 1);
             EXPECT_EQ(c.lowpm2, 3);
         }},
        {"fixed mode",
         [](kav::StrategyForm& f) {
             f.fixedMode = true, f.fixedIndex = 2, f.fixedSide = "底部", f.device = 2, f.maxprice = "5";
         },
         [](const STRUCT_CELV& c) {
             // fixedIndex 2 is expected to be stored as rank 3, and heightpm1 as 0, so this case
             // expects no range alongside a fixed rank.
             EXPECT_EQ(c.fixedpm, 3);
             EXPECT_EQ(c.fixedpmpos, "底部");
             EXPECT_EQ(c.heightpm1, 0);
             EXPECT_EQ(c.device, 2);
         }},
        {"plan region", [](kav::StrategyForm& f) { f.maxprice = "5"; },
         [](const STRUCT_CELV& c) { EXPECT_EQ(c.bautoarea, 1); }},
        {"all regions", [](kav::StrategyForm& f) { f.maxprice = "5", f.regionMode = 2, f.cityText = "全部地域"; },
         [](const STRUCT_CELV& c) { EXPECT_EQ(c.bautoarea, 2); }},
        {"current location", [](kav::StrategyForm& f) { f.maxprice = "5", f.regionMode = 2, f.cityText = "当前地域"; },
         [](const STRUCT_CELV& c) { EXPECT_EQ(c.regionId, 2); }, "上海市"},
        {"loop in hours", [](kav::StrategyForm& f) { f.maxprice = "5", f.loop = true, f.loopText = "3小时"; },
         [](const STRUCT_CELV& c) {
             EXPECT_EQ(c.bloop, 1);
             // "3小时" gives 3 × 60 = 180 minutes, and "15分钟" in the next case gives 15.
             EXPECT_EQ(c.loopminute, 180);
         }},
        {"loop in minutes", [](kav::StrategyForm& f) { f.maxprice = "5", f.loop = true, f.loopText = "15分钟"; },
         [](const STRUCT_CELV& c) { EXPECT_EQ(c.loopminute, 15); }},
        {"priority and not reached",
         [](kav::StrategyForm& f) { f.maxprice = "5", f.prioritytype = 2, f.notReached = 3; },
         [](const STRUCT_CELV& c) {
             EXPECT_EQ(c.prioritytype, 2);
             EXPECT_EQ(c.notReached, 3);
         }},
    };
    // ASSERT_TRUE stops the current case when the form is refused and prints its message, so check
    // never reads an invalid result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kav::StrategyForm f;
        c.setup(f);
        // Only the current-location case resolves 当前地域; there 上海市 maps to code "2" and is expected
        // as regionId 2.
        kav::StrategyCheck r = kav::ValidateStrategyForm(f, Regions(c.current));
        ASSERT_TRUE(r.ok) << r.message;
        c.check(r.celv);
    }
}

// A stored strategy pre-fills the window so that confirming it unchanged gives the same strategy.
TEST(StrategyForm, PrefillRoundTrip) {
    // The four forms are: the defaults with a ceiling; mobile fixed mode with a named city; a
    // blank top start with an hour loop, all regions and a priority; and a minute loop.
    std::vector<kav::StrategyForm> forms(4);
    forms[0].maxprice = "5";
    forms[1].device = 2, forms[1].fixedMode = true, forms[1].fixedIndex = 3, forms[1].fixedSide = "底部";
    forms[1].maxprice = "12.5", forms[1].minprice = "1.25", forms[1].regionMode = 2, forms[1].cityText = "深圳市";
    forms[2].heightpm1 = "", forms[2].maxprice = "5", forms[2].loop = true, forms[2].loopText = "8小时";
    forms[2].regionMode = 2, forms[2].cityText = "全部地域", forms[2].prioritytype = 2, forms[2].notReached = 3;
    forms[3].maxprice = "7", forms[3].loop = true, forms[3].loopText = "15分钟";
    for (size_t i = 0; i < forms.size(); ++i) {
        SCOPED_TRACE("form " + std::to_string(i));
        // Validates, turns the stored strategy back into a form with StrategyFormFromCelv,
        // validates that again, and then compares the two results.
        kav::StrategyCheck first = kav::ValidateStrategyForm(forms[i], Regions());
        ASSERT_TRUE(first.ok) << first.message;
        kav::StrategyCheck again =
            kav::ValidateStrategyForm(kav::StrategyFormFromCelv(first.celv, Regions()), Regions());
        ASSERT_TRUE(again.ok) << again.message;
        // The same label "r" is passed to both calls, so the summaries can differ only in their
        // other fields.
        EXPECT_EQ(kav::StrategySummaryText(again.celv, "r"), kav::StrategySummaryText(first.celv, "r"));
        EXPECT_EQ(again.celv.regionId, first.celv.regionId);
        EXPECT_EQ(again.celv.bautoarea, first.celv.bautoarea);
        EXPECT_EQ(again.celv.loopminute, first.celv.loopminute);
        EXPECT_EQ(again.celv.fixedpmpos, first.celv.fixedpmpos);
        EXPECT_EQ(again.celv.heightpm2, first.celv.heightpm2);
        EXPECT_EQ(again.celv.notReached, first.celv.notReached);
    }
}

TEST(StrategyForm, PriceTexts) {
    // Surrounding spaces, a leading-dot fraction and an exponent are accepted. A currency sign, an
    // empty text, inf, nan, hex and a second dot are refused.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"0.5", true},  {".5", true},   {" 3 ", true},   {"5元", false},   {"￥5", false}, {"", false},
        {"inf", false}, {"nan", false}, {"0x10", false}, {"1.2.3", false}, {"1e2", true},
    };
    for (const auto& [text, ok] : cases) {
        // Only the return value is checked; v is just somewhere for the parsed value to go.
        double v = 0;
        EXPECT_EQ(kav::ReadPriceText(text, &v), ok) << text;
    }
}

TEST(StrategyForm, SummaryTexts) {
    // The other fields keep their defaults, which the first expected text shows as a run-once
    // strategy, not in fixed mode, using the region name it was given.
    STRUCT_CELV pc;
    pc.device = 1;
    pc.heightpm1 = 1, pc.lowpm1 = 3, pc.heightpm2 = 2, pc.lowpm2 = 4;
    pc.minprice = 0.5, pc.maxprice = 5;
    // On a computer, only the left range is shown, even though a right range of 2~4 is set. Prices
    // are shown with two decimals.
    EXPECT_EQ(kav::StrategySummaryText(pc, "北京市"), "计算机|左[1~3]|￥[0.50~5.00]|单次|北京市");
    // A top start of 0 leaves the range section empty, and bloop 1 turns 单次 into 循环.
    pc.heightpm1 = 0;
    pc.bloop = 1;
    EXPECT_EQ(kav::StrategySummaryText(pc, "北京市"), "计算机||￥[0.50~5.00]|循环|北京市");
    STRUCT_CELV m = pc;
    m.device = 2;
    m.heightpm1 = 1, m.lowpm1 = 2;
    m.bautoarea = 2;
    // On mobile, both top and bottom ranges are shown. bautoarea 2 replaces the region name with
    // 全部地域.
    EXPECT_EQ(kav::StrategySummaryText(m, "北京市"), "移动|顶[1~2]底[2~4]|￥[0.50~5.00]|循环|全部地域");
    // A non-zero fixedpm replaces the ranges with 固定第[2]名. bautoarea 0 shows the region name that
    // was passed in.
    m.fixedpm = 2;
    m.bautoarea = 0;
    EXPECT_EQ(kav::StrategySummaryText(m, "上海市"), "移动|固定第[2]名|￥[0.50~5.00]|循环|上海市");
}

// An empty list or "0" falls back to code "1", and a comma-separated list gives its first code.
TEST(StrategyForm, PlanRegionCode) {
    EXPECT_EQ(kav::PlanRegionCode("", Regions()), "1");
    EXPECT_EQ(kav::PlanRegionCode("0", Regions()), "1");
    EXPECT_EQ(kav::PlanRegionCode("1901,1902", Regions()), "1901");
    // The lookup is default-constructed with no functions set, and it still gives the fallback
    // "1".
    kav::RegionLookup none;
    EXPECT_EQ(kav::PlanRegionCode("", none), "1");
}

}  // namespace
