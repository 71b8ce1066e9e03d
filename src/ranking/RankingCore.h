// Background rank query for many keywords: a feeder tops up a small queue from the account
// database (`word`.`bRead` = 1), three query threads take keywords from it, query their live rank
// and write the rank texts through the account engine's statement queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/ErrorText.h"
#include "app/MainEngine.h"
#include "app/TaskEvents.h"

struct STRUCT_RANKING_PARAM {
    int device = 0;      // 0 both, 1 computer, 2 mobile
    int regionCode = 0;  // positive area code
};

struct STRUCT_RANKING_WORD {
    std::string id;
    std::string name;
};

enum RankState {
    RANK_IDLE = 0,
    RANK_RUNNING = 1,
    RANK_STOP_REQUESTED = 2,
    RANK_DB_STOPPED = 3,
    RANK_FINISHED = 4,
};

// Listeners see each rank cell of a keyword's row (rankDevice 1 computer, 2 mobile): "查询中..."
// while querying, then the rank text; a progress line per keyword done; the end.
class CRankingCore : public kav::ITaskEngine {
public:
    // Registers itself with ENGINE's task checks as the rank query task.
    explicit CRankingCore(CMainEngine& engine);
    // Requests a stop and waits for the task's threads.
    ~CRankingCore() override;
    CRankingCore(const CRankingCore&) = delete;
    CRankingCore& operator=(const CRankingCore&) = delete;

    kav::TaskEventHub& Events() override { return m_events; }
    void StopAndWait() override;

    // Empties the queue, sets the state to running and starts the task thread. False when a task
    // is still running.
    bool StartRankQuery(const STRUCT_RANKING_PARAM& param);
    // The threads end after their current keyword.
    void StopRankQuery();
    int GetRankState() const;
    // "查询排名完成！" / "查询排名已经停止！" once finished, or the last database message.
    std::string GetLastError() const { return m_lastError.Get(); }
    // Waits until the task thread has ended (state 4); false on time-out. timeoutMs < 0 waits forever.
    bool WaitFinished(int timeoutMs = -1);
    // Of the last (or running) task: keywords whose query got a usable reply, and the ids of those
    // whose query failed after its tries (their rank cell says "不在首页" as the page shows it).
    size_t SucceededCount() const;
    std::vector<std::string> FailedIds() const;
    // True when the last task ended on a database error (GetLastError names it).
    bool EndedOnDatabaseError() const;

    // The page's preparation before StartRankQuery: in one transaction unmark every keyword that is
    // not monitored, mark the chosen ones and clear their old ranks for the device. False with
    // "查询排名时发生错误[0x001]！" or "[0x002]" in *err.
    static bool PrepareRankQuery(const std::string& dbPath, const std::vector<std::string>& wordIds, int device,
                                 std::string* err);

private:
    bool Refill(const std::string& dbPath);
    void TaskThread(STRUCT_RANKING_PARAM param);
    void FeederThread(std::string dbPath);
    void QueryThread(STRUCT_RANKING_PARAM param);
    void QueryOne(const STRUCT_RANKING_PARAM& param, const STRUCT_RANKING_WORD& word);
    // Waits one period or until the state leaves "running".
    void Pause();
    void SetState(int state);

    CMainEngine& m_engine;
    int m_probeId = 0;
    TaskClaim m_claim;  // the running query's ownership of the task
    CErrorText m_lastError;

    kav::TaskEventHub m_events;
    mutable std::mutex m_lock;  // m_pending, m_feeding, m_state, m_taken, m_done
    std::condition_variable m_cv;
    std::deque<STRUCT_RANKING_WORD> m_pending;
    bool m_feeding = false;  // the feeder may still add keywords
    int m_state = RANK_IDLE;
    size_t m_taken = 0;  // keywords taken from the database in this run
    size_t m_done = 0;
    size_t m_succeeded = 0;
    std::vector<std::string> m_failedIds;
    bool m_dbError = false;

    std::mutex m_threadLock;
    std::thread m_task;
};

namespace kav {

// Choices of the area window.
std::vector<std::string> RankDeviceChoices();  // "计算机", "移动", "全部设备"
// Province items (name, code) in code order, with "当前地域" (code "-1") first when the current
// location is a known area.
std::vector<std::pair<std::string, std::string>> RankProvinceChoices(const std::string& currentLocation);
// City items (name, code) of a province item: the name itself for the rank-query regions
// ("全部地域", "当前地域", the municipalities, 香港, 澳门, 台湾省), otherwise its cities in code order.
std::vector<std::pair<std::string, std::string>> RankCityChoices(const std::string& provinceName,
                                                                 const std::string& provinceCode);
// The window's "确定": device and region from the chosen texts. False with the message.
bool ResolveRankArea(const std::string& deviceText, const std::string& cityText, const std::string& currentLocation,
                     STRUCT_RANKING_PARAM* param, std::string* message);

}  // namespace kav
