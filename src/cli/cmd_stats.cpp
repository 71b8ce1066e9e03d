// stats: the figures of the bidding statistics window for the account's last run.
#include <string>

#include "cli/AccountCommand.h"
#include "records/BidRecords.h"

namespace {

using kav::cli::Context;

// Parses only `--account`; any positional argument or parse error goes to usage. The database is
// opened offline, so reading these figures needs no sign-in.
int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    if (!args.Positional().empty() || !args.Error().empty()) return ctx.Usage(args.Error());
    const auto accountDb = kav::cli::AccountDbOffline(ctx, account);
    if (!accountDb) return kav::cli::kExitFailure;
    const std::string& dbPath = accountDb->dbPath;
    kav::BidStatistics s;
    try {
        // A database error from computing the figures ends the command through `ctx.Fail` with the
        // library's message, before anything is printed.
        s = kav::ComputeBidStatistics(dbPath);
    } catch (const CppSQLite3Exception& e) {
        return ctx.Fail(e.what());
    }
    // The labels are built before the output mode is known, but only the text branch below uses
    // them.
    const auto labels = kav::BidStatisticsLabels(s);
    if (ctx.json()) {
        // Stable English keys with numbers; the window's labels are texts, not names.
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            // The array order is the key order in the JSON object, and it matches the key list in
            // the help text. Moving an entry changes the output order without breaking any key.
            const std::pair<const char*, unsigned> counts[] = {
                {"keywords", s.all},         {"loop", s.loop},           {"once", s.once},
                {"exceeded", s.exceeded},    {"reached", s.reached},     {"notReached", s.notReached},
                {"groupDomain", s.whiteUrl}, {"failed", s.failed},       {"other", s.other},
                {"priceUp", s.priceUp},      {"priceDown", s.priceDown}, {"priceSame", s.priceSame},
                {"rankUp", s.rankUp},        {"rankDown", s.rankDown},   {"rankSame", s.rankSame}};
            for (const auto& [key, value] : counts) {
                w.Key(key);
                w.Uint(value);
            }
            kav::cli::WriteMoney(w, "startTotal", s.orgTotal);
            kav::cli::WriteMoney(w, "currentTotal", s.curTotal);
            kav::cli::WriteMoney(w, "raisedTotal", s.raised);
            kav::cli::WriteMoney(w, "cutTotal", s.cut);
            // `changeTotal` is derived rather than stored: with a start total of 100 and a current
            // total of 112.5 it is 12.5, and it is negative when prices were cut overall.
            kav::cli::WriteMoney(w, "changeTotal", s.curTotal - s.orgTotal);
            w.EndObject();
        });
        return kav::cli::kExitOk;
    }
    // Text mode prints only the second member of each label pair, one per line, in the order
    // `BidStatisticsLabels` returns them.
    for (const auto& [label, text] : labels) ctx.out << text << "\n";
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND_HELP(stats, "stats", "显示账户最近一次调价的统计", "stats [--account NAME]",
                     "  --account NAME    使用的账户（默认最近登录的账户）\n"
                     "--json 的键：keywords loop once exceeded reached notReached groupDomain failed other\n"
                     "priceUp priceDown priceSame rankUp rankDown rankSame（个数），startTotal currentTotal\n"
                     "raisedTotal cutTotal changeTotal（元，保留到分）。",
                     Run);
