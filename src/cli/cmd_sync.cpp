// sync: downloads the structure of the account (plans, groups, keywords) into its database.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/AccountCommand.h"
#include "common/Settings.h"
#include "sync/SyncAccountCore.h"
#include "sync/SyncProgressText.h"

namespace {

using kav::cli::Context;

// Follows the download: one bar per stage with its counts, and the stage texts as lines.
class ProgressView {
public:
    explicit ProgressView(Context& ctx) : m_ctx(ctx) {}

    // Does nothing in JSON mode. The account line is printed once. Each stage's bar is created the
    // first time its total is positive and is closed for good once `done` equals `total`.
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
            // A stage with no total yet, or one already finished, is skipped, so a finished stage
            // never gets a second bar.
            if (total <= 0 || m_done[i]) continue;
            if (!m_bars[i]) m_bars[i] = std::make_unique<kav::cli::ProgressBar>(m_ctx, labels[i], total);
            // The total is set again on every poll, so the bar follows the latest total reported
            // by the progress.
            m_bars[i]->SetTotal(total);
            m_bars[i]->Update(done);
            // For example, 250 of 250 keywords finishes and releases the bar, marks the stage
            // done, and prints the stage text line once.
            if (done == total) {
                m_bars[i]->Finish();
                m_bars[i].reset();
                m_done[i] = true;
                Line(SyncStageText(stages[i], done, total, current));
            }
        }
    }
    // Releases any bars still open, for stages that never reached their total, such as after a
    // stop.
    void Close() {
        for (auto& b : m_bars) b.reset();
    }

private:
    // Stage lines go to the error stream and are flushed at once, so they appear between bar
    // updates instead of being held in a buffer.
    void Line(const std::string& text) { m_ctx.err << text << "\n" << std::flush; }

    Context& m_ctx;
    bool m_accountShown = false;
    bool m_done[3] = {false, false, false};
    // Indexes 0 to 2 are the plans, groups and keywords stages, in the order `Show` iterates them.
    std::unique_ptr<kav::cli::ProgressBar> m_bars[3];
};

// Claims the structure-sync task, runs the download on a worker thread, and polls progress and
// Ctrl-C every 100 ms. It then reports the result, a stop, or a failure with its exit code.
int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    auto plansOpt = args.Option("--plans");
    if (!args.Positional().empty() || !args.Error().empty()) return ctx.Usage(args.Error());
    std::vector<std::string> plans;
    // `--plans` must parse as an id list and must not be empty.
    if (plansOpt && (!kav::cli::ParseIdList({*plansOpt}, &plans) || plans.empty()))
        return ctx.Usage("--plans 取逗号分隔的推广计划编号");
    kav::cli::StartedAccount session;
    if (!session.Open(ctx, account)) return kav::cli::kExitFailure;
    CMainEngine& engine = session.engine();
    const std::string& name = session.name();
    // The claim is held until `Run` returns; while another holder has it, the refusal text ends
    // the command.
    TaskClaim claim = engine.ClaimTask(TaskKind::StructureSync);
    if (!claim) return ctx.Fail(claim.Refusal());

    CSyncAccountCore& core = engine.Task<CSyncAccountCore>();
    if (!ctx.json()) ctx.err << "正在同步360推广账户数据 - " << name << "\n";
    auto started = std::chrono::steady_clock::now();
    // The worker writes `result` and `finished` and the polling loop reads them, so both are
    // atomic.
    std::atomic<bool> result{false};
    std::atomic<bool> finished{false};
    std::string unknownPlans;
    // The worker captures locals by reference; it is joined before any of them leave scope.
    std::thread worker([&] {
        kav::LowerWorkerThreadPriority();
        if (plans.empty()) {
            result = core.SyncAll();
        } else if (core.RefreshPlans()) {
            // The chosen plans are named from a fresh plan list, as the choice window does; an id
            // that is not in it is not retried.
            const auto names = core.PlanNames();
            // Each id is converted with base-10 `strtoull` and looked up in the fresh plan names.
            // Every id not found is collected into a comma-separated list.
            for (const auto& id : plans)
                if (!names.count(std::strtoull(id.c_str(), nullptr, 10)))
                    unknownPlans += (unknownPlans.empty() ? "" : ", ") + id;
            // A single unknown id means no plan is synced and `result` stays false.
            result = unknownPlans.empty() && core.SyncPlans(plans);
        }
        // `finished` is set last, so the loop exits only after `result` has been written.
        finished = true;
    });
    ProgressView view(ctx);
    bool interrupted = false;
    {
        kav::cli::InterruptFlag interrupt;
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // `RequestStop` is repeated on each poll after an interrupt, but the stopping message
            // is printed only once.
            if (interrupt.raised()) {
                if (!interrupted && !ctx.json()) ctx.err << "\n正在停止同步，请稍等....\n" << std::flush;
                interrupted = true;
                core.RequestStop();
            }
            view.Show(core.GetSyncProgress());
        }
    }
    worker.join();
    // One last `Show` after the join displays the final counts that the last poll may have missed.
    view.Show(core.GetSyncProgress());
    view.Close();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // Unknown plan ids are reported before the interrupt check, because in that case no sync took
    // place.
    if (!unknownPlans.empty()) return ctx.Fail("推广计划不存在：" + unknownPlans + "（同步前已刷新推广计划列表）");
    // An interrupt counts only if the sync did not complete; a Ctrl-C that arrives after a
    // completed sync still ends in success.
    if (interrupted && (!result || core.GetSyncState() != SYNC_DONE)) {
        if (ctx.json()) {
            kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
                w.StartObject();
                kav::cli::WriteMember(w, "account", name);
                w.Key("interrupted");
                w.Bool(true);
                kav::cli::WriteMember(w, "message", CSyncAccountCore::kSyncStoppedText);
                w.EndObject();
            });
        } else {
            ctx.out << CSyncAccountCore::kSyncStoppedText << "，账户数据保持同步前的状态\n";
        }
        return kav::cli::kExitInterrupted;
    }
    if (!result || core.GetSyncState() != SYNC_DONE) return ctx.Fail("失败-" + core.GetLastError());

    kav::StructureCounts counts;
    try {
        counts = kav::CountStructure(engine.AccountDbPath());
    } catch (const CppSQLite3Exception& e) {
        return ctx.Fail(e.what());
    }
    // What this download brought: every row, or the chosen plans' rows.
    const SyncProgress p = core.GetSyncProgress();
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "account", name);
            kav::cli::WriteMember(w, "mode", plans.empty() ? "all" : "plans");
            w.Key("interrupted");
            w.Bool(false);
            w.Key("syncedPlanIds");
            w.StartArray();
            for (const auto& id : plans) kav::cli::WriteString(w, id);
            w.EndArray();
            w.Key("syncedGroups");
            w.Int(p.groupDone);
            w.Key("syncedKeywords");
            w.Int(p.keywordDone);
            w.Key("plans");
            w.Int64(counts.plans);
            w.Key("groups");
            w.Int64(counts.groups);
            w.Key("keywords");
            w.Int64(counts.keywords);
            w.Key("seconds");
            // Seconds are rounded to one decimal in JSON (12.34 gives 12.3) and to a whole number
            // in text (12.5 gives 13).
            w.Double(std::round(seconds * 10) / 10);
            w.Key("sandbox");
            // `sandbox` reports whether the API address is a loopback address.
            w.Bool(kav::IsLoopbackApi());
            w.EndObject();
        });
    } else {
        if (!plans.empty())
            ctx.out << "已同步 " << plans.size() << " 个推广计划（" << *plansOpt << "）：" << p.groupDone
                    << " 个推广组, " << p.keywordDone << " 个关键词\n";
        ctx.out << "推广账户数据同步完成: " << counts.plans << " 个推广计划, " << counts.groups << " 个推广组, "
                << counts.keywords << " 个关键词, 用时 " << static_cast<int>(seconds + 0.5) << " 秒\n";
    }
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND_HELP(sync, "sync", "下载账户的推广计划、推广组和关键词（Ctrl-C 停止）",
                     "sync [--account NAME] [--plans ID,...]",
                     "  --plans ID,...    只同步这些推广计划的推广组和关键词（先刷新推广计划列表；\n"
                     "                    列表中没有的编号被拒绝）；默认同步整个账户\n"
                     "  --account NAME    使用的账户（默认最近登录的账户）\n"
                     "下载完整后才在一个事务中替换账户数据：失败或 Ctrl-C 停止时账户数据保持不变。\n"
                     "退出状态：成功为 0，失败为 1，被 Ctrl-C 中断为 130。",
                     Run);
