// Structure download: the account information, plans, groups and keywords of the signed-in 360
// account into its database. Rows go through a writer of the download's own into a work file beside
// the account database; the account's own plans, groups and keywords are replaced from it in one
// transaction only when the download is complete, so a failed or interrupted download leaves the
// previous structure as it was.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "api/ApiManager.h"
#include "api/ErrorText.h"
#include "app/TaskEvents.h"
#include "common/StatusTexts.h"
#include "common/XList.h"
#include "common/XMap.h"
#include "storage/CppSQLite3.h"
#include "sync/AccountRefreshLoop.h"

class CMainEngine;
namespace kav {
class SyncStageWriter;
}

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

}  // namespace kav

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

// Listeners see the progress line of each stage and the end of every operation below.
class CSyncAccountCore : public kav::ITaskEngine {
public:
    explicit CSyncAccountCore(CMainEngine& engine);
    ~CSyncAccountCore() override;
    CSyncAccountCore(const CSyncAccountCore&) = delete;
    CSyncAccountCore& operator=(const CSyncAccountCore&) = delete;

    // Each runs on the caller's thread until done; follow it from another thread with
    // GetSyncState, GetSyncProgress and GetLastError.
    bool SyncAll();
    // Groups and keywords of the chosen plans (decimal id texts).
    bool SyncPlans(const std::vector<std::string>& planIds);
    // The plan list alone (before plans are offered for choice), kept in memory (PlanNames()): the
    // next SyncPlans stores it together with the chosen plans' groups and keywords, in one
    // transaction, and refuses a chosen id that is not in it.
    bool RefreshPlans();
    bool RefreshAccountInfo(bool inSync);

    // Runs SyncAll (no ids) or SyncPlans(PLANIDS) on the core's own thread and returns at once;
    // false while a download started this way still runs. The thread is joined by the next start
    // or the destructor.
    bool StartAsync(std::vector<std::string> planIds);
    // Waits for a download started with StartAsync.
    void JoinAsync();

    kav::TaskEventHub& Events() override { return m_events; }
    // The running download ends at its next row as failed with kSyncStoppedText (the previous
    // structure stays); returns when no operation runs.
    void StopAndWait() override;
    // Asks the running download to end before its next request, without waiting (a signal handler's
    // thread may call it).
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
    // The plan rows of the last successful RefreshPlans (column order of the plan insert), until
    // the next download takes them.
    std::vector<std::vector<kav::SqlValue>> RefreshedPlanRows() const;

    // ---- the storing side of a download (the operations above use it; measurements too) ----
    struct Run {
        std::string dbPath;                           // the account database
        std::string workPath;                         // rows of this download, moved into dbPath when complete
        std::shared_ptr<kav::SyncStageWriter> stage;  // writes the rows into workPath
        std::atomic<bool> failed{false};
        std::atomic<int64_t> plansQueued{0};
        std::atomic<int64_t> groupsQueued{0};
        std::atomic<int64_t> wordsQueued{0};
        // The account facts fetched during the download, stored with its rows (empty: none).
        std::vector<std::pair<std::string, std::string>> accountFacts;
        // A plan list refresh keeps its plan rows here instead of queueing them.
        bool keepPlanRows = false;
        std::mutex planRowsLock;
        std::vector<std::vector<kav::SqlValue>> planRows;
    };
    // PlanListAndChosen: the whole plan list, with the groups and keywords of the chosen plans;
    // groups and keywords of plans no longer listed go too.
    enum class Replace { All, ChosenPlans, PlansOnly, PlanListAndChosen };
    // A fresh work file beside the started account's database.
    bool PrepareWorkFile(Run& run);
    // Hands one row (values in the column order of the plan/group/word inserts) to the work file's writer.
    bool QueuePlanRow(Run& run, std::vector<kav::SqlValue> values);
    bool QueueGroupRow(Run& run, std::vector<kav::SqlValue> values);
    bool QueueWordRow(Run& run, std::vector<kav::SqlValue> values);
    // Waits until the rows handed over are written and committed; ReplaceStructure then replaces the
    // account's rows in one transaction.
    bool WaitRowsWritten(Run& run);
    bool ReplaceStructure(Run& run, Replace what, const std::vector<std::string>& chosen);
    void DiscardWorkFile(Run& run);

private:
    bool QueueRow(Run& run, int table, std::vector<kav::SqlValue> values);
    // True (and the run failed with kSyncStoppedText) once StopAndWait asked for the stop.
    bool StopRequested(Run& run);
    // The account information as the `account` rows it becomes; false with the error set.
    bool FetchAccountFacts(std::vector<std::pair<std::string, std::string>>* facts);
    // The account thread of a download: facts into RUN, stored by the replace.
    void FetchAccountFactsInto(Run& run);
    void NotifyAccountInfoChanged();
    void StoreAccountFactsOf(CppSQLite3DB& db, const Run& run);
    void SetState(int state);
    void Fail(Run& run, const std::string& message);
    void ReportProgress(int kind, int value, const std::string& text);
    // Reports the end of the operation whose scope it lives in.
    class EndReport {
    public:
        explicit EndReport(CSyncAccountCore& core) : m_core(core) {}
        ~EndReport();
        EndReport(const EndReport&) = delete;
        EndReport& operator=(const EndReport&) = delete;

    private:
        CSyncAccountCore& m_core;
    };
    void ClearLists();

    // The steps of a download; each returns false once the run failed.
    bool PlanIdStage(Run& run);
    bool PlanDetailStage(Run& run);
    bool PlanStage(Run& run);  // ids and details
    bool GroupIdStage(Run& run);
    bool GroupDetailStage(Run& run);
    bool KeywordIdStage(Run& run);
    bool KeywordDetailStage(Run& run);
    // Group ids, then group details beside keyword ids, then keyword details.
    bool GroupAndKeywordStages(Run& run);
    // Runs FIRST on a thread of its own beside SECOND on this one; false once the run failed.
    bool BothAtOnce(Run& run, const std::function<bool()>& first, const std::function<bool()>& second);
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
    kav::TaskEventHub m_events;
    std::atomic<bool> m_stopRequested{false};
    CErrorText m_lastError;
    mutable std::mutex m_stateLock;
    int m_state = SYNC_IDLE;
    mutable std::mutex m_progressLock;
    SyncProgress m_progress;
    std::mutex m_runLock;  // one download at a time

    XList<uint64_t> m_planIds;
    XList<uint64_t> m_planIdsForDetails;
    std::atomic<int> m_planTotal{0};
    std::atomic<int> m_groupTotal{0};
    XList<uint64_t> m_groupIdsForDetails;
    XList<uint64_t> m_groupIdsForKeywords;
    XList<uint64_t> m_keywordIds;
    std::atomic<int> m_keywordTotal{0};
    XMap<uint64_t, std::string> m_planNames;
    XMap<uint64_t, std::string> m_groupNames;
    XMap<uint64_t, uint64_t> m_groupPlans;

    std::mutex m_handlerLock;
    std::function<void()> m_accountInfoChanged;

    // The plan rows of the last RefreshPlans, stored by the next SyncPlans with its chosen plans.
    mutable std::mutex m_planListLock;
    std::vector<std::vector<kav::SqlValue>> m_planList;

    std::mutex m_asyncLock;
    std::thread m_async;
    std::atomic<bool> m_asyncBusy{false};
};
