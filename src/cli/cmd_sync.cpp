// sync: downloads the structure of the account (plans, groups, keywords) into its database.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/AccountCommand.h"
#include "common/Settings.h"
#include "storage/CppSQLite3.h"
#include "sync/SyncAccountCore.h"
#include "sync/SyncProgressText.h"

namespace {

using kav::cli::Context;

// Follows the download: one bar per stage with its counts, and the stage texts as lines.
class ProgressView {
public:
    explicit ProgressView(Context& ctx) : m_ctx(ctx) {}

    void Show(const SyncProgress& p) {
        if (m_ctx.json()) return;
        if (p.accountDone && !m_accountShown) {
            Line("推广账户基本信息同步完成");
            m_accountShown = true;
        }
        const SyncStage stages[] = {SyncStage::Plans, SyncStage::Groups, SyncStage::Keywords};
        const char* labels[] = {"推广计划", "推广组", "关键词"};
        for (int i = 0; i < 3; ++i) {
            int done = 0, total = 0;
            std::string current;
            SyncStageCounts(p, stages[i], &done, &total, &current);
            if (total <= 0 || m_done[i]) continue;
            if (!m_bars[i]) m_bars[i] = std::make_unique<kav::cli::ProgressBar>(m_ctx, labels[i], total);
            m_bars[i]->SetTotal(total);
            m_bars[i]->Update(done);
            if (done == total) {
                m_bars[i]->Finish();
                m_bars[i].reset();
                m_done[i] = true;
                Line(SyncStageText(stages[i], done, total, current));
            }
        }
    }
    void Close() {
        for (auto& b : m_bars) b.reset();
    }

private:
    void Line(const std::string& text) { m_ctx.err << text << "\n" << std::flush; }

    Context& m_ctx;
    bool m_accountShown = false;
    bool m_done[3] = {false, false, false};
    std::unique_ptr<kav::cli::ProgressBar> m_bars[3];
};

int Count(const std::string& dbPath, const char* table) {
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        return db.execScalar(std::string("select count(*) from `") + table + "`;");
    } catch (CppSQLite3Exception&) {
        return -1;
    }
}

int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    auto plansOpt = args.Option("--plans");
    if (!args.Positional().empty() || !args.Error().empty()) return ctx.Usage(args.Error());
    std::vector<std::string> plans;
    if (plansOpt && (!kav::cli::ParseIdList({*plansOpt}, &plans) || plans.empty()))
        return ctx.Usage("--plans takes plan ids separated by commas");
    kav::cli::StartedAccount session;
    if (!session.Open(ctx, account)) return kav::cli::kExitFailure;
    CMainEngine& engine = session.engine();
    const std::string& name = session.name();
    TaskClaim claim = engine.ClaimTask(TaskKind::StructureSync);
    if (!claim) return ctx.Fail(claim.Refusal());

    CSyncAccountCore& core = engine.Task<CSyncAccountCore>();
    if (!ctx.json()) ctx.err << "正在同步360推广账户数据 - " << name << "\n";
    auto started = std::chrono::steady_clock::now();
    bool result = false;
    ProgressView view(ctx);
    struct Follow : kav::ITaskListener {
        Follow(CSyncAccountCore& c, ProgressView& v) : core(c), view(v) {}
        void OnProgress(const kav::TaskProgress&) override {
            std::lock_guard<std::mutex> g(lock);
            view.Show(core.GetSyncProgress());
        }
        CSyncAccountCore& core;
        ProgressView& view;
        std::mutex lock;
    } follow(core, view);
    {
        kav::ScopedListener listening(core.Events(), follow);
        if (plans.empty()) {
            result = core.SyncAll();
        } else {
            // The chosen plans are named from a fresh plan list, as the choice window does.
            result = core.RefreshPlans() && core.SyncPlans(plans);
        }
    }
    view.Show(core.GetSyncProgress());
    view.Close();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (!result || core.GetSyncState() != SYNC_DONE) return ctx.Fail("失败-" + core.GetLastError());

    const std::string dbPath = engine.AccountDbPath();
    int nPlans = Count(dbPath, "plan"), nGroups = Count(dbPath, "group"), nWords = Count(dbPath, "word");
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "account", name);
            kav::cli::WriteMember(w, "mode", plans.empty() ? "all" : "plans");
            w.Key("state");
            w.Int(core.GetSyncState());
            w.Key("plans");
            w.Int(nPlans);
            w.Key("groups");
            w.Int(nGroups);
            w.Key("keywords");
            w.Int(nWords);
            w.Key("seconds");
            w.Double(seconds);
            w.Key("sandbox");
            w.Bool(kav::IsLoopbackApi());
            w.EndObject();
        });
    } else {
        ctx.out << "推广账户数据同步完成: " << nPlans << " 个推广计划, " << nGroups << " 个推广组, " << nWords
                << " 个关键词, 用时 " << static_cast<int>(seconds + 0.5) << " 秒\n";
    }
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND(sync, "sync", "download the account's plans, groups and keywords",
                "sync [--account NAME] [--plans ID,...]", Run);
