// The program's own log (log/<program>.log in the data root) and the crash reports that end up
// next to it. Every program starts both right after Startup().
#pragma once

#include <string>
#include <vector>

namespace kav {

// Opens the log of PROGRAM for appending (created 0600; a log above 1 MB is moved to ".1" first)
// and installs the crash reports with ARGS as the command line. False when the log cannot be
// opened (crash reports are installed all the same).
// LOG_DIR: the folder (default the data root's log folder).
bool StartProgramLog(const std::string& program, const std::vector<std::string>& args, std::string logDir = {});
// Appends one time-stamped line (secrets masked); nothing while no log is open. Any thread.
void LogLine(const std::string& text);
// The open log's path, "" when none.
std::string ProgramLogPath();
// Closes the log (tests; the programs keep it until they end).
void CloseProgramLog();

}  // namespace kav
