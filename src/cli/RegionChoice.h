// Region names typed on the command line: "当前地域" stands for the `current_location` setting;
// an unknown name is refused with the close names of the signed-in account's region directory.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "api/Regions.h"
#include "cli/Cli.h"

namespace kav::cli {

// False after printing why NAME cannot be used (needs a signed-in account for the directory).
inline bool CheckRegionName(Context& ctx, const std::string& name, const std::string& currentLocation,
                            bool allRegionsOk) {
    if (allRegionsOk && name == kRankRegionAll) return true;
    std::string wanted = name;
    if (name == kRankRegionCurrent) {
        if (currentLocation.empty()) {
            ctx.Fail("还没有设置当前地域（kavbid-cli config set current_location 地域）");
            return false;
        }
        wanted = currentLocation;
    }
    const std::vector<std::string> known = kav::KnownRegionNames();
    if (known.empty()) {
        ctx.Fail(kav::kMsgNoRegionDirectory);
        return false;
    }
    if (std::find(known.begin(), known.end(), wanted) != known.end()) return true;
    ctx.Fail(kav::UnknownRegionText(wanted, kav::CloseRegionNames(wanted, known)) +
             "（kavbid-cli regions 列出全部地域）");
    return false;
}

}  // namespace kav::cli
