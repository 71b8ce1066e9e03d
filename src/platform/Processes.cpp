/*
 * Finds, watches and ends processes by walking the numeric folders of /proc. ForEachPid hands each
 * pid to a callback that returns false to stop the walk. FindProcesses matches each process by the
 * target of its exe link. ProcessAlive reads the state letter from the stat file, and EndProcess
 * polls it after each signal. FileOpenElsewhere compares the device and inode behind every open
 * descriptor with the file's own.
 */
#include "platform/Processes.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kav::platform {

namespace {

// An empty name is rejected, so only pid folders such as "1234" pass; "." and "self" fail the
// digit test.
bool AllDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

std::string ReadLink(const std::string& path) {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    // readlink gives -1 on error, for example for another user's process. That case, like an empty
    // target, yields "".
    if (n <= 0) return {};
    buf.resize(static_cast<size_t>(n));
    return buf;
}

template <class Fn>
void ForEachPid(Fn fn) {
    DIR* d = ::opendir("/proc");
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        if (!AllDigits(e->d_name)) continue;
        // A false return from the callback closes the walk early.
        if (!fn(std::atoi(e->d_name))) break;
    }
    ::closedir(d);
}

}  // namespace

std::vector<ProcessInfo> FindProcesses(const std::string& name, const std::string& inFolder) {
    std::vector<ProcessInfo> out;
    if (name.empty()) return out;
    std::string folder = inFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const int self = static_cast<int>(::getpid());
    ForEachPid([&](int pid) {
        if (pid == self) return true;
        std::string exe = ReadLink("/proc/" + std::to_string(pid) + "/exe");
        if (exe.empty()) return true;  // another user's process, a kernel thread or a zombie
        // The kernel appends " (deleted)" to the exe link once the program file is removed or
        // replaced. Stripping it lets a process running an old, replaced file still match by name.
        static const std::string kDeleted = " (deleted)";
        if (exe.size() > kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
            exe.resize(exe.size() - kDeleted.size());
        size_t slash = exe.rfind('/');
        std::string base = slash == std::string::npos ? exe : exe.substr(slash + 1);
        std::string dir = slash == std::string::npos ? std::string() : exe.substr(0, slash);
        if (base != name) return true;
        // An empty folder accepts any location. Otherwise the folder must equal the directory part
        // exactly, so a program in a subfolder does not match.
        if (!folder.empty() && dir != folder) return true;
        out.push_back({pid, exe});
        return true;
    });
    return out;
}

bool ProcessAlive(int pid) {
    if (pid <= 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in) return false;
    std::string line;
    std::getline(in, line);
    // The command name in parentheses may itself hold ")", so the state is read after the last
    // one: in "42 (a) b) S 1", close+2 is 'S'. Z and X count as gone.
    size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    return line[close + 2] != 'Z' && line[close + 2] != 'X';
}

bool EndProcess(int pid, int waitMs) {
    if (pid <= 0 || pid == static_cast<int>(::getpid())) return false;
    if (!ProcessAlive(pid)) return true;
    ::kill(pid, SIGTERM);
    // Polls every 20 ms until the deadline. After SIGKILL it waits at most 200 × 10 ms = 2 s more,
    // and the result is true only if the process is gone.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (ProcessAlive(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            for (int i = 0; i < 200 && ProcessAlive(pid); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return !ProcessAlive(pid);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool FileOpenElsewhere(const std::string& path) {
    struct stat want {};
    // A path that cannot be stat'd counts as not open. stat on /proc/pid/fd/N reaches the open
    // file itself, so a match holds under any name or hard link.
    if (::stat(path.c_str(), &want) != 0) return false;
    const int self = static_cast<int>(::getpid());
    bool found = false;
    ForEachPid([&](int pid) {
        if (pid == self) return true;
        std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
        DIR* d = ::opendir(fdDir.c_str());
        if (!d) return true;
        while (dirent* e = ::readdir(d)) {
            if (!AllDigits(e->d_name)) continue;
            struct stat st {};
            if (::stat((fdDir + "/" + e->d_name).c_str(), &st) == 0 && st.st_dev == want.st_dev &&
                st.st_ino == want.st_ino) {
                found = true;
                break;
            }
        }
        ::closedir(d);
        // The walk ends at the first hit. Fd folders that cannot be opened are skipped, so only
        // those processes whose fd folders can be opened are checked.
        return !found;
    });
    return found;
}

}  // namespace kav::platform
