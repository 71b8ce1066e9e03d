// What the account commands share: ids from the command line, the account opened with or without
// a sign-in, the engine's life in one command and the bidding runs shown on the terminal.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/AccountQueries.h"
#include "app/AccountSession.h"
#include "app/AppPaths.h"
#include "app/MainEngine.h"
#include "app/Startup.h"
#include "app/TaskSummary.h"
#include "bidding/SmartEngine.h"
#include "cli/Cli.h"
#include "platform/QuitSignals.h"
#include "storage/CppSQLite3.h"

namespace kav::cli {

// Comma- or space-separated decimal ids; false when one is not a number.
inline bool ParseIdList(const std::vector<std::string>& parts, std::vector<std::string>* ids) {
    for (const std::string& part : parts) {
        size_t pos = 0;
        while (pos <= part.size()) {
            size_t comma = part.find(',', pos);
            std::string id = part.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            if (!id.empty()) {
                if (id.find_first_not_of("0123456789") != std::string::npos) return false;
                ids->push_back(id);
            }
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
    }
    return true;
}

inline constexpr const char* kMsgBadIds = "关键词编号须为十进制数字（用逗号或空格分隔）";

// Appends every keyword that is not monitored (the keyword list page's "all"), by id.
inline bool UnmonitoredKeywordIds(const std::string& dbPath, std::vector<std::string>* ids, std::string* err) {
    try {
        const std::vector<std::string> all = kav::UnmonitoredKeywordIds(dbPath);
        ids->insert(ids->end(), all.begin(), all.end());
        return true;
    } catch (const CppSQLite3Exception& e) {
        *err = e.what();
        return false;
    }
}

// The chosen ids that the account has; false after printing why (unknown ids; monitored ones
// unless MONITORED_OK). Nothing is changed when one is refused.
inline bool KnownKeywordIds(Context& ctx, const std::string& dbPath, std::vector<std::string>* ids, bool monitoredOk) {
    kav::KeywordIdSort sorted;
    try {
        sorted = kav::SortKeywordIds(dbPath, *ids);
    } catch (const CppSQLite3Exception& e) {
        ctx.Fail(e.what());
        return false;
    }
    if (!sorted.unknown.empty()) {
        ctx.Fail(kav::UnknownKeywordsText(sorted.unknown) + "（kavbid-cli keywords 列出账户的关键词）");
        return false;
    }
    if (!monitoredOk && !sorted.monitored.empty()) {
        ctx.Fail(kav::MonitoredKeywordsText(sorted.monitored));
        return false;
    }
    *ids = sorted.usable;
    if (monitoredOk) ids->insert(ids->end(), sorted.monitored.begin(), sorted.monitored.end());
    return true;
}

// The count line on the error stream (the result goes to stdout), and the tally as JSON members.
inline void PrintTally(Context& ctx, const kav::TaskTally& t) {
    if (!ctx.json()) ctx.out << kav::TallyLine(t) << "\n";
}
inline void WriteTally(JsonWriter& w, const kav::TaskTally& t) {
    w.Key("total");
    w.Uint64(t.total);
    w.Key("succeeded");
    w.Uint64(t.succeeded);
    w.Key("failed");
    w.Uint64(t.failed);
    w.Key("untouched");
    w.Uint64(t.untouched());
    WriteMember(w, "summary", kav::TallyLine(t));
}
inline void WriteMoney(JsonWriter& w, const char* key, double yuan) {
    w.Key(key);
    w.Double(kav::RoundFen(yuan));
}

// Tells a person (not --json) that the client talks to a sandbox, not the 360 platform.
inline void NoteSandbox(Context& ctx) {
    if (!ctx.json() && kav::IsLoopbackApi()) ctx.err << "[沙盒] 当前连接的是本机沙盒，不是360推广平台\n";
}

// Reports statements the writer had to drop, and stops the writer (after its last flush) when
// the command ends.
class EngineScope {
public:
    explicit EngineScope(Context& ctx) {
        std::ostream* err = &ctx.err;
        CMainEngine::Instance().Writer().SetReportHandler([err](const kav::SqlWriterReport& r) {
            if (r.dropped) *err << "写入数据库失败，已丢弃一条语句: " << r.message << "\n";
        });
    }
    ~EngineScope() {
        CMainEngine::Instance().Shutdown();
        CMainEngine::Instance().Writer().SetReportHandler({});
    }
    EngineScope(const EngineScope&) = delete;
    EngineScope& operator=(const EngineScope&) = delete;
};

// An account signed in and started for one command: start-up, the sandbox note, the account, the
// sign-in. `login` begins a session the way the client's account start does (work marks, starting
// bids, ranks and results are reset); every other command continues it, so `price restore`, `stats`
// and the rank columns still refer to what the session did. The engine is shut down when this ends.
class StartedAccount {
public:
    // ACCOUNT, or the account the client would choose. False after printing the failure.
    bool Open(Context& ctx, const std::optional<std::string>& account) {
        if (!Begin(ctx)) return false;
        std::string err;
        m_name = kav::ChooseAccount(kav::AppPaths().appDbPath, account.value_or(""), &err);
        if (m_name.empty()) {
            ctx.Fail(err);
            return false;
        }
        return SignIn(ctx, "", false);
    }
    // NAME with the password PASSWORD gives once started up ("" for the stored one); it is kept
    // for the next start on success.
    bool OpenNamed(Context& ctx, const std::string& name, const std::function<std::string()>& password) {
        if (!Begin(ctx)) return false;
        m_name = name;
        return SignIn(ctx, password(), true);
    }
    const std::string& name() const { return m_name; }
    CMainEngine& engine() const { return CMainEngine::Instance(); }

private:
    bool Begin(Context& ctx) {
        if (!ctx.Start()) return false;
        NoteSandbox(ctx);
        m_scope.emplace(ctx);
        return true;
    }
    bool SignIn(Context& ctx, const std::string& password, bool newSession) {
        std::string err;
        if (kav::SignInAndStart(engine(), m_name, password, &err, newSession)) return true;
        ctx.Fail(err);
        return false;
    }

    std::optional<EngineScope> m_scope;
    std::string m_name;
};

struct AccountDb {
    std::string name;
    std::string dbPath;
};

// Start-up, then the chosen account's database, for work on stored data without signing in. The
// account is not started (a start clears the marks and results of the last run, which these
// commands show). Nothing after printing the failure.
inline std::optional<AccountDb> AccountDbOffline(Context& ctx, const std::optional<std::string>& account) {
    if (!ctx.Start()) return std::nullopt;
    std::string err;
    AccountDb db;
    db.name = kav::ChooseAccount(kav::AppPaths().appDbPath, account.value_or(""), &err);
    if (db.name.empty()) {
        ctx.Fail(err);
        return std::nullopt;
    }
    STRUCT_APP_PATHS paths = kav::AppPaths();
    if (!kav::FillAccountPaths(paths, db.name)) {
        ctx.Fail("账户名称不能用作账户目录！");
        return std::nullopt;
    }
    std::error_code ec;
    if (!std::filesystem::exists(paths.accountDbPath, ec)) {
        ctx.Fail("账户【" + db.name + "】还没有启动过");
        return std::nullopt;
    }
    db.dbPath = paths.accountDbPath;
    try {
        CppSQLite3DB check;
        check.Open(db.dbPath);
        check.execScalar("PRAGMA user_version;");
    } catch (const CppSQLite3Exception& e) {
        const std::string advice = kav::DatabaseAdvice(db.dbPath, e.what());
        ctx.Fail(advice.empty() ? db.dbPath + ": " + e.what() : advice);
        return std::nullopt;
    }
    return db;
}

// Ctrl-C, SIGTERM or SIGHUP while a run is shown: the run stops as with the page's stop button and
// its last writes are flushed before the command ends.
class InterruptFlag {
public:
    InterruptFlag() = default;
    InterruptFlag(const InterruptFlag&) = delete;
    InterruptFlag& operator=(const InterruptFlag&) = delete;
    bool raised() const { return m_signals.Raised(); }

private:
    kav::platform::QuitSignals m_signals;
};

// The log lines of a bidding run: printed as they come (human mode), or with --json kept for the
// reply when KEEP_FOR_JSON. Counts the keywords that ended at least once ("3/5 结束").
class RunLogView : public kav::ITaskListener {
public:
    RunLogView(Context& ctx, bool keepForJson) : m_ctx(ctx), m_keep(keepForJson) {}
    void OnListItem(const STRUCT_UPDATE_LISTITEM& item) override {
        if (item.tjresult == 0 || item.wordId.empty()) return;
        std::lock_guard<std::mutex> g(m_lock);
        m_ended[item.wordId] = item.tjresult;
    }
    void OnLog(const std::string& line) override {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_ctx.json())
            m_ctx.out << line << "\n" << std::flush;
        else if (m_keep)
            m_lines.push_back(line);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines;
    }
    size_t EndedCount() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_ended.size();
    }
    std::map<std::string, int> Results() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_ended;
    }

private:
    Context& m_ctx;
    const bool m_keep;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::map<std::string, int> m_ended;  // id -> its latest result
};

// The tally of a bidding or monitoring run from its keywords' results: a result that reached a
// decision (符合/超出/未达目标, 集团域名) succeeded, "调价失败" failed, anything else was not handled.
inline void CountBidResult(kav::TaskTally& t, int tjresult) {
    if (tjresult == 2 || tjresult == 3 || tjresult == 4 || tjresult == 6) ++t.succeeded;
    if (tjresult == 5) ++t.failed;
}
inline kav::TaskTally BidRunTally(const std::vector<kav::KeywordRow>& rows, size_t total) {
    kav::TaskTally t;
    t.total = total;
    for (const auto& r : rows) CountBidResult(t, r.tjresult);
    return t;
}

// Runs CORE, shown in VIEW, until it ends by itself or Ctrl-C or STOP_NOW asks for the stop
// (BEFORE_STOP runs then, once). TICK runs about every 200 ms (progress). Waits for the run's
// writes. The run's final state, or nothing when a run of CORE was still going; *INTERRUPTED tells
// whether Ctrl-C ended it.
inline std::optional<int> RunUntilStopped(CMainEngine& engine, CTiaoJiaCoreBase& core, kav::ITaskListener& view,
                                          const std::function<bool()>& stopNow,
                                          const std::function<void()>& beforeStop = {},
                                          const std::function<void()>& tick = {}, bool* interrupted = nullptr) {
    kav::ScopedListener listening(core.Events(), view);
    InterruptFlag interrupt;
    if (!core.Start()) return std::nullopt;
    bool stopped = false;
    while (!core.IsDone()) {
        if (!stopped && (interrupt.raised() || stopNow())) {
            if (interrupted) *interrupted = interrupt.raised();
            if (beforeStop) beforeStop();
            core.Stop();
            stopped = true;
        }
        if (tick) tick();
        core.WaitDone(200);
    }
    const int final = core.EndRun();
    engine.WaitForQueuedWrites(30000);
    return final;
}

}  // namespace kav::cli
