// Crash reports: a fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL), an uncaught exception
// or a failed assertion writes one text file into the log folder with the time, the program, its
// version, its command line (secrets masked), the crashing thread, a symbolised stack trace and the
// last lines of the program's log; the signal then takes its default course.
#pragma once

#include <string>
#include <vector>

namespace kav::platform {

struct CrashReportSetup {
    std::string program;  // "kavbid", "kavbid-cli", "kavpatch"
    std::string version;
    std::string logDir;             // reports go here (with its slash)
    std::string programLog;         // the program's own log; its last lines go into the report
    std::vector<std::string> args;  // argv
    // A report that has not been written after this long is cut short and the process ends with
    // the signal anyway: a crash can interrupt a thread that holds a lock the report needs (the
    // allocator's, the loader's), and a crashed program must never hang.
    unsigned reportSeconds = 30;
};

// Installs the handlers for the rest of the process. Calling it again replaces the setup.
void InstallCrashReports(const CrashReportSetup& setup);

// The command line with the values of options that carry secrets and the passwords of addresses
// ("scheme://user:password@host") replaced by "***".
std::string RedactedCommandLine(const std::vector<std::string>& args);

// Masks secrets in one log or report line: "password=...", "token: ...", "cookie ..." and the
// like keep their name and lose their value.
std::string RedactSecrets(const std::string& line);

// The reports of PROGRAM in LOG_DIR that no start of it has shown yet, newest last; MarkSeen
// records them as shown.
std::vector<std::string> UnseenCrashReports(const std::string& logDir, const std::string& program);
void MarkCrashReportsSeen(const std::string& logDir, const std::string& program);

// The report file name prefix of PROGRAM ("crash-kavbid-"), and whether file NAME is a report of
// PROGRAM (not of another program whose name begins the same, "kavbid-cli").
std::string CrashReportPrefix(const std::string& program);
bool IsCrashReportOf(const std::string& name, const std::string& program);

}  // namespace kav::platform
