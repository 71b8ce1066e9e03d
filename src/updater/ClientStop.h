// Ending the running programs of an installation before the update replaces their files. The
// client is asked first, over its own socket (update/ClientQuit.h): an idle client quits as at the
// end of a session; a client with runs going says which and keeps running until its runs end, the
// user agrees to end them, or (without a window) a grace period has passed. Programs that take no
// requests (an older client, the command-line program, the browser companion) get SIGTERM, then
// SIGKILL.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kav::updater {

struct BusyClient {
    int pid = 0;
    std::string account;
    std::vector<std::string> tasks;
};

enum class BusyChoice {
    Wait,     // ask again at the next poll (a client quits once its runs have ended)
    EndThem,  // the user agreed: ask them to stop their runs and quit; signals only after the grace period
    Signal,   // SIGTERM now, SIGKILL after the stop wait
    Cancel,   // leave them running and give the update up
};

// Called on the updater's worker thread at every poll while clients answer busy; WAITED_MS counts
// from the first busy answer.
using BusyFn = std::function<BusyChoice(const std::vector<BusyClient>& busy, int waitedMs)>;

// Without a window: wait GRACE_MS for the runs to end, then signals.
BusyChoice HeadlessBusyChoice(int waitedMs, int graceMs);

struct StopOptions {
    std::string folder;                   // the installation folder
    std::vector<std::string> programs;    // program file names, stopped in this order
    std::string askedProgram = "kavbid";  // the one that takes requests on its socket
    int stopWaitMs = 5000;                // SIGTERM to SIGKILL
    int stopRoundsMax = 20;               // signal rounds before giving up on a process
    int graceMs = 30000;                  // update_quit_grace_s
    int pollMs = 500;
    int answerMs = 2000;  // how long a client may take to answer
    BusyFn onBusy;        // empty: HeadlessBusyChoice
};

struct StopResult {
    bool ok = false;
    bool cancelled = false;
    std::string error;               // the text after "更新失败 - "
    std::string detail;              // English, for logs
    std::vector<int> stopped;        // every process that ended
    std::vector<int> quitOnRequest;  // of them, those that quit when asked
    std::vector<int> signalled;      // those sent SIGTERM (and SIGKILL when they did not end)
    std::vector<BusyClient> busy;    // the last busy answers
};

StopResult StopPrograms(const StopOptions& options);

}  // namespace kav::updater
