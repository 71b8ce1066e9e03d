// The process-wide record of folders and database paths. Every folder path ends with "/"; all
// paths are UTF-8 (SQLite and libcurl take them as they are). Filled by Startup; the account
// fields by the account engine when an account starts. Read it with kav::AppPaths() (a copy, safe
// from any thread).
#pragma once

#include <functional>
#include <string>

struct STRUCT_APP_PATHS {
    std::string installDir;   // folder of the running program
    std::string appDataDir;   // folder that holds dataRoot
    std::string dataRoot;     // $XDG_DATA_HOME (or ~/.local/share) + "/_kavelo_360/", or --data-dir
    std::string logDir;       // dataRoot + "log/"
    std::string downloadDir;  // dataRoot + "download/": update packages
    std::string usersDir;     // dataRoot + "users/": one folder per 360 account
    std::string tmpDir;       // dataRoot + "tmp/"
    std::string dbDir;        // dataRoot + "db/"
    std::string appDbPath;    // dbDir + "app.sqlite"
    std::string imgDir;       // dataRoot + "img/"
    // The started account (empty while none is started).
    std::string accountDir;         // usersDir + account name + "/"
    std::string accountDbPath;      // accountDir + "data.sqlite"
    std::string accountCookieFile;  // accountDir + account name + ".ck"
};

namespace kav {

inline constexpr const char* kDataRootName = "_kavelo_360";
inline constexpr const char* kDataDirEnv = "KAVBID_DATA_DIR";

// A copy of the current record.
STRUCT_APP_PATHS AppPaths();
// Replaces the record (Startup; tests).
void SetAppPaths(const STRUCT_APP_PATHS& paths);
// Changes fields under the record's lock (account start and its roll-back).
void UpdateAppPaths(const std::function<void(STRUCT_APP_PATHS&)>& change);
// Back to an empty record (tests).
void ResetAppPaths();

// Fills accountDir, accountDbPath and accountCookieFile of PATHS for ACCOUNT (creates nothing).
// Refuses (false, fields untouched) a name that could leave usersDir: empty, ".", "..", or holding
// "/", "\\" or a control character.
bool FillAccountPaths(STRUCT_APP_PATHS& paths, const std::string& account);

// Where the data root is: DATA_DIR when given, else $KAVBID_DATA_DIR, else $XDG_DATA_HOME (absolute)
// or $HOME/.local/share, + "/_kavelo_360/". Ends with "/". Empty when no home folder is known.
std::string ResolveDataRoot(const std::string& dataDir);
// Folder of the running program, ending with "/"; the current folder when it cannot be found.
std::string ProgramDir();
// PATH with a trailing "/" (unchanged when it has one; "" stays "").
std::string WithSlash(const std::string& path);
// The account folder (with its slash) of the account database DB_PATH.
std::string AccountDirOf(const std::string& dbPath);

}  // namespace kav
