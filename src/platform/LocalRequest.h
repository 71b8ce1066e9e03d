// One-line requests to another program of this user over a local (Unix domain) socket: the updater
// asks running clients to quit through the socket each client listens on.
#pragma once

#include <string>

namespace kav::platform {

// The socket a running PROGRAM with process id PID listens on: in $XDG_RUNTIME_DIR when it is the
// user's own folder, else in $TMPDIR, else /tmp (a path too long for a socket falls back to /tmp).
std::string ProgramSocketPath(const std::string& program, int pid);

enum class LocalAnswer {
    Answered,   // *answer holds the first line of the reply (without its line end)
    NoServer,   // nothing listens there (a program that does not take requests)
    NoAnswer,   // it took the request but said nothing within the time
    Closed,     // it closed the connection without a word (a request it does not know)
    WrongPeer,  // the listener is not process EXPECT_PID (another program took the name)
};

// Connects to PATH, checks that the listening process is EXPECT_PID of this user (when > 0), sends
// REQUEST and waits up to TIMEOUT_MS for one line back (at most 4 KiB).
LocalAnswer AskLocalSocket(const std::string& path, int expectPid, const std::string& request, int timeoutMs,
                           std::string* answer);

}  // namespace kav::platform
