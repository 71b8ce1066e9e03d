/*
 * Stops the running copies of each listed program before an update installs. One program may be
 * asked over its local socket to quit, and the others are ended through EndProcess. Each process
 * gets at most stopRoundsMax rounds of EndProcess calls before the stop fails. A Stopper shares
 * the options and the result, recording signalled pids, stopped pids and those that quit on
 * request. Clients reporting running tasks are put to the caller's onBusy callback, or to a timed
 * rule when there is none.
 */
#include "updater/ClientStop.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "common/Utils.h"
#include "platform/LocalRequest.h"
#include "platform/Processes.h"
#include "update/ClientQuit.h"
#include "update/UpdateTexts.h"

namespace kav::updater {

namespace {

using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point t) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

bool Contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

std::string StopFailed(const std::string& program) {
    std::string s;
    FormatString(s, update::kFmtStopFailed, program.c_str());
    return s;
}

}  // namespace

// Without a callback the updater waits until graceMs have passed since tasks were first seen, then
// signals. It never cancels and never asks to end tasks.
BusyChoice HeadlessBusyChoice(int waitedMs, int graceMs) {
    return waitedMs >= graceMs ? BusyChoice::Signal : BusyChoice::Wait;
}

namespace {

class Stopper {
public:
    Stopper(const StopOptions& o, StopResult* r) : m_o(o), m_r(r) {}

    // Programs that take no requests: SIGTERM, then SIGKILL, until none is left.
    bool Signal(const std::string& program) {
        // Lists the processes again each round. With stopRoundsMax 2, there are two rounds of End,
        // and a process still present at the third listing fails.
        for (int rounds = 0;; ++rounds) {
            auto procs = platform::FindProcesses(program, m_o.folder);
            if (procs.empty()) return true;
            if (rounds >= m_o.stopRoundsMax) return Fail(program, procs.front().pid);
            for (const auto& p : procs) End(p.pid);
        }
    }

    bool Ask(const std::string& program) {
        struct Track {
            bool quitting = false;
            bool wasBusy = false;
            Clock::time_point since;
        };
        // tracks remembers, per pid, whether it answered busy or promised to quit and since when.
        // signalRounds counts End calls per pid across polls.
        std::map<int, Track> tracks;
        std::map<int, int> signalRounds;
        bool anyBusy = false, agreed = false;
        Clock::time_point firstBusy, agreedAt;
        for (;;) {
            auto procs = platform::FindProcesses(program, m_o.folder);
            // The ones that are gone ended on our request (or by themselves after it).
            for (auto it = tracks.begin(); it != tracks.end();) {
                bool alive = std::any_of(procs.begin(), procs.end(), [&](const auto& p) { return p.pid == it->first; });
                if (alive) {
                    ++it;
                    continue;
                }
                // Ended ignores a pid already counted, so one stopped by End is not also listed as
                // quitting on request.
                Ended(it->first, it->second.quitting);
                it = tracks.erase(it);
            }
            if (procs.empty()) return true;

            std::vector<BusyClient> busy;
            for (const auto& p : procs) {
                auto [it, fresh] = tracks.try_emplace(p.pid);
                Track& t = it->second;
                // A pid seen for the first time starts its grace clock now.
                if (fresh) t.since = Clock::now();
                if (t.quitting) {
                    // It said it would quit; after the grace period it is ended like a program
                    // that takes no requests.
                    if (MsSince(t.since) < m_o.graceMs) continue;
                    if (++signalRounds[p.pid] > m_o.stopRoundsMax) return Fail(program, p.pid);
                    End(p.pid);
                    continue;
                }
                std::string line;
                const platform::LocalAnswer how =
                    platform::AskLocalSocket(platform::ProgramSocketPath(program, p.pid), p.pid,
                                             update::QuitRequestLine(agreed), m_o.answerMs, &line);
                const update::QuitAnswer a =
                    how == platform::LocalAnswer::Answered ? update::ParseQuitAnswer(line) : update::QuitAnswer{};
                if (a.kind == update::QuitAnswer::Quitting || (a.kind == update::QuitAnswer::Unknown && t.wasBusy)) {
                    // A client that answered before and is silent now is on its way out.
                    t.quitting = true;
                    t.since = Clock::now();
                } else if (a.kind == update::QuitAnswer::Busy) {
                    t.wasBusy = true;
                    // The busy list is rebuilt on every poll.
                    busy.push_back({p.pid, a.account, a.tasks});
                } else if (how == platform::LocalAnswer::NoAnswer && MsSince(t.since) < m_o.graceMs) {
                    // It listens but its window is busy: asked again at the next poll.
                } else {
                    // Takes no requests (an older client, or one that does not know this request),
                    // or did not answer within the grace period: the old way.
                    if (++signalRounds[p.pid] > m_o.stopRoundsMax) return Fail(program, p.pid);
                    End(p.pid);
                }
            }
            // The result keeps the last list found busy. waited counts from the first poll that
            // found any busy client.
            if (!busy.empty()) {
                m_r->busy = busy;
                if (!anyBusy) firstBusy = Clock::now();
                anyBusy = true;
                const int waited = MsSince(firstBusy);
                BusyChoice choice = BusyChoice::Wait;
                // After EndThem, only the time since the agreement decides, and onBusy is no
                // longer consulted.
                if (agreed)  // asked to stop their runs and still busy: not for longer than the grace period
                    choice = MsSince(agreedAt) >= m_o.graceMs ? BusyChoice::Signal : BusyChoice::Wait;
                else
                    choice = m_o.onBusy ? m_o.onBusy(busy, waited) : HeadlessBusyChoice(waited, m_o.graceMs);
                if (choice == BusyChoice::Cancel) {
                    m_r->cancelled = true;
                    m_r->error = update::kTextUpdateCancelled;
                    m_r->detail = std::to_string(busy.size()) + " client(s) still running tasks";
                    return false;
                }
                // After signalling the busy clients, the loop lists again without sleeping.
                if (choice == BusyChoice::Signal) {
                    for (const auto& b : busy) {
                        if (++signalRounds[b.pid] > m_o.stopRoundsMax) return Fail(program, b.pid);
                        End(b.pid);
                    }
                    continue;
                }
                if (choice == BusyChoice::EndThem) {
                    agreed = true;
                    agreedAt = Clock::now();
                    continue;  // asked again at once, to stop their runs
                }
            }
            // There is no overall time limit. The loop ends only through the per-pid signal
            // rounds, the busy choices, or all processes being gone.
            std::this_thread::sleep_for(std::chrono::milliseconds(m_o.pollMs));
        }
    }

private:
    // The pid is recorded once as signalled. It counts as stopped only when EndProcess returns
    // true within stopWaitMs.
    void End(int pid) {
        if (!Contains(m_r->signalled, pid)) m_r->signalled.push_back(pid);
        if (platform::EndProcess(pid, m_o.stopWaitMs)) Ended(pid, false);
    }
    void Ended(int pid, bool onRequest) {
        if (Contains(m_r->stopped, pid)) return;
        m_r->stopped.push_back(pid);
        if (onRequest) m_r->quitOnRequest.push_back(pid);
    }
    bool Fail(const std::string& program, int pid) {
        m_r->error = StopFailed(program);
        m_r->detail = "process " + std::to_string(pid) + " does not end";
        return false;
    }

    // A reference, so the options must outlive the Stopper, as they do inside StopPrograms.
    const StopOptions& m_o;
    StopResult* m_r;
};

}  // namespace

// Programs are handled in list order. Only the one equal to askedProgram is asked and the others
// are signalled. The first failure or cancel returns with ok false.
StopResult StopPrograms(const StopOptions& options) {
    StopResult r;
    Stopper s(options, &r);
    for (const auto& program : options.programs) {
        const bool ok = program == options.askedProgram ? s.Ask(program) : s.Signal(program);
        if (!ok) return r;
    }
    r.ok = true;
    return r;
}

}  // namespace kav::updater
