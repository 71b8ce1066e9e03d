// The few calls that differ between operating systems. Engine code calls these instead of
// POSIX or Windows functions directly.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace kav::platform {

// Local broken-down time of a Unix time; false when it has none.
bool LocalTime(int64_t seconds, std::tm* out);

// Starts argv[0] (searched in PATH) with the arguments, no shell, standard streams on the null
// device, without waiting for it; the child is reaped in the background.
bool SpawnDetached(const std::vector<std::string>& argv, std::string* err = nullptr);

// Runs argv like SpawnDetached but waits; returns its exit code, or -1 when it could not start
// or ended by a signal.
int RunAndWait(const std::vector<std::string>& argv);

// Creates PATH holding BYTES, readable by the owner alone, atomically: the file appears complete
// or not at all. When PATH exists already nothing is written and *existed is set.
bool CreatePrivateFile(const std::string& path, const std::string& bytes, bool* existed, std::string* err);

// Restricts an existing file to its owner (read and write).
bool MakeOwnerOnly(const std::string& path);

}  // namespace kav::platform
