// The account engine: the started 360 account, its folders, the statement queue that every engine
// writes the account database through, and the task checks that keep long tasks apart.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "app/SqlWriter.h"
#include "app/TaskEvents.h"
#include "platform/Platform.h"

// Long tasks the checks ask about. Their engines register a probe that tells whether they run in
// this process; a task claimed by any process holds a lock file in the account folder.
enum class TaskKind { Bidding, Monitoring, RankQuery, PriceSubmission, StructureSync };
inline constexpr TaskKind kAllTaskKinds[] = {TaskKind::Bidding, TaskKind::Monitoring, TaskKind::RankQuery,
                                             TaskKind::PriceSubmission, TaskKind::StructureSync};
// The task as the user knows it ("智能调价").
const char* TaskKindText(TaskKind kind);

// User actions guarded by the task checks.
enum class TaskAction {
    StartAccount,
    SyncStructure,
    StartBidding,
    ChangeBids,
    RestoreBids,
    QueryRanks,
    AddMonitorFromBidding,
    DeleteStrategies,
    RestoreStrategyBackup,
    OpenAddMonitorWords,
    DeleteMonitorWords,
    StartMonitoring,
};

class CMainEngine;

// One process's ownership of a long task on the started account, taken by CMainEngine::ClaimTask.
// Held until Release() or destruction; the kernel releases it when the process dies.
class TaskClaim {
public:
    TaskClaim() = default;
    ~TaskClaim() { Release(); }
    TaskClaim(TaskClaim&& other) noexcept;
    TaskClaim& operator=(TaskClaim&& other) noexcept;
    TaskClaim(const TaskClaim&) = delete;
    TaskClaim& operator=(const TaskClaim&) = delete;

    explicit operator bool() const { return m_engine != nullptr; }
    // Why the claim was refused: the task check's message ("" when held).
    const std::string& Refusal() const { return m_refusal; }
    void Release();

private:
    friend class CMainEngine;
    CMainEngine* m_engine = nullptr;
    TaskKind m_kind = TaskKind::Bidding;
    std::string m_refusal;
};

// What the start sequence decides before any sign-in.
struct AccountStartDecision {
    enum Kind {
        AlreadyStarted,  // same account: only show its page
        Confirm,         // another account runs: ask `message`, then CheckStartAccount()
        Refused,         // a task runs: show `message`
        Proceed,         // go on with the sign-in
        BadName,         // the name cannot be an account folder
    } kind = Proceed;
    std::string message;
};

class CMainEngine {
public:
    // The process-wide engine.
    static CMainEngine& Instance();

    // Standalone engines for tests; the process uses Instance().
    CMainEngine();
    ~CMainEngine();
    CMainEngine(const CMainEngine&) = delete;
    CMainEngine& operator=(const CMainEngine&) = delete;

    // Folders the engine works in; while not set, the application paths record gives them.
    void SetDataPaths(const std::string& usersDir, const std::string& appDbPath, const std::string& credentialKeyPath);
    std::string UsersDir() const;
    std::string AppDbPath() const;
    std::string CredentialKeyPath() const;

    // --- account start ---
    AccountStartDecision CheckAccountStart(const std::string& name) const;
    // Signs in with the password stored for NAME. A legacy stored form is re-stored in the current
    // form after the sign-in succeeds. False with *err when there is no usable password or the
    // platform refuses it.
    bool SignInWithStoredPassword(const std::string& name, std::string* err = nullptr);
    // Stores PASSWORD for NAME in `3rduser` (row created by StartAccount). False on a database error.
    bool StoreAccountPassword(const std::string& name, const std::string& password);
    // Prepares folder, cookie file and database of NAME and makes it the started account. On
    // failure the previous account stays started with its name and paths. RESET_WORK clears the
    // work marks and the last run's results (`orgbid`, ranks, `tjresult`) as a new session does;
    // a command that continues a session (kavbid-cli after login) keeps them.
    bool StartAccount(const std::string& name, bool resetWork = true);
    bool IsAccountStarted() const { return m_accountStarted.load(); }

    std::string AccountName() const;
    std::string AccountDir() const;
    std::string AccountDbPath() const;
    std::string AccountCookieFile() const;

    // --- statement queue ---
    // Queues one statement with its bound values for the started account's database. An empty
    // text, or no started account, queues nothing and returns false.
    bool EnqueueSql(const std::string& sql, std::vector<kav::SqlValue> values = {});
    // The same for a given database file (work files of the engines).
    bool EnqueueSqlTo(const std::string& dbPath, const std::string& sql, std::vector<kav::SqlValue> values = {});
    // Waits until everything queued before this call is written or dropped.
    bool WaitForQueuedWrites(int timeoutMs);
    kav::SqlWriter& Writer() { return m_writer; }

    // --- task ownership across processes ---
    // Takes KIND on the started account: under the account's gate lock, refused with the first
    // message of the task's own checks (start bidding, query ranks, change bids, start monitoring,
    // download the structure) or of a second owner of KIND; otherwise held until released. Claims of
    // one kind within this process share one lock (a command claims, prepares the marks and starts
    // the engine, whose own claim adds to it), so a task is never unowned between its steps.
    TaskClaim ClaimTask(TaskKind kind);
    // The lock file of KIND in account folder DIR.
    static std::string TaskLockPath(const std::string& dir, TaskKind kind);

    // --- task checks ---
    // Returns an id for RemoveTaskProbe. PROBE is called on the checking thread and must take the
    // owning engine's own lock.
    int AddTaskProbe(TaskKind kind, std::function<bool()> probe);
    void RemoveTaskProbe(int id);
    // True when an engine of this process runs KIND or any process holds its claim.
    bool IsTaskRunning(TaskKind kind) const;
    // The tasks this process runs (its engines or its claims; other processes' claims do not
    // count): the work that quitting this process would stop.
    std::vector<TaskKind> TasksRunningHere() const;
    // The refusal text of ACTION, or "" when it may start.
    std::string CheckAction(TaskAction action) const;
    // The same for the account in folder ACCOUNT_DIR, started here or not: commands that work on
    // an account's database without starting it still see the claims of every process. This
    // process's engines count when ACCOUNT_DIR is the started account's.
    bool IsTaskRunningIn(const std::string& accountDir, TaskKind kind) const;
    std::string CheckActionIn(const std::string& accountDir, TaskAction action) const;
    // Checks ACTION on the account whose database is DB_PATH and, when it may go on, holds the
    // account's task gate until the guard ends, so that no task can be claimed while the action
    // changes what that task works on. Refused with the check's message (or why the gate failed).
    class ActionGuard {
    public:
        explicit operator bool() const { return m_refusal.empty(); }
        const std::string& Refusal() const { return m_refusal; }

    private:
        friend class CMainEngine;
        kav::platform::FileLock m_gate;
        std::string m_refusal;
    };
    ActionGuard GuardAction(const std::string& dbPath, TaskAction action) const;
    std::string CheckStartAccount() const { return CheckAction(TaskAction::StartAccount); }
    std::string CheckSyncStructure() const { return CheckAction(TaskAction::SyncStructure); }
    std::string CheckStartBidding() const { return CheckAction(TaskAction::StartBidding); }
    std::string CheckChangeBids() const { return CheckAction(TaskAction::ChangeBids); }
    std::string CheckRestoreBids() const { return CheckAction(TaskAction::RestoreBids); }
    std::string CheckQueryRanks() const { return CheckAction(TaskAction::QueryRanks); }
    std::string CheckAddMonitorFromBidding() const { return CheckAction(TaskAction::AddMonitorFromBidding); }
    std::string CheckDeleteStrategies() const { return CheckAction(TaskAction::DeleteStrategies); }
    std::string CheckRestoreStrategyBackup() const { return CheckAction(TaskAction::RestoreStrategyBackup); }
    std::string CheckOpenAddMonitorWords() const { return CheckAction(TaskAction::OpenAddMonitorWords); }
    std::string CheckDeleteMonitorWords() const { return CheckAction(TaskAction::DeleteMonitorWords); }

    // --- long-task engines of the started account ---
    // The engine of type T (constructed as T(*this) on first use). Engines live until the account
    // changes or the engine is destroyed; StopAllTasks stops them first.
    template <class T>
    T& Task();
    // Stops every task of the started account and waits for their threads. From any thread but an
    // engine's own; the account switch and Shutdown call it before the last flush.
    void StopAllTasks();

    // --- account status (as last downloaded; -1 until known) ---
    int GetAccountStatus() const;
    void SetAccountStatus(int status);

    // --- process life ---
    bool Running() const { return m_running.load(); }
    // Clears the running flag and stops the writer after its last flush. Idempotent. False when
    // statements could not be written (the writer reported each one).
    bool Shutdown();

    static const char* const kNotStartedText;
    static const char* const kStartFailedText;

private:
    friend class TaskClaim;
    void ReleaseTask(TaskKind kind);
    explicit CMainEngine(bool publishPaths);
    // Hands the started account's paths to the application paths record (HTTP cookie file etc.).
    void PublishAccountPaths(const std::string& dir, const std::string& dbPath, const std::string& cookie);

    // Stops and destroys the engines (they belong to the account that was started).
    void ReleaseTasks();

    const bool m_publishPaths = false;

    mutable std::mutex m_lock;  // account name and paths, data paths, probes
    std::string m_usersDir;
    std::string m_appDbPath;
    std::string m_keyPath;
    std::string m_accountName;
    std::string m_accountDir;
    std::string m_accountDbPath;
    std::string m_accountCookieFile;
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_accountStarted{false};
    mutable std::mutex m_statusLock;
    int m_accountStatus = -1;
    std::multimap<TaskKind, std::pair<int, std::function<bool()>>> m_probes;
    int m_nextProbeId = 1;
    struct HeldTask {
        kav::platform::FileLock lock;
        int count = 0;
    };
    mutable std::mutex m_claimLock;  // the held claims; taken before m_lock
    std::map<TaskKind, HeldTask> m_held;
    kav::SqlWriter m_writer;
    std::mutex m_tasksLock;  // m_tasks; never held while an engine is stopped
    std::vector<std::pair<std::type_index, std::shared_ptr<kav::ITaskEngine>>> m_tasks;
};

template <class T>
T& CMainEngine::Task() {
    std::lock_guard<std::mutex> g(m_tasksLock);
    for (auto& [type, engine] : m_tasks)
        if (type == std::type_index(typeid(T))) return static_cast<T&>(*engine);
    auto engine = std::make_shared<T>(*this);
    T& ref = *engine;
    m_tasks.emplace_back(std::type_index(typeid(T)), std::move(engine));
    return ref;
}

namespace kav {
// True when NAME can be used as one folder below the users folder (no separators, not "." or "..").
bool IsUsableAccountName(const std::string& name);
// The 15 keys every account database holds, with the value inserted when a key is missing.
const std::vector<std::pair<std::string, std::string>>& AccountKeys();
}  // namespace kav
