// Versions of update packages: the version file inside the signed archive, read from the verified
// bytes, and the comparison that keeps an older or equal package from being installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update/PackageSignature.h"

namespace kav::update {

// The archive entry that names the package's version ("1.1.3.0").
inline constexpr const char* kPackageVersionEntry = "version.txt";

// "1.2.3.4" as numbers; one to four dot-separated decimal parts of at most nine digits each, with
// blanks and line ends around the text ignored. nullopt otherwise.
std::optional<std::vector<uint32_t>> ParseVersion(const std::string& text);

// -1, 0 or 1 as A is older than, equal to or newer than B; missing parts count as 0 ("1.2" ==
// "1.2.0.0"). A text that is no version is older than every version.
int CompareVersions(const std::string& a, const std::string& b);

// Is CANDIDATE a version, and newer than INSTALLED?
bool IsNewerVersion(const std::string& candidate, const std::string& installed);

// The version named inside the zip archive DATA (its version file, at most 64 bytes, trimmed).
// False with *err when the archive has no such file or it holds no version.
bool PackageVersionOf(const char* data, size_t size, std::string* version, std::string* err);

// Checks the package file at PATH against SIG through a read-only mapping of the file (the package
// is never copied into memory) and, when the signature holds, reads its version from the same bytes
// (*version empty when it has none). MAX_BYTES bounds the file (0: no bound).
SignatureStatus VerifyPackageFileVersion(const std::string& path, const std::string& sig,
                                         const std::string& publicKeyHex, std::string* version, uint64_t maxBytes = 0);

// The text for a package that is not newer than the installed version.
std::string NotNewerText(const std::string& packageVersion, const std::string& installedVersion);

}  // namespace kav::update
