/*
 * Reads and judges a downloaded .deb and builds the commands that install it. ReadDebInfo runs
 * dpkg-deb and parses its output with ParseDebFields. CheckDebPackage then accepts only a kavbid
 * package strictly newer than the running version, and both command builders first turn the path
 * into an absolute one.
 */
#include "update/DebUpdate.h"

#include <cstdio>
#include <filesystem>

#include "common/Utils.h"
#include "platform/Command.h"
#include "update/PackageVersion.h"
#include "update/UpdateTexts.h"

namespace kav::update {

namespace {

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

DebInfo ParseDebFields(const std::string& text) {
    DebInfo info;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line end is still taken whole, and the break below ends the loop.
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const std::string key = line.substr(0, colon);
            // The key is everything before the first colon, untrimmed, so " Version:" does not
            // match. The value is trimmed, which also drops a "\r", and a later line with the same
            // key overrides an earlier one.
            const std::string value = Trim(line.substr(colon + 1));
            if (key == "Package") info.package = value;
            if (key == "Version") info.version = value;
            if (key == "Architecture") info.architecture = value;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return info;
}

bool ReadDebInfo(const std::string& path, DebInfo* info, std::string* err) {
    std::string out;
    const int rc =
        platform::RunCapture({"dpkg-deb", "--field", path, "Package", "Version", "Architecture"}, &out, 64 * 1024);
    if (rc != 0) {
        // A negative code is taken as dpkg-deb not running at all, and any other non-zero one as a
        // file it rejected.
        if (err)
            *err =
                rc < 0 ? "dpkg-deb could not run" : "not a Debian package (dpkg-deb exit " + std::to_string(rc) + ")";
        return false;
    }
    *info = ParseDebFields(out);
    // Only Package and Version are required; Architecture may stay empty.
    if (info->package.empty() || info->version.empty()) {
        if (err) *err = "the package has no Package or Version field";
        return false;
    }
    return true;
}

std::string CheckDebPackage(const DebInfo& info, const std::string& currentVersion) {
    if (info.package != "kavbid") return kTextDebNotOurs;
    if (CompareVersions(info.version, currentVersion) <= 0) {
        std::string s;
        FormatString(s, kFmtNotNewer, info.version.c_str(), currentVersion.c_str());
        return s;
    }
    return {};
}

std::vector<std::string> DebInstallCommand(const std::string& debPath) {
    std::error_code ec;
    std::string abs = std::filesystem::absolute(debPath, ec).string();
    // When no absolute path can be formed, the path is used as given.
    if (ec) abs = debPath;
    return {"pkexec", "apt-get", "install", "-y", abs};
}

std::string DebManualCommand(const std::string& debPath) {
    std::error_code ec;
    std::string abs = std::filesystem::absolute(debPath, ec).string();
    if (ec) abs = debPath;
    // The path is quoted only when a character falls outside this set: "/tmp/a b.deb" becomes
    // '/tmp/a b.deb', and a quote inside becomes '\'' (close, escaped quote, reopen).
    if (abs.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+:~") !=
        std::string::npos) {
        std::string q = "'";
        for (char c : abs) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        abs = q + "'";
    }
    return "sudo apt-get install " + abs;
}

bool PrivilegedInstallerAvailable() { return !platform::FindInPath("pkexec").empty(); }

// Every other exit code counts as not refused.
bool InstallerWasRefused(int exitCode) { return exitCode == 126 || exitCode == 127; }

}  // namespace kav::update
