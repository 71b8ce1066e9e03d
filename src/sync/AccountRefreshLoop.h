#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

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
