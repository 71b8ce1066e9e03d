// Structure download: the account information, plans, groups and keywords of the signed-in 360
// account into its database. Rows are queued through the account engine into a work file beside
// the account database; the account's own plans, groups and keywords are replaced from it in one
// transaction only when the download is complete, so a failed or interrupted download leaves the
// previous structure as it was.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "api/ApiManager.h"
#include "api/ErrorText.h"
#include "common/XList.h"
#include "common/XMap.h"
#include "storage/CppSQLite3.h"

class CMainEngine;

enum SyncState { SYNC_IDLE = 0, SYNC_RUNNING = 1, SYNC_FAILED = 2, SYNC_DONE = 3 };

struct SyncProgress {
    bool accountDone = false;
    int planTotal = 0;
    int planDone = 0;
    int groupTotal = 0;
    int groupDone = 0;
    int keywordTotal = 0;
    int keywordDone = 0;
    std::string currentKeyword;
    std::string currentGroup;
    std::string currentPlan;
};

namespace kav {

// How a stage spreads N ids over its workers (at most three), UNIT ids per request or slice.
struct FanOut {
    size_t workers = 0;    // threads started
    size_t perWorker = 0;  // ids each thread takes
    size_t remainder = 0;  // ids the stage thread handles itself
};
FanOut ComputeFanOut(size_t n, size_t unit);
// Sizes of the requests one worker sends for COUNT ids, UNIT at most per request.
std::vector<size_t> BatchSizes(size_t count, size_t unit);

// The plan's schedule members as stored: "1:0101...,2:...", ascending weeks, first entry per week.
std::string ScheduleText(const std::vector<std::pair<int64_t, std::string>>& weekHours);

}  // namespace kav

// Texts the lists show for the platform's codes; "" for codes not listed (AccountStatusText:
// "未知状态").
std::string AccountStatusText(int code);
std::string PlanStatusText(const std::string& status);
std::string KeywordOptStatusText(const std::string& optStatus);
std::string KeywordStatusText(const std::string& status);
std::string MobileStatusText(const std::string& status);
std::string MatchTypeText(const std::string& matchType);

// The failure texts of one kind of request.
struct SyncReplyTexts {
    const char* argument;  // details: an empty batch
    const char* request;   // the request failed after its attempts
    const char* empty;     // id lists: an empty reply
    const char* notJson;   // id lists: the reply checks
    const char* noMember;
    const char* notArray;
    const char* unreadable;  // details: any reply check failed
};

class CSyncAccountCore {
public:
    explicit CSyncAccountCore(CMainEngine& engine);
    ~CSyncAccountCore();
    CSyncAccountCore(const CSyncAccountCore&) = delete;
    CSyncAccountCore& operator=(const CSyncAccountCore&) = delete;

    // Each runs on the caller's thread until done; follow it from another thread with
    // GetSyncState, GetSyncProgress and GetLastError.
    bool SyncAll();
    // Groups and keywords of the chosen plans (decimal id texts).
    bool SyncPlans(const std::vector<std::string>& planIds);
    // The plan list alone (before plans are offered for choice).
    bool RefreshPlans();
    bool RefreshAccountInfo(bool inSync);

    // Runs SyncAll (no ids) or SyncPlans(PLANIDS) on the core's own thread and returns at once;
    // false while a download started this way still runs. The thread is joined by the next start
    // or the destructor.
    bool StartAsync(std::vector<std::string> planIds);
    // Waits for a download started with StartAsync.
    void JoinAsync();

    // Ends the running download before its next request; it fails with kSyncStoppedText and the
    // account's rows stay as they were. Sticky: a stopped core downloads nothing more.
    void RequestStop() { m_stopRequested = true; }
    static constexpr const char* kSyncStoppedText = "同步已停止";

    int GetSyncState() const;
    bool EngineRunning() const;
    SyncProgress GetSyncProgress() const;
    std::string GetLastError() const { return m_lastError.Get(); }

    // Called after the account information was stored (the windows reload their account facts).
    void SetAccountInfoChanged(std::function<void()> handler);
    // Plan id -> name, as filled by the last plan download.
    std::map<uint64_t, std::string> PlanNames() const { return m_planNames.Snapshot(); }

    // ---- the storing side of a download (the operations above use it; measurements too) ----
    struct Run {
        std::string dbPath;    // the account database
        std::string workPath;  // rows of this download, moved into dbPath when complete
        std::atomic<bool> failed{false};
        std::atomic<int64_t> plansQueued{0};
        std::atomic<int64_t> groupsQueued{0};
        std::atomic<int64_t> wordsQueued{0};
    };
    enum class Replace { All, ChosenPlans, PlansOnly };
    // A fresh work file beside the started account's database.
    bool PrepareWorkFile(Run& run);
    // Queues one row (values in the column order of the plan/group/word inserts) into the work file.
    bool QueuePlanRow(Run& run, std::vector<kav::SqlValue> values);
    bool QueueGroupRow(Run& run, std::vector<kav::SqlValue> values);
    bool QueueWordRow(Run& run, std::vector<kav::SqlValue> values);
    // Waits until the queued rows are written, then replaces the account's rows in one transaction.
    bool WaitRowsWritten(Run& run);
    bool ReplaceStructure(Run& run, Replace what, const std::vector<std::string>& chosen);
    void DiscardWorkFile(Run& run);

private:
    bool QueueRow(Run& run, const std::string& sql, std::vector<kav::SqlValue> values);
    void SetState(int state);
    void Fail(Run& run, const std::string& message);
    void ReportProgress(int kind, int value, const std::string& text);
    void ClearLists();

    bool PlanStage(Run& run);
    bool GroupStage(Run& run);
    bool KeywordStage(Run& run);
    void PlanDetailsWorker(Run& run, std::vector<uint64_t> ids);
    void GroupIdsWorker(Run& run, std::vector<uint64_t> ids);
    void GroupDetailsWorker(Run& run, std::vector<uint64_t> ids);
    void KeywordIdsWorker(Run& run, std::vector<uint64_t> ids);
    void KeywordDetailsWorker(Run& run, std::vector<uint64_t> ids);
    using ReplyTexts = SyncReplyTexts;
    using IdListCall = bool (CApiManager::*)(uint64_t, std::string&);
    using DetailCall = bool (CApiManager::*)(std::vector<uint64_t>&, std::string&);
    // For every parent id, the ids of MEMBER in its reply, handed to SINK.
    void FetchChildIds(Run& run, const std::vector<uint64_t>& parents, IdListCall call, const char* member,
                       const ReplyTexts& texts, const std::function<void(const std::vector<uint64_t>&)>& sink);
    // IDS in batches of UNIT; every element of MEMBER goes to ROW, which returns a failure text or "".
    void FetchDetails(Run& run, const std::vector<uint64_t>& ids, size_t unit, DetailCall call, const char* member,
                      const ReplyTexts& texts, const std::function<std::string(const rapidjson::Value&)>& row);
    // Spreads LIST over workers with the fan-out rule and waits for them.
    void FanOutStage(Run& run, XList<uint64_t>& list, size_t unit,
                     void (CSyncAccountCore::*worker)(Run&, std::vector<uint64_t>));

    CMainEngine& m_engine;
    CErrorText m_lastError;
    mutable std::mutex m_stateLock;
    int m_state = SYNC_IDLE;
    mutable std::mutex m_progressLock;
    SyncProgress m_progress;
    std::mutex m_runLock;  // one download at a time

    XList<uint64_t> m_planIds;
    XList<uint64_t> m_groupIdsForDetails;
    XList<uint64_t> m_groupIdsForKeywords;
    XList<uint64_t> m_keywordIds;
    std::atomic<int> m_keywordTotal{0};
    XMap<uint64_t, std::string> m_planNames;
    XMap<uint64_t, std::string> m_groupNames;
    XMap<uint64_t, uint64_t> m_groupPlans;

    std::mutex m_handlerLock;
    std::function<void()> m_accountInfoChanged;

    std::mutex m_asyncLock;
    std::thread m_async;
    std::atomic<bool> m_asyncBusy{false};
    std::atomic<bool> m_stopRequested{false};
};

// The periodic account refresh: RefreshAccountInfo(false) now and then every
// `account_refresh_s` seconds until Stop() or the engine stops running; AFTER runs after each
// refresh (pages reload).
class CAccountRefreshLoop {
public:
    CAccountRefreshLoop() = default;
    ~CAccountRefreshLoop() { Stop(); }
    CAccountRefreshLoop(const CAccountRefreshLoop&) = delete;
    CAccountRefreshLoop& operator=(const CAccountRefreshLoop&) = delete;

    void Start(CSyncAccountCore& core, std::function<void(bool ok)> after = {});
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};
