// Starts build/sandbox/kavsandbox for a test: a free 127.0.0.1 port, waits until it answers, and
// stops it in the destructor. Header-only and free of HTTP libraries (a tiny blocking client for
// the plain-HTTP control interface) so any test target can include it.
//
//   kav::test::SandboxProcess sb({"--demo"});
//   ASSERT_TRUE(sb.ok()) << sb.error();
//   Settings::Instance().Set("api_base_url", sb.url());
//   sb.setFaults(R"({"once":{"error5xx":2}})");  // the next two API requests get a 5xx
//
// The sandbox prints lines like "kavsandbox listening on http://127.0.0.1:PORT"; every such
// "kavsandbox KEY: VALUE" / "kavsandbox KEY on VALUE" line is kept and readable through info().
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef KAV_BINARY_DIR
// Without a build-given folder, the sandbox is looked for at ./sandbox/kavsandbox, relative to the
// working folder.
#define KAV_BINARY_DIR "."
#endif

namespace kav::test {

// Status stays 0 also when bytes came back but did not form a complete HTTP head.
struct HttpReply {
    int status = 0;  // 0: no reply (connection failed or closed early)
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
};

// One blocking HTTP/1.1 exchange with 127.0.0.1:PORT, "Connection: close", no TLS, no gzip.
inline HttpReply PlainHttp(int port, const std::string& method, const std::string& target, const std::string& body = {},
                           const std::string& contentType = "application/json",
                           const std::vector<std::pair<std::string, std::string>>& extraHeaders = {},
                           int timeoutMs = 30000) {
    // The status stays 0 on every early return, which is how callers tell "no reply".
    HttpReply r;
    // SOCK_CLOEXEC keeps this socket out of any process a test forks and execs meanwhile.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return r;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connect blocks without a limit; timeoutMs bounds only the reading below.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        return r;
    }
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& h : extraHeaders) req += h.first + ": " + h.second + "\r\n";
    // A POST always sends a Content-Length, 0 for an empty body, so the server knows no body
    // follows.
    if (!body.empty() || method == "POST") {
        req += "Content-Type: " + contentType + "\r\n";
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    req += "\r\n" + body;
    size_t off = 0;
    while (off < req.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE ending the test
        // process; the loop covers partial sends.
        ssize_t n = ::send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return r;
        }
        off += static_cast<size_t>(n);
    }
    std::string in;
    // One deadline covers the whole reply, not each read.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[16384];
    // Reading ends only on peer close (as asked by "Connection: close"), the deadline, or an
    // error; Content-Length does not end it.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t headEnd = in.find("\r\n\r\n");
    // Without "HTTP/" at the start and a blank line ending the head, the reply counts as none.
    if (headEnd == std::string::npos || in.compare(0, 5, "HTTP/") != 0) return r;
    size_t sp = in.find(' ');
    // The number after the first space: "HTTP/1.1 503 ..." gives 503.
    r.status = std::atoi(in.c_str() + sp + 1);
    // Header lines begin after the status line.
    size_t pos = in.find("\r\n") + 2;
    while (pos < headEnd) {
        size_t eol = in.find("\r\n", pos);
        std::string line = in.substr(pos, eol - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            // Names are lower-cased so lookups ignore case; a repeated header keeps its last
            // value.
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            // Only spaces after the colon are stripped; trailing spaces stay in the value.
            r.headers[name] = line.substr(v);
        }
        pos = eol + 2;
    }
    // The body is everything after the head, with no chunked decoding.
    r.body = in.substr(headEnd + 4);
    auto cl = r.headers.find("content-length");
    if (cl != r.headers.end()) {
        // A body longer than Content-Length is cut to it; a shorter one is kept as received.
        size_t want = static_cast<size_t>(std::strtoull(cl->second.c_str(), nullptr, 10));
        if (r.body.size() > want) r.body.resize(want);
    }
    return r;
}

// The constructor starts the process and waits for it; ok() is true only after the ready line and
// a successful ping, and failures are reported through error(), never thrown.
class SandboxProcess {
public:
    // ARGS are passed to kavsandbox after "--port 0" (for example {"--demo"} or
    // {"--plans", "3", "--groups", "2", "--keywords", "10"}).
    explicit SandboxProcess(const std::vector<std::string>& args = {"--demo"}, int readyTimeoutMs = 60000) {
        Start(args, readyTimeoutMs);
    }
    // Stop returns early once m_pid is cleared, so the destructor adds nothing after an explicit
    // Stop.
    ~SandboxProcess() { Stop(); }
    // Copies would share the pid, the pipe and a reader thread that holds this object's address.
    SandboxProcess(const SandboxProcess&) = delete;
    SandboxProcess& operator=(const SandboxProcess&) = delete;

    bool ok() const { return m_ready; }
    const std::string& error() const { return m_error; }
    // Base address of the API: "http://127.0.0.1:PORT" (https with --tls).
    const std::string& url() const { return m_url; }
    // 0 until a "listening" line was parsed.
    int port() const { return m_port; }
    // Plain-HTTP base of the control interface, "http://127.0.0.1:PORT/_control".
    std::string controlUrl() const { return "http://127.0.0.1:" + std::to_string(m_controlPort) + "/_control"; }
    // Same as port() unless a "control" line names another port.
    int controlPort() const { return m_controlPort; }
    // -1 before a successful fork and after Stop.
    pid_t pid() const { return m_pid; }

    // Values the sandbox printed at start: "user", "password", "keywords", "ca file", "notice",
    // "update", ... (empty when absent).
    std::string info(const std::string& key) const {
        // The reader thread fills m_info at the same time, hence the lock.
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_info.find(key);
        // An absent key and an empty printed value both give an empty string.
        return it == m_info.end() ? std::string() : it->second;
    }
    std::string user() const { return info("user"); }
    std::string password() const { return info("password"); }
    std::string caFile() const { return info("ca file"); }
    // Everything the process printed so far (stdout and stderr).
    std::string output() const {
        // A copy taken under the lock, since the reader keeps appending.
        std::lock_guard<std::mutex> g(m_lock);
        return m_output;
    }

    // Control interface: PATH below /_control ("/faults", "/counters", ...).
    HttpReply controlGet(const std::string& path) const { return PlainHttp(m_controlPort, "GET", "/_control" + path); }
    // POST with "{}" unless the caller gives a body.
    HttpReply controlPost(const std::string& path, const std::string& json = "{}") const {
        return PlainHttp(m_controlPort, "POST", "/_control" + path, json);
    }
    // A failed connection has status 0 and so also gives false.
    bool setFaults(const std::string& json) const { return controlPost("/faults", json).status == 200; }
    bool clearFaults() const { return controlPost("/faults/clear").status == 200; }

    // Sends SIGTERM and waits (SIGKILL after 10 s). Returns the exit status (-1 if none).
    int Stop() {
        // m_pid <= 0 covers both a start that never forked and a process already stopped.
        if (m_pid <= 0) return m_exitStatus;
        ::kill(m_pid, SIGTERM);
        int st = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            // Polls without blocking every 20 ms, for at most 10 s.
            pid_t w = ::waitpid(m_pid, &st, WNOHANG);
            if (w == m_pid) break;
            // After the deadline SIGKILL cannot be ignored, so the blocking wait below ends.
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &st, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Death by a signal gives -1.
        m_exitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        // Cleared before the join so any later call returns early.
        m_pid = -1;
        // The reader leaves its loop when read() sees end of file, that is, once every write end
        // of the pipe is closed.
        if (m_reader.joinable()) m_reader.join();
        // Closed only after the join, so the reader never reads a closed or reused descriptor.
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        return m_exitStatus;
    }

private:
    void Start(const std::vector<std::string>& args, int readyTimeoutMs) {
        std::string exe = std::string(KAV_BINARY_DIR) + "/sandbox/kavsandbox";
        // A missing binary gets its own message instead of an exec failure that only shows as exit
        // code 127.
        if (::access(exe.c_str(), X_OK) != 0) {
            m_error = "kavsandbox not built: " + exe;
            return;
        }
        // "--port 0" comes first so the sandbox picks a free port and reports it in its
        // "listening" line.
        std::vector<std::string> all = {exe, "--port", "0"};
        all.insert(all.end(), args.begin(), args.end());
        // argv is built before fork, so the child only calls prctl, dup2 and execv.
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        // O_CLOEXEC keeps both pipe ends out of exec'ed programs; dup2 copies them to 1 and 2
        // without the flag, so the sandbox still writes there.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            m_error = "pipe failed";
            return;
        }
        // Taken before fork to detect a parent that died before the death signal was armed.
        pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid < 0) {
            m_error = "fork failed";
            ::close(fds[0]);
            ::close(fds[1]);
            return;
        }
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // Arms SIGTERM for the child if this process dies; if the parent already died after
            // fork, getppid differs and the child quits instead of running unowned.
            if (::getppid() != parent) ::_exit(127);
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent closed its write end, so end of file here means the sandbox side is gone.
        m_fd = fds[0];
        // The reader must run before the wait, since only it sets m_readyLine or m_eof.
        m_reader = std::thread([this] { ReadOutput(); });
        std::unique_lock<std::mutex> g(m_lock);
        // The predicate guards against spurious wakeups; it waits up to readyTimeoutMs.
        bool seen =
            m_cv.wait_for(g, std::chrono::milliseconds(readyTimeoutMs), [this] { return m_readyLine || m_eof; });
        // Seen without a ready line means end of file came first; not seen means timeout.
        if (!seen || !m_readyLine) {
            m_error = std::string(seen ? "kavsandbox exited before it was ready" : "kavsandbox not ready in time") +
                      "; output:\n" + m_output;
            // Stop joins the reader, which needs m_lock, so holding the lock here would deadlock.
            g.unlock();
            Stop();
            return;
        }
        g.unlock();
        // The ready line alone is not enough: the control interface must answer, tried 100 times
        // 50 ms apart.
        for (int i = 0; i < 100; ++i) {
            if (controlGet("/ping").status == 200) {
                m_ready = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_error = "kavsandbox control interface does not answer";
        Stop();
    }

    // Runs on m_reader until end of file or a read error.
    void ReadOutput() {
        std::string line;
        char buf[4096];
        for (;;) {
            // The read happens outside the lock so a blocking read never holds m_lock.
            ssize_t n = ::read(m_fd, buf, sizeof(buf));
            if (n <= 0) break;
            std::lock_guard<std::mutex> g(m_lock);
            // Text is appended only while under 1 MiB (1 << 20 bytes), so the last chunk may pass
            // it; line parsing goes on regardless.
            if (m_output.size() < (1u << 20)) m_output.append(buf, static_cast<size_t>(n));
            // A line split across reads is kept in line until its '\n'; a final line without '\n'
            // is never parsed.
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\n') {
                    line += buf[i];
                    continue;
                }
                ParseLine(line);
                line.clear();
            }
            // Wakes Start after each chunk so it re-checks m_readyLine.
            m_cv.notify_all();
        }
        std::lock_guard<std::mutex> g(m_lock);
        // Lets Start stop waiting when the process ends before its ready line.
        m_eof = true;
        m_cv.notify_all();
    }

    // Called with m_lock held.
    void ParseLine(const std::string& line) {
        static const std::string kPrefix = "kavsandbox ";
        // Lines without the prefix only go to m_output.
        if (line.compare(0, kPrefix.size(), kPrefix) != 0) return;
        std::string rest = line.substr(kPrefix.size());
        // "ready" sets the flag and is not stored in m_info.
        if (rest == "ready") {
            m_readyLine = true;
            return;
        }
        size_t on = rest.find(" on ");
        size_t colon = rest.find(": ");
        std::string key, value;
        if (on != std::string::npos && (colon == std::string::npos || on < colon)) {
            key = rest.substr(0, on);
            value = rest.substr(on + 4);
        } else if (colon != std::string::npos) {
            key = rest.substr(0, colon);
            value = rest.substr(colon + 2);
        } else {
            // A prefixed line with neither separator is ignored.
            return;
        }
        // A key printed again replaces its earlier value.
        m_info[key] = value;
        if (key == "listening") {
            m_url = value;
            size_t p = value.rfind(':');
            m_port = std::atoi(value.c_str() + p + 1);
            // The control port follows the API port unless a "control" line set it already; a
            // later "control" line still overrides it.
            if (m_controlPort == 0) m_controlPort = m_port;
        } else if (key == "control") {
            // "http://127.0.0.1:PORT/_control"
            size_t p = value.find(':', value.find("//") + 2);
            // atoi stops at "/_control", leaving only the port.
            m_controlPort = std::atoi(value.c_str() + p + 1);
        }
    }

    // Mutable so the const readers can lock; the reader thread writes m_info, m_output, m_url, the
    // ports and the two flags under it.
    mutable std::mutex m_lock;
    // Signalled by the reader after each chunk and at end of file.
    std::condition_variable m_cv;
    std::thread m_reader;
    std::map<std::string, std::string> m_info;
    std::string m_output;
    std::string m_url;
    std::string m_error;
    int m_port = 0;
    int m_controlPort = 0;
    // Read end of the pipe, -1 once closed.
    int m_fd = -1;
    pid_t m_pid = -1;
    // -1 until Stop ran, and also when a signal ended the process.
    int m_exitStatus = -1;
    // Set by the "kavsandbox ready" line.
    bool m_readyLine = false;
    // Set when the reader loop ends.
    bool m_eof = false;
    // Set only after the control ping answered 200.
    bool m_ready = false;
};

}  // namespace kav::test
