#include "platform/Platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

bool MakeOwnerOnly(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

namespace {

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string UniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    return ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
           std::to_string(rd());
}

}  // namespace

bool ReplacePrivateFile(const std::string& path, const std::string& bytes, std::string* err) {
    const std::string tmp = path + UniqueSuffix();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (err) *err = "cannot create " + tmp + ": " + std::strerror(errno);
        return false;
    }
    ::fchmod(fd, 0600);
    bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    const int e = errno;
    ok = ::close(fd) == 0 && ok;
    // rename() replaces a link at PATH with the file; it never writes through it.
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
    if (err) *err = "cannot write " + path + ": " + std::strerror(ok ? errno : e);
    ::unlink(tmp.c_str());
    return false;
}

bool ReadFileNoFollow(const std::string& path, std::string* out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    out->clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool TruncatePrivateFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0 && ::fchmod(fd, 0600) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

bool IsOwnPrivateFolder(const std::string& path, std::string* problem) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
        if (problem) *problem = std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        if (problem) *problem = "link";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (problem) *problem = "not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        if (problem) *problem = "owner";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        if (problem) *problem = "writable";
        return false;
    }
    return true;
}

bool MappedFile::Open(const std::string& path, uint64_t maxBytes) {
    Close();
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        (maxBytes && static_cast<uint64_t>(st.st_size) > maxBytes)) {
        ::close(fd);
        return false;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return false;
    m_data = static_cast<const char*>(map);
    m_size = size;
    return true;
}

void MappedFile::Close() {
    if (m_data) ::munmap(const_cast<char*>(m_data), m_size);
    m_data = nullptr;
    m_size = 0;
}

namespace {

// Removes everything inside the folder open at DIR_FD; never follows a link.
bool RemoveInside(int dirFd, std::string* err) {
    DIR* d = ::fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return false;
    }
    bool ok = true;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            int sub = ::openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !RemoveInside(sub, err)) {
                ok = false;
                continue;
            }
            if (::unlinkat(dirfd(d), name.c_str(), AT_REMOVEDIR) != 0) ok = false;
        } else if (::unlinkat(dirfd(d), name.c_str(), 0) != 0) {
            ok = false;
        }
    }
    ::closedir(d);
    if (!ok && err && err->empty()) *err = "some files could not be removed";
    return ok;
}

}  // namespace

bool RemoveTree(const std::string& path, std::string* err) {
    std::string p = path;
    // "link/" would name the link's target.
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty()) return false;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(p.c_str()) == 0) return true;
        if (err) *err = p + ": " + std::strerror(errno);
        return false;
    }
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (err) *err = p + ": " + std::strerror(errno);
        return false;
    }
    bool ok = RemoveInside(fd, err);
    if (::rmdir(p.c_str()) != 0) {
        if (err && err->empty()) *err = p + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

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

void AdviseHugePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    if (!data || bytes < 2 * kHuge) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
    // Only advice: where the kernel has no huge pages the buffer fills as before.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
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

namespace {

// An open file description lock on the whole file: it conflicts with every other open of the file,
// in this process too, is released when the description closes, and goes over NFS's lock protocol.
int SetOfdLock(int fd, short type, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    int rc;
    do {
        rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

}  // namespace

bool FileLock::TryLock(const std::string& path, bool exclusive, bool* busy, std::string* err) {
    return Take(path, exclusive, false, busy, err);
}

bool FileLock::Lock(const std::string& path, bool exclusive, std::string* err) {
    return Take(path, exclusive, true, nullptr, err);
}

bool FileLock::Take(const std::string& path, bool exclusive, bool wait, bool* busy, std::string* err) {
    if (busy) *busy = false;
    Unlock();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (err) *err = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (err) *err = path + ": not a regular file";
        return false;
    }
    const int e = SetOfdLock(fd, exclusive ? F_WRLCK : F_RDLCK, wait);
    if (e != 0) {
        ::close(fd);
        if (e == EAGAIN || e == EACCES) {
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
        ::close(m_fd);  // closing the description releases its lock
        m_fd = -1;
    }
    m_path.clear();
}

bool FileLock::IsLockedElsewhere(const std::string& path, bool exclusive) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno != ENOENT;  // cannot tell: held
    struct flock fl {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    int rc;
    do {
        rc = ::fcntl(fd, F_OFD_GETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    ::close(fd);
    return rc != 0 || fl.l_type != F_UNLCK;
}

}  // namespace kav::platform
