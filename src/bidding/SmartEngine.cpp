/*
 * Runs smart bid adjustment over keywords that have a strategy. CTiaoJiaCoreBase holds the run's
 * state machine: Start claims the task and launches a run thread. That thread loads once, then
 * runs one loader, one submitter and three workers until the state leaves running or paused.
 * Workers take records from m_work and do a pass for each: schedule, status, rank query and
 * DecideBid. After the pass a record goes to m_submit for SubmitPendingBids, returns to m_work for
 * a retry, or is finished. FinishKeyword writes results and progress, and m_live and m_loading let
 * SmartRunFinished tell when nothing is left. EndRun or StopAndWait flush queued writes before
 * releasing the claim.
 */
#include "bidding/SmartEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "api/ApiManager.h"
#include "app/MainEngine.h"
#include "common/Settings.h"
#include "common/StatusTexts.h"
#include "ranking/RankQuery.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"

using kav::ddl::Placeholders;

namespace {

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Negative settings clamp to zero, so Wait never gets a negative duration; -5 becomes 0.
int64_t SettingMs(const char* key) {
    int64_t v = kav::Settings::Instance().Int(key);
    return v < 0 ? 0 : v;
}

// Two-decimal text for the tclog bid column; 1.5 becomes "1.50".
std::string Money(double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.2f", v);
    return buf;
}

}  // namespace

namespace kav {

// tm_wday gives Sunday as 0, which is mapped to 7, so weekdays run 1..7 with Monday as 1.
// InSchedule compares this number to each entry's leading digit.
void LocalWeekdayHour(int* weekday, int* hour) {
    std::time_t t = std::time(nullptr);
    std::tm v{};
    localtime_r(&t, &v);
    *weekday = v.tm_wday == 0 ? 7 : v.tm_wday;
    *hour = v.tm_hour;
}

// An empty or "0" schedule means no restriction. Entries are comma-separated, and only those whose
// first character is the weekday digit and whose hour part is exactly 24 characters count. A '0'
// at the hour's index blocks the hour. For example, on weekday 3 at hour 2, an entry "3:" followed
// by "00" and 22 more characters returns false. Every other case returns true.
bool InSchedule(const std::string& schedule, int weekday, int hour) {
    if (schedule.empty() || schedule == "0") return true;
    size_t pos = 0;
    // The <= lets a trailing comma yield an empty last entry, which the size test then skips.
    while (pos <= schedule.size()) {
        size_t comma = schedule.find(',', pos);
        std::string entry = schedule.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        // weekday digit, one separator, 24 hour characters
        if (entry.size() >= 2 && entry[0] == static_cast<char>('0' + weekday)) {
            std::string hours = entry.substr(2);
            if (hours.size() == 24 && hour >= 0 && hour < 24 && hours[static_cast<size_t>(hour)] == '0') return false;
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return true;
}

std::string StatusCheckText(const STRUCT_TIAOJIA& rec) {
    // A status without a display text fails under its own code: an empty failure text would end
    // the keyword as if it had been adjusted.
    std::string plan = PlanStatusText(rec.planStatus);
    if (plan != "有效") return plan.empty() ? rec.planStatus : plan;
    std::string group = PlanStatusText(rec.groupStatus);
    if (group != "有效") return group.empty() ? rec.groupStatus : group;
    // A paused keyword is reported with one fixed text, whatever its optStatus text says in full.
    if (KeywordOptStatusText(rec.optStatus).find("暂停") != std::string::npos) return "关键词暂停";
    // Device 2 reads the mobile review status; every other device reads the PC one.
    std::string review = rec.device == 2 ? MobileStatusText(rec.mobileStatus) : KeywordStatusText(rec.status);
    if (review.find("审核拒绝") != std::string::npos || review.find("待审核") != std::string::npos) return review;
    return "";
}

// A rank range is added only when its upper bound is above zero; the price range is always added.
// Labels follow the device. For example, a PC record with heightpm1 1, lowpm1 3, no second range
// and prices 0.3 to 2 gives "左[1~3]|￥[0.30~2.00]".
std::string HistoryStrategyText(const STRUCT_TIAOJIA& rec) {
    const bool mobile = rec.device == 2;
    std::string s;
    char buf[96];
    if (rec.heightpm1 > 0) {
        std::snprintf(buf, sizeof(buf), mobile ? "顶[%d~%d]" : "左[%d~%d]", rec.heightpm1, rec.lowpm1);
        s += buf;
    }
    if (rec.heightpm2 > 0) {
        std::snprintf(buf, sizeof(buf), mobile ? "|底[%d~%d]" : "|右[%d~%d]", rec.heightpm2, rec.lowpm2);
        s += buf;
    }
    std::snprintf(buf, sizeof(buf), "|￥[%.2f~%.2f]", rec.minprice, rec.maxprice);
    s += buf;
    return s;
}

void FinishResult(const STRUCT_TIAOJIA& rec, std::string* message, int* tjresult) {
    // A non-empty message keeps its text. Only the two failure texts count as TJR_FAILED; any
    // other text, such as a schedule or status reason, is TJR_OTHER.
    if (!message->empty()) {
        *tjresult = (*message == "修改出价失败" || *message == "调价失败") ? TJR_FAILED : TJR_OTHER;
        return;
    }
    // An empty message means the keyword ended normally, and its outcome is read from the final
    // rank against the strategy.
    switch (ClassifyRank(rec, rec.rank)) {
        case RANK_WITHIN:
            *message = "符合目标";
            *tjresult = TJR_REACHED;
            break;
        case RANK_ABOVE:
            *message = "超出目标";
            *tjresult = TJR_EXCEEDED;
            break;
        case RANK_BELOW:
            *message = "未达目标";
            *tjresult = TJR_NOT_REACHED;
            break;
        default:
            *message = "调价失败";
            *tjresult = TJR_FAILED;
            break;
    }
}

}  // namespace kav

// ---------------------------------------------------------------------------------------------

CTiaoJiaCoreBase::CTiaoJiaCoreBase(CMainEngine& engine, TaskKind kind)
    : m_engine(engine), m_kind(kind), m_send(kav::DefaultKeywordUpdate()) {
    // The engine's probe reports this task as busy while the state is not idle or the run thread
    // has not set done. The destructor removes it.
    m_probeId = m_engine.AddTaskProbe(kind, [this] { return GetState() != TJENGINE_IDLE || !IsDone(); });
}

CTiaoJiaCoreBase::~CTiaoJiaCoreBase() {
    // The derived destructor has joined the run already; this only covers a class that forgot to.
    StopAndWait();
    m_engine.RemoveTaskProbe(m_probeId);
}

// The order matters: stop, join, wait for done, flush queued writes, release the claim, then fall
// back to idle.
void CTiaoJiaCoreBase::StopAndWait() {
    Stop();
    JoinRun();
    // Called from the run thread (a listener of its events), JoinRun has only detached it, and
    // waiting for done would block forever.
    if (std::this_thread::get_id() == m_runThreadId.load()) return;  // from a listener: cannot wait for itself
    WaitDone(-1);
    {
        // A stopped run no longer owns the task: its last marks are written, then others may take it.
        std::lock_guard<std::mutex> run(m_runLock);
        m_engine.WaitForQueuedWrites(30000);
        m_claim.Release();
    }
    bool changed = false;
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        // Only end states are reset to IDLE here, so the RunState event fires only when the state
        // actually changes.
        changed = m_state != TJENGINE_RUNNING && m_state != TJENGINE_PAUSED && m_state != TJENGINE_IDLE;
        if (changed) m_state = TJENGINE_IDLE;
    }
    if (changed) m_events.RunState({TJENGINE_IDLE});
}

void CTiaoJiaCoreBase::SetKeywordUpdate(kav::KeywordUpdateFn send) {
    std::lock_guard<std::mutex> g(m_sendLock);
    // An empty function falls back to the default sender, so the submitter always has one to call.
    m_send = send ? std::move(send) : kav::DefaultKeywordUpdate();
}

bool CTiaoJiaCoreBase::Start() {
    // The whole start under one lock: two concurrent starts must not both see a finished run.
    std::lock_guard<std::mutex> run(m_runLock);
    if (!IsDone()) return false;
    if (m_runThread.joinable()) {
        // A start from the run thread itself, for example from its Finished listener, cannot join
        // that thread and is refused.
        if (m_runThread.get_id() == std::this_thread::get_id()) return false;
        m_runThread.join();
    }
    // Queues and counters are reset before the claim. A refused claim returns false with the
    // refusal left in m_pageMessage.
    m_work.Clear();
    m_submit.Clear();
    m_live = 0;
    m_finished = 0;
    m_loadedTotal = 0;
    m_pageMessage.Clear();
    // The claim stays in m_claim until EndRun or StopAndWait releases it.
    if (TaskClaim claim = m_engine.ClaimTask(m_kind)) {
        m_claim = std::move(claim);
    } else {
        m_pageMessage.Set(claim.Refusal());
        return false;
    }
    {
        std::lock_guard<std::mutex> g(m_doneLock);
        // done is cleared before the thread starts, so WaitDone blocks until RunThread sets it
        // again.
        m_done = false;
    }
    SetState(TJENGINE_RUNNING);
    m_runThread = std::thread([this] {
        kav::LowerWorkerThreadPriority();
        RunThread();
    });
    // StopAndWait compares against this id to detect a call that comes from the run thread.
    m_runThreadId = m_runThread.get_id();
    return true;
}

// Each of these three requests acts only from the listed states and is otherwise ignored: Pause
// from running, Resume from paused, Stop from either.
void CTiaoJiaCoreBase::Pause() { ChangeState({TJENGINE_RUNNING}, TJENGINE_PAUSED); }

void CTiaoJiaCoreBase::Resume() { ChangeState({TJENGINE_PAUSED}, TJENGINE_RUNNING); }

void CTiaoJiaCoreBase::Stop() { ChangeState({TJENGINE_RUNNING, TJENGINE_PAUSED}, TJENGINE_STOPPED); }

// The state changes only if the current state is in from. The notify wakes threads sleeping in
// Wait, and the event is sent outside the lock.
bool CTiaoJiaCoreBase::ChangeState(std::initializer_list<int> from, int to) {
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        if (std::find(from.begin(), from.end(), m_state) == from.end()) return false;
        m_state = to;
    }
    m_stateCv.notify_all();
    m_events.RunState({to});
    return true;
}

void CTiaoJiaCoreBase::EndRemaining(const std::string& message) {
    // Records waiting for submission go back to the work queue first, so each one held is ended
    // with the message and none is dropped.
    for (STRUCT_TIAOJIA& rec : m_submit.TakeAll()) m_work.Add(std::move(rec));
    STRUCT_TIAOJIA rec;
    while (m_work.Take(&rec)) FinishKeyword(rec, message);
}

// Waits for the run, repeats StopRemaining only for records returned after the run thread's own
// call, flushes writes, releases the claim, and returns the state the run ended in.
int CTiaoJiaCoreBase::EndRun() {
    WaitDone(-1);
    int state = GetState();
    if (state == TJENGINE_STOPPED) StopRemaining();  // the run has done it; only what came back since
    // The run's last marks reach the database before another process may take the task.
    m_engine.WaitForQueuedWrites(30000);
    m_claim.Release();
    SetState(TJENGINE_IDLE);
    return state;
}

int CTiaoJiaCoreBase::GetState() const {
    std::lock_guard<std::mutex> g(m_stateLock);
    return m_state;
}

// Waiters are always woken, but the RunState event is sent only on a real change.
void CTiaoJiaCoreBase::SetState(int state) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        changed = m_state != state;
        m_state = state;
    }
    m_stateCv.notify_all();
    if (changed) m_events.RunState({state});
}

bool CTiaoJiaCoreBase::IsDone() const {
    std::lock_guard<std::mutex> g(m_doneLock);
    return m_done;
}

// A negative timeout waits forever. On a timeout the method returns false without joining; once
// done is set, the run thread is joined.
bool CTiaoJiaCoreBase::WaitDone(int timeoutMs) {
    {
        std::unique_lock<std::mutex> g(m_doneLock);
        if (timeoutMs < 0) {
            m_doneCv.wait(g, [this] { return m_done; });
        } else if (!m_doneCv.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return m_done; })) {
            return false;
        }
    }
    JoinRun();
    return true;
}

bool CTiaoJiaCoreBase::IsIdle() const {
    // Loading is checked first: a load that ends after this read has already counted its records.
    if (m_loading.load()) return false;
    return m_live.load() <= 0;
}

// The thread is swapped out under the lock, so two callers can never both join it. The run thread
// cannot join itself, so it is detached instead.
void CTiaoJiaCoreBase::JoinRun() {
    std::thread t;
    {
        std::lock_guard<std::mutex> g(m_runLock);
        t.swap(m_runThread);
    }
    if (t.joinable() && t.get_id() != std::this_thread::get_id())
        t.join();
    else if (t.joinable())
        t.detach();
}

bool CTiaoJiaCoreBase::Alive() const {
    int s = GetState();
    // A stopped engine also ends every loop, even while the state is still running.
    return (s == TJENGINE_RUNNING || s == TJENGINE_PAUSED) && m_engine.Running();
}

// Sleeps up to ms. It wakes early only when the state leaves its starting value for something
// other than running or paused: running to stopped wakes it, running to paused does not.
void CTiaoJiaCoreBase::Wait(int64_t ms) {
    std::unique_lock<std::mutex> g(m_stateLock);
    const int start = m_state;
    m_stateCv.wait_for(g, std::chrono::milliseconds(ms), [this, start] {
        return m_state != start && m_state != TJENGINE_RUNNING && m_state != TJENGINE_PAUSED;
    });
}

void CTiaoJiaCoreBase::ReadKeywordColumns(const CppSQLite3Query& q, STRUCT_TIAOJIA& r) {
    r.wordId = q.getStringField("id");
    r.name = q.getStringField("name");
    r.planName = q.getStringField("planName");
    r.groupName = q.getStringField("groupName");
    r.optStatus = q.getStringField("optStatus");
    r.status = q.getStringField("status");
    r.mobileStatus = q.getStringField("mobileStatus");
    r.groupStatus = q.getStringField("groupStatus");
    r.planStatus = q.getStringField("planStatus");
    r.schedule = q.getStringField("schedule");
    r.startDate = q.getStringField("startDate");
    r.endDate = q.getStringField("endDate");
    // The rate is stored as a percentage: 120 becomes 1.2.
    r.mobileRate = std::atof(q.getStringField("mobilePriceRate").c_str()) / 100.0;
    // loadBid keeps the bid as loaded. OnePass compares a TJ_LAST bid against it to tag a restore.
    r.bid = r.loadBid = std::atof(q.getStringField("bid").c_str());
}

void CTiaoJiaCoreBase::TakeLoaded(CppSQLite3DB& db, std::vector<STRUCT_TIAOJIA>& loaded) {
    if (loaded.empty()) return;
    std::vector<std::string> ids;
    for (const auto& r : loaded) ids.push_back(r.wordId);
    // The loaded ids lose their work marks before the records are queued. The connection is closed
    // before workers can see the records.
    kav::ddl::ClearWorkMarks(db, ids);
    db.Close();
    for (auto& r : loaded) AddLoaded(std::move(r));
    loaded.clear();
}

void CTiaoJiaCoreBase::AddLoaded(STRUCT_TIAOJIA&& rec) {
    // m_live counts the records the run holds and drops on each finish. m_loadedTotal is the
    // progress denominator.
    ++m_live;
    ++m_loadedTotal;
    std::string name = rec.name;
    m_work.Add(std::move(rec));
    Log("[" + name + "] 读取完成");
}

// --- slots -----------------------------------------------------------------------------------

bool CTiaoJiaCoreBase::MayAdjust(const STRUCT_TIAOJIA&, std::string* message) {
    // The base version lets every keyword through with an empty message.
    message->clear();
    return true;
}

void CTiaoJiaCoreBase::PostListUpdate(const STRUCT_UPDATE_LISTITEM& item) { m_events.ListItem(item); }

void CTiaoJiaCoreBase::Log(const std::string& line) { m_events.Log(line); }

void CTiaoJiaCoreBase::ShowStatus(const std::string& wordId, const std::string& text) {
    // The status text goes to the database through the write queue and to listeners at once.
    m_engine.EnqueueSql("update `word` set `showdetails`=? where `id`=?;", {text, wordId});
    PostListUpdate(kav::StatusItem(wordId, text));
}

void CTiaoJiaCoreBase::ShowRank(const std::string& wordId, const std::string& text, int device) {
    if (device == 2)
        m_engine.EnqueueSql("UPDATE `word` SET `mranking`=? WHERE `id`=?;", {text, wordId});
    else
        m_engine.EnqueueSql("UPDATE `word` SET `pcranking`=? WHERE `id`=?;", {text, wordId});
    PostListUpdate(kav::RankItem(wordId, device, text));
}

void CTiaoJiaCoreBase::WriteBid(const STRUCT_TIAOJIA& rec) {
    kav::EnqueueBidWrite(m_engine, rec.wordId, rec.bid);
    STRUCT_UPDATE_LISTITEM item;
    item.kind = LISTITEM_ROW;
    item.wordId = rec.wordId;
    item.hasBid = true;
    item.bid = rec.bid;
    PostListUpdate(item);
}

void CTiaoJiaCoreBase::ReturnToWork(STRUCT_TIAOJIA&& rec) { m_work.Add(std::move(rec)); }

void CTiaoJiaCoreBase::PostRow(const std::string& wordId) {
    STRUCT_UPDATE_LISTITEM item;
    item.kind = LISTITEM_ROW;
    item.wordId = wordId;
    PostListUpdate(item);
}

void CTiaoJiaCoreBase::FinishKeyword(STRUCT_TIAOJIA& rec, const std::string& message) {
    // A bid the platform took is in the bid log and history even when the keyword ends before its
    // next rank query (a stop, the end of the session, failed queries): without a rank then.
    if (rec.bidUnlogged) {
        WriteLogRows(rec, "");
        rec.bidUnlogged = false;
    }
    std::string text = message;
    int result = 0;
    kav::FinishResult(rec, &text, &result);
    // A change the platform took and no later pass recorded (a stop, a failed query) is history too.
    if (rec.changeUnrecorded) WriteHistoryRow(rec, "");
    m_engine.EnqueueSql("UPDATE `celv` SET `tjresult`=? WHERE `wordId`=?;", {int64_t{result}, rec.wordId});
    ShowStatus(rec.wordId, text);
    char buf[96];
    std::snprintf(buf, sizeof(buf), "，当前出价为-[%.2f]，当前排名是-", rec.bid);
    Log("[" + rec.name + "] 调价结束 " + text + buf + (rec.rankSeen ? kav::RankText(rec.rank) : kav::kRankNotQueried));
    STRUCT_UPDATE_LISTITEM item;
    item.kind = LISTITEM_ROW;
    item.wordId = rec.wordId;
    item.tjresult = result;
    PostListUpdate(item);
    // m_finished rises before m_live falls, so an idle check never sees a finished keyword
    // uncounted.
    ++m_finished;
    --m_live;
    kav::TaskProgress p;
    p.done = m_finished.load();
    // The total never drops below done, so progress never reads as more than complete.
    p.total = std::max<size_t>(p.done, m_loadedTotal.load());
    std::snprintf(buf, sizeof(buf), "已完成 %zu / %zu 个关键词", p.done, p.total);
    p.text = buf;
    p.wordId = rec.wordId;
    m_events.Progress(p);
}

// --- threads ---------------------------------------------------------------------------------

void CTiaoJiaCoreBase::RunThread() {
    Log("开始调价");
    m_loading = true;
    bool loaded = false;
    try {
        // A database exception during the first load counts as a failed load.
        loaded = LoadWork();
    } catch (const CppSQLite3Exception&) {
        loaded = false;
    }
    m_loading = false;
    if (!loaded) {
        // On a failed first load no worker threads start; the end handling below reports the
        // failure.
        m_pageMessage.Set("调价时读取数据错误[001]");
        SetState(TJENGINE_LOAD_ERROR);
    } else {
        std::vector<std::thread> threads;
        threads.emplace_back([this] {
            kav::LowerWorkerThreadPriority();
            LoaderThread();
        });
        threads.emplace_back([this] {
            kav::LowerWorkerThreadPriority();
            SubmitterThread();
        });
        // Three workers share m_work, and each record taken is held by one worker only.
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([this] {
                kav::LowerWorkerThreadPriority();
                WorkerThread();
            });
        // All threads exit once Alive turns false, because the state left running or paused or the
        // engine stopped.
        for (auto& t : threads) t.join();
    }
    // A stopped run (also by StopAllTasks or at exit) ends its waiting keywords before it reports.
    kav::TaskFinished end;
    end.engineState = GetState();
    if (end.engineState == TJENGINE_LOAD_ERROR) {
        // The next start empties the lists: a keyword held now would lose the bid it changed
        // and, looping, its way back into the loop.
        EndRemaining("调价失败");
        end.end = kav::TaskEnd::Failed;
        end.message = LoadErrorMessage();
    } else if (end.engineState == TJENGINE_FINISHED) {
        end.end = kav::TaskEnd::Done;
        end.message = FinishedMessage();
    } else {
        // Any other end, including a running state left over when the engine stopped, is reported
        // as stopped.
        if (end.engineState != TJENGINE_STOPPED) SetState(TJENGINE_STOPPED);
        end.engineState = TJENGINE_STOPPED;
        StopRemaining();
        end.end = kav::TaskEnd::Stopped;
        end.message = StoppedMessage();
    }
    // The Finished event goes out before done is set; this is why StopAndWait checks for a call
    // from this thread.
    m_events.Finished(end);
    {
        std::lock_guard<std::mutex> g(m_doneLock);
        m_done = true;
    }
    m_doneCv.notify_all();
}

void CTiaoJiaCoreBase::LoaderThread() {
    while (Alive()) {
        if (GetState() == TJENGINE_PAUSED) {
            Wait(SettingMs("bid_worker_wait_ms"));
            continue;
        }
        Wait(SettingMs("bid_loader_ms"));
        // A pause or stop during the wait skips this load.
        if (GetState() != TJENGINE_RUNNING) continue;
        m_loading = true;
        bool ok = false;
        try {
            ok = LoadWork();
        } catch (const CppSQLite3Exception&) {
            ok = false;
        }
        m_loading = false;
        if (!ok) {
            m_pageMessage.Set("调价时读取数据错误[002]");
            SetState(TJENGINE_LOAD_ERROR);
            return;
        }
        // RunFinishedNow takes time, so the state is checked again under the lock; a stop or pause
        // that came in meanwhile is kept.
        if (GetState() == TJENGINE_RUNNING && RunFinishedNow()) {
            // Only a running run ends by itself: a stop or pause in between is the user's.
            {
                std::lock_guard<std::mutex> g(m_stateLock);
                if (m_state != TJENGINE_RUNNING) continue;
                // No RunState event is sent here; the run thread reports the end in its Finished
                // event.
                m_state = TJENGINE_FINISHED;
            }
            m_stateCv.notify_all();
            return;
        }
    }
}

void CTiaoJiaCoreBase::SubmitterThread() {
    while (Alive()) {
        if (GetState() == TJENGINE_RUNNING) {
            kav::KeywordUpdateFn send;
            {
                std::lock_guard<std::mutex> g(m_sendLock);
                // The sender is copied under the lock, so SetKeywordUpdate may swap it while bids
                // are being submitted.
                send = m_send;
            }
            SubmitPendingBids(m_submit, *this, send);
        }
        Wait(SettingMs("bid_submitter_ms"));
    }
}

void CTiaoJiaCoreBase::WorkerThread() {
    while (Alive()) {
        if (GetState() == TJENGINE_PAUSED) {
            Wait(SettingMs("bid_worker_wait_ms"));
            continue;
        }
        STRUCT_TIAOJIA rec;
        if (!m_work.Take(&rec)) {
            Wait(SettingMs("bid_loader_ms"));
            continue;
        }
        // A record without id or name is dropped: it only stops counting as live and gets no
        // finish or progress.
        if (rec.wordId.empty() || rec.name.empty()) {
            --m_live;
            continue;
        }
        if (rec.passCount == 0) ShowStatus(rec.wordId, "准备中...");
        const int64_t settle = kav::Settings::Instance().Int("bid_settle_s");
        const int64_t now = NowSeconds();
        // The record goes back to the queue while its last change is younger than bid_settle_s, or
        // while its retry time lies ahead. For example, with settle 60 and a change 30 s ago, it
        // waits. llabs also covers a clock set back.
        if ((rec.changeTime != 0 && std::llabs(now - rec.changeTime) < settle) || rec.retryAt > now) {
            m_work.Add(std::move(rec));
            Wait(SettingMs("bid_worker_wait_ms"));
            continue;
        }
        // A record already in TJ_FINISHED gets its final log rows and rank, then ends without
        // another pass.
        if (rec.state == TJ_FINISHED) {
            const std::string rankText = kav::RankText(rec.rank);
            WriteLogRows(rec, rankText);
            rec.bidUnlogged = false;
            ShowRank(rec.wordId, rankText, rec.device);
            FinishKeyword(rec, "");
            continue;
        }
        // The id is copied because OnePass may move the record into m_work on a failed rank query.
        const std::string wordId = rec.wordId;
        OnePass(rec);
        PostRow(wordId);
    }
}

void CTiaoJiaCoreBase::OnePass(STRUCT_TIAOJIA& rec) {
    rec.passCount += 1;
    char buf[160];
    std::snprintf(buf, sizeof(buf), "] 开始第 %d 次调价", rec.passCount);
    Log("[" + rec.name + buf);
    // The first pass starts the keyword's tclog anew.
    if (rec.passCount == 1) m_engine.EnqueueSql("DELETE FROM `tclog` WHERE `wordId`=?;", {rec.wordId});

    int weekday = 1, hour = 0;
    kav::LocalWeekdayHour(&weekday, &hour);
    if (!kav::InSchedule(rec.schedule, weekday, hour)) {
        FinishKeyword(rec, "非投放时段");
        return;
    }
    if (std::string status = kav::StatusCheckText(rec); !status.empty()) {
        FinishKeyword(rec, status);
        return;
    }
    std::string message;
    if (!MayAdjust(rec, &message)) {
        FinishKeyword(rec, message);
        return;
    }

    std::string rankText;  // empty when the rank is not queried in this pass
    // The rank is queried and a bid decided only when CheckBidBounds returns true. Otherwise the
    // pass logs the current bid without a rank.
    if (CheckBidBounds(rec)) {
        CErrorText err;
        RankResultMap results;
        // A failed query is not "不在首页": deciding on it would raise the bid for nothing.
        if (!QueryKeywordRank(results, rec.device, rec.regionId, rec.name, err)) {
            RankQueryFailed(rec, err.Get());
            return;
        }
        // Success resets the count, so kRankFailureLimit counts only consecutive failures.
        rec.rankFailures = 0;
        rec.rank = ChosenRank(results);
        rankText = RankTextOf(results);
        ShowRank(rec.wordId, rankText, rec.device);
        // The first rank a run sees is stored once as tjorgranking.
        if (!rec.rankSeen)
            m_engine.EnqueueSql("UPDATE `word` SET `tjorgranking`=? WHERE `id`=?;", {rankText, rec.wordId});
        rec.rankSeen = true;
        // The other device's rank is only shown; a run nobody watches (a rehearsal) may skip it.
        if (kav::Settings::Instance().Bool("bid_query_other_device")) {
            const int other = rec.device == 1 ? 2 : 1;
            RankResultMap otherResults;
            if (QueryKeywordRank(otherResults, other, rec.regionId, rec.name, err))
                ShowRank(rec.wordId, RankTextOf(otherResults), other);
        }
        DecideBid(rec);
    }
    WriteLogRows(rec, rankText);
    rec.bidUnlogged = false;
    std::snprintf(buf, sizeof(buf), "] 当前出价为-[%.2f]，当前排名是-", rec.bid);
    // A bid moved into its limits first was not measured: its old rank says nothing about it.
    Log("[" + rec.name + buf + (rankText.empty() ? std::string(kav::kRankNotQueried) : kav::RankText(rec.rank)));

    // TJ_CONTINUE and TJ_LAST records go to the submit queue; a TJ_LAST back at the loaded bid is
    // remarked "还原出价". TJ_FINISHED is submitted unless SettleOnBestBid reports it settled. Any
    // other state ends as a failure.
    switch (rec.state) {
        case TJ_CONTINUE:
        case TJ_LAST:
            if (rec.state == TJ_LAST && rec.newBid == rec.loadBid) rec.remark = "还原出价";
            m_submit.Add(rec);
            break;
        case TJ_FINISHED:
            if (!SettleOnBestBid(rec))
                m_submit.Add(rec);
            else
                FinishKeyword(rec, "");
            break;
        default:
            FinishKeyword(rec, "调价失败");
            break;
    }
}

void CTiaoJiaCoreBase::RankQueryFailed(STRUCT_TIAOJIA& rec, const std::string& error) {
    rec.rankFailures += 1;
    char buf[160];
    std::snprintf(buf, sizeof(buf), "] 查询排名失败（第 %d 次），本次不调价，当前出价为-[%.2f]", rec.rankFailures,
                  rec.bid);
    Log("[" + rec.name + buf + (error.empty() ? std::string() : "：" + error));
    if (rec.rankFailures >= kRankFailureLimit) {
        FinishKeyword(rec, "调价失败");
        return;
    }
    ShowStatus(rec.wordId, "查询排名失败，稍后重试");
    const int64_t settle = kav::Settings::Instance().Int("bid_settle_s");
    // The retry waits at least one second: a settle of 0 gives now + 1.
    rec.retryAt = NowSeconds() + std::max<int64_t>(1, settle);
    m_work.Add(std::move(rec));
}

void CTiaoJiaCoreBase::WriteLogRows(STRUCT_TIAOJIA& rec, const std::string& rankText) {
    m_engine.EnqueueSql("insert into `tclog` (`wordId`,`tctime`,`bid`,`ranking`,`remark`) values(?,?,?,?,?)",
                        {rec.wordId, NowSeconds(), Money(rec.bid), rankText, rec.remark});
    WriteHistoryRow(rec, rankText);
}

// Clearing changeUnrecorded at the end keeps FinishKeyword from writing the same change twice.
void CTiaoJiaCoreBase::WriteHistoryRow(STRUCT_TIAOJIA& rec, const std::string& rankText) {
    kav::HistoryEntry h;
    h.word = rec.name;
    h.plan = rec.planName;
    h.group = rec.groupName;
    h.orgbid = rec.prevBid;
    h.newbid = rec.bid;
    h.ranking = rankText;
    h.device = rec.device == 1 ? "计算机" : "移动设备";
    h.region = CApiManager::Instance().GetAreaName(std::to_string(rec.regionId));
    h.celv = kav::HistoryStrategyText(rec);
    h.kind = HistoryKind();
    kav::EnqueueHistoryRow(m_engine, h);
    rec.changeUnrecorded = false;
}

// --- smart engine ----------------------------------------------------------------------------

CSmartTiaoJia& CSmartTiaoJia::Instance() { return CMainEngine::Instance().Task<CSmartTiaoJia>(); }

CSmartTiaoJia::CSmartTiaoJia(CMainEngine& engine) : CTiaoJiaCoreBase(engine, TaskKind::Bidding) {}

// The run is joined here, while CSmartTiaoJia's overrides still exist for the threads that call
// them.
CSmartTiaoJia::~CSmartTiaoJia() { StopAndWait(); }

// Tops the queue up to 20 records: with 20 or more queued it loads nothing and succeeds, and a
// missing account database is a load failure. The query picks bRead=1 keywords with a strategy
// that are not monitored and either don't loop or have waited loopminute units since lasttime. The
// oldest lasttime comes first. For example, with a unit of 60 and lasttime 600 s ago, a loopminute
// of 10 qualifies.
bool CSmartTiaoJia::LoadWork() {
    const size_t count = WorkCount();
    if (count >= 20) return true;
    const std::string dbPath = Engine().AccountDbPath();
    if (dbPath.empty()) return false;
    CppSQLite3DB db;
    db.Open(dbPath);
    int64_t unit = kav::Settings::Instance().Int("bid_loop_unit_s");
    // A unit below one is clamped to one, so the SQL division by the unit never divides by zero.
    if (unit < 1) unit = 1;
    std::vector<STRUCT_TIAOJIA> loaded;
    {
        CppSQLite3Query q = db.execQuery(
            "SELECT `w`.`id`,`w`.`name`,`w`.`bid`,`w`.`optStatus`,`w`.`mobileStatus`,`w`.`status`,`w`.`planName`,"
            "`w`.`groupName`, `c`.*,`g`.`status` AS `groupStatus`,`p`.`status` AS `planStatus`,`p`.`schedule`,"
            "`p`.`mobilePriceRate`,`p`.`startDate`, `p`.`endDate` FROM `word` AS w INNER JOIN `celv` AS c ON "
            "w.`id`=c.`wordId` INNER JOIN `group` AS g ON g.`id`=w.`groupId` INNER JOIN `plan` AS p ON "
            "p.`id`=g.`planId` WHERE `w`.`bRead`=1 AND `w`.`id` NOT IN(SELECT `wordId` FROM `monitor`) AND "
            "(`c`.`bloop`=0 OR (`c`.`bloop`=1 AND (strftime('%s',datetime('now','localtime'))-`c`.`lasttime`)/?>="
            "`c`.`loopminute`)) ORDER BY `c`.`lasttime` ASC, `w`.`id` DESC LIMIT ?;",
            unit, static_cast<int64_t>(20 - count));
        for (; !q.eof(); q.nextRow()) {
            STRUCT_TIAOJIA r;
            ReadKeywordColumns(q, r);
            r.device = q.getIntField("device");
            r.regionId = q.getIntField("regionId");
            r.fixedpm = q.getIntField("fixedpm");
            r.fixedpmpos = q.getStringField("fixedpmpos");
            r.lowpm1 = q.getIntField("lowpm1");
            r.heightpm1 = q.getIntField("heightpm1");
            r.lowpm2 = q.getIntField("lowpm2");
            r.heightpm2 = q.getIntField("heightpm2");
            r.minprice = q.getFloatField("minprice");
            r.maxprice = q.getFloatField("maxprice");
            r.notReached = q.getIntField("notReached");
            r.prioritytype = q.getIntField("prioritytype");
            // Any bloop value other than 1 counts as not looping.
            r.bloop = q.getIntField("bloop") == 1 ? 1 : 0;
            loaded.push_back(std::move(r));
        }
    }
    TakeLoaded(db, loaded);
    return true;
}

void CSmartTiaoJia::FinishKeyword(STRUCT_TIAOJIA& rec, const std::string& message) {
    // The loop's mark is queued before the keyword stops counting as live: the run's end check
    // must never see neither.
    if (rec.bloop) {
        Engine().EnqueueSql("UPDATE `celv` SET `lasttime`=strftime('%s',datetime('now','localtime')) WHERE `wordId`=?;",
                            {rec.wordId});
        Engine().EnqueueSql("UPDATE `word` SET `bRead`=1 WHERE `id`=?;", {rec.wordId});
    }
    CTiaoJiaCoreBase::FinishKeyword(rec, message);
}

bool CSmartTiaoJia::RunFinishedNow() { return kav::SmartRunFinished(Engine(), *this); }

// --- page helpers ----------------------------------------------------------------------------

namespace kav {

void ClearBidLog(CppSQLite3DB& db, const std::vector<std::string>& wordIds) {
    // One prepared statement is reused for all ids, reset after each delete.
    CppSQLite3Statement del = db.CompileStatement("DELETE FROM `tclog` WHERE `wordId`=?;");
    for (const std::string& id : wordIds) {
        del.BindText(1, id);
        del.ExecuteUpdate();
        del.Reset();
    }
    del.Finalize();
}

// Runs in one transaction: it resets lasttime and tjresult across the mark domain, marks the
// chosen ids as waiting, and clears their bid log. Any SQLite exception returns false with the
// same text as kMsgBidStartFailed.
bool PrepareSmartRun(const std::string& dbPath, const std::vector<std::string>& wordIds, std::string* err) {
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        SqlTransaction tx(db);
        db.ExecuteUpdate("UPDATE `celv` SET `lasttime`=0, `tjresult`=0 WHERE " +
                         ddl::MarkDomainCondition(ddl::MarkDomain::Keywords, "`wordId`") + ";");
        const std::vector<std::string> marked =
            ddl::MarkForRun(db, ddl::MarkDomain::Keywords, wordIds,
                            "`orgbid`=`bid`, `tjorgranking`='', `pcranking`='', `mranking`='', `showdetails`=''",
                            {"UPDATE `celv` SET `tjresult`=" + std::to_string(TJR_WAITING) + " WHERE `wordId`=?;"});
        // The bid log of the keywords this run works on starts anew; other keywords keep theirs.
        ClearBidLog(db, marked);
        tx.Commit();
        return true;
    } catch (const CppSQLite3Exception&) {
        if (err) *err = "开始调价时发生错误[0x001]！";
        return false;
    }
}

// Lists the ids of keywords that have a strategy and are not monitored, in id order.
std::vector<std::string> StrategyKeywordIds(const std::string& dbPath) {
    std::vector<std::string> ids;
    CppSQLite3DB db;
    db.Open(dbPath);
    for (auto q = db.execQuery("SELECT `w`.`id` FROM `word` AS w INNER JOIN `celv` AS c ON w.`id`=c.`wordId` WHERE "
                               "`w`.`id` NOT IN(SELECT `wordId` FROM `monitor`) ORDER BY `w`.`id`;");
         !q.eof(); q.nextRow())
        ids.push_back(q.getStringField(0));
    return ids;
}

// The run counts as finished only when the engine is idle, queued writes flush within 30 s, and no
// unmonitored bRead=1 keyword with a strategy is left. A flush timeout or a database error means
// not finished.
bool SmartRunFinished(CMainEngine& engine, const CTiaoJiaCoreBase& smart) {
    if (!smart.IsIdle()) return false;
    if (!engine.WaitForQueuedWrites(30000)) return false;
    try {
        CppSQLite3DB db;
        db.Open(engine.AccountDbPath());
        int pending = db.execScalar(
            "SELECT COUNT(*) FROM `word` AS w INNER JOIN `celv` AS c ON w.`id`=c.`wordId` WHERE `w`.`bRead`=1 AND "
            "`w`.`id` NOT IN(SELECT `wordId` FROM `monitor`);");
        if (pending > 0) return false;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
    // Idle is asked again, so a load that began during the database check keeps the run going.
    return smart.IsIdle();
}

}  // namespace kav
