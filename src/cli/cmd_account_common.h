// Shared by the account commands (login, accounts, sync, keywords): the sandbox notice and the
// account engine's life in one command.
#pragma once

#include <ostream>
#include <string>

#include "app/AccountSession.h"
#include "app/MainEngine.h"
#include "cli/Cli.h"

namespace kav::cli {

// Tells a person (not --json) that the client talks to a sandbox, not the 360 platform.
inline void NoteSandbox(Context& ctx) {
    if (!ctx.json() && kav::IsLoopbackApi()) ctx.err << "[沙盒] 当前连接的是本机沙盒，不是360推广平台\n";
}

// Reports statements the writer had to drop, and stops the writer (after its last flush) when
// the command ends.
class EngineScope {
public:
    EngineScope() = default;
    explicit EngineScope(Context& ctx) {
        std::ostream* err = &ctx.err;
        CMainEngine::Instance().Writer().SetReportHandler([err](const kav::SqlWriterReport& r) {
            if (r.dropped) *err << "写入数据库失败，已丢弃一条语句: " << r.message << "\n";
        });
    }
    ~EngineScope() {
        CMainEngine::Instance().Shutdown();
        CMainEngine::Instance().Writer().SetReportHandler({});
    }
    EngineScope(const EngineScope&) = delete;
    EngineScope& operator=(const EngineScope&) = delete;
};

}  // namespace kav::cli
