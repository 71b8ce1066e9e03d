/*
 * Downloads the account structure (plans, groups, keywords) and the account facts from the
 * platform and stores them. SyncAll, SyncPlans and RefreshPlans each take m_runLock with
 * try_to_lock, so a second operation returns false at once, and each sends its Finished event
 * through an EndReport on every return path. StartAsync runs SyncAll or SyncPlans on one
 * background thread, and StopAndWait raises m_stopRequested, which StopRequested turns into a
 * failure. State, progress and the last error sit behind their own locks so other threads can poll
 * them during a run.
 */
#include "sync/SyncAccountCore.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "api/ApiJson.h"
#include "api/ApiManager.h"
#include "app/AccountQueries.h"
#include "app/MainEngine.h"
#include "common/Json.h"
#include "common/Settings.h"
#include "common/StatusTexts.h"
#include "storage/CppSQLite3.h"
#include "sync/SyncJson.h"
#include "sync/SyncProgressText.h"

using kav::syncjson::JsonValue;
using kav::syncjson::Member;
using kav::syncjson::Text;

CSyncAccountCore::CSyncAccountCore(CMainEngine& engine) : m_engine(engine) {}

CSyncAccountCore::~CSyncAccountCore() { StopAndWait(); }

// Joins the background thread, then takes m_runLock once, so an operation started on another
// thread has ended before the flag is lowered again.
void CSyncAccountCore::StopAndWait() {
    m_stopRequested = true;
    JoinAsync();
    { std::lock_guard<std::mutex> run(m_runLock); }  // an operation on another thread has ended
    m_stopRequested = false;
}

// Runs when an operation's scope ends; report is declared after the run lock, so the event goes
// out while that lock is still held. Any message, even with the state at SYNC_DONE, marks the end
// Failed unless it is the stop text; with no message and no failed state, TaskFinished keeps its
// default end.
CSyncAccountCore::EndReport::~EndReport() {
    kav::TaskFinished end;
    end.engineState = m_core.GetSyncState();
    end.message = m_core.GetLastError();
    if (end.engineState == SYNC_FAILED || !end.message.empty())
        end.end = end.message == kSyncStoppedText ? kav::TaskEnd::Stopped : kav::TaskEnd::Failed;
    m_core.m_events.Finished(end);
}

bool CSyncAccountCore::StopRequested(Run& run) {
    if (!m_stopRequested) return false;
    // Recorded through Fail, so a failure that came first keeps its message and the end is then
    // reported Failed rather than Stopped.
    Fail(run, kSyncStoppedText);
    return true;
}

bool CSyncAccountCore::StartAsync(std::vector<std::string> planIds) {
    std::lock_guard<std::mutex> g(m_asyncLock);
    if (m_asyncBusy) return false;
    // The earlier thread has finished once m_asyncBusy is false, but it must be joined before
    // m_async is assigned, since replacing a joinable std::thread terminates the program.
    if (m_async.joinable()) m_async.join();
    m_asyncBusy = true;
    m_async = std::thread([this, ids = std::move(planIds)] {
        kav::LowerWorkerThreadPriority();
        // An empty id list downloads the whole account.
        if (ids.empty())
            SyncAll();
        else
            SyncPlans(ids);
        m_asyncBusy = false;
    });
    // True means only that the thread started; SyncAll or SyncPlans may still return false on it
    // when another operation holds m_runLock.
    return true;
}

void CSyncAccountCore::JoinAsync() {
    std::lock_guard<std::mutex> g(m_asyncLock);
    // Joining under m_asyncLock makes StartAsync wait until the thread is gone.
    if (m_async.joinable()) m_async.join();
}

bool CSyncAccountCore::EngineRunning() const { return m_engine.Running(); }

int CSyncAccountCore::GetSyncState() const {
    std::lock_guard<std::mutex> g(m_stateLock);
    return m_state;
}

void CSyncAccountCore::SetState(int state) {
    std::lock_guard<std::mutex> g(m_stateLock);
    m_state = state;
}

SyncProgress CSyncAccountCore::GetSyncProgress() const {
    std::lock_guard<std::mutex> g(m_progressLock);
    return m_progress;
}

void CSyncAccountCore::SetAccountInfoChanged(std::function<void()> handler) {
    std::lock_guard<std::mutex> g(m_handlerLock);
    m_accountInfoChanged = std::move(handler);
}

namespace {

// A progress report: kind 0 the account, 1..3 one more plan, group or keyword of TOTAL.
void UpdateProgress(SyncProgress& progress, int kind, int value, const std::string& text) {
    // VALUE is the stage total and each report adds one to done: kind 2 with value 40 and text "g"
    // sets groupTotal to 40 and raises groupDone by one. Unknown kinds change nothing.
    switch (kind) {
        case 0:
            progress.accountDone = true;
            break;
        case 1:
            progress.planTotal = value;
            ++progress.planDone;
            progress.currentPlan = text;
            break;
        case 2:
            progress.groupTotal = value;
            ++progress.groupDone;
            progress.currentGroup = text;
            break;
        case 3:
            progress.keywordTotal = value;
            ++progress.keywordDone;
            progress.currentKeyword = text;
            break;
        default:
            break;
    }
}

}  // namespace

void CSyncAccountCore::ReportProgress(int kind, int value, const std::string& text) {
    kav::TaskProgress p;
    p.stage = kind;
    {
        std::lock_guard<std::mutex> g(m_progressLock);
        UpdateProgress(m_progress, kind, value, text);
        // Kind 0 also reads the keyword counts here, but its text is replaced by the fixed account
        // message.
        SyncStage stage = kind == 1 ? SyncStage::Plans : kind == 2 ? SyncStage::Groups : SyncStage::Keywords;
        int done = 0, total = 0;
        std::string current;
        SyncStageCounts(m_progress, stage, &done, &total, &current);
        // Negative counts become 0 before the size_t conversion.
        p.done = static_cast<size_t>(std::max(done, 0));
        p.total = static_cast<size_t>(std::max(total, 0));
        p.text = kind == 0 ? "推广账户基本信息同步完成" : SyncStageText(stage, done, total, current);
    }
    // Sent after the progress lock is released.
    m_events.Progress(p);
}

void CSyncAccountCore::Fail(Run& run, const std::string& message) {
    // The first failure names the cause; later ones are its consequences. The state shows it at
    // once, while the download still winds down.
    if (!run.failed.exchange(true)) {
        m_lastError.Set(message);
        SetState(SYNC_FAILED);
    }
}

void CSyncAccountCore::ClearLists() {
    m_planIds.Clear();
    m_planIdsForDetails.Clear();
    m_planTotal = 0;
    m_groupTotal = 0;
    m_groupIdsForDetails.Clear();
    m_groupIdsForKeywords.Clear();
    m_keywordIds.Clear();
    m_keywordTotal = 0;
}
// ---- account information ---------------------------------------------------------------------

bool CSyncAccountCore::FetchAccountFacts(std::vector<std::pair<std::string, std::string>>* facts) {
    // An API failure returns false without setting m_lastError; only a reply that is not a JSON
    // object sets it here.
    std::string reply;
    if (!CApiManager::Instance().GetAccountInfo(reply)) return false;
    rapidjson::Document doc;
    kav::ParseJson(doc, reply);
    if (doc.HasParseError() || !doc.IsObject()) {
        m_lastError.Set("account_解析账户基础信息失败");
        return false;
    }
    // A missing member or a non-numeric value gives DFLT, so an absent status reads as 101.
    auto number = [&doc](const char* name, double dflt) {
        const JsonValue* v = Member(doc, name);
        double d = dflt;
        if (v && !kav::JsonNumber(*v, &d)) d = dflt;
        return d;
    };
    // Formats with FMT into a 64-byte buffer: "%.2f" turns 12.5 into "12.50", and "%.0f" turns
    // 12.6 into "13".
    auto fixed = [](const char* fmt, double d) {
        char buf[64];
        std::snprintf(buf, sizeof buf, fmt, d);
        return std::string(buf);
    };
    int status = static_cast<int>(number("status", 101));
    // The status reaches the engine as soon as it is parsed, before the facts are stored.
    m_engine.SetAccountStatus(status);
    *facts = {
        {"name", Text(doc, "userName")},
        {"accstat", AccountStatusText(status)},
        {"company", Text(doc, "companyName")},
        {"site_url_all", Text(doc, "allowDomain")},
        {"site_url_m", Text(doc, "allowMobileDomain")},
        {"linker_email", Text(doc, "email")},
        {"budget", fixed("%.2f", number("budget", 0))},
        {"appbudget", fixed("%.0f", number("appBudget", 0))},
        {"mvbudget", fixed("%.0f", number("mvBudget", 0))},
        {"balance", fixed("%.2f", number("balance", 0))},
    };
    return true;
}

namespace {

void StoreAccountFacts(CppSQLite3DB& db, const std::vector<std::pair<std::string, std::string>>& facts) {
    // An update changes only keys that already have a row; a fact whose key has no row is not
    // written.
    CppSQLite3Statement st = db.CompileStatement("update `account` set `accContent`=? where `accKey`=?;");
    for (const auto& [key, value] : facts) {
        st.bindAll(value, key);
        st.ExecuteUpdate();
    }
    st.Finalize();
    // When the facts were fetched, for the status shown to the user.
    db.execDML("REPLACE INTO `account` (`accKey`, `accContent`) VALUES(?, strftime('%s','now'));",
               std::string(kav::kFactsTimeKey));
}

}  // namespace

// The handler is copied under the lock and called after it, so it may replace itself through
// SetAccountInfoChanged.
void CSyncAccountCore::NotifyAccountInfoChanged() {
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> g(m_handlerLock);
        handler = m_accountInfoChanged;
    }
    if (handler) handler();
}

bool CSyncAccountCore::RefreshAccountInfo(bool inSync) {
    std::vector<std::pair<std::string, std::string>> facts;
    if (!FetchAccountFacts(&facts)) return false;
    try {
        CppSQLite3DB db;
        db.Open(m_engine.AccountDbPath());
        // The facts and their fetch time commit together in one transaction.
        kav::SqlTransaction tx(db);
        StoreAccountFacts(db, facts);
        tx.Commit();
    } catch (CppSQLite3Exception& e) {
        m_lastError.Set("账户基本信息入库失败-[" + e.ErrorMessage() + "]");
        return false;
    }
    // Only a refresh inside a download reports progress; the periodic loop passes false.
    if (inSync) ReportProgress(0, 0, std::string());
    NotifyAccountInfoChanged();
    return true;
}

void CSyncAccountCore::FetchAccountFactsInto(Run& run) {
    // The facts are stored with the download's rows: an account whose download fails must not look
    // synchronised.
    if (!FetchAccountFacts(&run.accountFacts)) {
        // Partial facts are dropped, so StoreAccountFactsOf writes nothing for a failed fetch. The
        // message prefers the parse error set by FetchAccountFacts and otherwise takes the API's
        // last error with the "account_" prefix.
        run.accountFacts.clear();
        std::string msg = m_lastError.Get();
        Fail(run, msg.empty() ? "account_" + CApiManager::Instance().GetLastError() : msg);
        return;
    }
    ReportProgress(0, 0, std::string());
}

void CSyncAccountCore::StoreAccountFactsOf(CppSQLite3DB& db, const Run& run) {
    if (!run.accountFacts.empty()) StoreAccountFacts(db, run.accountFacts);
}

// ---- the operations --------------------------------------------------------------------------

namespace {

// The download's ownership of the account across processes; false with the refusal as the error.
bool ClaimSync(CMainEngine& engine, TaskClaim* claim, CErrorText& error) {
    *claim = engine.ClaimTask(TaskKind::StructureSync);
    // The claim lands in the caller's variable, which holds it until the operation returns.
    if (*claim) return true;
    error.Set(claim->Refusal());
    return false;
}

}  // namespace

bool CSyncAccountCore::SyncAll() {
    // Refuses at once when another operation holds the lock; no EndReport exists yet, so no event
    // is sent.
    std::unique_lock<std::mutex> busy(m_runLock, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    EndReport report(*this);
    SetState(SYNC_RUNNING);
    m_lastError.Clear();
    {
        std::lock_guard<std::mutex> g(m_progressLock);
        m_progress = SyncProgress();
    }
    // Name caches and id lists start empty, so the stages fill them from this download alone.
    m_planNames.Clear();
    m_groupNames.Clear();
    m_groupPlans.Clear();
    ClearLists();

    Run run;
    TaskClaim claim;
    if (!ClaimSync(m_engine, &claim, m_lastError) || !PrepareWorkFile(run)) {
        SetState(SYNC_FAILED);
        return false;
    }
    // The facts are fetched beside the stages; the thread refers to run on this stack, so it must
    // be joined before run is judged or goes out of scope.
    std::thread account([this, &run] {
        kav::LowerWorkerThreadPriority();
        FetchAccountFactsInto(run);
    });
    // Plan details and group ids both need only the plan ids.
    PlanIdStage(run) &&
        BothAtOnce(
            run, [&] { return PlanDetailStage(run); }, [&] { return GroupIdStage(run); }) &&
        BothAtOnce(
            run, [&] { return GroupDetailStage(run); }, [&] { return KeywordIdStage(run); }) &&
        KeywordDetailStage(run);
    // A failed facts fetch marks run.failed, so the whole download fails with it.
    account.join();

    // Short-circuit: rows are replaced only when nothing failed and every row is written; the work
    // file is discarded either way.
    bool ok = !run.failed && WaitRowsWritten(run) && ReplaceStructure(run, Replace::All, {});
    DiscardWorkFile(run);
    if (!ok) {
        SetState(SYNC_FAILED);
        return false;
    }
    NotifyAccountInfoChanged();
    // The final counts stay readable until the next download starts, so a watcher that polls
    // after the end still sees what was done.
    SetState(SYNC_DONE);
    // Caches are cleared after success only; a failure leaves them until the next start clears
    // them.
    m_planNames.Clear();
    m_groupNames.Clear();
    m_groupPlans.Clear();
    ClearLists();
    return true;
}

bool CSyncAccountCore::SyncPlans(const std::vector<std::string>& planIds) {
    // Bad ids are rejected before any lock or state change, so no Finished event follows: "12a" or
    // "" makes the call return false.
    if (planIds.empty()) return false;
    std::vector<uint64_t> ids;
    for (const std::string& s : planIds) {
        if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
        ids.push_back(std::strtoull(s.c_str(), nullptr, 10));
    }
    std::unique_lock<std::mutex> busy(m_runLock, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    EndReport report(*this);
    {
        std::lock_guard<std::mutex> g(m_progressLock);
        m_progress = SyncProgress();
        // Plan done is set equal to the total at once, since no plan stage runs for a chosen-plan
        // download.
        m_progress.planTotal = m_progress.planDone = static_cast<int>(planIds.size());
    }
    SetState(SYNC_RUNNING);
    m_lastError.Clear();
    m_groupNames.Clear();
    m_groupPlans.Clear();
    ClearLists();
    std::vector<std::vector<kav::SqlValue>> planList;
    {
        std::lock_guard<std::mutex> g(m_planListLock);
        // Swapping takes the refreshed list and leaves m_planList empty, so one refresh serves one
        // SyncPlans.
        planList.swap(m_planList);
    }
    if (!planList.empty()) {
        // Only plans of the refreshed list can be chosen: another id would fail request by request.
        for (size_t i = 0; i < ids.size(); ++i) {
            // m_planNames is not cleared at the start of this method, so it still holds the names
            // stored before this call.
            if (!m_planNames.Contains(ids[i])) {
                m_lastError.Set("推广计划【" + planIds[i] + "】不存在，请重新选择要同步的推广计划！");
                // Fails before the claim is taken; EndReport still sends the Failed end.
                SetState(SYNC_FAILED);
                return false;
            }
        }
    }

    Run run;
    TaskClaim claim;
    if (!ClaimSync(m_engine, &claim, m_lastError) || !PrepareWorkFile(run)) {
        SetState(SYNC_FAILED);
        return false;
    }
    // Plan names come from the plan list refresh that preceded the choice; plans it did not see
    // are named from the stored plan rows.
    try {
        CppSQLite3DB db;
        db.Open(run.dbPath);
        // One statement serves every id and is reset after each lookup; ids already named are not
        // queried.
        CppSQLite3Statement st = db.CompileStatement("select `name` from `plan` where `id`=?;");
        for (size_t i = 0; i < ids.size(); ++i) {
            if (m_planNames.Contains(ids[i])) continue;
            st.bindAll(planIds[i]);
            CppSQLite3Query q = st.ExecuteQuery();
            if (!q.eof()) m_planNames.Set(ids[i], q.getStringField(0));
            q.Finalize();
            st.Reset();
        }
    } catch (CppSQLite3Exception&) {
        // Missing names make the keyword stage report its own error.
    }
    // Each refreshed plan row is handed to the run; with such rows the replacement below is
    // PlanListAndChosen.
    for (auto& row : planList) QueuePlanRow(run, std::move(row));

    std::thread account([this, &run] {
        kav::LowerWorkerThreadPriority();
        FetchAccountFactsInto(run);
    });
    // The chosen ids enter m_planIds after the name lookup and before the group and keyword stages
    // start.
    for (uint64_t id : ids) m_planIds.Add(id);
    GroupAndKeywordStages(run);
    account.join();

    const Replace what = planList.empty() ? Replace::ChosenPlans : Replace::PlanListAndChosen;
    bool ok = !run.failed && WaitRowsWritten(run) && ReplaceStructure(run, what, planIds);
    DiscardWorkFile(run);
    if (!ok) {
        SetState(SYNC_FAILED);
        return false;
    }
    NotifyAccountInfoChanged();
    // The final counts stay readable until the next download starts, so a watcher that polls
    // after the end still sees what was done.
    SetState(SYNC_DONE);
    m_planNames.Clear();
    ClearLists();
    return true;
}

// Returns a copy, taken under the list lock.
std::vector<std::vector<kav::SqlValue>> CSyncAccountCore::RefreshedPlanRows() const {
    std::lock_guard<std::mutex> g(m_planListLock);
    return m_planList;
}

bool CSyncAccountCore::RefreshPlans() {
    std::unique_lock<std::mutex> busy(m_runLock, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    EndReport report(*this);
    SetState(SYNC_RUNNING);
    m_lastError.Clear();
    {
        // The counts of an earlier download are kept until the next one starts; this is one.
        std::lock_guard<std::mutex> g(m_progressLock);
        m_progress = SyncProgress();
    }
    m_planNames.Clear();
    ClearLists();
    {
        std::lock_guard<std::mutex> g(m_planListLock);
        // Cleared first, so a failed refresh leaves no list and a later SyncPlans skips its id
        // check.
        m_planList.clear();
    }
    Run run;
    run.keepPlanRows = true;
    TaskClaim claim;
    // Only the plan stage runs, with no work file prepared, and the claim is released when this
    // method returns.
    bool ok = ClaimSync(m_engine, &claim, m_lastError) && PlanStage(run);
    if (!ok) {
        SetState(SYNC_FAILED);
        return false;
    }
    {
        std::lock_guard<std::mutex> g(m_planListLock);
        m_planList = std::move(run.planRows);
    }
    // Ends at SYNC_IDLE rather than SYNC_DONE; with no message, EndReport leaves the default end.
    SetState(SYNC_IDLE);
    return true;
}
