// regions: the region names the platform knows, for --region and current_location.
#include <string>
#include <vector>

#include "api/ApiManager.h"
#include "cli/AccountCommand.h"
#include "common/Settings.h"

namespace {

using kav::cli::Context;

// Lists region names from the directory read through the opened account. --find narrows the list
// to close matches, and JSON output gives each name its numeric code and the name of its parent
// area.
int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    auto filter = args.Option("--find");
    // regions takes no positional arguments; any one given is treated as a usage error, as is any
    // option error.
    if (!args.Positional().empty() || !args.Error().empty()) return ctx.Usage(args.Error());
    kav::cli::StartedAccount session;
    if (!session.Open(ctx, account)) return kav::cli::kExitFailure;
    CApiManager& api = CApiManager::Instance();
    const auto provinces = api.GetProvinces();
    // An empty province list means the directory could not be read, so nothing is listed.
    if (provinces.empty()) return ctx.Fail(kav::kMsgNoRegionDirectory);
    std::vector<std::string> names = kav::KnownRegionNames();
    if (filter) {
        // The limit passed is the full list size, so every close match is kept.
        std::vector<std::string> close = kav::CloseRegionNames(*filter, names, names.size());
        if (close.empty()) return ctx.Fail(kav::UnknownRegionText(*filter, {}));
        names = close;
    }
    const std::string current = kav::Settings::Instance().Str("current_location");
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "currentLocation", current);
            w.Key("regions");
            w.StartArray();
            for (const auto& n : names) {
                w.StartObject();
                kav::cli::WriteMember(w, "name", n);
                const std::string code = api.GetAreaCode(n);
                w.Key("code");
                // The code text becomes a JSON integer; text that strtoll cannot parse becomes 0.
                w.Int64(std::strtoll(code.c_str(), nullptr, 10));
                const std::string parent = api.GetParentAreaCode(code);
                // A parent of empty or "0" means there is no area above this one, so province is
                // written as an empty string.
                kav::cli::WriteMember(w, "province", parent.empty() || parent == "0" ? "" : api.GetAreaName(parent));
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
        });
        return kav::cli::kExitOk;
    }
    if (filter) {
        for (const auto& n : names) ctx.out << n << "\n";
        return kav::cli::kExitOk;
    }
    // Plain output without --find is grouped by province, and a city named like its province is
    // not repeated on that line.
    for (const auto& [code, province] : provinces) {
        ctx.out << province << ":";
        for (const auto& [cityCode, city] : api.GetCities(code))
            if (city != province) ctx.out << " " << city;
        ctx.out << "\n";
    }
    ctx.out << "另可用：" << kav::kRankRegionAll << "、" << kav::kRankRegionCurrent << "（当前："
            << (current.empty() ? "未设置" : current) << "）\n";
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND_HELP(regions, "regions", "列出可用的地域名称（--region、current_location 用）",
                     "regions [--account NAME] [--find 文字]",
                     "  --find 文字       只列出与文字相近的名称\n"
                     "  --account NAME    用来读取地域列表的账户（默认最近登录的账户）",
                     Run);
