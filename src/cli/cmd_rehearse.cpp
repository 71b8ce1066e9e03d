// rehearse: what the chosen strategies would cost, run by the real bidding engine on simulated
// markets built from the account's own rank observations; nothing is sent to the platform.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cli/AccountCommand.h"
#include "common/Settings.h"
#include "rehearsal/Rehearsal.h"

namespace {

using kav::cli::Context;
namespace rh = kav::rehearsal;

// Two decimals, e.g. 3.5 becomes "3.50".
std::string Money(double v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.2f", v);
    return buf;
}

// Median followed by the low~high range, e.g. "1.20 (0.80~2.10)".
std::string RangeText(const rh::Spread& s) { return Money(s.median) + " (" + Money(s.low) + "~" + Money(s.high) + ")"; }

// Non-positive times and times that cannot be converted to local time both print the no-date text.
std::string DateText(int64_t t) {
    if (t <= 0) return "无日期";
    std::tm tm{};
    if (!kav::platform::LocalTime(t, &tm)) return "无日期";
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M", &tm);
    return buf;
}

int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    // --strategy may repeat. Each occurrence becomes one candidate, up to rh::kMaxCandidates.
    const std::vector<std::string> texts = args.Options("--strategy");
    auto markets = args.Option("--markets");
    auto seed = args.Option("--seed");
    auto workers = args.Option("--workers");
    const std::vector<std::string> pos = args.Positional();
    if (!args.Error().empty()) return ctx.Usage(args.Error());
    rh::Request req;
    if (pos.empty()) return ctx.Usage("请给出要演练的关键词编号");
    // An id list that parses but comes out empty is rejected as well.
    if (!kav::cli::ParseIdList(pos, &req.wordIds) || req.wordIds.empty()) return ctx.Usage(kav::cli::kMsgBadIds);
    if (texts.size() > static_cast<size_t>(rh::kMaxCandidates)) return ctx.Usage("最多给出 3 个 --strategy");
    for (const auto& t : texts) {
        rh::Candidate c;
        std::string err;
        if (!rh::ParseCandidate(t, &c, &err)) return ctx.Usage(err);
        req.candidates.push_back(c);
    }
    // Leaves *out untouched when the option is absent, so the settings defaults read below
    // survive. Non-numeric or out-of-range text prints the usage message and returns false.
    auto intOption = [&](const std::optional<std::string>& v, int lo, int hi, int* out, const char* what) {
        if (!v) return true;
        auto n = kav::cli::ParseInt(*v);
        if (!n || *n < lo || *n > hi) {
            ctx.Usage(std::string(what));
            return false;
        }
        *out = static_cast<int>(*n);
        return true;
    };
    // Defaults come from settings first, and intOption only overwrites them when the option is
    // given.
    req.markets = static_cast<int>(kav::Settings::Instance().Int("rehearsal_markets"));
    req.workers = static_cast<int>(kav::Settings::Instance().Int("rehearsal_workers"));
    // The seed defaults to 1 and is bounded to 0..1000000000, so it fits in int before widening to
    // uint64_t.
    int seedValue = 1;
    if (!intOption(markets, 1, 500, &req.markets, "--markets 取 1 到 500") ||
        !intOption(workers, 1, 8, &req.workers, "--workers 取 1 到 8") ||
        !intOption(seed, 0, 1000000000, &seedValue, "--seed 取非负整数"))
        return kav::cli::kExitUsage;
    req.seed = static_cast<uint64_t>(seedValue);

    // Stored data only: no sign-in, nothing reaches the platform.
    auto db = kav::cli::AccountDbOffline(ctx, account);
    if (!db) return kav::cli::kExitFailure;
    req.dbPath = db->dbPath;
    req.tempRoot = kav::AppPaths().tmpDir;
    // CheckRequest returns a reason text, which is empty when the request can run.
    if (std::string why = rh::CheckRequest(req); !why.empty()) return ctx.Fail(why);

    // The notice goes to stderr and only in text mode, so in JSON mode stdout holds only the
    // report.
    if (!ctx.json()) ctx.err << rh::kNothingSentText << "\n";
    rh::CRehearsal rehearsal;
    kav::cli::InterruptFlag interrupt;
    // The total starts at 0 and is set from each progress callback.
    kav::cli::ProgressBar bar(ctx, "演练", 0);
    bar.SetNote("个模拟调价结束");
    rh::Callbacks cb;
    // The progress callback also checks for Ctrl-C. Stop is requested from inside it, so a stop
    // only happens when progress is reported.
    cb.progress = [&](size_t done, size_t total) {
        bar.SetTotal(static_cast<int64_t>(total));
        bar.Update(static_cast<int64_t>(done));
        if (interrupt.raised()) rehearsal.Stop();
    };
    rh::Report report;
    std::string err;
    const bool ok = rehearsal.Run(req, cb, &report, &err);
    bar.Finish();
    if (!ok) return ctx.Fail(err);

    if (ctx.json()) {
        ctx.out << rh::ReportJson(report) << "\n";
        return kav::cli::kExitOk;
    }
    ctx.out << "演练结果（" << report.markets << " 个模拟市场，依据 " << report.observations
            << " 条真实排名记录，最新一条 " << DateText(report.newest) << "；用时 " << Money(report.seconds)
            << " 秒）\n";
    // Estimates for all candidates share one list. Each candidate's table picks its own by index,
    // and report.totals is indexed the same way.
    for (size_t c = 0; c < report.candidates.size(); ++c) {
        ctx.out << "\n策略 " << (c + 1) << "：" << report.candidates[c].label << "\n";
        ctx.out << "编号\t关键词\t出价\t排名\t排名范围\t点击价格\t日花费\t市场依据\n";
        for (const auto& e : report.estimates) {
            if (e.candidate != static_cast<int>(c)) continue;
            // Spend is shown only when click data exists (clicksPerDay >= 0). The evidence column
            // gives the observation count, or what the market was guessed from when guessedFrom is
            // set.
            ctx.out << e.wordId << "\t" << e.name << "\t" << RangeText(e.bid) << "\t" << e.RankText() << "\t"
                    << e.RankRange() << "\t" << RangeText(e.cpc) << "\t"
                    << (e.clicksPerDay >= 0 ? RangeText(e.spend) : std::string("无点击数据")) << "\t"
                    << (e.guessedFrom.empty() ? std::to_string(e.observations) + " 条记录"
                                              : "按" + e.guessedFrom + "推测")
                    << (e.failed > 0 ? "\t" + std::to_string(e.failed) + " 个市场失败：" + e.failure : "") << "\n";
        }
        const rh::Totals& t = report.totals[c];
        ctx.out << "合计：日花费 " << RangeText(t.spend) << "，达到目标 " << t.reached << "/" << t.keywords
                << " 个关键词，有点击数据 " << t.withClicks << " 个\n";
    }
    ctx.out << "\n"
            << rh::kCostRuleText << "\n"
            << "范围为 10%~90% 的模拟市场结果；" << report.guessed
            << " 个关键词没有自己的排名记录，市场按计划或账户推测。\n";
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND_HELP(
    rehearse, "rehearse", "演练：在模拟市场上预估策略的出价、排名和花费（不提交出价）",
    "rehearse ID[,ID...] [--strategy 策略]... [--markets N] [--account NAME]",
    "  ID,...            要演练的关键词编号\n"
    "  --strategy 策略   候选策略（最多 3 个），例如 '左[1~3]|￥[0.50~5.00]'、'右[1~5]|￥[0.3~2]|成本优先'、\n"
    "                    '顶[1~3]|￥[0.5~4]'（移动）、'固定左侧[2]|￥[0.5~8]'；不给出时用关键词自己的策略\n"
    "  --markets N       每个关键词模拟的市场个数（默认 50）\n"
    "  --seed N          模拟市场的随机种子（相同种子得到相同市场）\n"
    "  --workers N       并行的调价进程数（默认 2）\n"
    "  --account NAME    使用的账户（默认最近登录的账户）\n"
    "市场由账户自己的排名记录（调价记录和排名查询）推出；不登录、不向推广平台发送任何请求。\n"
    "结果给出中位数和 10%~90% 范围。退出状态：演练完成为 0。",
    Run);
