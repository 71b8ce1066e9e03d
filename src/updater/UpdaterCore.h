// The updater's work, free of any window so that tests and the headless mode run it as it is:
// check the package signature again, stop the running clients, check and extract the package,
// make room with tagged renames, install, clean up and start the client again. Any failure after
// the first rename puts every renamed file back, so a failed update leaves the old installation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "updater/ClientStop.h"

namespace kav::updater {

inline constexpr const char* kWorkFolderName = "temp";

struct UpdaterOptions {
    std::string installDir;    // ends in "/"
    std::string dataRoot;      // ends in "/"
    std::string publicKeyHex;  // update_public_key of settings.json
    // Programs stopped before the install (the client and its browser companion), matched by
    // program file name inside the installation folder.
    std::vector<std::string> stopPrograms = {"kavbid", "kavbid-cli", "kavweb"};
    int stopWaitMs = 5000;   // per process, from SIGTERM to SIGKILL
    int stopRoundsMax = 20;  // searches before giving up on a process that will not end
    // A client asked to quit may take this long (update_quit_grace_s): to end its runs, or, once
    // it agreed to quit, to save and end.
    int quitGraceMs = 30000;
    int pollMs = 500;
    // What to do while clients answer busy; empty: wait quitGraceMs, then signals.
    BusyFn onBusy;
    // Started at the end: installDir + clientProgram with clientArgs.
    std::string clientProgram = "kavbid";
    std::vector<std::string> clientArgs;
    bool restartClient = true;
    // The installed version: a package that is not newer is refused. Empty: this build's version.
    std::string installedVersion;
    uint64_t maxPackageBytes = 512ull << 20;  // update_max_package_bytes
};

struct UpdaterReport {
    bool ok = false;
    std::string error;   // the text after "更新失败 - "
    std::string detail;  // English detail for logs
    std::vector<int> stoppedPids;
    std::vector<int> quitOnRequest;      // of them, clients that quit when asked
    std::vector<BusyClient> busy;        // clients that answered busy (the last answers)
    bool cancelled = false;              // busy clients were left running
    std::vector<std::string> installed;  // relative paths of the installed files
    std::vector<std::string> renamed;    // installed files moved aside with the leftover tag
    std::vector<std::string> keptInUse;  // tagged leftovers still open elsewhere (removed at the client's next start)
    bool rolledBack = false;
    bool clientStarted = false;
    bool recovered = false;  // a journal left by an interrupted run was finished or rolled back first
    std::string packageVersion;
};

class CUpdaterCore {
public:
    explicit CUpdaterCore(UpdaterOptions options) : m_o(std::move(options)) {}

    // Steps as they begin, for the window or a log ("stop", "verify", "extract", ..., and one
    // "rename REL" / "place REL" per file).
    void SetStepCallback(std::function<void(const std::string&)> fn) { m_step = std::move(fn); }

    UpdaterReport Run();

    // Paths the run uses.
    std::string HandOverPath() const;
    std::string WorkFolder() const;

    // Installed files tagged "[upgradetmpfile]" are deleted, except those another program still
    // holds open; tagged folders go when empty. Returns the files kept.
    static std::vector<std::string> RemoveLeftovers(const std::string& installDir);

private:
    bool StopClients(UpdaterReport* r);
    void Step(const std::string& s) {
        if (m_step) m_step(s);
    }
    UpdaterOptions m_o;
    std::function<void(const std::string&)> m_step;
};

// Is the relative PATH installed (not "Thumbs.db", not ending in ".db")?
bool IsInstalledName(const std::string& path);

}  // namespace kav::updater
