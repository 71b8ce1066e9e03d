// strategies: back up every strategy of the account into a file, or restore them from one.
#include <ctime>
#include <string>

#include "bidding/StrategyFile.h"
#include "cli/AccountCommand.h"

namespace {

using kav::cli::Context;

// Expects `backup [FILE]` or `restore FILE`. The account is opened offline; only the restore call
// is given the main engine.
int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    auto positional = args.Positional();
    // Zero positionals or more than two go to usage before the action name is checked.
    if (positional.empty() || positional.size() > 2 || !args.Error().empty()) return ctx.Usage(args.Error());
    const std::string action = positional[0];
    if (action != "backup" && action != "restore") return ctx.Usage("请指定 backup 或 restore");
    if (action == "restore" && positional.size() != 2) return ctx.Usage("restore 需要策略文件");
    const auto accountDb = kav::cli::AccountDbOffline(ctx, account);
    if (!accountDb) return kav::cli::kExitFailure;
    const std::string& dbPath = accountDb->dbPath;
    const std::string& name = accountDb->name;

    std::string path = positional.size() == 2 ? positional[1] : std::string();
    // Without a file, backup builds a name from the account and the current time, adding `.celv`.
    // A relative name like this is written in the working directory.
    if (action == "backup" && path.empty())
        path = kav::StrategyBackupFileName("kavbid", name, std::time(nullptr)) + ".celv";
    std::string message;
    size_t restored = 0;
    // On failure, `message` holds the reason passed to `ctx.Fail`; on success it is the text
    // printed first.
    const bool ok = action == "backup"
                        ? kav::BackupStrategies(dbPath, path, &message)
                        : kav::RestoreStrategies(CMainEngine::Instance(), dbPath, path, &message, &restored);
    if (!ok) return ctx.Fail(message);
    kav::TaskTally tally;
    // Total and succeeded are both set to the restored count and nothing else in the tally is
    // filled in. For backup, `restored` stays 0 and the tally is never printed.
    tally.total = tally.succeeded = restored;
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "account", name);
            kav::cli::WriteMember(w, "action", action);
            kav::cli::WriteMember(w, "file", path);
            kav::cli::WriteMember(w, "message", message);
            if (action == "restore") kav::cli::WriteTally(w, tally);
            w.EndObject();
        });
    } else {
        // Text output is the message, then the file path, so a default backup name is shown to the
        // user.
        ctx.out << message << "\n" << path << "\n";
        if (action == "restore") kav::cli::PrintTally(ctx, tally);
    }
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND_HELP(strategies, "strategies", "备份或恢复账户的全部调价策略（.celv 文件）",
                     "strategies [--account NAME] backup [FILE] | restore FILE",
                     "  backup [FILE]     把全部策略写入 FILE（默认当前文件夹中按账户和时间命名的 .celv 文件）\n"
                     "  restore FILE      用 FILE 中的策略替换账户的全部策略；文件不存在、不是本程序的备份、\n"
                     "                    已损坏（文字不是 UTF-8、关键词编号不是数字）时拒绝，账户数据不变\n"
                     "  --account NAME    使用的账户（默认最近登录的账户）\n"
                     "restore 的最后一行是计数，例如“12 个关键词：12 个成功，0 个失败”。",
                     Run);
