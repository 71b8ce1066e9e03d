// A program started by this one and kept under its control: its output read line by line, its end
// awaited, and it is ended when its owner goes (no program outlives the work it was started for).
#pragma once

#include <string>
#include <vector>

namespace kav::platform {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts ARGV (argv[0] a path) with the environment plus ENV ("NAME=value", replacing the
    // inherited ones). Standard input is the null device; standard output is a pipe read through
    // ReadLine when PIPE_OUTPUT, else the null device; standard error goes to ERROR_FILE (or the
    // null device when empty).
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool pipeOutput,
               const std::string& errorFile, std::string* err);
    // One line of output without its end, waiting up to TIMEOUT_MS. False on time-out or when the
    // output has ended (then Ended() is true).
    bool ReadLine(std::string* line, int timeoutMs);
    bool OutputEnded() const { return m_eof; }
    // Reads and drops whatever output is waiting, without blocking.
    void Drain();
    // True while the program runs (reaps it once it has ended).
    bool Running();
    // The exit code once it has ended by itself; -1 while it runs or when a signal ended it.
    int ExitCode() const { return m_exit; }
    // Waits up to TIMEOUT_MS (negative: no limit) for the end; true when it has ended.
    bool Wait(int timeoutMs);
    // Asks it to end (SIGTERM); after WAIT_MS it is killed. Returns when it is gone.
    void Terminate(int waitMs = 3000);
    int Pid() const { return m_pid; }

private:
    void Reap(int options);
    int m_pid = 0;
    int m_fd = -1;
    bool m_eof = false;
    bool m_ended = true;
    int m_exit = -1;
    std::string m_buffer;
};

// The folder of this program's own file ("" when unknown).
std::string OwnProgramDir();

// Program NAME as installed beside this program, or in a build tree's folder for it: the first of
// DIR/NAME, DIR/../../sandbox/NAME, DIR/../cli/NAME, DIR/../../src/cli/NAME that exists.
std::string SiblingProgram(const std::string& name);

}  // namespace kav::platform
