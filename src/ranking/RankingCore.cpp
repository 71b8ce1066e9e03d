/*
 * Runs one background rank query over many keywords. StartRankQuery claims the task from the main
 * engine, resets the counters and starts TaskThread. TaskThread fills the queue from the account
 * database, then runs a feeder thread (only while marked keywords remain) and three query threads.
 * Query threads take keywords from m_pending under m_lock, query each device's rank, write the
 * result and report progress, while the feeder tops the queue up once per poll period. m_cv wakes
 * waiters on state changes, new keywords and the feeder's end; PrepareRankQuery marks the keywords
 * before a start.
 */
#include "ranking/RankingCore.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "api/ApiManager.h"
#include "app/MainEngine.h"
#include "common/Settings.h"
#include "ranking/RankQuery.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"

using kav::ddl::Placeholders;

namespace {

// Upper bound of the queue; Refill asks the database only for the gap, e.g. with 7 queued it reads
// at most 20 - 7 = 13 keywords.
constexpr size_t kPendingMax = 20;
constexpr const char* kQuerying = "查询中...";

// The setting is read on every pause, so a change applies to the next wait; negative values become
// 0, and a pause then ends at once.
std::chrono::milliseconds PollPeriod() {
    return std::chrono::milliseconds(std::max<int64_t>(0, kav::Settings::Instance().Int("rank_poll_ms")));
}

}  // namespace

CRankingCore::CRankingCore(CMainEngine& engine) : m_engine(engine) {
    // The probe lets the engine ask whether the rank task is busy; it reads the state under
    // m_lock.
    m_probeId = m_engine.AddTaskProbe(TaskKind::RankQuery, [this] { return GetRankState() == RANK_RUNNING; });
}

CRankingCore::~CRankingCore() {
    // Stop and join first, so no thread of this object still runs when the probe is removed.
    StopAndWait();
    m_engine.RemoveTaskProbe(m_probeId);
}

void CRankingCore::StopAndWait() {
    StopRankQuery();
    // The handle is moved out under m_threadLock and joined without it, because StartRankQuery
    // holds the same lock for its whole run.
    std::thread t;
    {
        std::lock_guard<std::mutex> g(m_threadLock);
        t.swap(m_task);
    }
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id())
        t.detach();  // a listener stopping its own task: it ends by itself
    else
        t.join();
}

int CRankingCore::GetRankState() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_state;
}

void CRankingCore::SetState(int state) {
    // Waiters are notified on every call, but listeners hear only a real change, and only after
    // m_lock is released, so a listener may call GetRankState.
    bool changed = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        changed = m_state != state;
        m_state = state;
    }
    m_cv.notify_all();
    if (changed) m_events.RunState({state});
}

bool CRankingCore::StartRankQuery(const STRUCT_RANKING_PARAM& param) {
    // Held across the whole start, which serialises concurrent starts with each other and with
    // StopAndWait's swap of m_task.
    std::lock_guard<std::mutex> t(m_threadLock);
    TaskClaim claim = m_engine.ClaimTask(TaskKind::RankQuery);
    // A refused claim stores the engine's refusal text as the last error.
    if (!claim) {
        m_lastError.Set(claim.Refusal());
        return false;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Only idle and finished states allow a new run.
        if (m_state == RANK_RUNNING || m_state == RANK_STOP_REQUESTED || m_state == RANK_DB_STOPPED) return false;
        m_pending.clear();
        m_feeding = false;
        m_taken = 0;
        m_done = 0;
        m_succeeded = 0;
        m_failedIds.clear();
        m_dbError = false;
        m_state = RANK_RUNNING;
    }
    m_events.RunState({RANK_RUNNING});
    // m_task can still hold the previous run's thread after it set state 4. If the start comes
    // from that very thread, for example a Finished listener, it cannot join itself, so the new
    // run ends at once as finished and the start fails.
    if (m_task.joinable()) {
        if (m_task.get_id() == std::this_thread::get_id()) {
            SetState(RANK_FINISHED);
            return false;
        }
        m_task.join();  // the previous run has finished (state 4)
    }
    m_claim = std::move(claim);
    m_lastError.Clear();
    // The parameter is copied into the thread, so the caller's struct may go away.
    m_task = std::thread(&CRankingCore::TaskThread, this, param);
    return true;
}

void CRankingCore::StopRankQuery() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Only a running task moves to stop requested; later or repeated calls change nothing.
        if (m_state != RANK_RUNNING) return;
        m_state = RANK_STOP_REQUESTED;
    }
    m_cv.notify_all();
    m_events.RunState({RANK_STOP_REQUESTED});
}

bool CRankingCore::WaitFinished(int timeoutMs) {
    std::unique_lock<std::mutex> g(m_lock);
    // Idle counts as done, so waiting before any start returns at once.
    auto done = [this] { return m_state == RANK_FINISHED || m_state == RANK_IDLE; };
    if (timeoutMs < 0) {
        m_cv.wait(g, done);
        return true;
    }
    return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), done);
}

void CRankingCore::Pause() {
    std::unique_lock<std::mutex> g(m_lock);
    // The predicate ends the wait early on a stop or a database failure.
    m_cv.wait_for(g, PollPeriod(), [this] { return m_state != RANK_RUNNING; });
}

// Returns whether unqueued marked keywords remain after this take, and false on a database error.
bool CRankingCore::Refill(const std::string& dbPath) {
    size_t have;
    {
        std::lock_guard<std::mutex> g(m_lock);
        have = m_pending.size();
    }
    // With a full queue the database is not touched and "more" is reported, so the feeder keeps
    // polling.
    if (have >= kPendingMax) return true;
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        std::vector<STRUCT_RANKING_WORD> taken;
        auto q = db.execQuery(
            "SELECT `id`, `name` FROM `word` WHERE `bRead`=1 AND `id` NOT IN(SELECT `wordId` FROM `monitor`) ORDER "
            "BY `id` DESC LIMIT ?;",
            static_cast<int64_t>(kPendingMax - have));
        for (; !q.eof(); q.nextRow()) taken.push_back({q.getStringField(0), q.getStringField(1)});
        // The read statement is ended before the marks are cleared on the same connection.
        q.Finalize();
        if (!taken.empty()) {
            std::vector<std::string> ids;
            for (const auto& w : taken) ids.push_back(w.id);
            // Cleared marks keep the next Refill from taking these keywords again; m_taken grows
            // with each batch and is the progress total.
            kav::ddl::ClearWorkMarks(db, ids);
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_taken += taken.size();
                for (auto& w : taken) m_pending.push_back(std::move(w));
            }
            // Wakes query threads that wait on an empty queue.
            m_cv.notify_all();
        }
        // Counts only what this query can take: marks of monitored keywords belong to the monitoring
        // engine and would keep the feeder (and the task) running for ever.
        return kav::ddl::CountWorkMarks(db, kav::ddl::MarkDomain::Keywords) > 0;
    } catch (const CppSQLite3Exception& e) {
        m_lastError.Set(std::string("查询排名时数据库发生错误[") + e.what() + "]");
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_dbError = true;
        }
        // State 3 makes the query threads leave after their current keyword and ends the feeder's
        // loop.
        SetState(RANK_DB_STOPPED);
        return false;
    }
}

void CRankingCore::TaskThread(STRUCT_RANKING_PARAM param) {
    kav::LowerWorkerThreadPriority();
    const std::string dbPath = m_engine.AccountDbPath();
    // The first fill happens before any query thread starts, so they find keywords waiting.
    const bool more = Refill(dbPath);
    {
        std::lock_guard<std::mutex> g(m_lock);
        // False when nothing more is to be read or a stop already came, so query threads leave
        // once the queue is empty instead of waiting.
        m_feeding = more && m_state == RANK_RUNNING;
    }
    std::vector<std::thread> threads;
    if (more) threads.emplace_back(&CRankingCore::FeederThread, this, dbPath);
    for (int i = 0; i < 3; ++i) threads.emplace_back(&CRankingCore::QueryThread, this, param);
    for (auto& t : threads) t.join();
    const int state = GetRankState();
    // A run still marked running whose threads left because the engine stopped also counts as
    // stopped.
    const bool stopped = state == RANK_STOP_REQUESTED || (state == RANK_RUNNING && !m_engine.Running());
    kav::TaskFinished end;
    end.engineState = state;
    // A database failure keeps its own message; otherwise the done or stopped text replaces the
    // last error.
    if (state == RANK_DB_STOPPED) {
        end.end = kav::TaskEnd::Failed;
        end.message = m_lastError.Get();
    } else {
        m_lastError.Set(stopped ? "查询排名已经停止！" : "查询排名完成！");
        end.end = stopped ? kav::TaskEnd::Stopped : kav::TaskEnd::Done;
        end.message = m_lastError.Get();
    }
    // The claim is released before state 4 is published, so a start that sees the finished state
    // can claim the task again.
    m_claim.Release();
    SetState(RANK_FINISHED);
    // The Finished event comes last and runs on this thread, which is the same-thread case
    // StartRankQuery handles.
    m_events.Finished(end);
}

void CRankingCore::FeederThread(std::string dbPath) {
    kav::LowerWorkerThreadPriority();
    for (;;) {
        if (!m_engine.Running() || GetRankState() != RANK_RUNNING) break;
        Pause();
        // Checked again after the pause, so a stop during the wait skips the refill.
        if (!m_engine.Running() || GetRankState() != RANK_RUNNING) break;
        // False means no marks are left or the database failed; either way the feeder ends.
        if (!Refill(dbPath)) break;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Cleared and broadcast so query threads blocked on an empty queue can return.
        m_feeding = false;
    }
    m_cv.notify_all();
}

void CRankingCore::QueryThread(STRUCT_RANKING_PARAM param) {
    kav::LowerWorkerThreadPriority();
    while (m_engine.Running()) {
        STRUCT_RANKING_WORD word;
        {
            std::unique_lock<std::mutex> g(m_lock);
            // Keep waiting while the feeder may still bring keywords: none is left unqueried.
            auto ready = [this] { return m_state != RANK_RUNNING || !m_pending.empty() || !m_feeding; };
            // The 200 ms wake-up notices an engine shutdown, which nobody signals on m_cv.
            while (!m_cv.wait_for(g, std::chrono::milliseconds(200), ready))
                if (!m_engine.Running()) return;
            // Reached on a stop, or when the queue is empty and the feeder is done.
            if (m_state != RANK_RUNNING || m_pending.empty()) return;
            word = std::move(m_pending.front());
            m_pending.pop_front();
        }
        // Keywords with an empty id or name are dropped without counting toward m_done.
        if (word.id.empty() || word.name.empty()) continue;
        QueryOne(param, word);
        const int state = GetRankState();
        // A stop ends the thread right after the current keyword; otherwise Pause spaces queries
        // one poll period apart.
        if (state == RANK_STOP_REQUESTED || state == RANK_DB_STOPPED) return;
        Pause();
    }
}

void CRankingCore::QueryOne(const STRUCT_RANKING_PARAM& param, const STRUCT_RANKING_WORD& word) {
    auto shown = [this](const std::string& id, int device, const std::string& text) {
        m_events.ListItem(kav::RankItem(id, device, text));
    };
    if (param.device == 1 || param.device == 0) shown(word.id, 1, kQuerying);
    if (param.device == 2 || param.device == 0) shown(word.id, 2, kQuerying);
    CErrorText err;
    RankResultMap results;
    bool ok;
    // One device gets one query. Device 0 queries mobile only when writing the computer result
    // returns true, and ok is then the AND of both queries.
    if (param.device == 1 || param.device == 2) {
        ok = QueryKeywordRank(results, param.device, param.regionCode, word.name, err);
        WriteRankResult(m_engine, results, param.device, word.id, shown);
    } else {
        ok = QueryKeywordRank(results, 1, param.regionCode, word.name, err);
        if (WriteRankResult(m_engine, results, 1, word.id, shown)) {
            ok = QueryKeywordRank(results, 2, param.regionCode, word.name, err) && ok;
            WriteRankResult(m_engine, results, 2, word.id, shown);
        }
    }
    kav::TaskProgress p;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (ok)
            ++m_succeeded;
        else
            m_failedIds.push_back(word.id);
        p.done = ++m_done;
        // The total never falls below the done count, e.g. "[3 / 20]" after the third keyword of
        // 20 taken.
        p.total = std::max(m_taken, m_done);
    }
    p.wordId = word.id;
    p.text = "正在查询排名 [" + std::to_string(p.done) + " / " + std::to_string(p.total) + "] - [" + word.name + "]";
    m_events.Progress(p);
}

size_t CRankingCore::SucceededCount() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_succeeded;
}

std::vector<std::string> CRankingCore::FailedIds() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_failedIds;
}

bool CRankingCore::EndedOnDatabaseError() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_dbError;
}

bool CRankingCore::PrepareRankQuery(const std::string& dbPath, const std::vector<std::string>& wordIds, int device,
                                    std::string* err) {
    // Device 1 clears the computer column, 2 the mobile one, and any other value both;
    // tjorgranking is always cleared.
    const char* clear = device == 1   ? "`tjorgranking`='', `pcranking`=''"
                        : device == 2 ? "`tjorgranking`='', `mranking`=''"
                                      : "`tjorgranking`='', `pcranking`='', `mranking`=''";
    // The message names the stage: 0x001 while opening or beginning the transaction, 0x002 from
    // the marking or the commit.
    const char* step = "查询排名时发生错误[0x001]！";
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        kav::SqlTransaction tx(db);
        step = "查询排名时发生错误[0x002]！";
        kav::ddl::MarkForRun(db, kav::ddl::MarkDomain::Keywords, wordIds, clear);
        tx.Commit();
        return true;
    } catch (const CppSQLite3Exception&) {
        if (err) *err = step;
        return false;
    }
}

namespace kav {

namespace {

// The map orders codes as text; this sorts pairs by numeric value, so "9" comes before "10". Codes
// that do not parse count as 0, and the stable sort keeps their text order. Pairs are flipped to
// (name, code).
std::vector<std::pair<std::string, std::string>> InCodeOrder(const std::map<std::string, std::string>& byCode) {
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& [code, name] : byCode) items.emplace_back(name, code);
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return std::strtoll(a.second.c_str(), nullptr, 10) < std::strtoll(b.second.c_str(), nullptr, 10);
    });
    return items;
}

}  // namespace

std::vector<std::string> RankDeviceChoices() { return {"计算机", "移动", "全部设备"}; }

std::vector<std::pair<std::string, std::string>> RankProvinceChoices(const std::string& currentLocation) {
    CApiManager& api = CApiManager::Instance();
    std::vector<std::pair<std::string, std::string>> items;
    // The current-location item with code "-1" comes first, and only when the location is a known
    // area name.
    if (!currentLocation.empty() && api.IsAreaName(currentLocation)) items.emplace_back(kRankRegionCurrent, "-1");
    for (auto& item : InCodeOrder(api.GetProvinces())) items.push_back(std::move(item));
    return items;
}

std::vector<std::pair<std::string, std::string>> RankCityChoices(const std::string& provinceName,
                                                                 const std::string& provinceCode) {
    CApiManager& api = CApiManager::Instance();
    // All-regions, current-region and rank-region names stand as their own single city.
    if (provinceName == kRankRegionAll || provinceName == kRankRegionCurrent || api.IsRankRegion(provinceName))
        return {{provinceName, provinceCode}};
    return InCodeOrder(api.GetCities(provinceCode));
}

bool ResolveRankArea(const std::string& deviceText, const std::string& cityText, const std::string& currentLocation,
                     STRUCT_RANKING_PARAM* param, std::string* message) {
    if (deviceText.empty()) {
        *message = "请选择投放设备！";
        return false;
    }
    if (cityText.empty()) {
        *message = "请选择城市地域！";
        return false;
    }
    const std::string name = cityText == kRankRegionCurrent ? currentLocation : cityText;
    // Empty or non-numeric codes parse as 0 and are rejected below.
    const long long code = std::strtoll(CApiManager::Instance().GetAreaCode(name).c_str(), nullptr, 10);
    if (code <= 0) {
        *message = "匹配地域时发生错误，请重试！";
        return false;
    }
    // Any device text other than the two named ones means both devices (0).
    param->device = deviceText == "计算机" ? 1 : deviceText == "移动" ? 2 : 0;
    param->regionCode = static_cast<int>(code);
    return true;
}

}  // namespace kav
