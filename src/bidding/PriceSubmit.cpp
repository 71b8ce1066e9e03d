/*
 * Sends bid changes to the platform in batches and records the accepted ones. SendPriceBatch is
 * the one path to the update call: it screens each change, and when the reply is missing or
 * unreadable it reads the keywords back to see which bids the platform holds. SubmitPendingBids
 * drains a record list for a host engine. CPriceCoreBase runs a whole job: RunForKeywords claims
 * the task and marks the words, Start loads the first chunk, a loader thread keeps the shared
 * queue topped up, and two sender threads compute, send and report. m_lock guards the queue, state
 * and reported ids, and m_cv wakes the threads on a stop, new rows or the end of loading.
 */
#include "bidding/PriceSubmit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <regex>
#include <thread>

#include "api/ApiJson.h"
#include "api/ApiManager.h"
#include "app/MainEngine.h"
#include "bidding/RunRules.h"
#include "common/Settings.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"

using kav::ddl::Placeholders;

namespace {

// Formats to two decimals, the form in which bids go to the database, history and log.
std::string Money(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Bids are whole fen, as stored and shown: 0.70 lowered by 0.40 is the lowest bid 0.30, not
// 0.29999999999999993, and what is sent is the bid the list shows.
double ToFen(double v) { return std::round(v * 100) / 100; }

// Accepts only 1 to 20 decimal digits with a non-zero value. A value past the 64-bit range sets
// errno and is refused, and so is any sign, space or empty text.
bool ParseId(const std::string& text, uint64_t* id) {
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    errno = 0;
    *id = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && *id != 0;
}

// A negative setting is clamped to 0 ms.
std::chrono::milliseconds SettingMs(const char* key) {
    return std::chrono::milliseconds(std::max<int64_t>(0, kav::Settings::Instance().Int(key)));
}

// The most changes held in the queue; LoadChunk tops the queue up to this size.
constexpr size_t kChunkLimit = 2000;

}  // namespace

namespace kav {

// Sends keyword updates through the shared API manager; SetKeywordUpdate can replace this per
// engine.
KeywordUpdateFn DefaultKeywordUpdate() {
    return [](std::vector<KeywordUpdateFields>& keywords, std::string& reply) {
        return CApiManager::Instance().UpdateKeywords(keywords, reply);
    };
}

// Reads current keyword data by id through the shared API manager, for checking what the platform
// holds.
KeywordReadFn DefaultKeywordRead() {
    return [](std::vector<uint64_t>& ids, std::string& reply) {
        return CApiManager::Instance().GetKeywordInfoByIdList(ids, reply);
    };
}

// A change with a malformed id, an out-of-range bid, or an id already in this batch goes straight
// to FAILED and is not sent; only the first change for an id is sent. When nothing is left to
// send, no request is made.
void SendPriceBatch(const std::vector<STRUCT_TIAOJIA_MODIFYPRICE>& batch, const KeywordUpdateFn& send,
                    std::set<std::string>* succeeded, std::set<std::string>* failed, const KeywordReadFn& read) {
    std::vector<KeywordUpdateFields> fields;
    // Id -> the change's own id text and the bid asked for (the request may consume FIELDS).
    std::map<uint64_t, std::pair<std::string, double>> sent;
    for (const auto& c : batch) {
        uint64_t id = 0;
        // The last guard of the whole client: nothing outside the valid range leaves here.
        if (!ParseId(c.id, &id) || !IsValidBid(c.bid) || sent.count(id)) {
            failed->insert(c.id);
            continue;
        }
        KeywordUpdateFields f;
        f.id = id;
        f.price = c.bid;
        fields.push_back(f);
        sent.emplace(id, std::make_pair(c.id, c.bid));
    }
    if (fields.empty()) return;
    std::string reply;
    std::vector<uint64_t> failIds;
    // With a readable reply, the ids it names fail and every other sent change succeeds. Without
    // one, a change succeeds only if the read-back price equals the asked bid in whole fen; for
    // example, 1.25 held as 1.2499999 rounds to 125 on both sides. No read function, a failed
    // read, or an id missing from the read-back counts as failed.
    if (!send(fields, reply) || !ParseFailKeywordIds(reply, &failIds)) {
        // A gateway error or a dropped connection can follow a change the platform made: what it
        // holds now decides, so that no bid it took goes unrecorded.
        std::map<uint64_t, double> held;
        std::vector<uint64_t> ids;
        for (const auto& kv : sent) ids.push_back(kv.first);
        std::string back;
        if (read && read(ids, back)) ParseKeywordPrices(back, &held);
        for (const auto& [id, change] : sent) {
            const auto h = held.find(id);
            const bool taken = h != held.end() && std::llround(h->second * 100) == std::llround(change.second * 100);
            (taken ? succeeded : failed)->insert(change.first);
        }
        return;
    }
    std::set<uint64_t> failSet(failIds.begin(), failIds.end());
    for (const auto& [id, change] : sent) (failSet.count(id) ? failed : succeeded)->insert(change.first);
}

// Rounds the wanted bid to whole fen away from the current bid, then clamps it to the limits.
// Example: with current 1.00, wanted 1.003 gives 1.01 and wanted 0.997 gives 0.99. A positive
// maxprice caps the result with a floor. A positive minprice lifts it with a ceil unless it
// exceeds that maxprice. Zero or negative limits are ignored. Example: wanted 5.678 above current
// with max 5.50 gives 568, then 550 fen, so 5.50.
double SubmittedBid(double current, double wanted, double minprice, double maxprice) {
    // A hair of tolerance: 4.14 held as 4.1399999999999997 is whole fen, not a move to 4.13.
    constexpr double kTolerance = 1e-6;
    const double fen = wanted * 100;
    double cents;
    if (wanted > current)
        cents = std::ceil(fen - kTolerance);
    else if (wanted < current)
        cents = std::floor(fen + kTolerance);
    else
        cents = std::round(fen);
    if (maxprice > 0) cents = std::min(cents, std::floor(maxprice * 100 + kTolerance));
    if (minprice > 0 && (maxprice <= 0 || minprice <= maxprice))
        cents = std::max(cents, std::ceil(minprice * 100 - kTolerance));
    return cents / 100;
}

// Stores the bid as two-decimal text, the form Money gives.
bool EnqueueBidWrite(CMainEngine& engine, const std::string& wordId, double bid) {
    return engine.EnqueueSql("update `word` set `bid`=? where `id`=?;", {SqlValue(Money(bid)), SqlValue(wordId)});
}

// Appends kRankBeforeChange to `pcranking` and `mranking` in one queued update. An empty rank, or
// one already ending with the mark, is left as it is, so repeated changes add the mark only once.
bool EnqueueStaleRanks(CMainEngine& engine, const std::string& wordId) {
    const std::string mark = kRankBeforeChange;
    const auto column = [&](const char* c) {
        const std::string n = std::string("`") + c + "`";
        return n + "=CASE WHEN " + n + "='' OR " + n + " LIKE '%" + mark + "' THEN " + n + " ELSE " + n + "||'" + mark +
               "' END";
    };
    return engine.EnqueueSql("UPDATE `word` SET " + column("pcranking") + ", " + column("mranking") + " WHERE `id`=?;",
                             {SqlValue(wordId)});
}

// Stamps the row with the current time; an orgbid of 0 or less is stored as empty text rather than
// 0.00.
bool EnqueueHistoryRow(CMainEngine& engine, const HistoryEntry& row) {
    return engine.EnqueueSql(
        "insert into `tchistory` (`tctime`,`word`,`plan`,`group`,`orgbid`,`newbid`,`ranking`,`device`,`region`,"
        "`celv`,`kind`) values(?,?,?,?,?,?,?,?,?,?,?)",
        {static_cast<int64_t>(std::time(nullptr)), row.word, row.plan, row.group,
         row.orgbid > 0 ? Money(row.orgbid) : std::string(), Money(row.newbid), row.ranking, row.device, row.region,
         row.celv, row.kind});
}

// Trims the text and turns a leading '.' into "0.", so ".5" reads as 0.5. It then accepts an
// optional sign, digits, an optional fraction (so "5." passes) and an optional exponent. Mode 1 is
// an absolute bid and must pass IsValidBid, whose message gives at least 0.3 and under 1000. Any
// other mode takes an amount that must be greater than 0.
bool ValidateModifyPrice(int mode, const std::string& textIn, double* value, std::string* message) {
    std::string text = textIn;
    const char* ws = " \t\r\n\v\f";
    size_t b = text.find_first_not_of(ws);
    text = b == std::string::npos ? std::string() : text.substr(b, text.find_last_not_of(ws) - b + 1);
    if (text.empty()) {
        *message = mode == 1 ? "请填写出价！" : "请填写出价增幅！";
        return false;
    }
    if (text[0] == '.') text = "0" + text;
    static const std::regex number(R"(^[+-]?[0-9]+(\.[0-9]*)?([eE][+-]?[0-9]+)?$)");
    if (!std::regex_match(text, number)) {
        *message = "请填写正确的出价！";
        return false;
    }
    *value = std::strtod(text.c_str(), nullptr);
    if (mode == 1 && !IsValidBid(*value)) {
        *message = "出价须大于等于0.3元并小于1000元！";
        return false;
    }
    // "提高 -1" would lower and "降低 -1" raise: the direction is the command's, the amount positive.
    if (mode != 1 && !(*value > 0)) {
        *message = "出价增幅须大于0元！";
        return false;
    }
    return true;
}

// Asks every engine to stop before waiting, so they wind down together. It then polls every
// `price_loader_ms` until none reports PRICE_RUNNING.
void StopPriceEngines(const std::vector<CPriceCoreBase*>& engines) {
    for (auto* e : engines) e->Stop();
    for (;;) {
        bool running = false;
        for (auto* e : engines) running = running || e->GetState() == PRICE_RUNNING;
        if (!running) return;
        std::this_thread::sleep_for(SettingMs("price_loader_ms"));
    }
}

}  // namespace kav

// Drains SUBMISSIONS in batches of at most kEngineBatch and returns only when a pass takes
// nothing, counting every record taken from the list. Each bid is rounded and clamped by
// SubmittedBid, and the mobile rate is sent as a percentage. A failed keyword is finished with
// "修改出价失败". An accepted one has its bid moved to the sent value and is then stamped, written,
// logged, moved from TJ_LAST to TJ_FINISHED, and handed back through ReturnToWork. Records are
// handled in id order, not batch order.
size_t SubmitPendingBids(XList<STRUCT_TIAOJIA>& submissions, IBidSubmitHost& host, const kav::KeywordUpdateFn& send) {
    size_t taken = 0;
    for (;;) {
        std::vector<STRUCT_TIAOJIA_MODIFYPRICE> batch;
        std::map<std::string, STRUCT_TIAOJIA> records;
        STRUCT_TIAOJIA rec;
        while (batch.size() < kav::kEngineBatch && submissions.Take(&rec)) {
            ++taken;
            STRUCT_TIAOJIA_MODIFYPRICE c;
            c.id = rec.wordId;
            c.name = rec.name;
            c.bid = kav::SubmittedBid(rec.bid, rec.newBid, rec.minprice, rec.maxprice);
            c.mobilePriceRate = rec.mobileRate * 100;
            if (records.count(rec.wordId)) {
                // One keyword twice in a batch cannot be told apart in the reply: send it next time.
                submissions.Add(std::move(rec));
                break;
            }
            batch.push_back(c);
            records.emplace(rec.wordId, std::move(rec));
        }
        if (batch.empty()) return taken;
        std::set<std::string> ok, failed;
        kav::SendPriceBatch(batch, send, &ok, &failed);
        for (auto& [id, r] : records) {
            if (!ok.count(id)) {
                host.FinishKeyword(r, "修改出价失败");
                continue;
            }
            // What the platform now holds is what was sent, not the decision's unrounded wish.
            r.prevBid = r.bid;
            // Finds the sent, rounded bid by id. Ids in the batch are unique because duplicates
            // were put back.
            for (const auto& c : batch)
                if (c.id == id) r.bid = c.bid;
            r.changeTime = static_cast<int64_t>(std::time(nullptr));
            r.changeUnrecorded = true;
            host.ShowStatus(id, "出价 " + Money(r.bid) + "...");
            host.WriteBid(r);
            r.bidUnlogged = true;
            host.Log("[" + r.name + "] 修改出价，从[" + Money(r.prevBid) + "]改成[" + Money(r.bid) + "]");
            if (r.state == TJ_LAST) r.state = TJ_FINISHED;
            host.ReturnToWork(std::move(r));
        }
    }
}

// ---- CPriceCoreBase ----

CPriceCoreBase::CPriceCoreBase(CMainEngine& engine) : m_engine(engine), m_send(kav::DefaultKeywordUpdate()) {
    // Registers a probe that reports this engine busy while its state is PRICE_RUNNING; the
    // destructor removes it only after the job has ended.
    m_probeId = m_engine.AddTaskProbe(TaskKind::PriceSubmission, [this] { return GetState() == PRICE_RUNNING; });
}

CPriceCoreBase::~CPriceCoreBase() {
    StopAndWait();
    m_engine.RemoveTaskProbe(m_probeId);
}

// Requests a stop, then waits for the background job started by StartForKeywords. The thread is
// taken out under m_asyncLock, so a concurrent start cannot also join it. Taking m_runLock at the
// end waits for a RunForKeywords running on any other thread, such as a direct call.
void CPriceCoreBase::StopAndWait() {
    Stop();
    std::thread t;
    {
        std::lock_guard<std::mutex> g(m_asyncLock);
        t.swap(m_async);
    }
    if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();  // a listener stopping its own job: the job ends by itself
            return;
        }
        t.join();
    }
    std::lock_guard<std::mutex> run(m_runLock);  // a job on another thread has ended
}

// Returns false while a job is running, since m_asyncBusy stays set until the job's last step. A
// finished previous thread is joined before its handle is reused.
bool CPriceCoreBase::StartForKeywords(std::vector<std::string> wordIds) {
    std::lock_guard<std::mutex> g(m_asyncLock);
    if (m_asyncBusy.exchange(true)) return false;
    if (m_async.joinable()) m_async.join();  // the previous job has ended (busy flag clear)
    m_async = std::thread([this, ids = std::move(wordIds)] {
        kav::LowerWorkerThreadPriority();
        RunForKeywords(ids);
        m_asyncBusy = false;
    });
    return true;
}

void CPriceCoreBase::SetKeywordUpdate(kav::KeywordUpdateFn send) {
    std::lock_guard<std::mutex> g(m_lock);
    m_send = std::move(send);
}

int CPriceCoreBase::GetState() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_state;
}

// True only while the owning engine runs and the job is in PRICE_RUNNING.
bool CPriceCoreBase::Running() const { return m_engine.Running() && GetState() == PRICE_RUNNING; }

// Acts only on a running job: it moves the state to PRICE_STOP_REQUESTED and wakes the loader and
// senders from their timed waits so they see the change at once. Called when idle or already
// stopping, it does nothing.
void CPriceCoreBase::Stop() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_state != PRICE_RUNNING) return;
        m_state = PRICE_STOP_REQUESTED;
    }
    m_cv.notify_all();
    m_events.RunState({PRICE_STOP_REQUESTED});
}

void CPriceCoreBase::SetPageMessage(const std::string& text) { m_pageMessage.Set(text); }

// Records the id as reported, which RunForKeywords uses after a stop to find ids that were left
// without a status.
void CPriceCoreBase::Report(const std::string& id, const std::string& text) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_touched.insert(id);
    }
    m_events.ListItem(kav::StatusItem(id, text));
}

// Shows the sent bid, the mobile bid as the bid times the plan's percentage rate, and the change
// from orgbid in whole fen. Example: bid 2.00 at rate 80 shows 1.60, and an orgbid of 1.50 shows a
// change of 0.50.
void CPriceCoreBase::ShowBids(const STRUCT_TIAOJIA_MODIFYPRICE& c) {
    STRUCT_UPDATE_LISTITEM item;
    item.kind = LISTITEM_ROW;
    item.wordId = c.id;
    item.hasBid = true;
    item.bid = c.bid;
    item.hasMobileBid = true;
    item.mobileBid = c.bid * c.mobilePriceRate / 100;
    item.hasChange = true;
    item.change = ToFen(c.bid - c.orgbid);
    m_events.ListItem(item);
}

// m_runLock allows one run at a time per engine. A refused claim or a failed marking ends with a
// Failed event and returns false; any run that started returns true, whatever its end. The waiting
// reports are cleared from m_touched once shown, so after a manual stop every id not reported
// during the run gets "手动停止".
bool CPriceCoreBase::RunForKeywords(const std::vector<std::string>& wordIds) {
    std::lock_guard<std::mutex> run(m_runLock);
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_touched.clear();
    }
    // Owned across processes from the marks to the end of the run.
    TaskClaim claim = m_engine.ClaimTask(TaskKind::PriceSubmission);
    if (!claim) {
        SetPageMessage(claim.Refusal());
        m_events.Finished({kav::TaskEnd::Failed, PRICE_IDLE, claim.Refusal()});
        return false;
    }
    try {
        CppSQLite3DB db;
        db.Open(m_engine.AccountDbPath());
        kav::SqlTransaction tx(db);
        kav::ddl::MarkForRun(db, kav::ddl::MarkDomain::Keywords, wordIds, "`showdetails`=''");
        tx.Commit();
    } catch (const CppSQLite3Exception&) {
        SetPageMessage(PrepareErrorText());
        m_events.Finished({kav::TaskEnd::Failed, PRICE_IDLE, PrepareErrorText()});
        return false;
    }
    for (const auto& id : wordIds) Report(id, kav::kMsgWaiting);
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_touched.clear();
    }
    Start();
    if (m_end == kav::TaskEnd::Stopped) {
        std::set<std::string> touched;
        {
            std::lock_guard<std::mutex> g(m_lock);
            touched = m_touched;
        }
        for (const auto& id : wordIds)
            if (!touched.count(id)) Report(id, "手动停止");
    }
    m_events.Finished({m_end, GetState(), PageMessage()});
    return true;
}

// Runs the job on the calling thread and returns when it has ended. The first chunk is loaded
// here; if that reports nothing more or fails, no loader thread starts and the senders stop once
// the queue is empty. The end is Stopped when a stop was requested, Failed when a page message was
// set (as LoadChunk's error does), and Done otherwise. OnStopped runs only for Stopped and
// OnFinished only for Done.
void CPriceCoreBase::Start() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_queue.clear();
        m_loadDone = false;
        m_state = PRICE_RUNNING;
    }
    m_events.RunState({PRICE_RUNNING});
    m_done = 0;
    m_total = 0;
    m_pageMessage.Clear();
    if (!LoadChunk()) {
        std::lock_guard<std::mutex> g(m_lock);
        m_loadDone = true;
    }
    std::thread loader;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_loadDone) loader = std::thread(&CPriceCoreBase::LoaderThread, this);
    }
    std::thread s1(&CPriceCoreBase::SenderThread, this);
    std::thread s2(&CPriceCoreBase::SenderThread, this);
    if (loader.joinable()) loader.join();
    s1.join();
    s2.join();
    const bool stopped = GetState() == PRICE_STOP_REQUESTED;
    const std::string loadError = PageMessage();
    if (stopped)
        OnStopped();
    else if (loadError.empty())
        OnFinished();
    m_end = stopped ? kav::TaskEnd::Stopped : loadError.empty() ? kav::TaskEnd::Done : kav::TaskEnd::Failed;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_state = PRICE_FINISHED;
    }
    m_cv.notify_all();
    m_events.RunState({PRICE_FINISHED});
}

// Tops the queue up to kChunkLimit and returns whether matching rows remain. A full queue returns
// true without a query; with 1500 queued, the query asks for 500. Loaded ids go to ClearWorkMarks
// before they are queued, and m_total grows by each chunk, so the progress total rises as loading
// goes on. A SQLite error writes its text into the page message through LoadErrorFormat and
// returns false, which ends loading.
bool CPriceCoreBase::LoadChunk() {
    size_t queued;
    {
        std::lock_guard<std::mutex> g(m_lock);
        queued = m_queue.size();
    }
    if (queued >= kChunkLimit) return true;
    try {
        CppSQLite3DB db;
        db.Open(m_engine.AccountDbPath());
        std::vector<STRUCT_TIAOJIA_MODIFYPRICE> loaded;
        auto q = db.execQuery(
            "SELECT `w`.`id`,`w`.`name`,`w`.`orgbid`,`w`.`bid`,`p`.`mobilePriceRate`,`w`.`planName`,`w`.`groupName` "
            "FROM `word` AS `w`, `plan` AS `p` "
            "WHERE `w`.`planId`=`p`.`id` AND `bRead`=1 AND `w`.`id` NOT IN(SELECT `wordId` FROM `monitor`) LIMIT ?;",
            static_cast<int64_t>(kChunkLimit - queued));
        for (; !q.eof(); q.nextRow()) {
            STRUCT_TIAOJIA_MODIFYPRICE c;
            c.id = q.getStringField(0);
            c.name = q.getStringField(1);
            // Text columns are parsed with strtod, so empty or non-numeric text reads as 0.
            // prevBid keeps the stored bid for the history row.
            c.orgbid = std::strtod(q.getStringField(2).c_str(), nullptr);
            c.bid = std::strtod(q.getStringField(3).c_str(), nullptr);
            c.mobilePriceRate = std::strtod(q.getStringField(4).c_str(), nullptr);
            c.prevBid = c.bid;
            c.planName = q.getStringField(5);
            c.groupName = q.getStringField(6);
            loaded.push_back(std::move(c));
        }
        q.Finalize();
        if (!loaded.empty()) {
            std::vector<std::string> ids;
            for (const auto& c : loaded) ids.push_back(c.id);
            kav::ddl::ClearWorkMarks(db, ids);
            m_total += loaded.size();
            {
                std::lock_guard<std::mutex> g(m_lock);
                for (auto& c : loaded) m_queue.push_back(std::move(c));
            }
            m_cv.notify_all();
        }
        // Only rows this query can take: monitored or plan-less marks would keep the run going for ever.
        return db.execScalar(
                   "SELECT COUNT(*) FROM `word` AS `w`, `plan` AS `p` WHERE `w`.`planId`=`p`.`id` AND `bRead`=1 AND "
                   "`w`.`id` NOT IN(SELECT `wordId` FROM `monitor`);") > 0;
    } catch (const CppSQLite3Exception& e) {
        char buf[1024];
        std::snprintf(buf, sizeof buf, LoadErrorFormat(), e.what());
        SetPageMessage(buf);
        return false;
    }
}

// Loads again every `price_loader_ms` while the job runs and rows remain; a stop ends the wait
// early. Setting m_loadDone and notifying lets senders waiting on an empty queue return.
void CPriceCoreBase::LoaderThread() {
    kav::LowerWorkerThreadPriority();
    for (;;) {
        bool more = Running() && LoadChunk();
        if (more) {
            std::unique_lock<std::mutex> g(m_lock);
            m_cv.wait_for(g, SettingMs("price_loader_ms"), [this] { return m_state != PRICE_RUNNING; });
            more = m_state == PRICE_RUNNING;
        }
        if (!more) break;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_loadDone = true;
    }
    m_cv.notify_all();
}

// Each pass takes up to kPriceBatch changes under m_lock and computes each one there; a change
// that Compute refuses is reported as "未处理出价" and not sent. The send function is copied under the
// lock and the network call is made without it, so the other sender and the loader keep working.
// An empty queue with loading done ends the thread; otherwise it waits up to `price_sender_ms` and
// checks again.
void CPriceCoreBase::SenderThread() {
    kav::LowerWorkerThreadPriority();
    while (Running()) {
        std::vector<STRUCT_TIAOJIA_MODIFYPRICE> batch;
        std::vector<STRUCT_TIAOJIA_MODIFYPRICE> skipped;
        kav::KeywordUpdateFn send;
        {
            std::unique_lock<std::mutex> g(m_lock);
            if (m_queue.empty()) {
                if (m_loadDone) return;
                m_cv.wait_for(g, SettingMs("price_sender_ms"),
                              [this] { return m_state != PRICE_RUNNING || !m_queue.empty() || m_loadDone; });
                continue;
            }
            // A batch is formed in one go so that the two senders send full batches.
            while (batch.size() < kav::kPriceBatch && !m_queue.empty()) {
                STRUCT_TIAOJIA_MODIFYPRICE c = std::move(m_queue.front());
                m_queue.pop_front();
                if (Compute(c))
                    batch.push_back(std::move(c));
                else
                    skipped.push_back(std::move(c));
            }
            send = m_send;
        }
        for (const auto& c : skipped) Report(c.id, "未处理出价");
        std::set<std::string> ok, failed;
        if (!batch.empty()) kav::SendPriceBatch(batch, send, &ok, &failed);
        // Each accepted change queues the bid write, the stale-rank mark and a history row with
        // prevBid as the old bid, then updates its list row. Progress counts skipped and sent
        // changes alike.
        for (const auto& c : batch) {
            if (!ok.count(c.id)) {
                Report(c.id, FailureText());
                continue;
            }
            Report(c.id, SuccessText());
            kav::EnqueueBidWrite(m_engine, c.id, c.bid);
            kav::EnqueueStaleRanks(m_engine, c.id);
            kav::HistoryEntry h;
            h.word = c.name;
            h.plan = c.planName;
            h.group = c.groupName;
            h.orgbid = c.prevBid;
            h.newbid = c.bid;
            h.kind = HistoryKind();
            kav::EnqueueHistoryRow(m_engine, h);
            ShowBids(c);
        }
        m_done += skipped.size() + batch.size();
        kav::TaskProgress p;
        p.done = m_done.load();
        p.total = m_total.load();
        p.text = std::string(ProgressVerb()) + " [" + std::to_string(p.done) + " / " + std::to_string(p.total) + "]";
        m_events.Progress(p);
    }
}

// ---- the two batch engines ----

CModifyPrice& CModifyPrice::Instance() { return CMainEngine::Instance().Task<CModifyPrice>(); }

// Sets the mode and amount used by every change computed after this call; a batch already computed
// keeps its values.
void CModifyPrice::SetChange(int mode, double value) {
    std::lock_guard<std::mutex> g(m_changeLock);
    m_mode = mode;
    m_value = value;
}

// SET uses the value, while RAISE and LOWER move the current bid by it. The result is rounded to
// fen and must pass IsValidBid. Example: 0.70 lowered by 0.40 gives 0.30 and is sent, but lowered
// by 0.50 it gives 0.20 and is skipped. Any other mode skips every change.
bool CModifyPrice::Compute(STRUCT_TIAOJIA_MODIFYPRICE& change) {
    int mode;
    double value;
    {
        std::lock_guard<std::mutex> g(m_changeLock);
        mode = m_mode;
        value = m_value;
    }
    double p;
    switch (mode) {
        case SET:
            p = value;
            break;
        case RAISE:
            p = change.bid + value;
            break;
        case LOWER:
            p = change.bid - value;
            break;
        default:
            return false;
    }
    p = ToFen(p);
    if (!kav::IsValidBid(p)) return false;
    change.bid = p;
    return true;
}

CRestorePrice& CRestorePrice::Instance() { return CMainEngine::Instance().Task<CRestorePrice>(); }

// Restores the bid held in `orgbid`, rounded to fen. An orgbid outside the valid range, including
// the 0 that empty text parses to, is skipped.
bool CRestorePrice::Compute(STRUCT_TIAOJIA_MODIFYPRICE& change) {
    const double p = ToFen(change.orgbid);
    if (!kav::IsValidBid(p)) return false;
    change.bid = p;
    return true;
}
