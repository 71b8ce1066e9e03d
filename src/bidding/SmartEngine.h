// The bidding engines: pass by pass, query a keyword's live rank, let the decision choose the next
// bid, submit it, wait for it to take effect and query again, until the keyword is finished.
//
// CTiaoJiaCoreBase runs one loader, one submitter and three workers per run; CSmartTiaoJia takes the
// keywords marked on the smart pricing page, CMonitorTiaoJia (bidding/MonitorEngine.h) those of the
// `monitor` table. Windows and the CLI follow a run through the engine's listeners
// (app/TaskEvents.h). Database writes go through the account engine's queue; only the loads read
// with their own connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/ErrorText.h"
#include "app/MainEngine.h"
#include "app/TaskEvents.h"
#include "bidding/BidDecision.h"
#include "bidding/PriceSubmit.h"
#include "common/XList.h"
#include "storage/CppSQLite3.h"

class CMainEngine;

enum TiaoJiaEngineState {
    TJENGINE_IDLE = 0,
    TJENGINE_RUNNING = 1,
    TJENGINE_STOPPED = 2,
    TJENGINE_PAUSED = 3,
    TJENGINE_FINISHED = 4,  // every keyword of a run without looping keywords has ended
    TJENGINE_LOAD_ERROR = 5,
};

namespace kav {
// Result codes in `celv`.`tjresult`.
enum TjResult {
    TJR_NONE = 0,
    TJR_WAITING = 1,
    TJR_REACHED = 2,
    TJR_EXCEEDED = 3,
    TJR_NOT_REACHED = 4,
    TJR_FAILED = 5,
    TJR_OTHER = 7
};

// Schedule check: false when a plan's SCHEDULE has a 24-hour entry for WEEKDAY (1 Monday .. 7
// Sunday) whose character for HOUR is "0".
bool InSchedule(const std::string& schedule, int weekday, int hour);
// The status check: "" when the keyword may be adjusted, else the failing status text.
std::string StatusCheckText(const STRUCT_TIAOJIA& rec);
// "左[%d~%d]|右[%d~%d]|￥[%.2f~%.2f]" (mobile: 顶/底) of the record's strategy.
std::string HistoryStrategyText(const STRUCT_TIAOJIA& rec);
// Result text and code of finishing with MESSAGE (empty: from the record's rank).
void FinishResult(const STRUCT_TIAOJIA& rec, std::string* message, int* tjresult);
// Local weekday (1..7) and hour now.
void LocalWeekdayHour(int* weekday, int* hour);
// Page messages at the end of a run.
inline constexpr const char* kMsgBidLoadError = "调价过程中发生未知错误，调价已经停止！";
inline constexpr const char* kMsgBidStopped = "调价已经停止！";
inline constexpr const char* kMsgBidFinished = "调价已完成！";
// The rank part of a log line when the pass did not query the rank (a bid outside its limits is
// moved first).
inline constexpr const char* kRankNotQueried = "未查询";
}  // namespace kav

// A failed rank query makes no decision; after this many in a row the keyword ends "调价失败".
inline constexpr int kRankFailureLimit = 3;

class CTiaoJiaCoreBase : public IBidSubmitHost, public kav::ITaskEngine {
public:
    CTiaoJiaCoreBase(CMainEngine& engine, TaskKind kind);
    // The most-derived class stops and joins the run in its own destructor (StopAndWait): the run's
    // threads call its overrides.
    ~CTiaoJiaCoreBase() override;
    CTiaoJiaCoreBase(const CTiaoJiaCoreBase&) = delete;
    CTiaoJiaCoreBase& operator=(const CTiaoJiaCoreBase&) = delete;

    void SetKeywordUpdate(kav::KeywordUpdateFn send);
    kav::TaskEventHub& Events() override { return m_events; }
    // Stop, wait for the run's threads (the waiting keywords end "手动停止"), state back to 0.
    void StopAndWait() override;

    // Empties both lists, state 1, starts the run thread and returns. False while a run's threads
    // are still alive (also for a second concurrent call). The bid log of the run's keywords is
    // cleared by their preparation and first pass, nobody else's.
    bool Start();
    void Pause();   // 1 -> 3
    void Resume();  // 3 -> 1
    void Stop();    // 1 or 3 -> 2
    // After the run ended: the submission list goes back to the work list, then every waiting
    // record ends with "手动停止".
    void StopRemaining() { EndRemaining("手动停止"); }
    // The page's handling of the run end: state 2 runs StopRemaining; the state goes back to 0.
    // Returns the final state of the run.
    int EndRun();

    int GetState() const;
    void SetState(int state);
    // Moves from one of FROM to TO and tells the listeners; false when the state was none of FROM.
    bool ChangeState(std::initializer_list<int> from, int to);
    bool IsDone() const;
    // Waits until the run's threads have ended (done flag) or TIMEOUT_MS passed.
    bool WaitDone(int timeoutMs);
    std::string PageMessage() const { return m_pageMessage.Get(); }
    // Nothing loaded, queued or in a pass (looping keywords waiting in the database do not count).
    bool IsIdle() const;
    size_t QueueSize() const { return m_work.Size() + m_submit.Size(); }
    unsigned FinishedCount() const { return m_finished.load(); }

    // IBidSubmitHost (submission thread) and the slots of the subclasses.
    void FinishKeyword(STRUCT_TIAOJIA& rec, const std::string& message) override;  // slot 8
    void ShowStatus(const std::string& wordId, const std::string& text) override;  // slot 4
    void WriteBid(const STRUCT_TIAOJIA& rec) override;                             // slot 7
    void Log(const std::string& line) override;                                    // slot 3
    void ReturnToWork(STRUCT_TIAOJIA&& rec) override;

protected:
    virtual bool LoadWork() = 0;                                                            // slot 0
    virtual bool MayAdjust(const STRUCT_TIAOJIA& rec, std::string* message);                // slot 1
    virtual void PostListUpdate(const STRUCT_UPDATE_LISTITEM& item);                        // slot 2
    virtual void ShowRank(const std::string& wordId, const std::string& text, int device);  // slot 5
    virtual const char* ClassName() const = 0;                                              // slot 9
    // Page messages of the run's end.
    virtual const char* StoppedMessage() const { return kav::kMsgBidStopped; }
    virtual const char* FinishedMessage() const { return kav::kMsgBidFinished; }
    // True when the run ends by itself once no keyword is left to work on (state 4).
    virtual bool RunFinishedNow() { return false; }
    // The `tchistory` kind of this engine's rows.
    virtual const char* HistoryKind() const = 0;
    virtual const char* LoadErrorMessage() const { return kav::kMsgBidLoadError; }

    // Load work helpers for the subclasses.
    void AddLoaded(STRUCT_TIAOJIA&& rec);
    // The keyword, group and plan columns that both load queries select.
    static void ReadKeywordColumns(const CppSQLite3Query& q, STRUCT_TIAOJIA& r);
    // Clears the work marks of LOADED on DB's own connection (not through the queue: the next load
    // must not take them again), closes DB and hands the records to the workers.
    void TakeLoaded(CppSQLite3DB& db, std::vector<STRUCT_TIAOJIA>& loaded);
    CMainEngine& Engine() { return m_engine; }
    size_t WorkCount() const { return m_work.Size(); }
    void SetPageMessage(const std::string& text) { m_pageMessage.Set(text); }

private:
    void RunThread();
    void LoaderThread();
    void SubmitterThread();
    void WorkerThread();
    void OnePass(STRUCT_TIAOJIA& rec);
    void WriteLogRows(STRUCT_TIAOJIA& rec, const std::string& rankText);
    void WriteHistoryRow(STRUCT_TIAOJIA& rec, const std::string& rankText);
    // No decision in this pass: back to the work list, or "调价失败" after kRankFailureLimit.
    void RankQueryFailed(STRUCT_TIAOJIA& rec, const std::string& error);
    void PostRow(const std::string& wordId);
    bool Alive() const;  // state 1 or 3 and the application runs
    // Waits MS or until the state changes to something else than 1/3.
    void Wait(int64_t ms);
    void JoinRun();
    // Ends every record still held (both lists) with MESSAGE: bids they changed reach the history.
    void EndRemaining(const std::string& message);

    CMainEngine& m_engine;
    int m_probeId = 0;
    const TaskKind m_kind;
    TaskClaim m_claim;  // this run's ownership of the task, from Start() to EndRun()
    CErrorText m_pageMessage;
    XList<STRUCT_TIAOJIA> m_work;
    XList<STRUCT_TIAOJIA> m_submit;

    mutable std::mutex m_stateLock;
    std::condition_variable m_stateCv;
    int m_state = TJENGINE_IDLE;
    mutable std::mutex m_doneLock;
    std::condition_variable m_doneCv;
    bool m_done = true;

    kav::TaskEventHub m_events;
    std::mutex m_sendLock;
    kav::KeywordUpdateFn m_send;

    std::atomic<int> m_live{0};  // records loaded and not yet finished
    std::atomic<bool> m_loading{false};
    std::atomic<unsigned> m_finished{0};
    std::atomic<unsigned> m_loadedTotal{0};
    std::mutex m_runLock;  // m_runThread, held across a whole Start or join
    std::thread m_runThread;
    std::atomic<std::thread::id> m_runThreadId{};
};

class CSmartTiaoJia : public CTiaoJiaCoreBase {
public:
    // The program's instance (account engine of the process).
    static CSmartTiaoJia& Instance();
    explicit CSmartTiaoJia(CMainEngine& engine);
    ~CSmartTiaoJia() override;

    void FinishKeyword(STRUCT_TIAOJIA& rec, const std::string& message) override;

protected:
    bool LoadWork() override;
    const char* ClassName() const override { return "CSmartTiaoJia"; }
    const char* HistoryKind() const override { return kav::kHistorySmart; }
    bool RunFinishedNow() override;
};

namespace kav {

// The page's preparation of a smart run, one transaction: results reset, marks cleared (monitored
// keywords keep theirs), then each chosen keyword marked with tjresult 1 and its bid log cleared.
// False with the page's message ("开始调价时发生错误[0x001]！").
bool PrepareSmartRun(const std::string& dbPath, const std::vector<std::string>& wordIds, std::string* err);

// Deletes the bid log (`tclog`) lines of WORD_IDS, inside the caller's transaction: a run starts
// the log of its own keywords anew and leaves every other keyword's.
void ClearBidLog(CppSQLite3DB& db, const std::vector<std::string>& wordIds);

// Keywords of the account that have a strategy and are not monitored (the CLI's default choice).
std::vector<std::string> StrategyKeywordIds(const std::string& dbPath);

// True when, after the queued writes are applied, no keyword is marked for ENGINE's run any more
// and nothing is in progress: what `bid --until-done` waits for.
bool SmartRunFinished(CMainEngine& engine, const CTiaoJiaCoreBase& smart);

}  // namespace kav
