/*
 * Keeps one process-wide paths record behind a mutex, plus helpers that build folder and file
 * paths from names and the environment. Readers get a copy from AppPaths, while SetAppPaths and
 * UpdateAppPaths write under the same lock, so a reader sees each change whole. ResolveDataRoot
 * chooses the data root from an explicit folder, then the environment, then the home folder.
 * FillAccountPaths builds the account fields from usersDir, so usersDir must already be set.
 */
#include "app/AppPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace kav {

namespace {

std::mutex g_lock;
STRUCT_APP_PATHS g_paths;

// An unset variable and one set to an empty value both read as "", and every caller treats them
// the same.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string HomeDir() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    // sysconf returns -1 when the system sets no limit; the buffer then falls back to 16384 bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // getpwuid_r points the fields of pw into buf, so pw_dir is copied into the returned string
    // while buf still lives.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

}  // namespace

STRUCT_APP_PATHS AppPaths() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_paths;
}

void SetAppPaths(const STRUCT_APP_PATHS& paths) {
    std::lock_guard<std::mutex> g(g_lock);
    g_paths = paths;
}

void UpdateAppPaths(const std::function<void(STRUCT_APP_PATHS&)>& change) {
    std::lock_guard<std::mutex> g(g_lock);
    change(g_paths);
}

void ResetAppPaths() { SetAppPaths(STRUCT_APP_PATHS{}); }

bool FillAccountPaths(STRUCT_APP_PATHS& paths, const std::string& account) {
    // The name comes from the user or the network and becomes a folder name.
    if (account.empty() || account == "." || account == "..") return false;
    // The check is per byte, so multi-byte UTF-8 names pass; only the ASCII separators and control
    // bytes are refused.
    for (unsigned char c : account)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    // With usersDir "/d/users/" and account "a" this gives "/d/users/a/", "/d/users/a/data.sqlite"
    // and "/d/users/a/a.ck". A refused name returns before any field is assigned.
    paths.accountDir = paths.usersDir + account + "/";
    paths.accountDbPath = paths.accountDir + "data.sqlite";
    paths.accountCookieFile = paths.accountDir + account + ".ck";
    return true;
}

std::string WithSlash(const std::string& path) {
    // "/a" becomes "/a/", "/a/" stays, and "" stays "", so callers can test for an empty result.
    if (path.empty() || path.back() == '/') return path;
    return path + "/";
}

std::string AccountDirOf(const std::string& dbPath) {
    const size_t slash = dbPath.find_last_of('/');
    // "/d/users/a/data.sqlite" gives "/d/users/a/"; a path with no slash gives "", which callers
    // treat as no account.
    return slash == std::string::npos ? std::string() : dbPath.substr(0, slash + 1);
}

namespace {

// A relative folder is taken from the current folder once, so every path in the record is absolute.
std::string Absolute(const std::string& path) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    // When absolute() fails, the path is kept as given, still with its trailing slash;
    // lexically_normal folds "a/./b/../" into "a/".
    return WithSlash(ec ? path : abs.lexically_normal().string());
}

}  // namespace

std::string ResolveDataRoot(const std::string& dataDir) {
    if (!dataDir.empty()) return Absolute(dataDir);
    std::string env = Env(kDataDirEnv);
    if (!env.empty()) return Absolute(env);
    std::string base = Env("XDG_DATA_HOME");
    if (base.empty() || base.front() != '/') {  // relative values are to be ignored
        std::string home = HomeDir();
        if (home.empty()) return {};
        base = WithSlash(home) + ".local/share";
    }
    return WithSlash(base) + kDataRootName + "/";
}

std::string ProgramDir() {
    std::error_code ec;
    // /proc/self/exe is a link to the running program; when it cannot be read, the current folder
    // stands in, and "./" when even that fails.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        std::filesystem::path cwd = std::filesystem::current_path(ec);
        return ec ? std::string("./") : WithSlash(cwd.string());
    }
    return WithSlash(exe.parent_path().string());
}

}  // namespace kav
