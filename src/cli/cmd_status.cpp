// status: lays out the data root like a client start and shows where everything is.
#include <ostream>

#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "cli/Cli.h"
#include "common/Settings.h"

namespace {

using kav::cli::Context;

int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    if (!args.Positional().empty() || !args.Error().empty()) return ctx.Usage(args.Error());
    if (!ctx.Start()) return kav::cli::kExitFailure;

    const STRUCT_APP_PATHS p = kav::AppPaths();
    const std::pair<const char*, std::string> folders[] = {
        {"dataRoot", p.dataRoot}, {"log", p.logDir}, {"download", p.downloadDir}, {"users", p.usersDir},
        {"tmp", p.tmpDir},        {"db", p.dbDir},   {"img", p.imgDir},
    };
    const auto config = kav::AppConfig::Instance().All();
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
            for (const char* key : endpoints) kav::cli::WriteMember(w, key, kav::Settings::Instance().Str(key));
            w.EndObject();
            w.Key("sandbox");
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

KAV_CLI_COMMAND(status, "status", "lay out the data folder and show folders, database and settings", "status", Run);
