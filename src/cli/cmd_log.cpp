// log: the bid log of one keyword in the current run.
#include <cstdlib>
#include <string>

#include "cli/AccountCommand.h"
#include "records/BidRecords.h"

namespace {

using kav::cli::Context;

// Checks the keyword id, loads its rows, chart and names from the account database in one guarded
// block, then prints either a single JSON object or a plain text log. Nothing is printed until
// every load has succeeded.
int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    auto positional = args.Positional();
    // Exactly one positional id is accepted. When the count is wrong but Args reported no error,
    // Usage gets an empty message.
    if (positional.size() != 1 || !args.Error().empty()) return ctx.Usage(args.Error());
    const std::string wordId = positional[0];
    // Only decimal digits pass, so "12a" or "-5" is a usage error before any database is opened.
    if (wordId.find_first_not_of("0123456789") != std::string::npos) return ctx.Usage(kav::cli::kMsgBadIds);
    const auto accountDb = kav::cli::AccountDbOffline(ctx, account);
    // A missing account database ends the command with failure; reporting it is left to
    // AccountDbOffline, which is given ctx.
    if (!accountDb) return kav::cli::kExitFailure;
    const std::string& dbPath = accountDb->dbPath;

    std::vector<STRUCT_TCLOG_ROW> rows;
    kav::BidLogChart chart;
    std::string word, strategy;
    // Any SQLite error from these loads ends the command with the exception text, so partial data
    // is never printed.
    try {
        const auto found = kav::LoadKeywordRows(dbPath, {wordId});
        // The keyword is looked up first, so an unknown id fails with a readable message instead
        // of printing an empty log.
        if (found.empty()) return ctx.Fail(kav::UnknownKeywordsText({wordId}));
        rows = kav::LoadTcLog(dbPath, wordId);
        chart = kav::LoadBidLogChart(dbPath, wordId);
        word = found.front().name;
        strategy = kav::KeywordStrategyText(dbPath, wordId);
    } catch (const CppSQLite3Exception& e) {
        return ctx.Fail(e.what());
    }
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "wordId", wordId);
            kav::cli::WriteMember(w, "word", word);
            kav::cli::WriteMember(w, "strategy", strategy);
            // What the log window's chart draws: the target places on its rank axis (1 = best
            // place) and the price limits, and how the run ended against them.
            kav::cli::WriteMember(w, "outcome", chart.OutcomeText());
            // Without a target the whole "target" member is left out; "outcome" is still written,
            // possibly as an empty text.
            if (chart.hasTarget) {
                w.Key("target");
                w.StartObject();
                w.Key("bands");
                w.StartArray();
                for (const auto& b : chart.bands) {
                    w.StartObject();
                    // Each band is written twice: once as the axis label text and once as the raw
                    // rank numbers from fromRank and toRank.
                    kav::cli::WriteMember(w, "from", chart.AxisLabel(b.from));
                    kav::cli::WriteMember(w, "to", chart.AxisLabel(b.to));
                    w.Key("fromRank");
                    w.Int(b.from);
                    w.Key("toRank");
                    w.Int(b.to);
                    w.EndObject();
                }
                w.EndArray();
                kav::cli::WriteMoney(w, "minPrice", chart.target.minprice);
                kav::cli::WriteMoney(w, "maxPrice", chart.target.maxprice);
                w.EndObject();
            }
            w.Key("rows");
            w.StartArray();
            for (const auto& r : rows) {
                w.StartObject();
                kav::cli::WriteMember(w, "time", kav::RecordTimeText(r.tctime));
                // The bid is stored as text; strtod turns text it cannot read into 0.
                kav::cli::WriteMoney(w, "bid", std::strtod(r.bid.c_str(), nullptr));
                kav::cli::WriteMember(w, "ranking", r.ranking);
                w.Key("rank");
                // The rank axis value depends on the target's device as well as the ranking text,
                // so the same ranking can map differently for computer and mobile.
                w.Int(kav::RankAxisValue(r.ranking, chart.target.device));
                kav::cli::WriteMember(w, "remark", r.remark);
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
        });
        return kav::cli::kExitOk;
    }
    // Text mode prints a title line, then one tab-separated line per row (time, bid, ranking,
    // remark), then the outcome only when it is not empty.
    ctx.out << kav::TcLogWindowTitle(word, strategy) << "\n";
    for (const auto& r : rows)
        ctx.out << kav::RecordTimeText(r.tctime) << "\t" << r.bid << "\t" << r.ranking << "\t" << r.remark << "\n";
    if (!chart.OutcomeText().empty()) ctx.out << chart.OutcomeText() << "\n";
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND_HELP(log, "log", "显示一个关键词本次调价的调价记录", "log [--account NAME] 关键词编号",
                     "  关键词编号        十进制数字；不存在的关键词被拒绝\n"
                     "  --account NAME    使用的账户（默认最近登录的账户）\n"
                     "最后一行是本次调价相对目标排名的结果；--json 另给出 outcome、target（目标排名区间与\n"
                     "价格上下限）与每行的 rank（排名轴：1 为最好的位置）。",
                     Run);
