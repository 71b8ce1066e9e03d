// A program that sets up its log and crash reports as the client programs do, writes a few log
// lines (one with secrets in it) and then crashes the way its first argument says.
#include <cassert>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ProgramLog.h"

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
    CrashNow(how);
    return 0;
}
