// rank: live ranks of chosen keywords for one region and device, written to the keyword list.
#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/AccountCommand.h"
#include "cli/RegionChoice.h"
#include "common/Settings.h"
#include "ranking/RankingCore.h"

namespace {

using kav::cli::Context;

// Connects the ranking core's task events to a terminal progress bar sized to the number of
// keyword ids. Each OnProgress moves the bar to the done count. Finish closes the bar once the
// query has ended, before the results are printed.
class PrintView : public kav::ITaskListener {
public:
    PrintView(Context& ctx, size_t total) : m_bar(ctx, "查询排名", static_cast<int64_t>(total)) {}
    void OnProgress(const kav::TaskProgress& p) override { m_bar.Update(static_cast<int64_t>(p.done)); }
    void Finish() { m_bar.Finish(); }

private:
    kav::cli::ProgressBar m_bar;
};

// Checks the arguments before opening the account, then claims the rank-query task and resolves
// the ids and the rank area. It runs the query while polling for Ctrl-C, then reads the keyword
// rows back from the account database and prints them with a tally. A database error exits with
// failure, a Ctrl-C stop exits as interrupted, and otherwise the exit is ok only when every id
// succeeded.
int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    auto deviceOpt = args.Option("--device");
    auto region = args.Option("--region");
    bool all = args.Flag("--all");
    std::vector<std::string> pos = args.Positional();
    if (!args.Error().empty()) return ctx.Usage(args.Error());
    // Without --all at least one id is required, and this is checked before any account session is
    // opened.
    if (!all && pos.empty()) return ctx.Usage("请先选择要查询排名的关键词！");
    // Ids from the arguments ("1,2 3"), or every keyword that is not monitored (--all).
    std::vector<std::string> ids;
    if (!all && !kav::cli::ParseIdList(pos, &ids)) return ctx.Usage(kav::cli::kMsgBadIds);
    if (all && !pos.empty()) return ctx.Usage("--all 与关键词编号不能同时使用");
    // Computer is the default device. --device maps both pc and computer to the same text, and any
    // other value, e.g. --device tablet, is a usage error.
    std::string deviceText = "计算机";
    if (deviceOpt) {
        static const std::map<std::string, std::string> devices = {
            {"pc", "计算机"}, {"computer", "计算机"}, {"mobile", "移动"}, {"all", "全部设备"}};
        auto it = devices.find(*deviceOpt);
        if (it == devices.end()) return ctx.Usage("--device 取 pc、mobile 或 all");
        deviceText = it->second;
    }
    kav::cli::StartedAccount session;
    if (!session.Open(ctx, account)) return kav::cli::kExitFailure;
    CMainEngine& engine = session.engine();
    // Owned across processes before the marks are set, until the query has ended.
    TaskClaim claim = engine.ClaimTask(TaskKind::RankQuery);
    // When the task is already held elsewhere, the claim's refusal text is reported and the query
    // never starts.
    if (!claim) return ctx.Fail(claim.Refusal());

    std::string err;
    // With --all the id list is filled only after the claim is held, so the unmonitored keywords
    // are read while the claim is owned.
    if (all && !kav::cli::UnmonitoredKeywordIds(engine.AccountDbPath(), &ids, &err)) return ctx.Fail(err);
    // The list can be empty here when --all finds no unmonitored keyword in the account.
    if (ids.empty()) return ctx.Fail("请先选择要查询排名的关键词！");
    // Monitored keywords are left out of a rank query (the monitoring engine owns their marks).
    if (!all && !kav::cli::KnownKeywordIds(ctx, engine.AccountDbPath(), &ids, false)) return kav::cli::kExitFailure;

    const std::string current = kav::Settings::Instance().Str("current_location");
    // Without --region the area `strategy set` uses too: the current location when there is one.
    std::string city = region.value_or(current.empty() ? std::string() : kav::kRankRegionCurrent);
    // With no --region and no current_location there is no area to query, so the command stops and
    // names both ways of giving one.
    if (city.empty())
        return ctx.Fail("请用 --region 指定地域，或用 kavbid-cli config set current_location 地域 设置默认地域");
    if (!kav::cli::CheckRegionName(ctx, city, current, true)) return kav::cli::kExitFailure;
    STRUCT_RANKING_PARAM param;
    std::string message;
    // Turns the device text and the region into the query parameters; param.device and
    // param.regionCode are echoed in the JSON output, and message carries the reason for any
    // refusal.
    if (!kav::ResolveRankArea(deviceText, city, current, &param, &message)) return ctx.Fail(message);
    // Runs against the stored rows for these ids and the resolved device before the query starts;
    // StartRankQuery itself receives only param.
    if (!CRankingCore::PrepareRankQuery(engine.AccountDbPath(), ids, param.device, &err)) return ctx.Fail(err);

    CRankingCore& core = engine.Task<CRankingCore>();
    PrintView view(ctx, ids.size());
    bool interrupted = false;
    {
        // The listener is attached to the core's events for this block only. Leaving the block,
        // including the early return when the start fails, detaches view before it is finished.
        kav::ScopedListener listening(core.Events(), view);
        if (!core.StartRankQuery(param)) return ctx.Fail("查询排名时发生错误[0x002]！");
        kav::cli::InterruptFlag interrupt;
        // Polls every 200 so Ctrl-C is noticed while the query runs. StopRankQuery is requested
        // only once, and the loop keeps waiting until the core reports the query finished.
        while (!core.WaitFinished(200)) {
            if (!interrupted && interrupt.raised()) {
                interrupted = true;
                core.StopRankQuery();
            }
        }
    }
    view.Finish();
    // Waits up to 30000 for queued writes so the rows loaded below include the ranks just stored.
    engine.WaitForQueuedWrites(30000);

    // Copied once, because failed() below searches this list linearly for each printed row.
    const std::vector<std::string> failedIds = core.FailedIds();
    kav::TaskTally tally;
    tally.total = ids.size();
    tally.succeeded = core.SucceededCount();
    tally.failed = failedIds.size();
    // Read here because a database error decides the exit status ahead of interruption and the
    // tally.
    const bool dbError = core.EndedOnDatabaseError();

    std::vector<kav::KeywordRow> rows;
    try {
        // Ranks are read back from the account database rather than from the core, so the output
        // shows what was stored for each requested id.
        rows = kav::LoadKeywordRows(engine.AccountDbPath(), ids);
    } catch (const CppSQLite3Exception& e) {
        return ctx.Fail(e.what());
    }
    auto failed = [&](const std::string& id) {
        return std::find(failedIds.begin(), failedIds.end(), id) != failedIds.end();
    };
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "result", core.GetLastError());
            w.Key("interrupted");
            w.Bool(interrupted);
            kav::cli::WriteTally(w, tally);
            w.Key("device");
            w.Int(param.device);
            w.Key("regionCode");
            w.Int(param.regionCode);
            w.Key("keywords");
            w.StartArray();
            for (const auto& r : rows) {
                w.StartObject();
                kav::cli::WriteMember(w, "id", r.id);
                kav::cli::WriteMember(w, "name", r.name);
                kav::cli::WriteMember(w, "pcRank", r.pcRank);
                kav::cli::WriteMember(w, "mobileRank", r.mobileRank);
                w.Key("queryFailed");
                w.Bool(failed(r.id));
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
        });
    } else {
        // Empty rank texts print as "-". A row whose id is in failedIds gets an extra failure
        // column.
        for (const auto& r : rows)
            ctx.out << r.id << "\t" << r.name << "\tPC: " << (r.pcRank.empty() ? "-" : r.pcRank)
                    << "\t移动: " << (r.mobileRank.empty() ? "-" : r.mobileRank)
                    << (failed(r.id) ? "\t查询排名失败" : "") << "\n";
        ctx.out << core.GetLastError() << "\n";
        kav::cli::PrintTally(ctx, tally);
    }
    // A database error wins over interruption, which wins over the tally. For example, 240 ids
    // with 212 succeeded and 28 failed end in failure.
    if (dbError) return kav::cli::kExitFailure;
    if (interrupted) return kav::cli::kExitInterrupted;
    return tally.allSucceeded() ? kav::cli::kExitOk : kav::cli::kExitFailure;
}

}  // namespace

// Registers the command name rank with its summary, usage line and option help, with Run as the
// entry point.
KAV_CLI_COMMAND_HELP(rank, "rank", "查询关键词的实时排名并保存",
                     "rank [--account NAME] [--device pc|mobile|all] [--region 地域|当前地域] (--all | ID[,ID...]...)",
                     "  ID[,ID...]         关键词编号，逗号或空格分隔；不存在或正在监控的关键词被拒绝\n"
                     "  --all              账户中所有未监控的关键词\n"
                     "  --device DEVICE    pc（计算机，默认）、mobile（移动）或 all（两者）\n"
                     "  --region 地域      查询排名的地域（kavbid-cli regions 列出名称）；默认为 current_location\n"
                     "                     设置的当前地域，与 strategy set 相同\n"
                     "  --account NAME     使用的账户（默认最近登录的账户）\n"
                     "Ctrl-C 停止查询（已查询的排名保留）。退出状态：全部查询成功为 0；有查询失败或数据库错误为 1；\n"
                     "被 Ctrl-C 中断为 130。最后一行是计数，例如“240 个关键词：212 个成功，28 个失败”。",
                     Run);
