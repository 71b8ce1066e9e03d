// config: the application settings of app.sqlite (skin, logintype, tiaojia_wizard,
// close_mainwnd_type), written the way the client writes them.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "app/AppConfig.h"
#include "cli/Cli.h"

namespace {

using kav::cli::Context;

std::string KnownKeys() {
    std::string out;
    for (const auto& k : kav::KnownConfigKeys()) out += (out.empty() ? "" : ", ") + std::string(k.key);
    return out;
}

int Print(Context& ctx, const std::string& key, int value) {
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "key", key);
            w.Key("value");
            w.Int(value);
            w.EndObject();
        });
    } else {
        ctx.out << key << " = " << value << "\n";
    }
    return kav::cli::kExitOk;
}

int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    std::vector<std::string> pos = args.Positional();
    if (!args.Error().empty()) return ctx.Usage(args.Error());
    if (pos.empty()) return ctx.Usage("");
    const std::string& action = pos[0];

    if (action == "set") {
        if (pos.size() != 3) return ctx.Usage("config set needs KEY and VALUE");
        if (!kav::IsKnownConfigKey(pos[1])) return ctx.Usage("unknown key " + pos[1] + " (known: " + KnownKeys() + ")");
        auto value = kav::cli::ParseInt(pos[2]);
        if (!value || *value < INT32_MIN || *value > INT32_MAX) return ctx.Usage("VALUE must be an integer");
        if (!ctx.Start()) return kav::cli::kExitFailure;
        std::string err;
        if (!kav::AppConfig::Instance().Set(pos[1], static_cast<int>(*value), &err)) return ctx.Fail(err);
        return Print(ctx, pos[1], static_cast<int>(*value));
    }
    if (action == "get") {
        if (pos.size() != 2) return ctx.Usage("config get needs KEY");
        if (!kav::IsKnownConfigKey(pos[1])) return ctx.Usage("unknown key " + pos[1] + " (known: " + KnownKeys() + ")");
        if (!ctx.Start()) return kav::cli::kExitFailure;
        return Print(ctx, pos[1], kav::AppConfig::Instance().Get(pos[1]));
    }
    return ctx.Usage("unknown action " + action);
}

}  // namespace

KAV_CLI_COMMAND(config, "config", "read or write an application setting (skin, logintype, ...)",
                "config set KEY VALUE | config get KEY", Run);
