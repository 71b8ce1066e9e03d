// Runs a 360 sign-in on its own thread for the login windows, which poll GetLoginState.
#pragma once

#include <mutex>
#include <string>
#include <thread>

#include "api/ErrorText.h"

// The web sign-in stays on the platform: its hosts are those of web_login_url, web_main_host and
// web_ads_host, plus each entry of web_allowed_hosts (comma-separated; an entry also allows its
// sub-domains). Case is ignored.
bool IsSignInHost(const std::string& host);
// Is a cookie of DOMAIN (".e.360.cn" or "e.360.cn") one the platform's hosts set?
bool IsSignInCookieDomain(const std::string& domain);

class CLoginTGCore {
public:
    enum LoginState { LOGIN_IDLE = 0, LOGIN_RUNNING = 1, LOGIN_FAILED = 2, LOGIN_SUCCEEDED = 3 };

    CLoginTGCore() = default;
    ~CLoginTGCore();
    CLoginTGCore(const CLoginTGCore&) = delete;
    CLoginTGCore& operator=(const CLoginTGCore&) = delete;

    // Starts CApiManager::ClientLogin on the login thread (UTF-8 texts). An earlier login thread
    // is waited for first.
    void StartLogin(const std::string& userName, const std::string& password);
    int GetLoginState() const;

    // After a sign-in on the platform's web page: the cookie file "ck.ck" in TMPDIR must name
    // both the main and the ads domain (settings web_main_host, web_ads_host). The file is read
    // up to four times (ATTEMPT counts up from 0 to 3).
    bool CheckWebLoginCookie(const std::string& tmpDir, int attempt = 0);

    std::string GetLastError() const { return m_lastError.Get(); }
    CErrorText& LastError() { return m_lastError; }

    // Waits for a running login thread (shutdown, tests).
    void Join();

private:
    void SetState(int state);
    void Run();

    CErrorText m_lastError;
    std::thread m_thread;
    std::mutex m_threadLock;  // m_thread
    mutable std::mutex m_stateLock;
    int m_state = LOGIN_IDLE;
    std::string m_userName;
    std::string m_password;
};
