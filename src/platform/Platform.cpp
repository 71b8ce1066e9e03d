#include "platform/Platform.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

extern char** environ;

namespace kav::platform {

bool LocalTime(int64_t seconds, std::tm* out) {
    time_t t = static_cast<time_t>(seconds);
    if (static_cast<int64_t>(t) != seconds) return false;
    return ::localtime_r(&t, out) != nullptr;
}

namespace {

bool Spawn(const std::vector<std::string>& argv, pid_t* pid, std::string* err) {
    if (argv.empty() || argv[0].empty()) {
        if (err) *err = "no program";
        return false;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = ::posix_spawnp(pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        if (err) *err = std::strerror(rc);
        return false;
    }
    return true;
}

int WaitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

}  // namespace

bool SpawnDetached(const std::vector<std::string>& argv, std::string* err) {
    pid_t pid = 0;
    if (!Spawn(argv, &pid, err)) return false;
    // glibc reports a failed exec as the spawn's own error, so a started child is a real one.
    std::thread([pid] { WaitExit(pid); }).detach();
    return true;
}

int RunAndWait(const std::vector<std::string>& argv) {
    pid_t pid = 0;
    if (!Spawn(argv, &pid, nullptr)) return -1;
    return WaitExit(pid);
}

bool CreatePrivateFile(const std::string& path, const std::string& bytes, bool* existed, std::string* err) {
    if (existed) *existed = false;
    std::random_device rd;
    std::string tmp = path + ".tmp" + std::to_string(rd()) + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (err) *err = std::string("cannot create ") + tmp + ": " + std::strerror(errno);
        return false;
    }
    ::fchmod(fd, 0600);  // whatever the umask
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        if (err) *err = std::string("cannot write ") + tmp + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    // link() never replaces: of two concurrent creators exactly one wins.
    if (::link(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        if (e == EEXIST) {
            if (existed) *existed = true;
            return true;
        }
        if (err) *err = std::string("cannot create ") + path + ": " + std::strerror(e);
        return false;
    }
    ::unlink(tmp.c_str());
    return true;
}

bool MakeOwnerOnly(const std::string& path) { return ::chmod(path.c_str(), 0600) == 0; }

bool LowerCurrentThreadPriority(int step) {
    if (step <= 0) return true;
    // On Linux the nice value is per thread; PRIO_PROCESS with the process id reads the main thread.
    errno = 0;
    int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (base == -1 && errno != 0) base = 0;
    const int target = std::min(19, base + step);
    const id_t self = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, self);
    if (now == -1 && errno != 0) return false;
    if (now >= target) return true;
    return ::setpriority(PRIO_PROCESS, self, target) == 0;
}

}  // namespace kav::platform

namespace kav::platform {

FileLock::FileLock(FileLock&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path)) { other.m_fd = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        Unlock();
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

bool FileLock::TryLock(const std::string& path, bool exclusive, bool* busy, std::string* err) {
    if (busy) *busy = false;
    Unlock();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (err) *err = path + ": " + std::strerror(errno);
        return false;
    }
    int rc;
    do {
        rc = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) {
            if (busy) *busy = true;
            if (err) *err = path + ": held by another task";
        } else if (err) {
            *err = path + ": " + std::strerror(e);
        }
        return false;
    }
    if (exclusive) {
        std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
        if (::ftruncate(fd, 0) == 0) {
            ssize_t w = ::pwrite(fd, pid.data(), pid.size(), 0);
            (void)w;
        }
    }
    m_fd = fd;
    m_path = path;
    return true;
}

void FileLock::Unlock() {
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
    m_path.clear();
}

bool FileLock::IsLockedElsewhere(const std::string& path, bool exclusive) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    bool held = rc != 0 && errno == EWOULDBLOCK;
    if (rc == 0) ::flock(fd, LOCK_UN);
    ::close(fd);
    return held;
}

}  // namespace kav::platform
