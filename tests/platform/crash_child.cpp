// A program that sets up its log and crash reports as the client programs do, writes a few log
// lines (one with secrets in it) and then crashes the way its first argument says.
#include <cassert>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/ProgramLog.h"
#include "platform/CrashReport.h"

namespace {

// Not inlined away: the report's stack trace must show it.
__attribute__((noinline)) void CrashNow(const std::string& how) {
    if (how == "segv") {
        // An address no mapping holds (a null pointer would be caught by the sanitizer first).
        volatile int* p = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(16));
        *p = 1;
    } else if (how == "abort") {
        std::abort();
    } else if (how == "throw") {
        throw std::runtime_error("the child gave up (password=hunter2)");
    } else if (how == "assert") {
        const int answer = static_cast<int>(how.size());
        assert(answer == 42);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string how = argv[1];
    kav::StartProgramLog("crash_child", std::vector<std::string>(argv, argv + argc), argv[2]);
    kav::LogLine("signing in with password=hunter2 and token: tok-SECRET-1");
    kav::LogLine("Cookie=SESSIONSECRET; the last line before the crash");
    if (how == "stuck") {
        // The report's last step (reading the log) now blocks for good, as a crash inside a lock
        // holder blocks it: a FIFO nobody writes takes the log's place.
        const std::string log = kav::ProgramLogPath();
        kav::platform::CrashReportSetup setup;
        setup.program = "crash_child";
        setup.version = "test";
        setup.logDir = argv[2];
        setup.programLog = log;
        setup.args = std::vector<std::string>(argv, argv + argc);
        setup.reportSeconds = 2;
        kav::platform::InstallCrashReports(setup);
        if (unlink(log.c_str()) != 0 || mkfifo(log.c_str(), 0600) != 0) return 3;
        CrashNow("segv");
    }
    CrashNow(how);
    return 0;
}
