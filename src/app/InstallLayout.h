// Where the programs are installed and what comes with them. Two install forms: a Debian package
// (programs in /usr/bin, private files under /usr/lib/kavbid and /usr/share/kavbid, the guide under
// /usr/share/doc/kavbid, updated by the package manager) and a portable folder (everything next to
// the programs, updated in place by kavpatch). A build folder has neither and behaves like a
// portable folder. Each form ships a defaults file written at build time:
//   {"install_form": "deb" | "portable", "settings": {"update_root_url": "...", ...}}
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kav {

enum class InstallForm { Build, Portable, Package };

// "build", "portable", "deb".
const char* InstallFormName(InstallForm form);

// Files that come with the programs, looked up relative to the program folder.
enum class InstalledFile {
    Defaults,    // defaults.json | ../share/kavbid/defaults.json
    Guide,       // doc/guide/index.html | ../share/doc/kavbid/guide/index.html
    DemoScript,  // kavbid-demo | ../lib/kavbid/kavbid-demo
    Icon,        // kavbid.png | ../share/icons/hicolor/256x256/apps/kavbid.png
};

// The path of WHICH for programs in INSTALL_DIR (ends in "/"), or "" when it is not there.
std::string FindInstalledFile(const std::string& installDir, InstalledFile which);

struct InstallDefaults {
    InstallForm form = InstallForm::Build;
    std::string path;  // the defaults file read ("" in a build folder)
    // Setting name and its value as a JSON scalar text ("\"https://...\"", "18000").
    std::vector<std::pair<std::string, std::string>> settings;
};

// Reads the defaults file of INSTALL_DIR. A missing file is a build folder (true, form Build); a
// file that cannot be read or parsed gives false with *err and form Build.
bool ReadInstallDefaults(const std::string& installDir, InstallDefaults* out, std::string* err = nullptr);

// The form of the running installation (AppPaths().installDir).
InstallForm CurrentInstallForm();

// True for a folder that belongs to the system's package manager (below /usr/).
bool IsSystemInstallDir(const std::string& dir);

// Installed defaults as the defaults of settings.json: call after Settings::Reset() (BEFORE true)
// and again after Settings::Load (BEFORE false), where a value the file still holds at its
// built-in default follows the installed one. Returns the number of settings applied.
int ApplyInstallDefaults(const InstallDefaults& defaults, bool before);

// One argument of a desktop entry's Exec line, quoted and escaped as freedesktop.org's desktop entry
// format asks when it holds a reserved character. "" for an argument that cannot be
// written (a control character).
std::string DesktopExecArg(const std::string& arg);

// The menu entry TEMPLATE with "@EXEC@" replaced by the quoted program path and "@ICON@" by ICON.
std::string MenuEntryText(const std::string& templ, const std::string& program, const std::string& icon);

// The menu entry of the programs in INSTALL_DIR (from the built-in template), written to
// $XDG_DATA_HOME/applications/kavbid.desktop (or ~/.local/share/applications). *PATH gets the
// file written.
bool InstallMenuEntry(const std::string& installDir, std::string* path, std::string* err);

// The file InstallMenuEntry writes.
std::string UserMenuEntryPath();

}  // namespace kav
