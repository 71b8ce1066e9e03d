/*
 * Keeps one process-wide stopping flag, with its mutex and condition variable, that S() creates on
 * first use. Request sets the flag and wakes all waiters. WaitFor sleeps until the flag or the
 * caller's quit condition holds, or until the time runs out. Wake changes nothing and only
 * notifies, so waiters re-check quit.
 */
#include "api/StopSignal.h"

#include <condition_variable>
#include <mutex>

namespace kav {

namespace {

struct State {
    std::mutex lock;
    std::condition_variable cv;
    bool stopping = false;
};

State& S() {
    static State s;
    return s;
}

}  // namespace

void StopSignal::Request() {
    State& s = S();
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.stopping = true;
    }
    s.cv.notify_all();
}

bool StopSignal::Requested() {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    return s.stopping;
}

void StopSignal::Reset() {
    State& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.stopping = false;
}

bool StopSignal::WaitFor(std::chrono::milliseconds d, const std::function<bool()>& quit) {
    State& s = S();
    std::unique_lock<std::mutex> g(s.lock);
    // wait_for with a predicate returns the predicate's final value, so a stop that arrives
    // exactly as the time runs out still yields true.
    return s.cv.wait_for(g, d, [&] { return s.stopping || (quit && quit()); });
}

void StopSignal::Wake() {
    State& s = S();
    {
        // Taking the lock orders the caller's flag change before the waiters' predicate check.
        std::lock_guard<std::mutex> g(s.lock);
    }
    s.cv.notify_all();
}

}  // namespace kav
