// stats: the figures of the bidding statistics window for the account's last run.
#include <string>

#include "cli/AccountCommand.h"
#include "records/BidRecords.h"
#include "storage/CppSQLite3.h"

namespace {

using kav::cli::Context;

int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    if (!args.Positional().empty() || !args.Error().empty()) return ctx.Usage(args.Error());
    const auto accountDb = kav::cli::AccountDbOffline(ctx, account);
    if (!accountDb) return kav::cli::kExitFailure;
    const std::string& dbPath = accountDb->dbPath;
    kav::BidStatistics s;
    try {
        s = kav::ComputeBidStatistics(dbPath);
    } catch (const CppSQLite3Exception& e) {
        return ctx.Fail(e.what());
    }
    const auto labels = kav::BidStatisticsLabels(s);
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            for (const auto& [label, text] : labels) kav::cli::WriteMember(w, label.c_str(), text);
            w.EndObject();
        });
        return kav::cli::kExitOk;
    }
    for (const auto& [label, text] : labels) ctx.out << text << "\n";
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND(stats, "stats", "show the bidding statistics of the account", "stats [--account NAME]", Run);
