// status: lays out the data root like a client start and shows where everything is.
#include <filesystem>
#include <ostream>

#include "app/AccountQueries.h"
#include "app/AccountSession.h"
#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "cli/Cli.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "storage/CppSQLite3.h"

namespace {

using kav::cli::Context;

// Accepts no arguments at all. `ctx.Start()` must succeed before `AppPaths` is read, and its
// failure ends the command with `kExitFailure`.
int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    if (!args.Positional().empty() || !args.Error().empty()) return ctx.Usage(args.Error());
    if (!ctx.Start()) return kav::cli::kExitFailure;

    const STRUCT_APP_PATHS p = kav::AppPaths();
    // The order of this array is the order of the folder lines in both JSON and text output.
    const std::pair<const char*, std::string> folders[] = {
        {"dataRoot", p.dataRoot}, {"log", p.logDir}, {"download", p.downloadDir}, {"users", p.usersDir},
        {"tmp", p.tmpDir},        {"db", p.dbDir},   {"img", p.imgDir},
    };
    // The config values are written with `w.Int` below, so each entry is an integer setting keyed
    // by name.
    const auto config = kav::AppConfig::Instance().All();
    // The account later commands use (the one started last) and when its structure was downloaded.
    struct AccountFacts {
        std::string name, dbPath;
        bool started = false;
        int64_t lastDownload = 0;
        int64_t factsTime = 0;
        kav::StructureCounts counts;
    } acc;
    {
        std::string err;
        // An empty name asks for the default account (the one started last). The returned error
        // text is not used; an empty result simply means no account has signed in yet.
        acc.name = kav::ChooseAccount(p.appDbPath, "", &err);
        // `FillAccountPaths` works on a copy, so `p` keeps the common paths that are printed
        // below.
        STRUCT_APP_PATHS ap = p;
        // The `error_code` overload makes a filesystem error count as "not started" instead of
        // throwing.
        std::error_code ec;
        if (!acc.name.empty() && kav::FillAccountPaths(ap, acc.name) && std::filesystem::exists(ap.accountDbPath, ec)) {
            acc.dbPath = ap.accountDbPath;
            acc.started = true;
            // If any of the three queries throws, the whole command fails, with the database path
            // appended in brackets so the user can see which file was read.
            try {
                acc.lastDownload = kav::LastDownloadTime(acc.dbPath);
                acc.factsTime = kav::AccountFactsTime(acc.dbPath);
                acc.counts = kav::CountStructure(acc.dbPath);
            } catch (const CppSQLite3Exception& e) {
                return ctx.Fail(std::string(e.what()) + "（" + acc.dbPath + "）");
            }
        }
    }
    // A zero time gives the "never downloaded" text, and the same rule applies to the facts time
    // below; both strings are reused by the JSON and text outputs.
    const std::string lastText =
        acc.lastDownload > 0 ? FormatTime(acc.lastDownload, std::string("%Y-%m-%d %H:%M:%S")) : std::string("从未下载");
    const std::string factsText =
        acc.factsTime > 0 ? FormatTime(acc.factsTime, std::string("%Y-%m-%d %H:%M:%S")) : std::string("从未获取");
    const std::string settingsFile = kav::Settings::Instance().Path();
    // Where the engines will connect (after --sandbox); no keys or secrets here.
    const char* const endpoints[] = {"api_base_url", "update_root_url", "notice_host", "notice_port"};

    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "version", kav::kVersionText);
            kav::cli::WriteMember(w, "dataRoot", p.dataRoot);
            w.Key("folders");
            w.StartObject();
            for (const auto& [name, path] : folders) kav::cli::WriteMember(w, name, path);
            w.EndObject();
            kav::cli::WriteMember(w, "appDbPath", p.appDbPath);
            kav::cli::WriteMember(w, "settingsFile", settingsFile);
            kav::cli::WriteMember(w, "installDir", p.installDir);
            w.Key("config");
            w.StartObject();
            for (const auto& [key, value] : config) {
                w.Key(key.c_str());
                w.Int(value);
            }
            w.EndObject();
            w.Key("endpoints");
            w.StartObject();
            // Endpoint values are read from `Settings` for each key, the same way the text branch
            // reads them.
            for (const char* key : endpoints) kav::cli::WriteMember(w, key, kav::Settings::Instance().Str(key));
            w.EndObject();
            w.Key("account");
            // `account` is `null` when no account was chosen. An account that was never started
            // still gets an object, with `started` false and an empty database path.
            if (acc.name.empty()) {
                w.Null();
            } else {
                w.StartObject();
                kav::cli::WriteMember(w, "name", acc.name);
                w.Key("started");
                w.Bool(acc.started);
                kav::cli::WriteMember(w, "database", acc.dbPath);
                w.Key("lastDownload");
                // The raw timestamp is `null` when there was no download; the formatted text
                // beside it carries the placeholder instead.
                if (acc.lastDownload > 0)
                    w.Int64(acc.lastDownload);
                else
                    w.Null();
                kav::cli::WriteMember(w, "lastDownloadText", lastText);
                w.Key("factsFetched");
                if (acc.factsTime > 0)
                    w.Int64(acc.factsTime);
                else
                    w.Null();
                kav::cli::WriteMember(w, "factsFetchedText", factsText);
                w.Key("plans");
                w.Int64(acc.counts.plans);
                w.Key("groups");
                w.Int64(acc.counts.groups);
                w.Key("keywords");
                w.Int64(acc.counts.keywords);
                w.Key("monitored");
                w.Int64(acc.counts.monitored);
                w.EndObject();
            }
            w.Key("sandbox");
            // `sandbox` is `null` unless a sandbox URL was given globally.
            if (ctx.global.sandboxUrl.empty())
                w.Null();
            else
                kav::cli::WriteString(w, ctx.global.sandboxUrl);
            w.EndObject();
        });
        return kav::cli::kExitOk;
    }

    ctx.out << kav::kDisplayTitle << " " << kav::kVersionText << "\n";
    if (!ctx.global.sandboxUrl.empty()) ctx.out << "sandbox:   " << ctx.global.sandboxUrl << "\n";
    // There are three text cases: no account, an account whose database does not exist yet, or a
    // started account with its counts, times and database path.
    if (acc.name.empty()) {
        ctx.out << "账户：    还没有登录过账户（kavbid-cli login NAME）\n";
    } else if (!acc.started) {
        ctx.out << "账户：    " << acc.name << "（还没有启动过）\n";
    } else {
        ctx.out << "账户：    " << acc.name << "，最近一次下载：" << lastText << "（" << acc.counts.plans
                << " 个推广计划, " << acc.counts.groups << " 个推广组, " << acc.counts.keywords << " 个关键词, "
                << acc.counts.monitored << " 个监控词）\n";
        ctx.out << "账户信息：  " << factsText << "获取\n";
        ctx.out << "账户数据库：" << acc.dbPath << "\n";
    }
    ctx.out << "folders:\n";
    for (const auto& [name, path] : folders) ctx.out << "  " << name << ": " << path << "\n";
    ctx.out << "database:  " << p.appDbPath << "\n";
    ctx.out << "settings:  " << settingsFile << "\n";
    ctx.out << "config:\n";
    for (const auto& [key, value] : config) ctx.out << "  " << key << " = " << value << "\n";
    ctx.out << "endpoints:\n";
    for (const char* key : endpoints) ctx.out << "  " << key << " = " << kav::Settings::Instance().Str(key) << "\n";
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND_HELP(status, "status", "建立数据文件夹并显示账户、文件夹、数据库和设置", "status",
                     "显示最近启动的账户（其他命令默认使用它）和它最近一次下载账户数据的时间，\n"
                     "以及数据文件夹、app.sqlite、settings.json、应用设置和连接地址。",
                     Run);
