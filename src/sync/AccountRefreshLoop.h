#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/TaskEvents.h"

class CMainEngine;
class CSyncAccountCore;

// The periodic account refresh: RefreshAccountInfo(false) now and then every
// `account_refresh_s` seconds until Stop() or the engine stops running; AFTER runs after each
// refresh (pages reload).
class CAccountRefreshLoop {
public:
    CAccountRefreshLoop() = default;
    ~CAccountRefreshLoop() { Stop(); }
    CAccountRefreshLoop(const CAccountRefreshLoop&) = delete;
    CAccountRefreshLoop& operator=(const CAccountRefreshLoop&) = delete;

    void Start(CSyncAccountCore& core, std::function<void(bool ok)> after = {});
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// The account facts of the started account, downloaded at once and then every
// `account_refresh_s` seconds. The account engine owns it (CMainEngine::Task), so an account
// switch and the end of the process stop it with the other tasks. A failed round keeps the facts
// stored before; each round ends with a Finished event (Done, or Failed with the reason).
class CAccountFactsRefresh : public kav::ITaskEngine {
public:
    explicit CAccountFactsRefresh(CMainEngine& engine);
    ~CAccountFactsRefresh() override;

    // Starts the rounds anew. AFTER runs on the refresh thread after each round.
    void Start(std::function<void(bool ok)> after = {});
    bool IsRunning() const { return m_loop.IsRunning(); }
    void StopAndWait() override { m_loop.Stop(); }
    kav::TaskEventHub& Events() override { return m_events; }

    struct Outcome {
        int rounds = 0;
        bool ok = false;
        int64_t time = 0;   // Unix seconds of the last round's end
        std::string error;  // why the last round failed
    };
    Outcome LastOutcome() const;

private:
    CMainEngine& m_engine;
    CAccountRefreshLoop m_loop;
    kav::TaskEventHub m_events;
    mutable std::mutex m_lock;
    Outcome m_last;
};
