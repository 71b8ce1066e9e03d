// Running programs, found through /proc: the updater stops the clients before it installs and
// leaves files alone that another program still holds open.
#pragma once

#include <string>
#include <vector>

namespace kav::platform {

struct ProcessInfo {
    int pid = 0;
    std::string exePath;  // program file of the process
};

// Processes of this user whose program file name (the last path element) is NAME exactly. When
// IN_FOLDER is given, only those whose program file lies directly in that folder.
std::vector<ProcessInfo> FindProcesses(const std::string& name, const std::string& inFolder = {});

// Asks PID to end (SIGTERM); after WAIT_MS without an exit it is killed. true when it is gone.
bool EndProcess(int pid, int waitMs);

// True while the process exists and is no zombie.
bool ProcessAlive(int pid);

// True when some process other than this one has PATH open (as far as /proc shows this user).
bool FileOpenElsewhere(const std::string& path);

}  // namespace kav::platform
