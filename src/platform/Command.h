// Running a helper program and reading what it prints (dpkg-deb for the fields of a package).
#pragma once

#include <string>
#include <vector>

namespace kav::platform {

// Runs argv[0] (searched in PATH) with the arguments, no shell, standard input and error on the
// null device, and collects at most MAX_BYTES of its standard output into *OUT. Returns its exit
// code, or -1 when it could not start or ended by a signal.
int RunCapture(const std::vector<std::string>& argv, std::string* out, size_t maxBytes = 1 << 20);

// The full path of PROGRAM found in PATH, or "" when there is none.
std::string FindInPath(const std::string& program);

}  // namespace kav::platform
