// Bidding strategies: the per-keyword `celv` record, the checks of the strategy window (shared
// with `kavbid-cli strategy set`), the region resolution, the save and the delete transactions and
// the `bidcelv` summary text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// One keyword's strategy, as stored in `celv`.
struct STRUCT_CELV {
    std::string wordId;
    int device = 0;    // 1 computer, 2 mobile
    int regionId = 0;  // region code of the rank queries
    int fixedpm = 0;   // 1..5; 0 = range mode
    std::string fixedpmpos;
    int bautoarea = 0;  // 1 plan region, 0 chosen region, 2 "全部地域"
    int lowpm1 = 0;
    int heightpm1 = 0;
    int lowpm2 = 0;
    int heightpm2 = 0;
    double minprice = 0;
    double maxprice = 0;
    int notReached = 0;  // 1 best rank, 2 restore, 3 keep the highest price
    int bloop = 0;       // 0 once, 1 loop
    int loopminute = 0;
    int prioritytype = 0;  // 1 rank first, 2 cost first
    std::string bidcelv;
    int tjresult = 0;
    int64_t lasttime = 0;
};

namespace kav {

// Region data the strategy window needs. The defaults read the API manager's directory; tests
// and other front ends may plug their own.
struct RegionLookup {
    std::function<std::string(const std::string& name)> codeOf;  // "" when unknown
    std::function<std::string(const std::string& code)> nameOf;  // "" when unknown
    std::string currentLocation;                                 // area name; "" when none

    static RegionLookup FromApi(const std::string& currentLocation);
};

// Inputs of the strategy window, as its controls hold them.
struct StrategyForm {
    int device = 1;               // opt_pc 1, opt_mobile 2
    bool fixedMode = false;       // opt_guding (true) or opt_qujian
    int fixedIndex = 0;           // combo_guding item index, 0 = "第1名"
    std::string fixedSide;        // combo_gudingpos text
    std::string heightpm1 = "1";  // edit texts of the two ranges (preset 1~3)
    std::string lowpm1 = "3";
    std::string heightpm2 = "1";
    std::string lowpm2 = "3";
    std::string minprice = "0.5";
    std::string maxprice;
    int regionMode = 1;    // combo_region: 1 "使用计划地域", 2 "指定地域"
    std::string cityText;  // combo_city text with "指定地域"
    bool loop = false;     // opt_loop
    std::string loopText = "30分钟";
    int prioritytype = 1;  // combo_tiaoci_type value
    int notReached = 1;    // combo_notreached value
};

struct StrategyCheck {
    bool ok = false;
    std::string message;  // first failing check, shown in a "提示" box
    std::string focus;    // control that takes the focus ("edit_maxprice"), may be empty
    STRUCT_CELV celv;     // the strategy when ok (wordId, bidcelv, tjresult not set)
};

// The positions a results page has on each side: computer left 1-10 and right 1-8, mobile top and
// bottom 1-5. A range or fixed position outside them cannot be reached and would only push bids.
int RankPositionLimit(int device, int range);  // range 1 (left/top) or 2 (right/bottom)
// "" when START~END (a given range) lies on the page, else the message: "顶部的排名须在第1名到第10名
// 之间，请重新设置！" (range 1) or "底部的..." (range 2), as the strategy window names the ranges.
std::string RankRangeMessage(int device, int range, int start, int end);
// The highest price a strategy may hold: below 1000 yuan, as every bid the platform accepts.
inline constexpr const char* kMsgMaxPriceTooHigh = "最高出价不能大于等于1000.0元！";

// Every check of the window's "确定", in the window's order; stops at the first message.
StrategyCheck ValidateStrategyForm(const StrategyForm& form, const RegionLookup& regions);

// The window pre-filled from a stored strategy (edits "%d" and "%.2f", combos by value).
StrategyForm StrategyFormFromCelv(const STRUCT_CELV& celv, const RegionLookup& regions);

// The texts of the loop combo ("15分钟", "30分钟", "1小时" .. "8小时") and their minutes.
const std::vector<std::string>& LoopTimeChoices();
int LoopMinutes(const std::string& loopText);  // 0 when not a choice

// Price text as the window reads it: a leading "." gets a "0"; the whole text is one number.
bool ReadPriceText(const std::string& text, double* value);

// "计算机|左[1~3]|￥[0.50~5.00]|单次|北京市"; regionName is "全部地域" for bautoarea 2.
std::string StrategySummaryText(const STRUCT_CELV& celv, const std::string& regionName);

// Region of a keyword whose strategy follows its plan: first code of the plan's region list,
// "北京市" (or "1") when the plan has none.
std::string PlanRegionCode(const std::string& planRegion, const RegionLookup& regions);

// Receives the new summary of each saved keyword (the smart page's strategy column).
using StrategySavedFn = std::function<void(const std::string& wordId, const std::string& bidcelv)>;

struct StrategyTarget {
    std::string wordId;
    std::string planId;
};

// Saves the strategy for every target in one transaction of the account database. addToRun marks
// the keywords for the bidding run in progress (tjresult 1, bRead 1). False with a message when
// the database fails; nothing is committed then.
bool SaveStrategies(const std::string& dbPath, const std::vector<StrategyTarget>& targets, const STRUCT_CELV& celv,
                    const RegionLookup& regions, bool addToRun, std::string* err,
                    const StrategySavedFn& onSaved = nullptr);

// Deletes the strategies of the keywords (and clears `word`.`bidcelv`) in one transaction.
bool DeleteStrategies(const std::string& dbPath, const std::vector<std::string>& wordIds, std::string* err);

// Loads the strategy of one keyword; false when there is none or the database fails (*err set then).
bool LoadStrategy(const std::string& dbPath, const std::string& wordId, STRUCT_CELV* out, std::string* err);

// Looks up the plan of each keyword id; unknown ids are left out.
bool LoadStrategyTargets(const std::string& dbPath, const std::vector<std::string>& wordIds,
                         std::vector<StrategyTarget>* out, std::string* err);

// "指定地域" for a set of keywords: their plans must share one region list. On success *planRegion
// holds it; false with the window's message otherwise.
bool SpecifiedRegionAllowed(const std::string& dbPath, const std::vector<std::string>& wordIds, std::string* planRegion,
                            std::string* message);

// Province choices of "指定地域" for a plan region (all provinces when it is empty or "0"),
// followed by "当前地域" and "全部地域"; code -> name pairs in display order.
std::vector<std::pair<std::string, std::string>> SpecifiedRegionProvinces(const std::string& planRegion);

// Messages of the window.
inline constexpr const char* kMsgStrategySaved = "策略设置成功！";
inline constexpr const char* kMsgStrategySaveFailed = "策略设置失败，请检查填写数据是否正确！";
// A region (the strategy's own or its plan's) that the region directory does not know.
inline constexpr const char* kMsgRegionMatchFailed = "匹配地域时发生错误，请重试！";
inline constexpr const char* kMsgStrategyDeleted = "删除策略成功！";
inline constexpr const char* kMsgStrategyDeleteFailed = "删除策略失败，请重试！";
inline constexpr const char* kMsgPlanRegionsDiffer =
    "所选关键词的计划地域各不相同，无法统一指定地域，如果要指定地域，请选择同一个计划下的关键词设置！";

}  // namespace kav
