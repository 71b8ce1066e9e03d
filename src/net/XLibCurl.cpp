#include "net/XLibCurl.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/Settings.h"
#include "platform/Platform.h"

namespace XNet {

namespace {

// One download at a time per process.
std::mutex g_downloadRun;

// Shared between the downloading thread and PauseDownload/CancelDownload callers.
struct DownloadState {
    std::mutex lock;
    bool running = false;
    CURL* handle = nullptr;   // touched only on the downloading thread
    std::thread::id thread;   // the downloading thread
    bool paused = false;      // state applied to the transfer
    bool wantPaused = false;  // state asked for by PauseDownload
    std::atomic<bool> cancel{false};
    long long resumeOffset = 0;
    double totalLength = 0;
    long long lastReportMs = -1;
};
DownloadState g_dl;

long HttpTimeout() {
    long t = static_cast<long>(kav::Settings::Instance().Int("http_timeout_s"));
    return t > 0 ? t : 15;
}

long StallSeconds() {
    long t = static_cast<long>(kav::Settings::Instance().Int("download_stall_s"));
    return t > 0 ? t : 60;
}

long StallBytesPerSecond() {
    long v = static_cast<long>(kav::Settings::Instance().Int("download_stall_bytes_per_s"));
    return v > 0 ? v : 1;
}

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Adds the optional CA file to the store libcurl already filled with the system CAs.
CURLcode AddExtraCa(CURL*, void* sslctx, void* userptr) {
    const std::string* caFile = static_cast<const std::string*>(userptr);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
    if (!store || X509_STORE_load_file(store, caFile->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

// Verification stays on for every transfer; the extra CA file only widens the trusted set.
bool SetTls(CURL* h, const std::string* caFile) {
    bool ok = curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK && ok;
    if (!caFile->empty()) {
        ok = curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCa) == CURLE_OK && ok;
        ok = curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, caFile) == CURLE_OK && ok;
    }
    return ok;
}

bool StartsWithNoCase(const std::string& s, const char* prefix);

// Headers set by the caller (keys, tokens) travel with every hop libcurl follows, so where a
// transfer may go is decided here. Refused options fail the transfer rather than run it unguarded.
bool SetRedirects(CURL* h, XRedirect policy, const std::string& url) {
    if (policy != XRedirect::Follow) return curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    const char* allowed = StartsWithNoCase(url, "https:") ? "https" : "http,https";
    bool ok = curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, allowed) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_MAXREDIRS, 32L) == CURLE_OK;
    return ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
}

// Downloads go on only to https, whatever the first address was.
bool SetDownloadRedirects(CURL* h) {
    bool ok = curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_MAXREDIRS, 32L) == CURLE_OK;
    return ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    size_t n = std::char_traits<char>::length(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

bool ContainsNoCase(const std::string& s, const char* needle) {
    std::string a = s, b = needle;
    for (auto& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a.find(b) != std::string::npos;
}

// Verbose trace without secrets: header values that carry credentials are masked, cookie-engine
// notes are left out, bodies are never printed.
int DebugTrace(CURL*, curl_infotype type, char* data, size_t size, void*) {
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
    const char* tag = type == CURLINFO_TEXT ? "* " : (type == CURLINFO_HEADER_IN ? "< " : "> ");
    std::istringstream in(std::string(data, size));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (type == CURLINFO_TEXT) {
            if (ContainsNoCase(line, "cookie")) continue;
        } else {
            static const char* const kSecret[] = {
                "cookie:", "set-cookie:", "authorization:", "proxy-authorization:", "accesstoken:", "apikey:"};
            for (const char* name : kSecret)
                if (StartsWithNoCase(line, name)) {
                    line = line.substr(0, std::char_traits<char>::length(name)) + " [masked]";
                    break;
                }
        }
        std::fprintf(stderr, "%s%s\n", tag, line.c_str());
    }
    return 0;
}

// A reply body with a bound: more than MAX bytes ends the transfer (libcurl's write error).
struct BoundedText {
    std::string* text;
    size_t max;
    bool overflow = false;
};

size_t AppendBounded(char* ptr, size_t size, size_t nmemb, void* userdata) {
    auto* b = static_cast<BoundedText*>(userdata);
    const size_t n = size * nmemb;
    if (b->text->size() + n > b->max) {
        b->overflow = true;
        return 0;
    }
    try {
        b->text->append(ptr, n);
    } catch (...) {
        return 0;
    }
    return n;
}

size_t MaxReplyBytes() {
    const int64_t v = kav::Settings::Instance().Int("http_max_reply_bytes");
    return v > 0 ? static_cast<size_t>(v) : (64u << 20);
}

size_t AppendToString(char* ptr, size_t size, size_t nmemb, void* userdata) {
    size_t n = size * nmemb;
    try {
        static_cast<std::string*>(userdata)->append(ptr, n);
    } catch (...) {
        return 0;  // libcurl aborts with a write error
    }
    return n;
}

// Cookie and download-note files are ours alone: never read through a link.
bool ReadWholeFile(const std::string& path, std::string* out) { return kav::platform::ReadFileNoFollow(path, out); }

// Holds session cookies: owner-only from creation, replaced as a whole through a temporary file of
// its own name, under a lock that other processes on the same account (the desktop client and any
// kavbid-cli) take too.
bool WritePrivateFile(const std::string& path, const std::string& data) {
    kav::platform::FileLock lock;
    if (!lock.Lock(path + ".lock")) return false;
    return kav::platform::ReplacePrivateFile(path, data);
}

// Keeps the lines worth loading back: HttpOnly marker removed, deleted/placeholder cookies dropped.
std::string FilterCookieList(curl_slist* list) {
    std::string text;
    for (curl_slist* p = list; p; p = p->next) {
        std::string line = p->data ? p->data : "";
        static const std::string kHttpOnly = "#HttpOnly_";
        size_t pos = line.find(kHttpOnly);
        if (pos != std::string::npos) line = line.substr(pos + kHttpOnly.size());
        if (line.empty()) continue;
        if (line.find("null") != std::string::npos || line.find("deleted") != std::string::npos ||
            line.find("NLI") != std::string::npos || line.find("undefined") != std::string::npos ||
            line.find("\"\"") != std::string::npos)
            continue;
        text += line;
        text += "\n";
    }
    return text;
}

// Hands every non-empty line of a cookie text (a cookie file's content) to the handle's cookie engine.
void LoadCookieText(CURL* h, const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(start, end - start);
        if (!piece.empty() && piece.back() == '\r') piece.pop_back();
        if (!piece.empty()) curl_easy_setopt(h, CURLOPT_COOKIELIST, piece.c_str());
        start = end + 1;
    }
}

curl_slist* AppendHeader(curl_slist* list, const std::string& line, bool* ok) {
    if (line.empty() || !*ok) return list;
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) {
        *ok = false;
        return list;
    }
    return next;
}

struct DownloadContext {
    CURL* handle = nullptr;
    FILE* file = nullptr;
    void* userData = nullptr;
    const DownloadProgressFn* progress = nullptr;
};

size_t WriteToFile(char* ptr, size_t size, size_t nmemb, void* userdata) {
    auto* ctx = static_cast<DownloadContext*>(userdata);
    return std::fwrite(ptr, 1, size * nmemb, ctx->file);
}

int ProgressCheck(void* clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* ctx = static_cast<DownloadContext*>(clientp);
    if (g_dl.cancel.load()) return 1;

    double total, speedD = 0, secondsLeft = 0, percent = 0;
    long long offset;
    {
        std::unique_lock<std::mutex> g(g_dl.lock);
        // Pause requests are applied here, on the transfer's own thread: a libcurl handle must
        // not be driven from two threads.
        if (g_dl.wantPaused != g_dl.paused) {
            bool want = g_dl.wantPaused;
            if (curl_easy_pause(ctx->handle, want ? CURLPAUSE_RECV : CURLPAUSE_CONT) == CURLE_OK) g_dl.paused = want;
        }
        if (g_dl.paused) return 0;
        long long t = NowMs();  // wall time: processor time barely moves while waiting on the network
        if (g_dl.lastReportMs >= 0 && t - g_dl.lastReportMs <= 199) return 0;
        g_dl.lastReportMs = t;
        total = g_dl.totalLength;
        offset = g_dl.resumeOffset;
    }
    curl_off_t speed = 0;
    curl_easy_getinfo(ctx->handle, CURLINFO_SPEED_DOWNLOAD_T, &speed);
    speedD = static_cast<double>(speed);
    if (dltotal != 0 && speed != 0 && total > 0) {
        secondsLeft = (total - static_cast<double>(dlnow) - static_cast<double>(offset)) / speedD;
        percent = (static_cast<double>(offset) + static_cast<double>(dlnow)) / total * 100.0;
    }
    if (ctx->progress && *ctx->progress)
        (*ctx->progress)(ctx->userData, total, static_cast<double>(offset + dlnow), speedD, secondsLeft, percent);
    return 0;
}

// The fixed download header lines; the Accept-Language differs from the request default.
curl_slist* DownloadHeaders(bool* ok) {
    curl_slist* list = nullptr;
    list = AppendHeader(list, kDefaultHeaderAccept, ok);
    list = AppendHeader(list, "Accept-Language: zh-CN,zh;q=0.8,en-US;q=0.5,en;q=0.3", ok);
    list = AppendHeader(list, kDefaultHeaderConnection, ok);
    return list;
}

// What the server says about the file: its length and validators, one "name: value" line each.
// A part is resumed only while this stays the same.
std::string FileIdentity(double length, const std::string& head) {
    std::string id = "length: " + std::to_string(static_cast<long long>(length)) + "\n";
    // Only the last header block counts (the final hop of a redirect chain).
    std::string block = head;
    while (block.size() >= 2 && block.compare(block.size() - 2, 2, "\r\n") == 0) block.resize(block.size() - 2);
    size_t start = block.rfind("\r\n\r\n");
    std::istringstream in(start == std::string::npos ? block : block.substr(start + 4));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (StartsWithNoCase(line, "etag:") || StartsWithNoCase(line, "last-modified:")) {
            for (auto& c : line) {
                if (c == ':') break;
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            id += line + "\n";
        }
    }
    return id;
}

double QueryLengthUnlocked(const std::string& url, std::string* identity = nullptr) {
    double result = -1.0;
    std::string head;
    if (url.empty()) return result;
    CURL* h = curl_easy_init();
    if (!h) return result;
    std::string caFile = kav::Settings::Instance().Str("ca_file");
    long timeout = HttpTimeout();
    bool ok = true;
    curl_slist* headers = DownloadHeaders(&ok);
    ok = ok && curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && SetTls(h, &caFile);
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, kDefaultUserAgent) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, kDefaultAcceptEncoding) == CURLE_OK;
    ok = ok && SetDownloadRedirects(h);
    ok = ok && curl_easy_setopt(h, CURLOPT_HEADER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendToString) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &head) == CURLE_OK;
    // A HEAD has no body to wait for, so the ordinary time-outs bound it.
    ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout) == CURLE_OK;
    if (ok && curl_easy_perform(h) == CURLE_OK) {
        curl_off_t len = -1;
        if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0)
            result = static_cast<double>(len);
    }
    if (identity) *identity = result < 0 ? std::string() : FileIdentity(result, head);
    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    return result;
}

// One transfer of the download into ctx->file; returns libcurl's result, or -1 when an option was
// refused.
int RunDownload(DownloadContext* ctx, const std::string& url, long long offset, long* status) {
    *status = 0;
    CURL* h = curl_easy_init();
    if (!h) return -1;
    ctx->handle = h;
    {
        std::lock_guard<std::mutex> g(g_dl.lock);
        g_dl.handle = h;
        g_dl.thread = std::this_thread::get_id();
        g_dl.paused = false;
        g_dl.wantPaused = false;
    }
    std::string caFile = kav::Settings::Instance().Str("ca_file");
    bool ok = true;
    curl_slist* headers = DownloadHeaders(&ok);
    ok = ok && curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && SetTls(h, &caFile);
    ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, kDefaultUserAgent) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, kDefaultAcceptEncoding) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteToFile) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, ctx) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ProgressCheck) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFODATA, ctx) == CURLE_OK;
    ok = ok && SetDownloadRedirects(h);
    ok = ok && curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // Packages may take long: the connection phase is bounded, and so is a stall (a server that
    // sends less than download_stall_bytes_per_s for download_stall_s seconds).
    ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, HttpTimeout()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, StallBytesPerSecond()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, StallSeconds()) == CURLE_OK;
    if (offset > 0)
        ok = ok && curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset)) == CURLE_OK;
    int rc = ok ? static_cast<int>(curl_easy_perform(h)) : -1;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, status);
    {
        std::lock_guard<std::mutex> g(g_dl.lock);
        g_dl.handle = nullptr;
        g_dl.thread = std::thread::id();
    }
    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    ctx->handle = nullptr;
    return rc;
}

}  // namespace

namespace {

// Connections kept open between requests (setting http_reuse_connections): one connection cache
// for every thread; each request still has its own handle. Off by default: the platform client
// opens a connection per request.
class ConnectionShare {
public:
    static CURLSH* Get() {
        static ConnectionShare share;
        return share.m_share;
    }

private:
    ConnectionShare() {
        m_share = curl_share_init();
        if (!m_share) return;
        bool ok = curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &Lock) == CURLSHE_OK;
        ok = ok && curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &Unlock) == CURLSHE_OK;
        ok = ok && curl_share_setopt(m_share, CURLSHOPT_USERDATA, this) == CURLSHE_OK;
        ok = ok && curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK;
        if (!ok) {
            curl_share_cleanup(m_share);
            m_share = nullptr;
        }
    }
    ~ConnectionShare() {
        if (m_share) curl_share_cleanup(m_share);
    }
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<ConnectionShare*>(self)->m_locks[data].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<ConnectionShare*>(self)->m_locks[data].unlock();
    }
    std::mutex m_locks[CURL_LOCK_DATA_LAST];
    CURLSH* m_share = nullptr;
};

}  // namespace

// OpenSSL 3 locks itself; the lock table and locking callbacks older OpenSSL needed for
// multi-threaded libcurl are gone, so only libcurl is set up here.
bool CXLibCurl::GlobalInit() { return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK; }

void CXLibCurl::GlobalCleanup() { curl_global_cleanup(); }

int CXLibCurl::Perform(const XHttpRequest& req, XHttpResponse& resp) {
    resp.headers.clear();
    resp.body.clear();
    resp.cookies.clear();
    resp.error.clear();
    resp.statusCode = 0;
    if (req.url.empty()) {
        resp.error = "传入的参数[strUrl]为空";
        return -1;
    }
    CURL* h = curl_easy_init();
    if (!h) {
        resp.error = "初始化CURL对象失败[curl_easy_init]";
        return -1;
    }
    std::string caFile = kav::Settings::Instance().Str("ca_file");
    long timeout = HttpTimeout();
    SetTls(h, &caFile);

    bool listOk = true;
    curl_slist* headers = nullptr;
    for (const std::string* line : {&req.headerAccept, &req.headerAcceptLanguage, &req.headerSpare1,
                                    &req.headerConnection, &req.headerContentType, &req.headerSpare2})
        headers = AppendHeader(headers, *line, &listOk);
    for (const auto& line : req.extraHeaders) headers = AppendHeader(headers, line, &listOk);
    if (req.useToken && !req.token.empty())
        headers = AppendHeader(headers, "Authorization: token " + req.token, &listOk);
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    if (!req.referer.empty()) curl_easy_setopt(h, CURLOPT_REFERER, req.referer.c_str());
    if (req.verbose) {
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &DebugTrace);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    }
    if (!req.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, req.userAgent.c_str());
    if (!req.acceptEncoding.empty()) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, req.acceptEncoding.c_str());

    bool sendsBody = false;
    switch (req.method) {
        case XHttpMethod::Post:
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            sendsBody = true;
            break;
        case XHttpMethod::Put:
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
            sendsBody = true;
            break;
        case XHttpMethod::Patch:
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PATCH");
            sendsBody = true;
            break;
        case XHttpMethod::Head:
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
            break;
        case XHttpMethod::Delete:
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
            sendsBody = true;
            break;
        default:
            break;
    }
    if (sendsBody && !req.body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.c_str());
    }

    if (!SetRedirects(h, req.redirects, req.url)) {
        resp.error = "设置CURL重定向选项失败";
        curl_easy_cleanup(h);
        curl_slist_free_all(headers);
        return -1;
    }
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    CURLSH* share = kav::Settings::Instance().Bool("http_reuse_connections") ? ConnectionShare::Get() : nullptr;
    if (share) curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, share ? 0L : 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout);
    if (!req.cookie.empty()) curl_easy_setopt(h, CURLOPT_COOKIE, req.cookie.c_str());
    if (!req.cookieFile.empty()) curl_easy_setopt(h, CURLOPT_COOKIEFILE, req.cookieFile.c_str());

    std::string preload = req.cookieText;
    if (req.useCookieFile && !req.cookieFile.empty()) {
        preload.clear();
        ReadWholeFile(req.cookieFile, &preload);  // unreadable counts as empty
    }
    LoadCookieText(h, preload);

    // A hostile server may send without end: the body and the headers are bounded.
    std::string body, head;
    BoundedText boundedBody{&body, MaxReplyBytes()};
    BoundedText boundedHead{&head, 1u << 20};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBounded);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &boundedBody);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &AppendBounded);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &boundedHead);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(boundedBody.max));

    int rc = listOk ? static_cast<int>(curl_easy_perform(h)) : static_cast<int>(CURLE_OUT_OF_MEMORY);
    if (boundedBody.overflow || boundedHead.overflow || rc == CURLE_FILESIZE_EXCEEDED) {
        resp.error =
            "服务器回复过大（超过 " +
            std::to_string(boundedBody.overflow || rc == CURLE_FILESIZE_EXCEEDED ? boundedBody.max : boundedHead.max) +
            " 字节），已中止";
        body.clear();
        body.shrink_to_fit();
    }

    resp.body = std::move(body);
    resp.headers = std::move(head);
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    resp.statusCode = code;

    if (req.useCookieFile && !req.cookieFile.empty() && (rc == CURLE_OK || rc == CURLE_PEER_FAILED_VERIFICATION) &&
        resp.headers.find("Set-Cookie") != std::string::npos) {
        curl_slist* cookies = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_COOKIELIST, &cookies) == CURLE_OK) {
            resp.cookies = FilterCookieList(cookies);
            curl_slist_free_all(cookies);
            WritePrivateFile(req.cookieFile, resp.cookies);  // unwritable: left as it was
            // Only the final block's headers matter once the session has been saved.
            if (resp.headers.size() >= 4) resp.headers.resize(resp.headers.size() - 4);
            size_t last = resp.headers.rfind("\r\n\r\n");
            if (last != std::string::npos) resp.headers = resp.headers.substr(last + 4);
        }
    }

    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    return rc;
}

double CXLibCurl::QueryContentLength(const std::string& url) {
    std::lock_guard<std::mutex> run(g_downloadRun);
    return QueryLengthUnlocked(url);
}

bool CXLibCurl::DownloadFile(void* userData, const DownloadProgressFn& progress, const std::string& url,
                             const std::string& destPath) {
    std::lock_guard<std::mutex> run(g_downloadRun);
    const std::string partPath = destPath + ".part";
    const std::string infoPath = partPath + ".info";
    std::string identity;
    double total = QueryLengthUnlocked(url, &identity);
    if (total < 0) return false;

    FILE* f = std::fopen(partPath.c_str(), "ab");
    if (!f) return false;  // "file open failed"
    std::error_code ec;
    auto size = std::filesystem::file_size(partPath, ec);
    long long offset = ec ? 0 : static_cast<long long>(size);
    // A part is only the start of this file when it was begun for the same length and validators
    // and is shorter than the file; anything else would be spliced onto the new bytes.
    std::string partIdentity;
    if (offset > 0 &&
        (!ReadWholeFile(infoPath, &partIdentity) || partIdentity != identity || static_cast<double>(offset) >= total))
        offset = -1;

    DownloadContext ctx;
    ctx.file = f;
    ctx.userData = userData;
    ctx.progress = &progress;
    // Empties the part and notes what it is a part of.
    auto startFromZero = [&]() {
        if (!std::freopen(partPath.c_str(), "wb", ctx.file)) {
            ctx.file = nullptr;
            return false;
        }
        std::lock_guard<std::mutex> g(g_dl.lock);
        g_dl.resumeOffset = 0;
        return true;
    };
    auto partMatches = [&]() {
        if (std::fflush(ctx.file) != 0) return false;
        auto have = std::filesystem::file_size(partPath, ec);
        return !ec && static_cast<double>(have) == total;
    };
    {
        std::lock_guard<std::mutex> g(g_dl.lock);
        g_dl.running = true;
        g_dl.paused = false;
        g_dl.wantPaused = false;
        g_dl.resumeOffset = offset > 0 ? offset : 0;
        g_dl.totalLength = total;
        g_dl.lastReportMs = -1;
    }

    int rc = -1;
    long status = 0;
    bool ready = true;
    if (offset <= 0) {
        ready = (offset == 0 || startFromZero()) && WritePrivateFile(infoPath, identity);
        offset = 0;
    }
    if (ready) {
        rc = RunDownload(&ctx, url, offset, &status);
        // Started again from zero: a server that ignores the range (libcurl refuses its full
        // reply), one that cannot serve it, or a resumed file that did not end at the length.
        const bool redo =
            offset > 0 && (rc == CURLE_RANGE_ERROR || (rc == CURLE_HTTP_RETURNED_ERROR && status == 416) ||
                           (rc == CURLE_OK && !partMatches()));
        if (redo) rc = startFromZero() ? RunDownload(&ctx, url, 0, &status) : -1;
    }
    bool whole = rc == CURLE_OK && ctx.file && partMatches();
    bool closed = ctx.file && std::fclose(ctx.file) == 0;
    {
        std::lock_guard<std::mutex> g(g_dl.lock);
        g_dl.running = false;
        g_dl.paused = false;
        g_dl.wantPaused = false;
    }
    if (rc == CURLE_OK && !whole) {
        // The whole transfer disagreed with the announced length: nothing of it is worth resuming.
        std::filesystem::remove(partPath, ec);
        std::filesystem::remove(infoPath, ec);
        return false;
    }
    if (rc != CURLE_OK || !closed) return false;  // the part stays for the next call to resume
    std::filesystem::remove(destPath, ec);
    std::filesystem::rename(partPath, destPath, ec);
    std::filesystem::remove(infoPath, ec);
    return true;
}

bool CXLibCurl::PauseDownload(bool pause) {
    std::lock_guard<std::mutex> g(g_dl.lock);
    if (!g_dl.running) return false;
    g_dl.wantPaused = pause;
    // From the progress function itself (the transfer's thread) it can act at once.
    if (g_dl.handle && g_dl.thread == std::this_thread::get_id()) {
        if (curl_easy_pause(g_dl.handle, pause ? CURLPAUSE_RECV : CURLPAUSE_CONT) != CURLE_OK) return false;
        g_dl.paused = pause;
    }
    return true;
}

void CXLibCurl::CancelDownload() { g_dl.cancel.store(true); }

void CXLibCurl::ResetDownloadState() {
    g_dl.cancel.store(false);
    std::lock_guard<std::mutex> g(g_dl.lock);
    g_dl.wantPaused = false;
}

std::string ReloadCookieText(const std::string& text) {
    CURL* h = curl_easy_init();
    if (!h) return {};
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // the cookie engine, without a file of its own
    LoadCookieText(h, text);
    std::string out;
    curl_slist* cookies = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_COOKIELIST, &cookies) == CURLE_OK) {
        out = FilterCookieList(cookies);
        curl_slist_free_all(cookies);
    }
    curl_easy_cleanup(h);
    return out;
}

bool SaveCookieFile(const std::string& path, const std::string& text) { return WritePrivateFile(path, text); }

std::string UrlEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string FailureText(int transferCode, long httpStatus) {
    // A reply with a status of its own is the server's answer, not a network failure.
    if (transferCode == 0 && httpStatus != 0 && httpStatus != 200)
        return "服务器错误，HTTP状态码[" + std::to_string(httpStatus) + "]！";
    if (transferCode != 0) return "网络错误，错误码[" + std::to_string(transferCode) + "]！";
    return {};
}

}  // namespace XNet
