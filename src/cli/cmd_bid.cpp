// bid: a smart bidding run over keywords with a strategy, with the run's log lines as they come.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bidding/RunRules.h"
#include "bidding/SmartEngine.h"
#include "cli/AccountCommand.h"

namespace {

using kav::cli::Context;

// Maps a stored adjustment result code to its display text. Every code outside 1–7, 0 included,
// shows as not adjusted.
const char* ResultText(int tjresult) {
    switch (tjresult) {
        case 1:
            return "调价中";
        case 2:
            return "符合目标";
        case 3:
            return "超出目标";
        case 4:
            return "未达目标";
        case 5:
            return "调价失败";
        case 6:
            return "发现集团域名";
        case 7:
            return "其他状态";
        default:
            return "未调价";
    }
}

int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    auto words = args.Option("--words");
    const bool untilDone = args.Flag("--until-done");
    // Options are read before Positional so that their values are not mistaken for stray
    // positional words.
    if (!args.Positional().empty() || !args.Error().empty()) return ctx.Usage(args.Error());
    std::vector<std::string> chosen;
    // A --words value that ParseIdList rejects, or one that yields no ids, is a usage error.
    if (words && (!kav::cli::ParseIdList({*words}, &chosen) || chosen.empty()))
        return ctx.Usage("--words 取逗号分隔的关键词编号");
    kav::cli::StartedAccount session;
    if (!session.Open(ctx, account)) return kav::cli::kExitFailure;
    CMainEngine& engine = session.engine();
    const std::string& name = session.name();
    std::string err;
    // Owned across processes before the marks are set, until the run has ended.
    TaskClaim claim = engine.ClaimTask(TaskKind::Bidding);
    // A refused claim ends the command with the claim's own refusal text, before any keyword is
    // touched.
    if (!claim) return ctx.Fail(claim.Refusal());
    const std::string dbPath = engine.AccountDbPath();

    if (!chosen.empty() && !kav::cli::KnownKeywordIds(ctx, dbPath, &chosen, false)) return kav::cli::kExitFailure;
    std::vector<bool> hasStrategy;
    try {
        const std::vector<std::string> withStrategy = kav::StrategyKeywordIds(dbPath);
        // Without --words: every keyword with a strategy.
        if (chosen.empty()) chosen = withStrategy;
        // hasStrategy runs parallel to chosen, index for index, because PlanSmartStart takes the
        // two together.
        for (const auto& id : chosen)
            hasStrategy.push_back(std::find(withStrategy.begin(), withStrategy.end(), id) != withStrategy.end());
    } catch (const CppSQLite3Exception& e) {
        return ctx.Fail(e.what());
    }
    // The claim above stood for the account and the other tasks.
    kav::RunConditions conditions;
    // Only accountStarted is set, and the other conditions keep their defaults.
    conditions.accountStarted = true;
    const kav::RunStartPlan plan = kav::PlanSmartStart(conditions, chosen, hasStrategy);
    // Keywords without a strategy alongside ones with one only produce a warning, which is silent
    // under --json, and the run continues with plan.ids. No strategy at all, or any other verdict,
    // fails the command.
    switch (plan.verdict) {
        case kav::RunStart::Ready:
            break;
        case kav::RunStart::SomeWithoutStrategy:
            if (!ctx.json()) ctx.err << kav::kCliSomeWithoutStrategy << "\n";
            break;
        case kav::RunStart::NoStrategy:
            return ctx.Fail(kav::kCliNoStrategy);
        default:
            return ctx.Fail(plan.message);
    }
    const std::vector<std::string>& ids = plan.ids;
    if (!kav::PrepareSmartRun(dbPath, ids, &err)) return ctx.Fail(err);

    CSmartTiaoJia& smart = CSmartTiaoJia::Instance();
    kav::cli::RunLogView view(ctx, true);
    kav::cli::ProgressBar bar(ctx, "智能调价", static_cast<int64_t>(ids.size()));
    bar.SetNote("结束");
    bool allEndedSaid = false;
    // Called from the run loop: it moves the bar to the number of ended keywords. Without
    // --until-done, it announces once, on err, that every keyword has ended.
    auto tick = [&] {
        const size_t ended = view.EndedCount();
        bar.Update(static_cast<int64_t>(ended));
        if (!untilDone && !allEndedSaid && ended >= ids.size()) {
            allEndedSaid = true;
            if (!ctx.json())
                ctx.err << "\n所有关键词都已结束本轮调价（循环调价的关键词到时间后继续），按 Ctrl-C 停止\n"
                        << std::flush;
        }
    };
    bool interrupted = false;
    bool allEnded = false;  // --until-done stopped the run because every keyword had ended
    const std::optional<int> ended = kav::cli::RunUntilStopped(
        engine, smart, view,
        [&] {
            // This is the stop check. With --until-done the run stops once SmartRunFinished holds,
            // and allEnded records that this check, not Ctrl-C, ended the run.
            allEnded = untilDone && kav::SmartRunFinished(engine, smart);
            return allEnded;
        },
        {}, tick, &interrupted);
    bar.Finish();
    // When RunUntilStopped returns no state, the command fails with the message that a bidding
    // task is running.
    if (!ended) return ctx.Fail("正在执行调价任务，请停止调价后再操作！");
    const int final = *ended;

    // A run that ended because every keyword had ended is complete, whoever noticed first.
    const bool complete = final == TJENGINE_FINISHED || (allEnded && !interrupted && final == TJENGINE_STOPPED);
    // A load error takes precedence over the other messages. For example, with --until-done, no
    // Ctrl-C and a stopped state after every keyword ended, the run counts as finished.
    std::string message = final == TJENGINE_LOAD_ERROR ? kav::kMsgBidLoadError
                          : complete                   ? kav::kMsgBidFinished
                                                       : kav::kMsgBidStopped;
    std::vector<kav::KeywordRow> outcomes;
    try {
        // Results are read back from the database after the run, for the same ids the plan used.
        outcomes = kav::LoadKeywordRows(dbPath, ids);
    } catch (const CppSQLite3Exception& e) {
        return ctx.Fail(e.what());
    }
    const kav::TaskTally tally = kav::cli::BidRunTally(outcomes, ids.size());
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "account", name);
            w.Key("state");
            w.Int(final);
            kav::cli::WriteMember(w, "message", message);
            kav::cli::WriteMember(w, "pageMessage", smart.PageMessage());
            w.Key("interrupted");
            w.Bool(interrupted);
            kav::cli::WriteTally(w, tally);
            w.Key("keywords");
            w.StartArray();
            for (const auto& o : outcomes) {
                w.StartObject();
                kav::cli::WriteMember(w, "id", o.id);
                kav::cli::WriteMember(w, "name", o.name);
                kav::cli::WriteMoney(w, "bid", o.bid);
                kav::cli::WriteMember(w, "rank", o.rank());
                kav::cli::WriteMember(w, "status", o.status);
                w.Key("result");
                w.Int(o.tjresult);
                kav::cli::WriteMember(w, "resultText", ResultText(o.tjresult));
                w.EndObject();
            }
            w.EndArray();
            w.Key("log");
            w.StartArray();
            for (const auto& l : view.Lines()) kav::cli::WriteString(w, l);
            w.EndArray();
            w.EndObject();
        });
    } else {
        ctx.out << message << "\n";
        for (const auto& o : outcomes)
            ctx.out << o.id << "\t" << o.name << "\t" << kav::MoneyText(o.bid) << "\t" << o.rank() << "\t"
                    << ResultText(o.tjresult) << "\t" << o.status << "\n";
        kav::cli::PrintTally(ctx, tally);
    }
    // Ctrl-C is how a bidding run ends; it fails only when keywords failed or the run broke down.
    return final == TJENGINE_LOAD_ERROR || tally.failed > 0 ? kav::cli::kExitFailure : kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND_HELP(bid, "bid", "对设置了策略的关键词智能调价（Ctrl-C 停止）",
                     "bid [--account NAME] [--words ID,ID...] [--until-done]",
                     "  --words ID,ID...  只调这些关键词（须已设置策略；不存在或正在监控的关键词被拒绝）；\n"
                     "                    默认为所有设置了策略且未监控的关键词\n"
                     "  --until-done      所有关键词结束后自动停止（循环调价的关键词也只调一轮）；\n"
                     "                    不加时，没有循环调价的关键词的调价在所有关键词结束后自行结束，\n"
                     "                    有循环调价的关键词时一直运行，按 Ctrl-C 停止\n"
                     "  --account NAME    使用的账户（默认最近登录的账户）\n"
                     "运行时显示“3/5 结束”式的总进度。退出状态：没有关键词调价失败为 0，否则为 1；\n"
                     "最后一行是计数，例如“5 个关键词：4 个成功，1 个失败”。",
                     Run);
