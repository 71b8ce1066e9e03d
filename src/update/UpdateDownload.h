// The download of an update package (the worker of the download window and of
// `kavbid-cli update download`): the package goes to the download folder through a ".part" file
// that later attempts resume, its size and detached signature are checked, and only then the
// hand-over file for the updater is written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "update/DownloadProgress.h"

namespace kav::update {

struct UpdateDownloadOptions {
    std::string packageUrl;    // absolute address from the version check
    std::string downloadDir;   // ends in "/"
    std::string publicKeyHex;  // update_public_key
    // "deb": a Debian package, checked to be kavbid newer than CURRENT_VERSION and installed by the
    // package manager (no hand-over file); otherwise the portable package for kavpatch.
    std::string form = "portable";
    std::string currentVersion;
    int attempts = 3;
    int retrySleepMs = 1000;
    // The running program's version: a package that is not newer is refused.
    std::string installedVersion;
    uint64_t maxPackageBytes = 0;  // update_max_package_bytes; 0: no bound
};

// Cross-process lock file in the download folder: one download or install of an update at a time
// (they share the ".part", the package and the hand-over file).
inline constexpr const char* kUpdateLockName = "update.lock";
inline constexpr const char* kTextUpdateBusy = "另一个程序正在下载或安装升级文件，请稍后再试！";

// From settings.json, the data folders and the install form, for PACKAGE_URL.
UpdateDownloadOptions DefaultDownloadOptions(const std::string& packageUrl);

struct UpdateDownloadResult {
    bool ok = false;
    bool cancelled = false;
    std::string error;   // the text the window shows in red
    std::string detail;  // what went wrong underneath (English, for logs and the CLI)
    std::string packagePath;
    std::string handOverPath;    // empty for a Debian package
    std::string packageVersion;  // from the verified package (a Debian package's own version)
    double totalBytes = 0;
    int attempts = 0;        // download attempts made
    bool restarted = false;  // a left-over .part was dropped and the file fetched from zero
    DownloadReport finalReport;
};

// Called on the downloading thread for every report (progress at most every 200 ms, then one
// finished or failed report).
using DownloadReportFn = std::function<void(const DownloadReport&)>;

class CUpdateDownload {
public:
    // Blocking; run it on a worker thread. One download at a time per process.
    UpdateDownloadResult Run(const UpdateDownloadOptions& options, const DownloadReportFn& report);

    // Pause or resume the running download; false when none runs.
    static bool Pause(bool pause);
    // Ends the running download (it reports "failed" with result.cancelled set) and every later one
    // until Reset.
    static void Cancel();
    static void Reset();
};

}  // namespace kav::update
