/*
 * Manages the process's started account. It prepares the account folder and databases, holds the
 * account name and paths, owns the task engines and the single SQL writer, and decides which tasks
 * may run together. Whether a task runs is judged two ways: probes registered by this process's
 * engines, and per-task lock files in the account folder that other processes can see. ClaimTask
 * takes such a lock after checking for conflicts under a short gate lock, and GuardAction holds
 * that gate while an action runs. StartAccount prepares everything in locals and switches accounts
 * only at the end; Shutdown stops the engines, then the writer.
 */
#include "app/MainEngine.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>
#include <utility>

#include "api/ApiManager.h"
#include "api/StopSignal.h"
#include "app/AppPaths.h"
#include "common/CredentialStore.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"

const char* const CMainEngine::kNotStartedText = "您还没有启动360推广账户，请到【我的】启动您要操作的账户！";
const char* const CMainEngine::kStartFailedText = "启动账户引擎失败！";

namespace kav {

// Names longer than 255 bytes are refused, as are those FillAccountPaths refuses. The scratch
// record only exists to run that check and is discarded.
bool IsUsableAccountName(const std::string& name) {
    STRUCT_APP_PATHS scratch;
    return name.size() <= 255 && FillAccountPaths(scratch, name);
}

// StartAccount inserts any of these keys missing from the `account` table, with the value shown;
// rows that already exist keep their content.
const std::vector<std::pair<std::string, std::string>>& AccountKeys() {
    static const std::vector<std::pair<std::string, std::string>> keys = {
        {"name", ""},
        {"company", ""},
        {"site_url_all", ""},
        {"site_url_m", ""},
        {"show_pcurl", ""},
        {"show_murl", ""},
        {"linker_email", ""},
        {"budget", ""},
        {"appbudget", ""},
        {"mvbudget", ""},
        {"balance", ""},
        {"accstat", ""},
        {"white_url", ""},
        {"action_white_url", "1"},
        {"white_url_tj_type", "0"},
    };
    return keys;
}

}  // namespace kav

const char* TaskKindText(TaskKind kind) {
    switch (kind) {
        case TaskKind::Bidding:
            return "智能调价";
        case TaskKind::Monitoring:
            return "监控";
        case TaskKind::RankQuery:
            return "查排名";
        case TaskKind::PriceSubmission:
            return "提交价格";
        case TaskKind::StructureSync:
            return "同步账户数据";
    }
    // A value outside the enum gets "".
    return "";
}

namespace {

struct TaskCheck {
    TaskKind kind;
    const char* message;
};

const char* const kBidRun = "正在执行调价任务，请停止调价后再操作！";
const char* const kMonitorRun = "正在执行监控任务，请停止监控后再操作！";
const char* const kRankRun = "正在执行查排名任务，请停止查排名后再操作！";
const char* const kPriceRun = "正在提交价格，请稍后再操作！";
const char* const kBidSubmit = "正在提交出价，请任务完成后再操作！";
const char* const kRankQuery = "正在查询排名，请停止任务后再操作！";
const char* const kSyncRun = "正在同步账户数据，请同步完成后再操作！";

// Maps each action to the tasks that block it and the message shown for each. at() throws
// std::out_of_range for an action the table does not list.
const std::vector<TaskCheck>& ChecksOf(TaskAction action) {
    using K = TaskKind;
    static const std::map<TaskAction, std::vector<TaskCheck>> table = {
        {TaskAction::StartAccount,
         {{K::Bidding, "当前账户正在执行调价任务，请停止调价后再操作！"},
          {K::Monitoring, "当前账户正在执行监控任务，请停止监控后再操作！"},
          {K::RankQuery, "当前账户正在执行查排名任务，请停止查排名后再操作！"},
          {K::PriceSubmission, "当前账户正在提交价格，请稍后再操作！"}}},
        // A download in another process replaces the rows the tasks work on: it keeps them apart too.
        {TaskAction::SyncStructure,
         {{K::Bidding, kBidRun},
          {K::Monitoring, kMonitorRun},
          {K::RankQuery, kRankRun},
          {K::PriceSubmission, kPriceRun},
          {K::StructureSync, kSyncRun}}},
        {TaskAction::StartBidding,
         {{K::PriceSubmission, kBidSubmit}, {K::RankQuery, kRankQuery}, {K::StructureSync, kSyncRun}}},
        {TaskAction::ChangeBids,
         {{K::Bidding, kBidRun},
          {K::RankQuery, kRankQuery},
          {K::PriceSubmission, kBidSubmit},
          {K::StructureSync, kSyncRun}}},
        {TaskAction::RestoreBids,
         {{K::Bidding, kBidRun},
          {K::RankQuery, kRankQuery},
          {K::PriceSubmission, kBidSubmit},
          {K::StructureSync, kSyncRun}}},
        {TaskAction::QueryRanks,
         {{K::Bidding, kBidRun}, {K::PriceSubmission, kBidSubmit}, {K::StructureSync, kSyncRun}}},
        {TaskAction::StartMonitoring, {{K::StructureSync, kSyncRun}}},
        {TaskAction::AddMonitorFromBidding,
         {{K::Bidding, kBidRun}, {K::RankQuery, kRankQuery}, {K::PriceSubmission, kBidSubmit}}},
        {TaskAction::DeleteStrategies, {{K::Bidding, kBidRun}}},
        {TaskAction::RestoreStrategyBackup, {{K::Bidding, kBidRun}}},
        {TaskAction::OpenAddMonitorWords, {{K::Bidding, "调价页面正在执行调价任务，请停止调价后再操作！"}}},
        {TaskAction::DeleteMonitorWords, {{K::Monitoring, kMonitorRun}}},
    };
    // The lists are searched in order, so when several tasks run at once, the first match's
    // message is the one the user sees.
    return table.at(action);
}

// Per task: the checks a claim makes, its message when another owner holds it, its lock file.
struct TaskInfo {
    TaskAction action;
    const char* ownerMessage;
    const char* lockName;
};

// A claim of a kind is checked against its start action's list. Claiming PriceSubmission, for
// example, uses the ChangeBids checks, and the kind itself is skipped in ClaimTask.
const TaskInfo& InfoOf(TaskKind kind) {
    using K = TaskKind;
    static const std::map<TaskKind, TaskInfo> table = {
        {K::Bidding, {TaskAction::StartBidding, kBidRun, "task-bidding.lock"}},
        {K::Monitoring, {TaskAction::StartMonitoring, kMonitorRun, "task-monitoring.lock"}},
        {K::RankQuery, {TaskAction::QueryRanks, kRankRun, "task-rank.lock"}},
        {K::PriceSubmission, {TaskAction::ChangeBids, kBidSubmit, "task-price.lock"}},
        {K::StructureSync, {TaskAction::SyncStructure, kSyncRun, "task-sync.lock"}},
    };
    return table.at(kind);
}

// The gate is held only around "check the other owners, take our own"; waiting for it is short.
// A process (this one included) holds the claim of KIND on the account in DIR.
bool ClaimedIn(const std::string& dir, TaskKind kind) {
    // An empty folder means no account, so nothing can be claimed there.
    return !dir.empty() && kav::platform::FileLock::IsLockedElsewhere(CMainEngine::TaskLockPath(dir, kind), false);
}

bool TakeGate(kav::platform::FileLock& gate, const std::string& dir, std::string* err) {
    const std::string path = dir + "task-gate.lock";
    // Up to 500 tries, 10 ms apart, which is about five seconds of waiting. A failure that is not
    // "busy" returns at once with TryLock's message.
    for (int attempt = 0; attempt < 500; ++attempt) {
        bool busy = false;
        if (gate.TryLock(path, true, &busy, err)) return true;
        if (!busy) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (err) *err = path + ": held too long";
    return false;
}

// Reads the stored password text of NAME; "" when none or on a database error.
std::string ReadStoredPassword(const std::string& appDbPath, const std::string& name) {
    // A missing row and a database error both give "", which SignInWithStoredPassword reports as
    // no saved password.
    try {
        CppSQLite3DB db;
        db.Open(appDbPath);
        auto q = db.execQuery("select `psw` from `3rduser` where `name`=?;", name);
        if (q.eof()) return {};
        return q.getStringField(0);
    } catch (CppSQLite3Exception&) {
        return {};
    }
}

}  // namespace

CMainEngine& CMainEngine::Instance() {
    // Only this instance publishes account paths to AppPaths and raises the stop signal in
    // Shutdown; engines built with the default constructor do neither.
    static CMainEngine engine(true);
    return engine;
}

CMainEngine::CMainEngine(bool publishPaths) : m_publishPaths(publishPaths) {}

CMainEngine::CMainEngine() = default;

CMainEngine::~CMainEngine() {
    // At process exit other statics may be gone already: only the engines and the writer are
    // stopped here. The program calls Shutdown() before it ends.
    m_running = false;
    ReleaseTasks();
    m_writer.Stop();
}

void CMainEngine::StopAllTasks() {
    // The engines are copied under the lock and stopped outside it, so no engine waits while
    // m_tasksLock is held.
    std::vector<std::shared_ptr<kav::ITaskEngine>> engines;
    {
        std::lock_guard<std::mutex> g(m_tasksLock);
        for (auto& t : m_tasks) engines.push_back(t.second);
    }
    for (auto& e : engines) e->StopAndWait();
}

void CMainEngine::ReleaseTasks() {
    StopAllTasks();
    std::vector<std::pair<std::type_index, std::shared_ptr<kav::ITaskEngine>>> gone;
    {
        std::lock_guard<std::mutex> g(m_tasksLock);
        gone.swap(m_tasks);
    }
    // Destroying the engines after the swap lets their destructors take m_lock to remove their
    // probes without meeting m_tasksLock.
    gone.clear();  // outside the lock: destructors remove their task probes
}

void CMainEngine::SetDataPaths(const std::string& usersDir, const std::string& appDbPath,
                               const std::string& credentialKeyPath) {
    std::lock_guard<std::mutex> g(m_lock);
    // Empty values are stored as they are, and UsersDir, AppDbPath and CredentialKeyPath then fall
    // back to the AppPaths record.
    m_usersDir = kav::WithSlash(usersDir);
    m_appDbPath = appDbPath;
    m_keyPath = credentialKeyPath;
}

std::string CMainEngine::UsersDir() const {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_usersDir.empty()) return m_usersDir;
    }
    // The lock is dropped before AppPaths is read, so the two mutexes are never held together.
    return kav::AppPaths().usersDir;
}

std::string CMainEngine::AppDbPath() const {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_appDbPath.empty()) return m_appDbPath;
    }
    return kav::AppPaths().appDbPath;
}

std::string CMainEngine::CredentialKeyPath() const {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_keyPath.empty()) return m_keyPath;
    }
    return kav::CredentialKeyPath(kav::AppPaths().dataRoot);
}

void CMainEngine::PublishAccountPaths(const std::string& dir, const std::string& dbPath, const std::string& cookie) {
    // Only the process-wide engine changes the shared record; the account fields are written
    // together under its lock.
    if (!m_publishPaths) return;
    kav::UpdateAppPaths([&](STRUCT_APP_PATHS& p) {
        p.accountDir = dir;
        p.accountDbPath = dbPath;
        p.accountCookieFile = cookie;
    });
}

std::string CMainEngine::AccountName() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_accountName;
}

std::string CMainEngine::AccountDir() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_accountDir;
}

std::string CMainEngine::AccountDbPath() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_accountDbPath;
}

std::string CMainEngine::AccountCookieFile() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_accountCookieFile;
}

// The order of tests matters. With account "a" started, asking for "a" gives AlreadyStarted
// without any task check, and asking for "b" gives Confirm. Only with no account started are the
// running tasks checked here.
AccountStartDecision CMainEngine::CheckAccountStart(const std::string& name) const {
    AccountStartDecision d;
    if (!kav::IsUsableAccountName(name)) {
        d.kind = AccountStartDecision::BadName;
        d.message = "账户名称不能用作账户目录！";
        return d;
    }
    std::string current = AccountName();
    if (IsAccountStarted() && current == name) {
        d.kind = AccountStartDecision::AlreadyStarted;
        return d;
    }
    if (IsAccountStarted()) {
        // Asked first; the task checks follow the user's confirmation (CheckStartAccount).
        d.kind = AccountStartDecision::Confirm;
        d.message = "您当前启动的账户是【" + current + "】, 确定关闭并启动【" + name + "】账户吗？";
        return d;
    }
    std::string refusal = CheckStartAccount();
    if (!refusal.empty()) {
        d.kind = AccountStartDecision::Refused;
        d.message = refusal;
        return d;
    }
    d.kind = AccountStartDecision::Proceed;
    return d;
}

bool CMainEngine::SignInWithStoredPassword(const std::string& name, std::string* err) {
    auto fail = [err](const std::string& text) {
        if (err) *err = text;
        return false;
    };
    if (name.empty()) return fail("登录360推广时参数错误");
    std::string stored = ReadStoredPassword(AppDbPath(), name);
    if (stored.empty()) return fail("没有保存的密码");
    std::string password;
    bool legacy = false;
    // A decrypted but empty password counts as unreadable, just like a failed decryption.
    if (!DecryptStoredPassword(CredentialKeyPath(), stored, &password, &legacy) || password.empty())
        return fail("保存的密码无法读取");
    if (!CApiManager::Instance().ClientLogin(name, password)) return fail(CApiManager::Instance().GetLastError());
    // The old DES form is replaced by the current one once the password has proved right.
    if (legacy) StoreAccountPassword(name, password);
    return true;
}

bool CMainEngine::StoreAccountPassword(const std::string& name, const std::string& password) {
    if (name.empty() || password.empty()) return false;
    std::string sealed;
    // A failed or empty encryption leaves the stored row as it was.
    if (!EncryptStoredPassword(CredentialKeyPath(), password, &sealed) || sealed.empty()) return false;
    try {
        CppSQLite3DB db;
        db.Open(AppDbPath());
        // An update that matches no row is not an error, so this returns true even for a name with
        // no `3rduser` row.
        db.execDML("update `3rduser` set `psw`=? where `name`=?;", sealed, name);
        return true;
    } catch (CppSQLite3Exception&) {
        return false;
    }
}

bool CMainEngine::StartAccount(const std::string& name, bool resetWork) {
    // Each failure below returns before any member changes, so the previous account stays started.
    if (!kav::IsUsableAccountName(name)) return false;
    std::string usersDir = UsersDir();
    std::string appDb = AppDbPath();
    if (usersDir.empty() || appDb.empty()) return false;

    // Everything is prepared in locals; the engine switches to the new account only at the end, so
    // a failure leaves the previous account started with its name and paths.
    STRUCT_APP_PATHS p;
    p.usersDir = kav::WithSlash(usersDir);
    if (!kav::FillAccountPaths(p, name)) return false;
    const std::string dir = p.accountDir;
    const std::string cookie = p.accountCookieFile;
    const std::string dbPath = p.accountDbPath;

    std::error_code ec;
    // Trailing slashes are cut so that a link at the folder's name is reported as a link rather
    // than followed; "/d/users/a/" is tested as "/d/users/a".
    const auto dirStatus = std::filesystem::symlink_status(dir.substr(0, dir.find_last_not_of('/') + 1), ec);
    if (std::filesystem::is_symlink(dirStatus)) return false;  // an account folder is never a link
    if (!std::filesystem::is_directory(dirStatus)) {
        // create_directory makes only the last level, so usersDir must already exist.
        if (!std::filesystem::create_directory(dir, ec) || ec) return false;
    }
    {
        // Every account start begins without cookies; cookie files are the user's alone and never
        // written through a link.
        if (!kav::platform::TruncatePrivateFile(cookie)) return false;
    }
    // The schema is brought up to date before the database is opened for the account rows.
    if (!UpgradeSchema(dbPath, kav::ddl::kAccountDdl)) return false;

    try {
        // A new session resets the marks and run columns of every task domain that no process works
        // on; a task another process runs on this account keeps its work. The gate keeps a task from
        // being claimed and prepared while the reset decides.
        kav::platform::FileLock gate;
        bool resetKeywords = false;
        bool resetMonitored = false;
        // If the gate cannot be taken, both resets are skipped and the rows keep their marks.
        if (resetWork && TakeGate(gate, kav::WithSlash(dir), nullptr)) {
            auto held = [&dir](TaskKind k) {
                return kav::platform::FileLock::IsLockedElsewhere(TaskLockPath(dir, k), false);
            };
            // Keyword marks are reset only when no process holds bidding, rank query, price
            // submission or sync on this account; monitored marks only when neither monitoring nor
            // sync is held.
            resetKeywords = !held(TaskKind::Bidding) && !held(TaskKind::RankQuery) &&
                            !held(TaskKind::PriceSubmission) && !held(TaskKind::StructureSync);
            resetMonitored = !held(TaskKind::Monitoring) && !held(TaskKind::StructureSync);
        }
        CppSQLite3DB db;
        db.Open(dbPath);
        // The missing-key inserts and the resets are committed together in one transaction.
        kav::SqlTransaction tx(db);
        for (const auto& [key, value] : kav::AccountKeys()) {
            if (db.execScalar("select count(*) from `account` where `accKey`=?;", key) < 1)
                db.execDML("insert into `account`(`accKey`, `accContent`) values(?, ?);", key, value);
        }
        // When both domains are free, a single call without a domain resets them.
        if (resetKeywords && resetMonitored) {
            kav::ddl::ResetWorkMarks(db);
        } else {
            if (resetKeywords) kav::ddl::ResetWorkMarks(db, kav::ddl::MarkDomain::Keywords);
            if (resetMonitored) kav::ddl::ResetWorkMarks(db, kav::ddl::MarkDomain::Monitored);
        }
        tx.Commit();
    } catch (CppSQLite3Exception&) {
        return false;
    }

    try {
        CppSQLite3DB db;
        db.Open(appDb);
        // logintime is stored as Unix seconds, as text.
        std::string now = std::to_string(static_cast<int64_t>(std::time(nullptr)));
        if (db.execScalar("select count(*) from `3rduser` where `name`=?;", name) < 1)
            db.execDML("INSERT INTO `3rduser` (`name`, `psw`, `logintime`) VALUES(?, '', ?);", name, now);
        else
            db.execDML("UPDATE `3rduser` SET `logintime`=? WHERE `name`=?;", now, name);
    } catch (CppSQLite3Exception&) {
        return false;
    }

    // The previous account's engines end before the switch; their last writes go to its file.
    ReleaseTasks();
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_accountName = name;
        m_accountDir = dir;
        m_accountDbPath = dbPath;
        m_accountCookieFile = cookie;
    }
    PublishAccountPaths(dir, dbPath, cookie);
    // One writer for the process: queued statements carry their own database, so an account
    // switch needs no new thread and cannot send old statements to the new file.
    if (m_running.load()) m_writer.Start();
    m_accountStarted = true;
    return true;
}

bool CMainEngine::EnqueueSql(const std::string& sql, std::vector<kav::SqlValue> values) {
    if (sql.empty()) return false;
    // The database path is read when the statement is queued, so statements queued before an
    // account switch still go to the old file.
    std::string path = AccountDbPath();
    if (path.empty()) return false;
    // Enqueue returns a sequence number, and 0 means the statement was refused.
    return m_writer.Enqueue(path, sql, std::move(values)) != 0;
}

bool CMainEngine::EnqueueSqlTo(const std::string& dbPath, const std::string& sql, std::vector<kav::SqlValue> values) {
    return m_writer.Enqueue(dbPath, sql, std::move(values)) != 0;
}

bool CMainEngine::WaitForQueuedWrites(int timeoutMs) {
    // This waits only for statements queued before the call; later ones are not covered.
    return m_writer.WaitApplied(m_writer.LastQueuedSeq(), timeoutMs);
}

int CMainEngine::AddTaskProbe(TaskKind kind, std::function<bool()> probe) {
    std::lock_guard<std::mutex> g(m_lock);
    // Ids only grow, so a removed probe's id is never reused. Several probes may share one kind.
    int id = m_nextProbeId++;
    m_probes.emplace(kind, std::make_pair(id, std::move(probe)));
    return id;
}

void CMainEngine::RemoveTaskProbe(int id) {
    std::lock_guard<std::mutex> g(m_lock);
    // An unknown id is ignored.
    for (auto it = m_probes.begin(); it != m_probes.end(); ++it) {
        if (it->second.first == id) {
            m_probes.erase(it);
            return;
        }
    }
}

bool CMainEngine::IsTaskRunning(TaskKind kind) const {
    std::vector<std::function<bool()>> probes;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto range = m_probes.equal_range(kind);
        for (auto it = range.first; it != range.second; ++it) probes.push_back(it->second.second);
    }
    // Probes take their engines' locks; they run outside ours.
    for (const auto& p : probes) {
        if (p && p()) return true;
    }
    // The lock file is checked last, so a task this process claimed, or one that another process
    // runs, counts as running too.
    return ClaimedIn(AccountDir(), kind);
}

// Sees only this process, through its probes and the claims in m_held; lock files held by other
// processes are not consulted. The output follows the order of kAllTaskKinds.
std::vector<TaskKind> CMainEngine::TasksRunningHere() const {
    std::vector<std::pair<TaskKind, std::function<bool()>>> probes;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const auto& [kind, probe] : m_probes) probes.emplace_back(kind, probe.second);
    }
    std::vector<TaskKind> out;
    for (TaskKind kind : kAllTaskKinds) {
        bool running = false;
        for (const auto& [k, p] : probes)
            if (k == kind && p && p()) running = true;
        if (!running) {
            std::lock_guard<std::mutex> g(m_claimLock);
            auto it = m_held.find(kind);
            running = it != m_held.end() && it->second.count > 0;
        }
        if (running) out.push_back(kind);
    }
    return out;
}

bool CMainEngine::IsTaskRunningIn(const std::string& accountDir, TaskKind kind) const {
    // This process's engines work on the started account only.
    const std::string started = AccountDir();
    // Both sides get a trailing slash, so "/d/users/a" and "/d/users/a/" name the same account.
    // For any other account, only the lock files can tell.
    if (!started.empty() && kav::WithSlash(started) == kav::WithSlash(accountDir)) return IsTaskRunning(kind);
    return ClaimedIn(accountDir, kind);
}

std::string CMainEngine::TaskLockPath(const std::string& dir, TaskKind kind) {
    return kav::WithSlash(dir) + InfoOf(kind).lockName;
}

// The moved-from claim loses its engine, so only the new one releases the task.
TaskClaim::TaskClaim(TaskClaim&& other) noexcept
    : m_engine(std::exchange(other.m_engine, nullptr)), m_kind(other.m_kind), m_refusal(std::move(other.m_refusal)) {}

TaskClaim& TaskClaim::operator=(TaskClaim&& other) noexcept {
    if (this != &other) {
        Release();
        m_engine = std::exchange(other.m_engine, nullptr);
        m_kind = other.m_kind;
        m_refusal = std::move(other.m_refusal);
    }
    return *this;
}

void TaskClaim::Release() {
    // exchange clears the engine first, so a second Release, or a destructor after a move,
    // releases nothing.
    if (CMainEngine* engine = std::exchange(m_engine, nullptr)) engine->ReleaseTask(m_kind);
}

// Claims of one kind are counted per process. A second claim here only increments the count, with
// no new checks. The first claim takes the gate, checks conflicts across every process, then locks
// the kind's own file, with the gate held only for this call.
TaskClaim CMainEngine::ClaimTask(TaskKind kind) {
    TaskClaim claim;
    claim.m_kind = kind;
    const std::string dir = AccountDir();
    if (dir.empty()) {
        claim.m_refusal = kNotStartedText;
        return claim;
    }
    std::lock_guard<std::mutex> g(m_claimLock);
    HeldTask& held = m_held[kind];
    if (held.count > 0) {
        ++held.count;
        claim.m_engine = this;
        return claim;
    }
    kav::platform::FileLock gate;
    std::string err;
    if (!TakeGate(gate, dir, &err)) {
        claim.m_refusal = "无法锁定账户任务: " + err;
        return claim;
    }
    // The same checks and messages as the task's start, now seeing every process.
    for (const TaskCheck& c : ChecksOf(InfoOf(kind).action)) {
        // The task's own kind is skipped here; another owner of it shows up below as a busy lock.
        if (c.kind != kind && IsTaskRunning(c.kind)) {
            claim.m_refusal = c.message;
            return claim;
        }
    }
    bool busy = false;
    if (!held.lock.TryLock(TaskLockPath(dir, kind), true, &busy, &err)) {
        // Another process holding task-bidding.lock, for example, gives the bidding message; any
        // other lock failure gives the error text.
        claim.m_refusal = busy ? InfoOf(kind).ownerMessage : "无法锁定账户任务: " + err;
        return claim;
    }
    held.count = 1;
    claim.m_engine = this;
    return claim;
}

void CMainEngine::ReleaseTask(TaskKind kind) {
    std::lock_guard<std::mutex> g(m_claimLock);
    auto it = m_held.find(kind);
    if (it == m_held.end() || it->second.count == 0) return;
    // The lock file is unlocked only when the last claim of its kind is released; releasing a kind
    // never claimed does nothing.
    if (--it->second.count == 0) it->second.lock.Unlock();
}

std::string CMainEngine::CheckAction(TaskAction action) const {
    for (const TaskCheck& c : ChecksOf(action)) {
        if (IsTaskRunning(c.kind)) return c.message;
    }
    return {};
}

std::string CMainEngine::CheckActionIn(const std::string& accountDir, TaskAction action) const {
    for (const TaskCheck& c : ChecksOf(action)) {
        if (IsTaskRunningIn(accountDir, c.kind)) return c.message;
    }
    return {};
}

// "/d/users/a/data.sqlite" gives the folder "/d/users/a/". On success the guard keeps the gate, so
// no task can be claimed there while the action runs; a refusal releases it.
CMainEngine::ActionGuard CMainEngine::GuardAction(const std::string& dbPath, TaskAction action) const {
    ActionGuard guard;
    const std::string dir = kav::AccountDirOf(dbPath);
    std::string err;
    if (dir.empty() || !TakeGate(guard.m_gate, dir, &err)) {
        // An empty database path means no account is started; any other failure reports the gate's
        // error.
        guard.m_refusal = dbPath.empty() ? kNotStartedText : "无法锁定账户任务: " + err;
        return guard;
    }
    guard.m_refusal = CheckActionIn(dir, action);
    if (!guard.m_refusal.empty()) guard.m_gate.Unlock();
    return guard;
}

int CMainEngine::GetAccountStatus() const {
    // The status has its own mutex, so reading it never waits on the account or claim locks.
    std::lock_guard<std::mutex> g(m_statusLock);
    return m_accountStatus;
}

void CMainEngine::SetAccountStatus(int status) {
    std::lock_guard<std::mutex> g(m_statusLock);
    m_accountStatus = status;
}

bool CMainEngine::Shutdown() {
    // The process-wide engine's flag is the application's: clearing it also ends the API layer's
    // waits (token refresh, retry pauses). Only the first call does that.
    if (m_running.exchange(false) && m_publishPaths) kav::StopSignal::Request();
    // The engines' last statements (stopped keywords) are part of the final flush.
    StopAllTasks();
    m_writer.Stop();
    // True only when the writer left no queued statement unwritten.
    return m_writer.UnwrittenAtStop() == 0;
}
