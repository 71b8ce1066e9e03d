// Between the client and the updater: the hand-over file download/update.tmp holds the full path of
// the downloaded package (UTF-8, no terminator, no line end); the client then starts kavpatch from
// its installation folder and ends.
#pragma once

#include <string>
#include <vector>

namespace kav::update {

inline constexpr const char* kHandOverFileName = "update.tmp";
inline constexpr const char* kUpdaterProgram = "kavpatch";
inline constexpr const char* kClientProgram = "kavbid";
inline constexpr const char* kCompanionProgram = "kavweb";

// DOWNLOAD_DIR + "update.tmp".
std::string HandOverPath(const std::string& downloadDir);

// Writes PACKAGE_PATH as the whole content, replacing an existing file (through a temporary file
// and a rename, so the updater never reads half a path).
bool WriteHandOverFile(const std::string& downloadDir, const std::string& packagePath, std::string* err = nullptr);

// The package path: the file's bytes up to the first zero byte. false when it is no readable file.
bool ReadHandOverFile(const std::string& path, std::string* packagePath);

// True when PATH exists as a regular file.
bool IsRegularFile(const std::string& path);

// Starts INSTALL_DIR + "kavpatch" without waiting. EXTRA_ARGS carry a data folder chosen on the
// command line (the updater must look in the same place); the client passes nothing else.
bool StartUpdater(const std::string& installDir, const std::vector<std::string>& extraArgs, std::string* err = nullptr);

}  // namespace kav::update
