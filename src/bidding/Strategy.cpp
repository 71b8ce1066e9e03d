// The parts of the strategy model that need neither the database nor the network.
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "bidding/Strategy.h"

namespace kav {

namespace {

// Strips only the six ASCII whitespace characters from both ends: " 1.5\n" gives "1.5", and a text
// of only whitespace gives "".
std::string Trimmed(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Like the window's integer read: leading digits count, anything else is 0.
int ReadInt(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// The returned check keeps ok false and a default celv; focus names the control to select, "" for
// none.
StrategyCheck Fail(const char* message, const char* focus = "") {
    StrategyCheck c;
    c.message = message;
    c.focus = focus;
    return c;
}

// The result is cut off if it exceeds the 127-character buffer.
std::string Format(const char* fmt, double a, double b) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

// B is passed even to formats with one "%d", which then ignore it.
std::string Format(const char* fmt, int a, int b = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

}  // namespace

// The "0" prefix lets ".5" match, since the pattern needs a digit before the point; "5." is
// accepted, "-.5" is not. On failure *value is left as it was.
bool ReadPriceText(const std::string& textIn, double* value) {
    std::string text = Trimmed(textIn);
    if (!text.empty() && text[0] == '.') text = "0" + text;
    // Plain decimal notation only: "inf", "nan" or hexadecimal forms are not prices.
    static const std::regex number(R"(^[+-]?[0-9]+(\.[0-9]*)?([eE][+-]?[0-9]+)?$)");
    if (!std::regex_match(text, number)) return false;
    *value = std::strtod(text.c_str(), nullptr);
    return true;
}

const std::vector<std::string>& LoopTimeChoices() {
    static const std::vector<std::string> choices = {"15分钟", "30分钟", "1小时", "2小时", "3小时",
                                                     "4小时",  "5小时",  "6小时", "7小时", "8小时"};
    return choices;
}

// Only the exact combo texts count, so "45分钟" gives 0. A "分钟" suffix reads the leading digits as
// minutes ("15分钟" gives 15); the rest are hours ("2小时" gives 2 * 60 = 120).
int LoopMinutes(const std::string& loopText) {
    static const std::string kMinute = "分钟";
    static const std::string kHour = "小时";
    bool known = false;
    for (const auto& c : LoopTimeChoices()) known = known || c == loopText;
    if (!known) return 0;
    if (loopText.size() > kMinute.size() &&
        loopText.compare(loopText.size() - kMinute.size(), kMinute.size(), kMinute) == 0)
        return ReadInt(loopText);
    return ReadInt(loopText) * 60;
}

// Mobile has 5 on both sides. On a computer only range 2 has 8, and any other range value is
// treated as the left side with 10.
int RankPositionLimit(int device, int range) {
    if (device == 2) return 5;
    return range == 2 ? 8 : 10;
}

std::string RankRangeMessage(int device, int range, int start, int end) {
    const int limit = RankPositionLimit(device, range);
    // For example, computer range 2 with 3~9 fails with a limit of 8. A start of 0, as from a
    // non-numeric edit, fails too.
    if (start >= 1 && end >= start && end <= limit) return {};
    return Format(
        range == 2 ? "底部的排名须在第1名到第%d名之间，请重新设置！" : "顶部的排名须在第1名到第%d名之间，请重新设置！",
        limit);
}

// Checks run in the window's order and return at the first failure, so a later field is not
// checked while an earlier one is wrong. C collects the strategy step by step.
StrategyCheck ValidateStrategyForm(const StrategyForm& form, const RegionLookup& regions) {
    STRUCT_CELV c;
    // 1. device
    c.device = form.device == 2 ? 2 : 1;
    // 2. rank setting
    if (form.fixedMode) {
        // The combo index is 0-based, the stored position 1-based; it is not range-checked here.
        c.fixedpm = form.fixedIndex + 1;
        c.fixedpmpos = form.fixedSide;
    } else {
        // "0~0" is how a stored strategy without that range comes back into the window: no range.
        auto start = [](const std::string& h, const std::string& l) {
            const std::string t = Trimmed(h);
            return t == "0" && Trimmed(l) == "0" ? std::string() : t;
        };
        const std::string h1 = start(form.heightpm1, form.lowpm1), l1 = Trimmed(form.lowpm1);
        const std::string h2 = start(form.heightpm2, form.lowpm2), l2 = Trimmed(form.lowpm2);
        // A range whose texts are "0"~"0" counts as not set, so a reloaded strategy with one range
        // passes this check.
        if (h1.empty() && h2.empty()) return Fail("请设置顶部或者底部的排名！");
        if (!h1.empty()) {
            if (l1.empty()) return Fail("顶部的结束排名不能为空，请设置！");
            c.heightpm1 = ReadInt(h1);
            c.lowpm1 = ReadInt(l1);
            // Both ends go through ReadInt first, so "a"~"3" reads as 0~3 and then fails the page
            // limits on its start.
            if (c.heightpm1 > c.lowpm1) return Fail("顶部开始排名不能大于结束排名，请重新设置！");
            if (auto m = RankRangeMessage(c.device, 1, c.heightpm1, c.lowpm1); !m.empty()) return Fail(m.c_str());
        }
        if (!h2.empty()) {
            if (l2.empty()) return Fail("底部的结束排名不能为空，请设置！");
            c.heightpm2 = ReadInt(h2);
            c.lowpm2 = ReadInt(l2);
            if (c.heightpm2 > c.lowpm2) return Fail("底部开始排名不能大于结束排名，请重新设置！");
            if (auto m = RankRangeMessage(c.device, 2, c.heightpm2, c.lowpm2); !m.empty()) return Fail(m.c_str());
        }
    }
    // 3.-5. prices
    if (!ReadPriceText(form.minprice, &c.minprice)) return Fail("请填写正确的最低出价！", "edit_minprice");
    if (c.minprice < 0.3) return Fail("最低出价不能小于0.3元！", "edit_minprice");
    if (!ReadPriceText(form.maxprice, &c.maxprice)) return Fail("请填写正确的最高出价！", "edit_maxprice");
    if (c.minprice >= 1000) return Fail("最低出价不能大于等于1000.0元！", "edit_minprice");
    if (c.minprice > c.maxprice) return Fail("最高出价不能小于最低出价！", "edit_maxprice");
    if (c.maxprice >= 1000) return Fail(kMsgMaxPriceTooHigh, "edit_maxprice");
    // 6. region
    if (form.regionMode != 2) {
        c.bautoarea = 1;
    } else {
        const std::string city = Trimmed(form.cityText);
        if (city.empty()) return Fail("请选择地域！");
        std::string code;
        if (city == "全部地域") {
            c.bautoarea = 2;
        } else {
            c.bautoarea = 0;
            // Without codeOf, or with an empty name (as for "当前地域" when no location is known),
            // code stays "" and the check below fails.
            const std::string name = city == "当前地域" ? regions.currentLocation : city;
            if (!name.empty() && regions.codeOf) code = regions.codeOf(name);
        }
        // The code must read as a number of at least 1, except for "全部地域", whose regionId is 0.
        const long n = std::strtol(code.c_str(), nullptr, 10);
        if (c.bautoarea != 2 && n < 1) return Fail(kMsgRegionMatchFailed);
        c.regionId = c.bautoarea == 2 ? 0 : static_cast<int>(n);
    }
    // 7. loop
    if (form.loop) {
        c.bloop = 1;
        // A text that is not a loop choice gives 0 minutes here while bloop is still 1.
        c.loopminute = LoopMinutes(form.loopText);
    }
    // 8. priority and what to do when the target is not reached
    c.prioritytype = form.prioritytype;
    c.notReached = form.notReached;
    StrategyCheck ok;
    ok.ok = true;
    ok.celv = c;
    return ok;
}

// This reverses ValidateStrategyForm. Range edits get "%d" texts, so an unused range shows
// "0"~"0", which validation reads as not set.
StrategyForm StrategyFormFromCelv(const STRUCT_CELV& c, const RegionLookup& regions) {
    StrategyForm f;
    f.device = c.device == 2 ? 2 : 1;
    f.fixedMode = c.fixedpm > 0;
    if (f.fixedMode) {
        f.fixedIndex = c.fixedpm - 1;
        f.fixedSide = c.fixedpmpos;
    } else {
        f.heightpm1 = std::to_string(c.heightpm1);
        f.lowpm1 = std::to_string(c.lowpm1);
        f.heightpm2 = std::to_string(c.heightpm2);
        f.lowpm2 = std::to_string(c.lowpm2);
    }
    f.minprice = Format("%.2f", c.minprice, 0.0);
    f.maxprice = Format("%.2f", c.maxprice, 0.0);
    // Only bautoarea 1 maps to the plan region mode. For bautoarea 0 without nameOf, the city text
    // stays "".
    f.regionMode = c.bautoarea == 1 ? 1 : 2;
    if (c.bautoarea == 2)
        f.cityText = "全部地域";
    else if (c.bautoarea == 0 && regions.nameOf)
        f.cityText = regions.nameOf(std::to_string(c.regionId));
    f.loop = c.bloop == 1;
    // Minutes of 60 or more become whole hours by integer division (120 gives "2小时", 90 gives
    // "1小时"). 0 keeps the form's default "30分钟".
    if (c.loopminute > 0)
        f.loopText = c.loopminute < 60 ? Format("%d分钟", c.loopminute) : Format("%d小时", c.loopminute / 60);
    f.prioritytype = c.prioritytype;
    f.notReached = c.notReached;
    return f;
}

// A fixed position replaces the ranges. A computer strategy shows only its left range, and any
// device other than 1 is labelled mobile with both sides. A range whose start is 0 is left out.
std::string StrategySummaryText(const STRUCT_CELV& c, const std::string& regionName) {
    std::string rank;
    if (c.fixedpm > 0) {
        rank = Format("固定第[%d]名", c.fixedpm);
    } else if (c.device == 1) {
        if (c.heightpm1 > 0) rank = Format("左[%d~%d]", c.heightpm1, c.lowpm1);
    } else {
        if (c.heightpm1 > 0) rank = Format("顶[%d~%d]", c.heightpm1, c.lowpm1);
        if (c.heightpm2 > 0) rank += Format("底[%d~%d]", c.heightpm2, c.lowpm2);
    }
    std::string text = c.device == 1 ? "计算机|" : "移动|";
    text += rank;
    text += Format("|￥[%.2f~%.2f]|", c.minprice, c.maxprice);
    text += c.bloop == 1 ? "循环" : "单次";
    text += "|";
    text += c.bautoarea == 2 ? std::string("全部地域") : regionName;
    return text;
}

// For example, "12, 13" gives "12". Without codeOf, or when 北京市 has no code, "1" is returned.
std::string PlanRegionCode(const std::string& planRegion, const RegionLookup& regions) {
    std::string region = Trimmed(planRegion);
    if (region.empty() || region == "0") {
        std::string code = regions.codeOf ? regions.codeOf("北京市") : std::string();
        return code.empty() ? "1" : code;
    }
    return Trimmed(region.substr(0, region.find(',')));
}

}  // namespace kav
