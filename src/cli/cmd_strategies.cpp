// strategies: back up every strategy of the account into a file, or restore them from one.
#include <ctime>
#include <string>

#include "bidding/StrategyFile.h"
#include "cli/AccountCommand.h"

namespace {

using kav::cli::Context;

int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    auto positional = args.Positional();
    if (positional.empty() || positional.size() > 2 || !args.Error().empty()) return ctx.Usage(args.Error());
    const std::string action = positional[0];
    if (action != "backup" && action != "restore") return ctx.Usage("backup or restore");
    if (action == "restore" && positional.size() != 2) return ctx.Usage("restore needs the file");
    const auto accountDb = kav::cli::AccountDbOffline(ctx, account);
    if (!accountDb) return kav::cli::kExitFailure;
    const std::string& dbPath = accountDb->dbPath;
    const std::string& name = accountDb->name;

    std::string path = positional.size() == 2 ? positional[1] : std::string();
    if (action == "backup" && path.empty())
        path = kav::StrategyBackupFileName("kavbid", name, std::time(nullptr)) + ".celv";
    std::string message;
    const bool ok = action == "backup" ? kav::BackupStrategies(dbPath, path, &message)
                                       : kav::RestoreStrategies(CMainEngine::Instance(), dbPath, path, &message);
    if (!ok) return ctx.Fail(message);
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "account", name);
            kav::cli::WriteMember(w, "action", action);
            kav::cli::WriteMember(w, "file", path);
            kav::cli::WriteMember(w, "message", message);
            w.EndObject();
        });
    } else {
        ctx.out << message << "\n" << path << "\n";
    }
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND(strategies, "strategies", "back up or restore every bidding strategy of the account (.celv file)",
                "strategies [--account NAME] backup [FILE] | restore FILE", Run);
