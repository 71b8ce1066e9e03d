/*
 * Runs the API sign-in on a worker thread and reports its outcome through a mutex-guarded state
 * that the windows poll. It also decides from settings which hosts and cookie domains belong to
 * the sign-in, and checks the cookie file of the web sign-in. StartLogin joins any earlier thread,
 * clears the error, then either fails at once on empty input or stores the credentials and
 * launches Run. Run publishes ClientLogin's error before its final state. Join moves the thread
 * out under the lock, so the join itself runs without holding it.
 */
#include "api/LoginTG.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

#include "api/ApiManager.h"
#include "common/Settings.h"

namespace {

// "https://e.360.cn/x" -> "e.360.cn": the part a cookie line carries as its domain.
std::string HostOf(const std::string& url) {
    std::string host = url;
    // Strips the scheme; a text without "://" is taken as starting with its host.
    size_t scheme = host.find("://");
    if (scheme != std::string::npos) host.erase(0, scheme + 3);
    size_t end = host.find_first_of("/:?#");
    if (end != std::string::npos) host.erase(end);
    return host;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> SignInHosts() {
    const kav::Settings& settings = kav::Settings::Instance();
    std::vector<std::string> hosts;
    for (const char* key : {"web_login_url", "web_main_host", "web_ads_host"}) {
        const std::string h = Lower(HostOf(settings.Str(key)));
        if (!h.empty()) hosts.push_back(h);
    }
    // Splits web_allowed_hosts on commas and trims spaces: " a.com ,B.cn" gives ".a.com" and
    // ".b.cn". Blank and all-space entries end up empty and are skipped, and an empty setting adds
    // nothing.
    const std::string extra = settings.Str("web_allowed_hosts");
    size_t start = 0;
    while (start <= extra.size()) {
        size_t comma = extra.find(',', start);
        std::string h = extra.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        h.erase(0, h.find_first_not_of(' '));
        h.erase(h.find_last_not_of(' ') + 1);
        if (!h.empty()) hosts.push_back("." + Lower(h));  // the entry and its sub-domains
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return hosts;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

CLoginTGCore::~CLoginTGCore() { Join(); }

void CLoginTGCore::Join() {
    std::thread t;
    {
        std::lock_guard<std::mutex> g(m_threadLock);
        t = std::move(m_thread);
    }
    if (t.joinable()) t.join();
}

void CLoginTGCore::SetState(int state) {
    std::lock_guard<std::mutex> g(m_stateLock);
    m_state = state;
}

int CLoginTGCore::GetLoginState() const {
    std::lock_guard<std::mutex> g(m_stateLock);
    return m_state;
}

void CLoginTGCore::StartLogin(const std::string& userName, const std::string& password) {
    Join();  // one login thread at a time
    m_lastError.Clear();
    // RUNNING is set before the argument check, so a poller sees RUNNING and then FAILED for empty
    // input.
    SetState(LOGIN_RUNNING);
    if (userName.empty() || password.empty()) {
        m_lastError.Set("登录360推广时参数错误");
        SetState(LOGIN_FAILED);
        return;
    }
    // The lock is taken only after Join returns, because Join takes the same non-recursive mutex.
    std::lock_guard<std::mutex> g(m_threadLock);
    m_userName = userName;
    m_password = password;
    m_thread = std::thread([this] {
        kav::LowerWorkerThreadPriority();
        Run();
    });
}

bool IsSignInHost(const std::string& hostText) {
    const std::string host = Lower(hostText);
    if (host.empty()) return false;
    for (const std::string& h : SignInHosts()) {
        // An entry without a leading dot needs an exact match. A dotted entry matches its bare
        // host or any longer host ending in the dotted text: ".360.cn" matches "360.cn" and
        // "e.360.cn" but not "x360.cn". front() is safe because empty entries are never stored.
        if (h.front() != '.') {
            if (host == h) return true;
        } else if (host == h.substr(1) ||
                   (host.size() > h.size() && host.compare(host.size() - h.size(), h.size(), h) == 0)) {
            return true;
        }
    }
    return false;
}

bool IsSignInCookieDomain(const std::string& domain) {
    std::string d = Lower(domain);
    // Drops one leading dot, so ".e.360.cn" is checked as the host "e.360.cn".
    if (!d.empty() && d.front() == '.') d.erase(0, 1);
    return IsSignInHost(d);
}

void CLoginTGCore::Run() {
    CApiManager& api = CApiManager::Instance();
    // Blocks for the whole ClientLogin, including its attempts and pauses.
    bool ok = api.ClientLogin(m_userName, m_password);
    // The error is set before the state, so a window that sees the final state then reads that
    // login's message.
    m_lastError.Set(api.GetLastError());
    SetState(ok ? LOGIN_SUCCEEDED : LOGIN_FAILED);
}

bool CLoginTGCore::CheckWebLoginCookie(const std::string& tmpDir, int attempt) {
    const kav::Settings& settings = kav::Settings::Instance();
    const std::string mainHost = HostOf(settings.Str("web_main_host"));
    const std::string adsHost = HostOf(settings.Str("web_ads_host"));
    // Adds a separator only when it is missing: "/tmp" and "/tmp/" both give "/tmp/ck.ck", and ""
    // gives "ck.ck" in the working directory.
    std::string path = tmpDir;
    if (!path.empty() && path.back() != '/') path += '/';
    path += "ck.ck";
    // Reads once for each value from ATTEMPT to 3: the default 0 gives four reads, and a value
    // above 3 gives none and fails.
    for (; attempt <= 3; ++attempt) {
        const std::string text = ReadAll(path);
        // An empty host setting never matches, so with either setting blank the check fails.
        if (!mainHost.empty() && !adsHost.empty() && text.find(mainHost) != std::string::npos &&
            text.find(adsHost) != std::string::npos) {
            SetState(LOGIN_SUCCEEDED);
            return true;
        }
    }
    m_lastError.Set("登录获取的cookie不正确");
    SetState(LOGIN_FAILED);
    return false;
}
