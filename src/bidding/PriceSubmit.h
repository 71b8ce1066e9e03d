// Sending bid changes to the platform's keyword update, in batches:
//  - SubmitPendingBids: one pass of a bidding engine's submission thread (batches of 20), used by
//    the smart bidding and monitoring engines with the records their decisions left;
//  - CModifyPrice / CRestorePrice: set, raise, lower or restore the bids of many marked keywords
//    (one loader, two senders, batches of 499).
// No path here sends a bid outside 0.3 <= bid < 1000: such a change counts as failed and is not sent.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/ErrorText.h"
#include "app/TaskEvents.h"
#include "bidding/BidDecision.h"
#include "common/XList.h"

class CMainEngine;
struct KeywordUpdateFields;

// One pending change.
struct STRUCT_TIAOJIA_MODIFYPRICE {
    std::string id;
    std::string name;
    double bid = 0;  // engines: the new bid; batch engines: the current bid, then the computed one
    double orgbid = 0;
    double prevBid = 0;  // batch engines: the bid before the change
    std::string planName;
    std::string groupName;
    int reserved = 0;
    double mobilePriceRate = 0;  // plan's rate in percent
};

namespace kav {

inline constexpr double kMinBid = 0.3;
inline constexpr double kMaxBidExclusive = 1000.0;
inline bool IsValidBid(double bid) { return bid >= kMinBid && bid < kMaxBidExclusive; }

inline constexpr size_t kEngineBatch = 20;
inline constexpr size_t kPriceBatch = 499;

// Sends one keyword-update request (default: CApiManager::UpdateKeywords). Tests may count calls.
using KeywordUpdateFn = std::function<bool(std::vector<KeywordUpdateFields>& keywords, std::string& reply)>;
KeywordUpdateFn DefaultKeywordUpdate();

// Reads the details of up to 999 keywords (default: CApiManager::GetKeywordInfoByIdList).
using KeywordReadFn = std::function<bool(std::vector<uint64_t>& ids, std::string& reply)>;
KeywordReadFn DefaultKeywordRead();

// Sends one batch (at most kPriceBatch changes). Changes with an invalid id or bid are not sent and
// count as failed. When the request failed or its reply cannot be read, the platform may still have
// taken the bids (its reply was lost): READ fetches what it holds, and a change whose bid it holds
// counts as done; the others, or all when that read fails too, count as failed.
void SendPriceBatch(const std::vector<STRUCT_TIAOJIA_MODIFYPRICE>& batch, const KeywordUpdateFn& send,
                    std::set<std::string>* succeeded, std::set<std::string>* failed,
                    const KeywordReadFn& read = DefaultKeywordRead());

// The price a bidding engine submits for the decision's WANTED bid when the keyword holds CURRENT:
// whole fen, rounded in the move's direction (a raise up, a cut down) so that rounding never undoes
// the move, then kept inside [MINPRICE, MAXPRICE] (bounds above 0 only) rounded inwards.
double SubmittedBid(double current, double wanted, double minprice, double maxprice);

// Queues "update `word` set `bid`=? where `id`=?;" with the bid as "%.2f".
bool EnqueueBidWrite(CMainEngine& engine, const std::string& wordId, double bid);

// Queues the marking of the keyword's rank columns as measured before its bid changed.
bool EnqueueStaleRanks(CMainEngine& engine, const std::string& wordId);

// Kinds of `tchistory` rows: who changed the bid.
inline constexpr const char* kHistorySmart = "智能调价";
inline constexpr const char* kHistoryMonitor = "监控调价";
inline constexpr const char* kHistoryModify = "修改出价";
inline constexpr const char* kHistoryRestore = "还原出价";

// One `tchistory` row; ORGBID 0 is stored empty (a pass before the first change).
struct HistoryEntry {
    std::string word, plan, group;
    double orgbid = 0;
    double newbid = 0;
    std::string ranking, device, region, celv, kind;
};
// Queues the row with the time now.
bool EnqueueHistoryRow(CMainEngine& engine, const HistoryEntry& row);

}  // namespace kav

// What a bidding engine provides to its submission pass. Called on the submission thread.
class IBidSubmitHost {
public:
    virtual ~IBidSubmitHost() = default;
    // The change was refused: end the keyword with MESSAGE ("修改出价失败").
    virtual void FinishKeyword(STRUCT_TIAOJIA& rec, const std::string& message) = 0;
    // Status column of the keyword ("出价 %.2f...").
    virtual void ShowStatus(const std::string& wordId, const std::string& text) = 0;
    // The accepted bid: database (kav::EnqueueBidWrite) and the bid columns.
    virtual void WriteBid(const STRUCT_TIAOJIA& rec) = 0;
    virtual void Log(const std::string& line) = 0;
    // Back to the end of the work list; the engine takes it up after its waiting time.
    virtual void ReturnToWork(STRUCT_TIAOJIA&& rec) = 0;
};

// One pass of the engine's submission thread: takes every record of SUBMISSIONS and sends them in
// batches of at most 20 (newBid as kav::SubmittedBid rounds it). For each accepted change: prevBid =
// bid, bid = the price sent, changeTime = now, changeUnrecorded = true, status "出价 %.2f...", WriteBid, log "[%s]
// 修改出价，从[%.2f]改成[%.2f]", state 3 becomes 4, ReturnToWork. A refused change goes to FinishKeyword with
// "修改出价失败". Returns the number of records taken. The caller's thread loop waits `bid_submitter_ms` between
// passes.
size_t SubmitPendingBids(XList<STRUCT_TIAOJIA>& submissions, IBidSubmitHost& host,
                         const kav::KeywordUpdateFn& send = kav::DefaultKeywordUpdate());

enum PriceState { PRICE_IDLE = 0, PRICE_RUNNING = 1, PRICE_STOP_REQUESTED = 2, PRICE_FINISHED = 4 };

// Loads the marked keywords (`bRead` = 1, not monitored) in chunks of up to 2000 and sends the
// computed bids in batches of at most 499 on two sender threads. Listeners see the status column
// ("等待中...", the success/failure text, "未处理出价", "手动停止"), the bid columns (computer bid,
// mobile bid, change), progress and the page message at the end.
class CPriceCoreBase : public kav::ITaskEngine {
public:
    // Registers with ENGINE's task checks as a price submission.
    explicit CPriceCoreBase(CMainEngine& engine);
    // The most-derived class calls StopAndWait first: the senders call its overrides.
    ~CPriceCoreBase() override;
    CPriceCoreBase(const CPriceCoreBase&) = delete;
    CPriceCoreBase& operator=(const CPriceCoreBase&) = delete;

    void SetKeywordUpdate(kav::KeywordUpdateFn send);
    kav::TaskEventHub& Events() override { return m_events; }
    // Stop request, then waits for a job on any thread to end.
    void StopAndWait() override;

    // RunForKeywords on the engine's own thread; returns at once. False while a job started this
    // way still runs.
    bool StartForKeywords(std::vector<std::string> wordIds);

    // The page thread: marks the chosen keywords in one transaction (status "等待中..."), runs Start,
    // shows "手动停止" for the keywords a stop left untouched, and reports the page message.
    // False when the preparation failed (page message "修改出价时发生错误[0x0001]！" or the restore form).
    bool RunForKeywords(const std::vector<std::string>& wordIds);
    // Runs one job on the calling thread until it ends: first chunk, loader, two senders, hooks.
    void Start();
    // Requests a stop (state 2) when running; the senders end before their next change.
    void Stop();
    int GetState() const;
    std::string PageMessage() const { return m_pageMessage.Get(); }
    size_t DoneCount() const { return m_done.load(); }
    size_t TotalCount() const { return m_total.load(); }

protected:
    // Computes the new bid into change.bid; false leaves the keyword unchanged ("未处理出价").
    virtual bool Compute(STRUCT_TIAOJIA_MODIFYPRICE& change) = 0;
    virtual bool LoadChunk();
    virtual const char* SuccessText() const = 0;
    virtual const char* FailureText() const = 0;
    virtual void OnStopped() = 0;
    virtual void OnFinished() = 0;
    virtual const char* PrepareErrorText() const = 0;
    virtual const char* LoadErrorFormat() const { return "修改价格时数据库发生错误[%s]"; }
    // The `tchistory` kind of the changes this engine makes.
    virtual const char* HistoryKind() const = 0;

    void SetPageMessage(const std::string& text);
    CMainEngine& Engine() { return m_engine; }

private:
    void LoaderThread();
    void SenderThread();
    void Report(const std::string& id, const std::string& text);
    void ShowBids(const STRUCT_TIAOJIA_MODIFYPRICE& change);
    bool Running() const;
    virtual const char* ProgressVerb() const = 0;

    CMainEngine& m_engine;
    int m_probeId = 0;
    CErrorText m_pageMessage;
    kav::KeywordUpdateFn m_send;

    kav::TaskEventHub m_events;
    mutable std::mutex m_lock;  // m_state, m_queue, m_loadDone, m_touched
    std::condition_variable m_cv;
    int m_state = PRICE_IDLE;
    bool m_loadDone = false;
    std::deque<STRUCT_TIAOJIA_MODIFYPRICE> m_queue;
    std::set<std::string> m_touched;  // keywords that got a result status in this run
    std::atomic<size_t> m_done{0};
    std::atomic<size_t> m_total{0};
    std::mutex m_runLock;  // one job at a time
    kav::TaskEnd m_end = kav::TaskEnd::Done;
    std::mutex m_asyncLock;  // m_async
    std::thread m_async;
    std::atomic<bool> m_asyncBusy{false};
};

class CModifyPrice : public CPriceCoreBase {
public:
    enum Mode { SET = 1, RAISE = 2, LOWER = 3 };
    // The program's instance (account engine of the process).
    static CModifyPrice& Instance();
    explicit CModifyPrice(CMainEngine& engine) : CPriceCoreBase(engine) {}
    ~CModifyPrice() override { StopAndWait(); }

    void SetChange(int mode, double value);

protected:
    bool Compute(STRUCT_TIAOJIA_MODIFYPRICE& change) override;
    const char* SuccessText() const override { return "修改出价成功"; }
    const char* FailureText() const override { return "修改出价失败"; }
    void OnStopped() override { SetPageMessage("修改出价已停止！"); }
    void OnFinished() override { SetPageMessage("修改出价完成！"); }
    const char* PrepareErrorText() const override { return "修改出价时发生错误[0x0001]！"; }
    const char* ProgressVerb() const override { return "正在修改出价"; }
    const char* HistoryKind() const override { return kav::kHistoryModify; }

private:
    std::mutex m_changeLock;
    int m_mode = SET;
    double m_value = 0;
};

class CRestorePrice : public CPriceCoreBase {
public:
    static CRestorePrice& Instance();
    explicit CRestorePrice(CMainEngine& engine) : CPriceCoreBase(engine) {}
    ~CRestorePrice() override { StopAndWait(); }

protected:
    bool Compute(STRUCT_TIAOJIA_MODIFYPRICE& change) override;
    const char* SuccessText() const override { return "还原出价成功"; }
    const char* FailureText() const override { return "还原出价失败"; }
    void OnStopped() override { SetPageMessage("还原出价已停止！"); }
    void OnFinished() override { SetPageMessage("还原出价完成！"); }
    const char* PrepareErrorText() const override { return "还原出价时发生错误[0x0001]！"; }
    const char* ProgressVerb() const override { return "正在还原出价"; }
    const char* HistoryKind() const override { return kav::kHistoryRestore; }
};

namespace kav {

// The modify-price window's "确定": mode 1 for a new price, else 2 ("提高") or 3 ("降低"). False
// with the window's message ("请填写出价！", "请填写出价增幅！", "请填写正确的出价！",
// "出价须大于等于0.3元并小于1000元！"; for a raise or cut that is not above 0:
// "出价增幅须大于0元！").
bool ValidateModifyPrice(int mode, const std::string& text, double* value, std::string* message);
// Why a keyword kept its bid ("未处理出价"): the new bid would leave the range the platform takes.
inline constexpr const char* kMsgPriceLeftUnchanged = "调整后的出价须大于等于0.3元并小于1000元，未提交";

// The page's stop: every running batch engine gets a stop request; waits until none runs.
void StopPriceEngines(const std::vector<CPriceCoreBase*>& engines);

}  // namespace kav
