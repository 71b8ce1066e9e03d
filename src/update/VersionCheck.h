// The version check: once per start the client asks the update server whether its version is
// still current. Runs on a worker thread; the caller posts the result to its window.
#pragma once

#include <string>

namespace kav::update {

// VERSION_RESULT
enum VersionResult : int {
    kVersionCurrent = 0,     // start-up goes on
    kVersionTooOld = 1,      // manual download from the web site
    kVersionUpdate = 2,      // an update package is available
    kVersionFailed = 3,      // the check failed (error text)
    kVersionNotChecked = 4,  // no update server is set up: nothing was asked
};

inline constexpr int kProductId = 2;

struct VersionCheckOptions {
    std::string rootUrl;     // update server root, ends in "/"
    std::string version;     // client version text
    std::string markerPath;  // test-channel marker file
    int attempts = 3;
    int retrySleepMs = 1000;
};

struct VersionCheckResult {
    int result = kVersionFailed;
    std::string error;       // result 3
    std::string packageUrl;  // results 1 and 2 (absolute)
    bool testChannel = false;
    int attempts = 0;      // requests sent
    int transferCode = 0;  // libcurl result of the last request
    long httpStatus = 0;   // status of the last request
};

// From settings.json (update_root_url, test_marker_file, update_retry_sleep_ms), the data root and
// the client version.
VersionCheckOptions DefaultVersionCheckOptions();

// The test-channel marker: the setting's path, relative to the data root unless absolute.
std::string TestMarkerPath();

// "%s%d/?test=%s&version=%s" below ROOT + "api/application/".
std::string VersionCheckUrl(const std::string& rootUrl, bool testChannel, const std::string& version);

// An address not beginning with "http": every "\" becomes "/", one leading "/" is dropped and the
// root is put in front.
std::string AbsolutePackageUrl(const std::string& rootUrl, const std::string& url);

// The text after the last "/" of URL (after dropping a final "/"); empty when that is no usable
// file name ("", ".", "..").
std::string PackageFileName(const std::string& url);

// Reads an accepted reply body (steps 4-7 of the check).
VersionCheckResult ParseVersionReply(const std::string& body, const std::string& rootUrl);

// The whole check (blocking).
VersionCheckResult CheckVersion(const VersionCheckOptions& options);
VersionCheckResult CheckVersion();

// "检查版本失败，您可以继续使用，程序稍后会再次检查。<n>[...]" for result 3.
std::string CheckFailedMessage(const std::string& error);

}  // namespace kav::update
