// Monitoring: up to 200 keywords of the `monitor` table kept at one account-wide strategy
// (`celv_monitor`), taken up again every `monitor_return_s` seconds and only inside the ticked
// hours. The engine is a CTiaoJiaCoreBase on its own lists; the page functions below hold the
// monitor page's rules (strategy checks and save, adding and deleting keywords, run preparation).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bidding/SmartEngine.h"
#include "bidding/Strategy.h"

// The monitoring strategy: the celv fields monitoring uses plus the ticked hours ("[8],[9],[10]").
struct STRUCT_MONITOR_CELV {
    STRUCT_CELV celv;
    std::string monitorTime;
};

class CMonitorTiaoJia : public CTiaoJiaCoreBase {
public:
    static CMonitorTiaoJia& Instance();
    explicit CMonitorTiaoJia(CMainEngine& engine);
    ~CMonitorTiaoJia() override;

    // The copy of the page's strategy the next run uses (call before Start).
    void SetStrategy(const STRUCT_MONITOR_CELV& strategy);
    // Region code used for plans when the strategy's region is 0 (tests, other front ends).
    void SetRegionLookup(const kav::RegionLookup& regions);

    void FinishKeyword(STRUCT_TIAOJIA& rec, const std::string& message) override;

protected:
    bool LoadWork() override;
    bool MayAdjust(const STRUCT_TIAOJIA& rec, std::string* message) override;
    const char* ClassName() const override { return "CMonitorTiaoJia"; }
    const char* HistoryKind() const override { return kav::kHistoryMonitor; }
    const char* StoppedMessage() const override;
    const char* LoadErrorMessage() const override;

private:
    std::mutex m_lock;  // m_strategy, m_regions, m_planRegions
    STRUCT_MONITOR_CELV m_strategy;
    kav::RegionLookup m_regions;
    bool m_haveRegions = false;
    std::map<std::string, int> m_planRegions;  // plan id -> region code, per run
};

namespace kav {

inline constexpr int kMonitorWordLimit = 200;

// The monitor page's strategy controls.
struct MonitorForm {
    int device = 1;      // opt_monitor_device_pc 1, opt_monitor_device_m 2
    std::string region;  // chosen province/city name, "当前地域", "全部地域"; "" = none
    std::string minprice = "0.5";
    std::string maxprice;
    std::string heightpm1, lowpm1, heightpm2, lowpm2;
    std::string tiaociType;  // "抢占排名" or "节约成本"; "" = none
    std::string notReached;  // "最优排名", "还原出价", "保持最高价"; "" = none
    bool haveHourBoxes = true;
    std::vector<int> hours;  // ticked hours 0..23
};

struct MonitorCheck {
    bool ok = false;
    std::string message;
    STRUCT_MONITOR_CELV strategy;
};

// "[%u]" of each hour in ascending order, joined by ",".
std::string MonitorTimeText(std::vector<int> hours);
// The default: hours 8 to 20.
std::vector<int> DefaultMonitorHours();
// Start steps 2-8 of the monitor page: every check in order, first failure's message.
MonitorCheck ValidateMonitorForm(const MonitorForm& form, const RegionLookup& regions);

// Replaces the saved strategy (new GUID id) in one transaction. False with a message on failure.
bool SaveMonitorStrategy(const std::string& dbPath, const STRUCT_MONITOR_CELV& strategy, std::string* err);
// The saved row; false when there is none.
bool LoadMonitorStrategy(const std::string& dbPath, STRUCT_MONITOR_CELV* out);

struct MonitorAddResult {
    bool ok = false;
    size_t added = 0;
    bool limitCut = false;
    std::string message;  // "添加监控词成功！", the limit message or "添加监控词时发生错误！"
};
// Adds keywords in one transaction while the table holds at most 199. MARK_FOR_RUN marks them for
// the monitoring run in progress.
MonitorAddResult AddMonitorWords(const std::string& dbPath, const std::vector<std::string>& wordIds,
                                 bool markForRun = false);
// Deletes keywords from the set in one transaction ("删除监控词成功！" / "删除监控词失败，请重试！").
bool DeleteMonitorWords(const std::string& dbPath, const std::vector<std::string>& wordIds, std::string* message);

struct MonitorWordRow {
    std::string wordId, name, planName, groupName, bid, pcranking, mranking, showdetails;
    int64_t lasttime = 0;
};
std::vector<MonitorWordRow> ListMonitorWords(const std::string& dbPath);

// Start step 10: resets the set's times and marks every monitored keyword. The ids are returned so
// the page can show "等待中..." for each.
bool PrepareMonitorRun(const std::string& dbPath, std::vector<std::string>* wordIds, std::string* err);

inline constexpr const char* kMsgMonitorStopped = "监控已经停止！";
inline constexpr const char* kMsgMonitorLoadError = "监控过程中发生未知错误，监控已经停止！";

}  // namespace kav
