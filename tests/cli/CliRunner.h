// Runs the real kavbid-cli for the tests: to completion with its output, or in the background
// (for Ctrl-C) with its output in files.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/TempDir.h"

namespace kav::test {

// exitCode keeps -1 when the process did not end within the wait.
struct CliResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Reads the whole file in binary so that the bytes are compared exactly as the program wrote them.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A kavbid-cli process with stdin from STDIN_TEXT and stdout/stderr in files under DIR.
class CliProcess {
public:
    // The parent returns as soon as fork does; only the child runs the block below. Output files
    // have fixed names under DIR, so two processes sharing one DIR overwrite each other's output.
    CliProcess(const std::string& dir, const std::vector<std::string>& args, const std::string& stdinText = "")
        : m_out(dir + "/cli.out"), m_err(dir + "/cli.err") {
        const std::string in = dir + "/cli.in";
        std::ofstream(in, std::ios::binary) << stdinText;
        std::vector<std::string> all = {KAV_BINARY_DIR "/src/cli/kavbid-cli"};
        all.insert(all.end(), args.begin(), args.end());
        m_pid = ::fork();
        if (m_pid == 0) {
            std::vector<char*> argv;
            // std::string::data() is non-const since C++17, which gives the char* that execv
            // needs.
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            FILE* i = std::freopen(in.c_str(), "r", stdin);
            FILE* o = std::freopen(m_out.c_str(), "w", stdout);
            FILE* e = std::freopen(m_err.c_str(), "w", stderr);
            // Exit 126 marks a failed redirect and 127 a failed execv, so a broken launch shows up
            // as an exit code.
            if (!i || !o || !e) ::_exit(126);
            ::setenv("KAVBID_DATA_DIR", (dir + "/env-root").c_str(), 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    // A process that was never waited for is killed and reaped, so no test leaves a running
    // program or a zombie behind.
    ~CliProcess() {
        if (m_pid > 0 && !m_done) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    void Signal(int sig) const { ::kill(m_pid, sig); }
    // The exit code (128 + signal when killed), or -1 when it did not end within TIMEOUT.
    int Wait(std::chrono::milliseconds timeout) {
        auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int st = 0;
            if (::waitpid(m_pid, &st, WNOHANG) == m_pid) {
                m_done = true;
                // For example, a child killed by SIGKILL (9) reads as 137.
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            if (std::chrono::steady_clock::now() > until) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::string out() const { return ReadAll(m_out); }
    std::string err() const { return ReadAll(m_err); }

private:
    std::string m_out, m_err;
    pid_t m_pid = -1;
    bool m_done = false;
};

// Runs to completion under a five-minute limit; on a timeout exitCode is -1 and the destructor
// kills the process.
inline CliResult RunCli(const std::string& dir, const std::vector<std::string>& args,
                        const std::string& stdinText = "") {
    CliProcess p(dir, args, stdinText);
    CliResult r;
    r.exitCode = p.Wait(std::chrono::minutes(5));
    r.out = p.out();
    r.err = p.err();
    return r;
}

}  // namespace kav::test
