/*
 * Starts one child program with posix_spawn: stdin on /dev/null, stdout on a pipe or /dev/null,
 * stderr in a file or /dev/null. The parent reads the pipe line by line and reaps the child. Reap
 * records the end and exit code once, and Running, Wait and Terminate all go through it. Wait
 * reads and discards pipe output while it polls. Terminate, which the destructor also runs, sends
 * SIGTERM, escalates to SIGKILL after the wait, and closes the pipe. Two free helpers find the
 * running executable's directory and an executable sibling near it.
 */
#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace kav::platform {

ChildProcess::~ChildProcess() { Terminate(2000); }

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool pipeOutput,
                         const std::string& errorFile, std::string* err) {
    if (m_pid > 0 && Running()) {
        if (err) *err = "already running";
        return false;
    }
    if (argv.empty() || argv[0].empty()) {
        if (err) *err = "no program";
        return false;
    }
    // The inherited environment is copied, minus any variable whose name matches an entry of env,
    // and those entries are appended after it, so env overrides. For example, PATH=/bin inherited
    // and PATH=/x in env leaves only PATH=/x.
    std::vector<std::string> envText;
    for (char** e = environ; e && *e; ++e) {
        std::string v = *e;
        const std::string name = v.substr(0, v.find('='));
        bool replaced = false;
        for (const auto& add : env) replaced = replaced || add.substr(0, add.find('=')) == name;
        if (!replaced) envText.push_back(std::move(v));
    }
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int fds[2] = {-1, -1};
    // O_CLOEXEC keeps both ends out of other spawned programs; the dup2 onto fd 1 gives the child
    // a copy without that flag.
    if (pipeOutput && ::pipe2(fds, O_CLOEXEC) != 0) {
        if (err) *err = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (pipeOutput)
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (errorFile.empty())
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    pid_t pid = 0;
    // args[0] is used as a path with no PATH search, so argv[0] must name the file itself.
    const int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops its write end so that read reports end-of-file once the child side closes.
    if (pipeOutput) ::close(fds[1]);
    if (rc != 0) {
        if (pipeOutput) ::close(fds[0]);
        if (err) *err = argv[0] + ": " + std::strerror(rc);
        return false;
    }
    // State is reset only on success; a failed Start leaves the earlier fields as they were.
    m_pid = pid;
    m_fd = pipeOutput ? fds[0] : -1;
    m_eof = !pipeOutput;
    m_ended = false;
    m_exit = -1;
    m_buffer.clear();
    return true;
}

bool ChildProcess::ReadLine(std::string* line, int timeoutMs) {
    // A timeout of 0 returns only buffered lines or data readable at once, which Drain relies on.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            *line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return true;
        }
        if (m_fd < 0 || m_eof) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(m_fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_eof = true;
            // At end-of-file or a read error, a trailing line without newline is returned once;
            // later calls return false.
            if (!m_buffer.empty()) {
                *line = std::move(m_buffer);
                m_buffer.clear();
                return true;
            }
            return false;
        }
        m_buffer.append(buf, static_cast<size_t>(n));
        // The buffer keeps only the last 1 MiB, so a longer line comes back with its start cut
        // off.
        if (m_buffer.size() > (1u << 20)) m_buffer.erase(0, m_buffer.size() - (1u << 20));
    }
}

void ChildProcess::Drain() {
    std::string line;
    while (ReadLine(&line, 0)) {
    }
}

void ChildProcess::Reap(int options) {
    if (m_pid <= 0 || m_ended) return;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, options);
    } while (r < 0 && errno == EINTR);
    // ECHILD means the child was reaped elsewhere, and it counts as ended. The exit code is -1
    // then, and also when a signal killed the child.
    if (r == m_pid || (r < 0 && errno == ECHILD)) {
        m_ended = true;
        m_exit = r == m_pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
}

bool ChildProcess::Running() {
    Reap(WNOHANG);
    return m_pid > 0 && !m_ended;
}

bool ChildProcess::Wait(int timeoutMs) {
    // A negative timeout blocks until the child ends, without draining the pipe.
    if (timeoutMs < 0) {
        Reap(0);
        return m_ended;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void ChildProcess::Terminate(int waitMs) {
    if (m_pid > 0 && Running()) {
        ::kill(m_pid, SIGTERM);
        // A child that is still running after waitMs of SIGTERM is killed and reaped with a
        // blocking wait.
        if (!Wait(waitMs)) {
            ::kill(m_pid, SIGKILL);
            Reap(0);
        }
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_eof = true;
}

std::string OwnProgramDir() {
    std::error_code ec;
    // This depends on Linux /proc; it returns an empty string when the link cannot be read.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    return exe.parent_path().string();
}

std::string SiblingProgram(const std::string& name) {
    const std::string dir = OwnProgramDir();
    if (dir.empty()) return "";
    // The program's own directory is searched first, then the fixed relative places in order. The
    // first regular, executable file wins, and an empty string means none was found.
    for (const char* rel : {"/", "/../../sandbox/", "/../cli/", "/../../src/cli/"}) {
        std::error_code ec;
        const std::filesystem::path p = std::filesystem::path(dir + rel + name).lexically_normal();
        if (std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return "";
}

}  // namespace kav::platform
