#include "platform/LocalRequest.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace kav::platform {

namespace {

bool UsableDir(const char* dir, bool mustBePrivate) {
    if (!dir || dir[0] != '/') return false;
    struct stat st {};
    if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return !mustBePrivate || (st.st_uid == ::geteuid() && (st.st_mode & 077) == 0);
}

std::string Join(std::string dir, const std::string& name) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + "/" + name;
}

}  // namespace

std::string ProgramSocketPath(const std::string& program, int pid) {
    const std::string name = program + "-" + std::to_string(pid) + ".sock";
    std::string path;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); UsableDir(runtime, true))
        path = Join(runtime, name);
    else if (const char* tmp = std::getenv("TMPDIR"); UsableDir(tmp, false))
        path = Join(tmp, name);
    if (path.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) path = Join("/tmp", name);
    return path;
}

LocalAnswer AskLocalSocket(const std::string& path, int expectPid, const std::string& request, int timeoutMs,
                           std::string* answer) {
    answer->clear();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) return LocalAnswer::NoServer;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return LocalAnswer::NoServer;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // A listener on a local socket accepts at once or not at all.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) return LocalAnswer::NoServer;
    // Whoever listens there must be the program asked: a name in a shared folder can be taken by
    // anyone, and a stale one may belong to a process id that now runs something else.
    ucred peer{};
    socklen_t len = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid() ||
        (expectPid > 0 && peer.pid != expectPid))
        return LocalAnswer::WrongPeer;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        return static_cast<int>(ms < 0 ? 0 : ms);
    };
    for (size_t off = 0; off < request.size();) {
        const ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, left()) > 0) continue;
        }
        return LocalAnswer::NoAnswer;
    }
    std::string got;
    for (;;) {
        const size_t nl = got.find('\n');
        if (nl != std::string::npos) {
            got.resize(nl);
            if (!got.empty() && got.back() == '\r') got.pop_back();
            *answer = got;
            return LocalAnswer::Answered;
        }
        if (got.size() > 4096) return LocalAnswer::NoAnswer;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, left());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return LocalAnswer::NoAnswer;
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return LocalAnswer::Closed;
        if (n < 0) return LocalAnswer::NoAnswer;
        got.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace kav::platform
