// Start-up of every program (desktop client, CLI): data folders, update leftovers, app.sqlite,
// the `config` settings, settings.json and the help-file deletes. Window set-up and the HTTP
// layer's global set-up belong to the program around it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/AppPaths.h"

namespace kav {

inline constexpr const char* kMsgInstanceError = "程序实例错误";
inline constexpr const char* kMsgCreateFolders = "创建应用目录失败";
inline constexpr const char* kMsgCreateAppDb = "创建应用主数据库失败";
inline constexpr const char* kMsgInitAppDbData = "初始化应用数据库中的数据失败";
inline constexpr const char* kUpgradeTmpTag = "[upgradetmpfile]";

struct StartupOptions {
    std::string dataDir;       // --data-dir; empty: $KAVBID_DATA_DIR, then the XDG data folder
    std::string settingsFile;  // --settings; empty: dataRoot + "settings.json"
    std::string installDir;    // empty: the folder of the running program
};

struct StartupResult {
    bool ok = false;
    // The message the user sees; empty for the steps whose failure shows an empty box.
    std::string message;
    // What went wrong underneath (database or file message), for logs and the CLI.
    std::string detail;
    // The file at fault and what the user can do about it ("" when there is nothing to add).
    std::string advice;
};

// What to tell the user when the database at PATH failed with DETAIL: a file that is not a
// database is named and left alone (move it away); a file or folder that cannot be written is
// named with the permission to check. "" for other failures.
std::string DatabaseAdvice(const std::string& path, const std::string& detail);

// Fills AppPaths(), AppConfig::Instance() and Settings::Instance(). Files and folders made before a
// failure stay. May run again in one process (tests): each run replaces the paths and settings.
// settings.json is read afresh (in-memory changes made before are dropped): tests change settings
// after Startup.
StartupResult Startup(const StartupOptions& options);

// The steps, for tests and tools.
// Sets dataRoot and its sub-folders in PATHS and makes sure they exist (created 0700). An existing
// root or sub-folder that is a link, belongs to another user or that others can write is refused
// (*advice says what to do).
bool LayOutFolders(STRUCT_APP_PATHS& paths, std::string* detail = nullptr, std::string* advice = nullptr);
// The text that says why FOLDER is not used (PROBLEM as IsOwnPrivateFolder gives it) and what to do.
std::string DataFolderProblem(const std::string& folder, const std::string& problem);
// Deletes every file below INSTALL_DIR whose name holds "[upgradetmpfile]", then the emptied
// folders whose path holds it. Symbolic links are not followed. A file for which KEEP answers true
// stays; the files kept are returned.
std::vector<std::string> RemoveUpdateLeftovers(const std::string& installDir,
                                               const std::function<bool(const std::string&)>& keep = {});
// Deletes help.chm, help.chw, h_pc.data and h_m.data from INSTALL_DIR.
void DeleteHelpFiles(const std::string& installDir);

}  // namespace kav
