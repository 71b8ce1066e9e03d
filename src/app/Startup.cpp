#include "app/Startup.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/AppConfig.h"
#include "app/InstallJournal.h"
#include "app/InstallLayout.h"
#include "common/Settings.h"
#include "platform/Platform.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"

namespace kav {

namespace fs = std::filesystem;

namespace {

bool IsDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Missing, or anything but a link.
bool IsRealDir(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st {};
    return ::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode);
}

// An existing folder is used as it is; a missing one is created owner-only.
bool EnsureDir(const std::string& path, std::string* detail) {
    if (IsDir(path)) return true;
    if (::mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && IsDir(path))) return true;
    if (detail) *detail = path + ": " + std::strerror(errno);
    return false;
}

// Missing parents of the data root (a fresh home may lack ~/.local/share).
bool EnsureParents(const std::string& dataRoot, std::string* detail) {
    fs::path parent = fs::path(dataRoot).parent_path().parent_path();
    if (parent.empty() || IsDir(parent.string())) return true;
    std::vector<std::string> missing;
    for (fs::path p = parent; !p.empty() && !IsDir(p.string()); p = p.parent_path()) {
        missing.push_back(p.string());
        if (p == p.parent_path()) break;
    }
    std::reverse(missing.begin(), missing.end());
    for (const auto& m : missing)
        if (!EnsureDir(m, detail)) return false;
    return true;
}

}  // namespace

bool LayOutFolders(STRUCT_APP_PATHS& paths, std::string* detail, std::string* advice) {
    if (paths.dataRoot.empty()) {
        if (detail) *detail = "no home folder for the data root";
        return false;
    }
    paths.dataRoot = WithSlash(paths.dataRoot);
    paths.appDataDir = WithSlash(fs::path(paths.dataRoot).parent_path().parent_path().string());
    paths.logDir = paths.dataRoot + "log/";
    paths.downloadDir = paths.dataRoot + "download/";
    paths.usersDir = paths.dataRoot + "users/";
    paths.tmpDir = paths.dataRoot + "tmp/";
    paths.dbDir = paths.dataRoot + "db/";
    paths.appDbPath = paths.dbDir + "app.sqlite";
    paths.imgDir = paths.dataRoot + "img/";
    if (!EnsureParents(paths.dataRoot, detail)) return false;
    for (const std::string* dir : {&paths.dataRoot, &paths.logDir, &paths.downloadDir, &paths.usersDir, &paths.tmpDir,
                                   &paths.dbDir, &paths.imgDir}) {
        // A link or a folder someone else owns or can write would let them read the cookies or
        // point our deletes at the user's own files.
        std::string problem;
        if (!IsRealDir(*dir)) {
            problem = "link";
        } else if (!EnsureDir(*dir, detail)) {
            return false;
        } else if (platform::IsOwnPrivateFolder(*dir, &problem)) {
            continue;
        }
        if (detail) *detail = *dir + ": " + problem;
        if (advice) *advice = DataFolderProblem(*dir, problem);
        return false;
    }
    return true;
}

std::string DataFolderProblem(const std::string& folder, const std::string& problem) {
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    const std::string what = problem == "link"    ? "是一个符号链接"
                             : problem == "owner" ? "不属于当前用户"
                             : problem == "writable"
                                 ? "其他用户可以写入"
                                 : (problem == "not a folder" ? "不是文件夹" : "无法使用（" + problem + "）");
    return "数据文件夹 " + f + " " + what +
           "，程序不使用它，以免其他人读取或改动您的数据。请换用一个属于您自己、只有您能写入的文件夹（--data-dir "
           "或环境变量 KAVBID_DATA_DIR），或改正它的属主和权限（chmod 700）。";
}

std::vector<std::string> RemoveUpdateLeftovers(const std::string& installDir,
                                               const std::function<bool(const std::string&)>& keep) {
    std::vector<std::string> kept;
    if (installDir.empty()) return kept;
    std::error_code ec;
    std::vector<fs::path> dirs;
    auto it = fs::recursive_directory_iterator(installDir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code e2;
        if (it->is_directory(e2) && !it->is_symlink(e2)) {
            if (p.string().find(kUpgradeTmpTag) != std::string::npos) dirs.push_back(p);
        } else if (p.filename().string().find(kUpgradeTmpTag) != std::string::npos) {
            if (keep && keep(p.string()))
                kept.push_back(p.string());
            else
                fs::remove(p, e2);
        }
    }
    // Deepest first, so a tagged folder inside a tagged folder goes before its parent.
    std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) { return a.string() > b.string(); });
    for (const auto& d : dirs) {
        std::error_code e3;
        fs::remove(d, e3);  // only when empty
    }
    return kept;
}

void DeleteHelpFiles(const std::string& installDir) {
    if (installDir.empty()) return;
    for (const char* name : {"help.chm", "help.chw", "h_pc.data", "h_m.data"}) {
        std::error_code ec;
        fs::remove(fs::path(installDir) / name, ec);
    }
}

std::string DatabaseAdvice(const std::string& path, const std::string& detail) {
    auto has = [&detail](const char* text) { return detail.find(text) != std::string::npos; };
    if (has("not a database") || has("malformed") || has("[26]") || has("[11]"))
        return "文件 " + path +
               " 不是有效的数据库（可能已损坏）；程序没有改动它。请把它移到别处或改名后重新运行（会新建一个空数据库），"
               "或用 --data-dir 指定其他数据文件夹。";
    if (has("readonly") || has("read-only") || has("[8]") || has("unable to open") || has("[14]") ||
        has("Permission denied"))
        return "无法写入 " + path + "：请检查它和所在文件夹 " + std::filesystem::path(path).parent_path().string() +
               " 的写权限，或用 --data-dir 指定其他数据文件夹。";
    return {};
}

namespace {
constexpr int kInstallLockWaitMs = 3000;
}  // namespace

StartupResult Startup(const StartupOptions& options) {
    // Engines and workers start and end threads all day; glibc gives each new thread's allocations
    // an arena of its own and keeps what it took, so the resident size crept up by about 100 MB an
    // hour in a day-long run (bench/soak); two arenas cut that to about a quarter.
    ::mallopt(M_ARENA_MAX, 2);
    // glibc raises its threshold for mapping a large block by itself to the largest block freed so
    // far; after the first account switch the lists' large blocks then came from the heap and left
    // holes it kept: 5 MB more freed-but-kept memory at every switch. A fixed threshold keeps large
    // blocks in mappings of their own that go back to the system when freed (bench/soak, README).
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    StartupResult r;
    STRUCT_APP_PATHS paths;
    paths.installDir = WithSlash(options.installDir.empty() ? ProgramDir() : options.installDir);
    paths.dataRoot = ResolveDataRoot(options.dataDir);
    if (!LayOutFolders(paths, &r.detail, &r.advice)) {
        r.message = kMsgCreateFolders;
        return r;
    }
    SetAppPaths(paths);

    // settings.json before anything reads an address, key or timing; the installation's own
    // defaults (servers chosen at build time) stand in for the built-in ones.
    Settings::Instance().Reset();
    InstallDefaults installed;
    std::string err;
    if (!ReadInstallDefaults(paths.installDir, &installed, &err)) std::fprintf(stderr, "%s\n", err.c_str());
    ApplyInstallDefaults(installed, true);
    std::string settingsPath = options.settingsFile.empty() ? paths.dataRoot + "settings.json" : options.settingsFile;
    if (!Settings::Instance().Load(settingsPath, &err)) {
        r.message = err;
        r.detail = err;
        return r;
    }
    ApplyInstallDefaults(installed, false);

    // An install in progress owns the installation folder: its moved-aside originals are its way
    // back. One that ended early is finished or rolled back first; only then do leftovers go.
    {
        platform::FileLock installLock;
        bool busy = false;
        // Another program's start holds the lock for a moment while it looks for leftovers (a cron
        // kavbid-cli beside the client): wait that out; an install holds it far longer.
        bool locked = TakeInstallLock(paths.installDir, &installLock, &busy);
        for (int waited = 0; !locked && busy && waited < kInstallLockWaitMs; waited += 50) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            locked = TakeInstallLock(paths.installDir, &installLock, &busy);
        }
        if (locked) {
            CInstallJournal::Recover(paths.installDir);
            // A program that still holds a leftover keeps reading its bytes after the name goes.
            RemoveUpdateLeftovers(paths.installDir);
        } else if (busy) {
            r.message = kMsgInstallRunning;
            r.detail = "the updater holds " + paths.installDir + kInstallLockName;
            return r;
        }
    }

    if (!UpgradeSchema(paths.appDbPath, ddl::kAppDdl, &r.detail)) {
        r.message = kMsgCreateAppDb;
        r.advice = DatabaseAdvice(paths.appDbPath, r.detail);
        return r;
    }
    if (!AppConfig::Instance().FillDefaults(paths.appDbPath, &r.detail)) {
        r.message = kMsgInitAppDbData;
        r.advice = DatabaseAdvice(paths.appDbPath, r.detail);
        return r;
    }
    AppConfig::Instance().Reset();
    if (!AppConfig::Instance().Load(paths.appDbPath, &r.detail)) {
        r.message.clear();  // this step's box has no text
        return r;
    }
    DeleteHelpFiles(paths.installDir);
    r.ok = true;
    return r;
}

}  // namespace kav
