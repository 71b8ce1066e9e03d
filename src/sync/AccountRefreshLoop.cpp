/*
 * Runs the account refresh on its own thread: each pass calls RefreshAccountInfo, then the
 * caller's callback, then sleeps the configured period in short waits. CAccountFactsRefresh wraps
 * that loop, records each round's outcome under its own lock and sends one Finished event per
 * round.
 */
#include "sync/AccountRefreshLoop.h"

#include <algorithm>
#include <chrono>

#include <ctime>

#include "app/MainEngine.h"
#include "common/Settings.h"
#include "sync/SyncAccountCore.h"

void CAccountRefreshLoop::Start(CSyncAccountCore& core, std::function<void(bool)> after) {
    // Joining any earlier thread first keeps a single loop thread, and m_stop is reset only after
    // that join.
    Stop();
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = false;
    }
    m_thread = std::thread([this, &core, after = std::move(after)] {
        kav::LowerWorkerThreadPriority();
        for (;;) {
            bool ok = core.RefreshAccountInfo(false);
            if (after) after(ok);
            // Waits the period, ending early on Stop() or when the application stops running.
            std::unique_lock<std::mutex> g(m_lock);
            // Read every round, so a changed setting applies to the next wait; 0 or a negative
            // value waits 1 second.
            int64_t period = std::max<int64_t>(kav::Settings::Instance().Int("account_refresh_s"), 1);
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(period);
            // The 2-second slices recheck EngineRunning, which nothing signals through m_wake;
            // Stop() wakes the wait at once.
            while (!m_stop && core.EngineRunning() && std::chrono::steady_clock::now() < until)
                m_wake.wait_for(g, std::chrono::seconds(2), [this] { return m_stop; });
            if (m_stop || !core.EngineRunning()) return;
        }
    });
}

void CAccountRefreshLoop::Stop() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    // Also waits out a refresh round in progress, since the flag is only checked between rounds.
    if (m_thread.joinable()) m_thread.join();
}

CAccountFactsRefresh::CAccountFactsRefresh(CMainEngine& engine) : m_engine(engine) {}

CAccountFactsRefresh::~CAccountFactsRefresh() { m_loop.Stop(); }

void CAccountFactsRefresh::Start(std::function<void(bool)> after) {
    // The account's download engine asks the platform; the loop ends before any engine is released.
    CSyncAccountCore& core = m_engine.Task<CSyncAccountCore>();
    m_loop.Start(core, [this, &core, after = std::move(after)](bool ok) {
        kav::TaskFinished end;
        {
            std::lock_guard<std::mutex> g(m_lock);
            ++m_last.rounds;
            m_last.ok = ok;
            m_last.time = static_cast<int64_t>(std::time(nullptr));
            m_last.error = ok ? std::string() : core.GetLastError();
            if (!ok && m_last.error.empty()) m_last.error = "账户信息接口请求失败！";
            end.end = ok ? kav::TaskEnd::Done : kav::TaskEnd::Failed;
            end.message = m_last.error;
        }
        // Sent after m_lock is released, so a handler may call LastOutcome without blocking on the
        // non-recursive mutex.
        m_events.Finished(end);
        if (after) after(ok);
    });
}

CAccountFactsRefresh::Outcome CAccountFactsRefresh::LastOutcome() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_last;
}
