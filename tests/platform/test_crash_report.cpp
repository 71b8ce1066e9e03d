// Crash reports: a child crashes on purpose (a bad pointer, abort, an uncaught exception, a failed
// assertion), and the real programs are stopped with a fatal signal while they run. Each leaves
// one report in the log folder with the program, version, command line, thread, a symbolised stack
// trace and the last log lines, and without the secrets it was given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/CrashReport.h"
#include "test_support/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Reports(const std::string& logDir, const std::string& program) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(logDir, ec)) {
        const std::string name = e.path().filename().string();
        if (kav::platform::IsCrashReportOf(name, program)) found.push_back(e.path().string());
    }
    return found;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& out, bool keepStdinOpen, int* stdinFd) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int pipeFds[2] = {-1, -1};
    if (keepStdinOpen && pipe(pipeFds) == 0) {
        posix_spawn_file_actions_adddup2(&fa, pipeFds[0], 0);
        posix_spawn_file_actions_addclose(&fa, pipeFds[1]);
    } else {
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pipeFds[0] >= 0) close(pipeFds[0]);
    if (stdinFd) *stdinFd = pipeFds[1];
    return pid;
}

// Ended abnormally: by a signal, or by a sanitizer's report after ours.
bool Crashed(int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); }

// Waits up to a minute and a half for PID to end; a process still there is killed and reported.
bool WaitEnded(pid_t pid, int* status) {
    for (int i = 0; i < 900; ++i) {
        const pid_t r = waitpid(pid, status, WNOHANG);
        if (r == pid) return true;
        if (r < 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
    return false;
}

constexpr const char* kCutShort = "--- report cut short";

void ExpectSound(const std::string& report, const std::string& program) {
    EXPECT_NE(report.find("program: " + program), std::string::npos) << report;
    EXPECT_NE(report.find("version: "), std::string::npos);
    EXPECT_NE(report.find("time: "), std::string::npos);
    EXPECT_NE(report.find("thread: "), std::string::npos);
    EXPECT_NE(report.find("command line: "), std::string::npos);
    EXPECT_NE(report.find("Stack trace"), std::string::npos) << report;
    EXPECT_NE(report.find("--- last lines of"), std::string::npos);
    for (const char* secret : {"hunter2", "tok-SECRET-1", "SESSIONSECRET", "pw-in-url"})
        EXPECT_EQ(report.find(secret), std::string::npos) << secret << " in\n" << report;
}

TEST(CrashReport, EachWayOfCrashingLeavesOneSoundReport) {
    const std::string child = std::string(KAV_BINARY_DIR) + "/tests/platform/crash_child";
    struct Case {
        const char* how;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"segv", "SIGSEGV"}, {"abort", "SIGABRT"}, {"throw", "uncaught exception"}, {"assert", "SIGABRT"}};
    for (const Case& c : cases) {
        kav::test::TempDir dir;
        const std::string logDir = dir.path() + "/log/";
        fs::create_directories(logDir);
        const pid_t pid = Spawn(
            {child, c.how, logDir, "--password", "hunter2", "--api-token=hunter2", "https://me:pw-in-url@example.com/"},
            dir.path() + "/out", false, nullptr);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_TRUE(WaitEnded(pid, &status)) << c.how << " did not end: " << ReadFile(dir.path() + "/out");
        EXPECT_TRUE(Crashed(status)) << c.how << " " << status;
        const auto reports = Reports(logDir, "crash_child");
        ASSERT_EQ(reports.size(), 1u) << c.how << ": " << ReadFile(dir.path() + "/out");
        const std::string report = ReadFile(reports[0]);
        ExpectSound(report, "crash_child");
        EXPECT_NE(report.find(std::string("cause: ") + c.cause), std::string::npos) << c.how << "\n" << report;
        // Symbolised: the crashing function by name, with its file.
        EXPECT_NE(report.find("CrashNow"), std::string::npos) << c.how << "\n" << report;
        EXPECT_NE(report.find("crash_child.cpp"), std::string::npos) << c.how << "\n" << report;
        // The last log lines, with their secrets masked.
        EXPECT_NE(report.find("the last line before the crash"), std::string::npos) << report;
        EXPECT_NE(report.find("password=***"), std::string::npos) << report;
        EXPECT_NE(report.find("--password ***"), std::string::npos) << report;
        const auto perms = fs::status(reports[0]).permissions();
        EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << c.how;
        // The next start sees it once.
        EXPECT_EQ(kav::platform::UnseenCrashReports(logDir, "crash_child").size(), 1u);
        kav::platform::MarkCrashReportsSeen(logDir, "crash_child");
        EXPECT_TRUE(kav::platform::UnseenCrashReports(logDir, "crash_child").empty());
    }
}

// A report that cannot be finished does not keep the crashed process alive: it is cut short, says
// so, and the process still ends with its signal.
TEST(CrashReport, AReportThatCannotFinishIsCutShortAndTheProcessEnds) {
    const std::string child = std::string(KAV_BINARY_DIR) + "/tests/platform/crash_child";
    kav::test::TempDir dir;
    const std::string logDir = dir.path() + "/log/";
    fs::create_directories(logDir);
    const pid_t pid = Spawn({child, "stuck", logDir, "--password", "hunter2"}, dir.path() + "/out", false, nullptr);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_TRUE(WaitEnded(pid, &status)) << "the crashed child hangs: " << ReadFile(dir.path() + "/out");
    EXPECT_TRUE(Crashed(status)) << status;
    const auto reports = Reports(logDir, "crash_child");
    ASSERT_EQ(reports.size(), 1u) << ReadFile(dir.path() + "/out");
    const std::string report = ReadFile(reports[0]);
    EXPECT_NE(report.find("cause: SIGSEGV"), std::string::npos) << report;
    EXPECT_NE(report.find("CrashNow"), std::string::npos) << report;
    EXPECT_NE(report.find(kCutShort), std::string::npos) << report;
    EXPECT_EQ(report.find("hunter2"), std::string::npos) << report;
}

TEST(CrashReport, ReportsAreToldApartByProgram) {
    using kav::platform::IsCrashReportOf;
    EXPECT_TRUE(IsCrashReportOf("crash-kavbid-20261214-065937-702.txt", "kavbid"));
    EXPECT_FALSE(IsCrashReportOf("crash-kavbid-cli-20261214-065937-702.txt", "kavbid"));
    EXPECT_TRUE(IsCrashReportOf("crash-kavbid-cli-20261214-065937-702.txt", "kavbid-cli"));
    EXPECT_FALSE(IsCrashReportOf("crash-kavbid-20261214-065937-702.txt.part", "kavbid"));
}

TEST(CrashReport, SecretsAreMaskedInCommandLinesAndLines) {
    using kav::platform::RedactedCommandLine;
    using kav::platform::RedactSecrets;
    EXPECT_EQ(RedactedCommandLine({"kavbid-cli", "--data-dir", "/d", "login", "acc"}),
              "kavbid-cli --data-dir /d login acc");
    EXPECT_EQ(RedactedCommandLine({"x", "--password", "p1", "--token=t1", "--api-key", "k", "--keep"}),
              "x --password *** --token=*** --api-key *** --keep");
    EXPECT_EQ(RedactedCommandLine({"x", "--sandbox", "https://u:secret@h:1/"}), "x --sandbox https://u:***@h:1/");
    EXPECT_EQ(RedactSecrets("login password=abc ok"), "login password=*** ok");
    EXPECT_EQ(RedactSecrets("accessToken: \"xyz\""), "accessToken: \"***\"");
    EXPECT_EQ(RedactSecrets("cookie=a; b"), "cookie=***; b");
    EXPECT_EQ(RedactSecrets("no secrets here"), "no secrets here");
}

// The real programs, stopped with a fatal signal while they wait: each writes its report into the
// data root's log folder.
TEST(CrashReport, TheProgramsWriteReportsIntoTheDataRoot) {
    const std::string bin = KAV_BINARY_DIR;
    // kavpatch takes no Qt arguments; its window goes offscreen through the environment.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    struct Program {
        std::string name;
        std::vector<std::string> args;
        bool stdinOpen;
        int signal;
    };
    kav::test::TempDir dir;
    const std::string data = dir.path() + "/data";
    const std::vector<Program> programs = {
        // Waits for the password on its standard input.
        {"kavbid-cli", {bin + "/src/cli/kavbid-cli", "--data-dir", data, "login", "someone"}, true, SIGSEGV},
        {"kavbid",
         {bin + "/src/ui/kavbid", "--data-dir", data, "--no-maximize", "-platform", "offscreen"},
         false,
         SIGABRT},
        // Waits before its first step.
        {"kavpatch",
         {bin + "/src/updater/kavpatch", "--data-dir", data, "--install-dir", dir.path() + "/install", "--delay-ms",
          "600000"},
         false,
         SIGBUS},
    };
    for (const Program& p : programs) {
        int stdinFd = -1;
        const pid_t pid = Spawn(p.args, dir.path() + "/" + p.name + ".out", p.stdinOpen, &stdinFd);
        ASSERT_GT(pid, 0);
        const std::string log = data + "/log/" + p.name + ".log";
        for (int i = 0; i < 1200 && ReadFile(log).find("started") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_NE(ReadFile(log).find("started"), std::string::npos) << ReadFile(dir.path() + "/" + p.name + ".out");
        kill(pid, p.signal);
        int status = 0;
        const bool ended = WaitEnded(pid, &status);
        if (stdinFd >= 0) close(stdinFd);
        ASSERT_TRUE(ended) << p.name << " did not end: " << ReadFile(dir.path() + "/" + p.name + ".out");
        EXPECT_TRUE(Crashed(status)) << p.name;
        const auto reports = Reports(data + "/log", p.name);
        ASSERT_EQ(reports.size(), 1u) << p.name << ": " << ReadFile(dir.path() + "/" + p.name + ".out");
        const std::string report = ReadFile(reports[0]);
        // The signal comes from outside, at any point of the program: it can interrupt a thread
        // that holds a lock the stack trace needs. Such a report is cut short and says so.
        if (report.find(kCutShort) != std::string::npos) {
            EXPECT_NE(report.find("program: " + p.name), std::string::npos) << report;
            EXPECT_NE(report.find("command line: "), std::string::npos) << report;
            std::cout << p.name << ": the report was cut short:\n" << report << "\n";
        } else {
            ExpectSound(report, p.name);
        }
    }
}

}  // namespace
