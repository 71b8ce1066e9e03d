/*
 * Keeps one process-wide log file behind a mutex. StartProgramLog closes any earlier log, moves a
 * file over the size limit aside, creates the file and opens it for appending, then installs crash
 * reports that point at it. LogLine adds stamped, secret-masked lines, and CloseProgramLog ends
 * writing.
 */
#include "app/ProgramLog.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "platform/CrashReport.h"
#include "platform/Platform.h"

namespace kav {
namespace {

// 1u << 20 is 1,048,576 bytes.
constexpr std::uintmax_t kRotateBytes = 1u << 20;

std::mutex g_lock;
std::FILE* g_file = nullptr;
std::string g_path;

}  // namespace

bool StartProgramLog(const std::string& program, const std::vector<std::string>& args, std::string logDir) {
    if (logDir.empty()) logDir = AppPaths().logDir;
    logDir = WithSlash(logDir);
    const std::string path = logDir + program + ".log";
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (g_file) std::fclose(g_file);
        g_file = nullptr;
        g_path.clear();
        std::error_code ec;
        // With an error code, file_size returns the largest uintmax_t on failure (for example, a
        // missing file), so the !ec check keeps a failed query from triggering the rename.
        if (!logDir.empty() && std::filesystem::file_size(path, ec) > kRotateBytes && !ec)
            std::filesystem::rename(path, path + ".1", ec);
        if (!logDir.empty()) {
            bool existed = false;
            std::string err;
            platform::CreatePrivateFile(path, "", &existed, &err);
            g_file = std::fopen(path.c_str(), "a");
            if (g_file) g_path = path;
        }
    }
    platform::CrashReportSetup setup;
    setup.program = program;
    setup.version = kVersionText;
    setup.logDir = logDir;
    setup.programLog = path;
    setup.args = args;
    platform::InstallCrashReports(setup);
    // Written after the log is opened, so this is its first line; it does nothing when the open
    // failed.
    LogLine(program + " " + kVersionText + " started: " + platform::RedactedCommandLine(args));
    return !g_path.empty();
}

void LogLine(const std::string& text) {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_file) return;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    platform::LocalTime(now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(g_file, "%s %s\n", stamp, platform::RedactSecrets(text).c_str());
    // Each line is flushed so a crash loses none of them.
    std::fflush(g_file);
}

std::string ProgramLogPath() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_path;
}

void CloseProgramLog() {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
    g_path.clear();
}

}  // namespace kav
