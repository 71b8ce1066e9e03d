// Updates of a package install: the programs below /usr belong to the package manager, so the
// client downloads the signed .deb of the new version (the same download, signature and version
// checks as the portable package) and installs it through the system's privileged installer, or
// tells the user the exact command when that is not there.
#pragma once

#include <string>
#include <vector>

#include "update/PackageVersion.h"

namespace kav::update {

// The control fields of a .deb that the update checks.
struct DebInfo {
    std::string package;
    std::string version;
    std::string architecture;
};

// Reads them with dpkg-deb; false with *err when the file is no Debian package.
bool ReadDebInfo(const std::string& path, DebInfo* info, std::string* err = nullptr);

// Parses "Package: ...\nVersion: ...\nArchitecture: ..." (dpkg-deb's field output).
DebInfo ParseDebFields(const std::string& text);

// "" when INFO is a kavbid package newer than CURRENT_VERSION, else the message the user sees.
std::string CheckDebPackage(const DebInfo& info, const std::string& currentVersion);

// The privileged install: pkexec apt-get install -y <absolute path>.
std::vector<std::string> DebInstallCommand(const std::string& debPath);

// The command a user runs by hand: sudo apt-get install <path>, the path quoted for the shell
// when it needs it.
std::string DebManualCommand(const std::string& debPath);

// Is pkexec there to ask for the administrator's password?
bool PrivilegedInstallerAvailable();

// Exit codes of pkexec for a dismissed or refused authorisation (the user then gets the command).
bool InstallerWasRefused(int exitCode);

}  // namespace kav::update
