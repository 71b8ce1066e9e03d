// The signals that end a session (SIGTERM at shutdown, SIGHUP when the terminal or session goes,
// SIGINT from Ctrl-C) turned into an event that the program's own loop handles as its quit command.
#pragma once

namespace kav::platform {

class QuitSignals {
public:
    // Catches the session-end signals for the life of this object (one at a time per process).
    QuitSignals();
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Becomes readable when a signal arrived; watch it with the program's event loop.
    int Fd() const;
    // The signal that arrived (and empties the descriptor), 0 when none.
    int Take();
    // True once any signal arrived.
    bool Raised() const;
};

}  // namespace kav::platform
