// Process-wide "the application is stopping" signal. Every long wait of the API layer (retry
// pauses, the token refresh period) waits on it, so shutdown never sits out a sleep.
#pragma once

#include <chrono>
#include <functional>

namespace kav {

class StopSignal {
public:
    // Marks the application as stopping and wakes every waiter.
    static void Request();
    static bool Requested();
    // Back to "running" (tests, or a fresh start of the engines in one process).
    static void Reset();

    // Waits up to D. Returns true when the wait ended early because a stop was requested or
    // QUIT (checked under the signal's lock) became true; false when the time ran out.
    static bool WaitFor(std::chrono::milliseconds d, const std::function<bool()>& quit = {});
    // Wakes waiters so that they re-check their QUIT condition (set it before calling this).
    static void Wake();
};

}  // namespace kav
