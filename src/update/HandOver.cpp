/*
 * Hands the package path from the client to the updater through a file in the download folder,
 * written via a temporary file and a rename. It then starts the updater from the installation
 * folder once that program is found.
 */
#include "update/HandOver.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "common/Utils.h"
#include "platform/Platform.h"

namespace kav::update {

// Plain concatenation, so DOWNLOAD_DIR must end with a path separator; the same holds for
// INSTALL_DIR in StartUpdater.
std::string HandOverPath(const std::string& downloadDir) { return downloadDir + kHandOverFileName; }

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool WriteHandOverFile(const std::string& downloadDir, const std::string& packagePath, std::string* err) {
    const std::string path = HandOverPath(downloadDir);
    const std::string tmp = path + ".new";
    if (!WriteFileBytes(tmp, packagePath)) {
        if (err) *err = "cannot write " + tmp;
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        // A failed rename leaves no stray ".new" file behind.
        std::filesystem::remove(tmp, ec);
        if (err) *err = "cannot write " + path;
        return false;
    }
    return true;
}

bool ReadHandOverFile(const std::string& path, std::string* packagePath) {
    if (!IsRegularFile(path)) return false;
    *packagePath = ReadFileText(path);
    return true;
}

bool StartUpdater(const std::string& installDir, const std::vector<std::string>& extraArgs, std::string* err) {
    const std::string program = installDir + kUpdaterProgram;
    // Checking first turns a missing program into a clear error rather than a failed spawn.
    if (!IsRegularFile(program)) {
        if (err) *err = program + " not found";
        return false;
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    return platform::SpawnDetached(argv, err);
}

}  // namespace kav::update
