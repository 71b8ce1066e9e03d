// Shared by the bidding-run and records commands (bid, monitor, strategies, history, log, stats).
#pragma once

#include <atomic>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/AccountSession.h"
#include "app/AppPaths.h"
#include "app/MainEngine.h"
#include "cli/Cli.h"

namespace kav::cli {

// The chosen account's database, for work on stored data without signing in. The account is not
// started (a start clears the marks and results of the last run, which these commands show).
// False after printing the failure.
inline bool AccountDbOffline(Context& ctx, const std::optional<std::string>& account, std::string* name,
                             std::string* dbPath) {
    std::string err;
    *name = kav::ChooseAccount(kav::AppPaths().appDbPath, account.value_or(""), &err);
    if (name->empty()) {
        ctx.Fail(err);
        return false;
    }
    STRUCT_APP_PATHS paths = kav::AppPaths();
    if (!kav::FillAccountPaths(paths, *name)) {
        ctx.Fail("账户名称不能用作账户目录！");
        return false;
    }
    std::error_code ec;
    if (!std::filesystem::exists(paths.accountDbPath, ec)) {
        ctx.Fail("账户【" + *name + "】还没有启动过");
        return false;
    }
    *dbPath = paths.accountDbPath;
    return true;
}

// Comma- or space-separated decimal ids; false when one is not a number.
inline bool ParseIdList(const std::vector<std::string>& parts, std::vector<std::string>* ids) {
    for (const std::string& part : parts) {
        size_t pos = 0;
        while (pos <= part.size()) {
            size_t comma = part.find(',', pos);
            std::string id = part.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            if (!id.empty()) {
                if (id.find_first_not_of("0123456789") != std::string::npos) return false;
                ids->push_back(id);
            }
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
    }
    return true;
}

// Ctrl-C (or SIGTERM) while a run is shown: the run stops as with the page's stop button.
class InterruptFlag {
public:
    InterruptFlag() {
        Flag() = false;
        m_int = std::signal(SIGINT, &InterruptFlag::Handle);
        m_term = std::signal(SIGTERM, &InterruptFlag::Handle);
    }
    ~InterruptFlag() {
        std::signal(SIGINT, m_int);
        std::signal(SIGTERM, m_term);
    }
    InterruptFlag(const InterruptFlag&) = delete;
    InterruptFlag& operator=(const InterruptFlag&) = delete;
    bool raised() const { return Flag().load(); }

private:
    static std::atomic<bool>& Flag() {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static void Handle(int) { Flag() = true; }
    void (*m_int)(int) = nullptr;
    void (*m_term)(int) = nullptr;
};

}  // namespace kav::cli
