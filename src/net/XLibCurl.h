// The client's only HTTP layer: one transfer per call over libcurl, a HEAD length query and a
// resumable file download with progress, pause and cancel. No retries here; callers decide.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace XNet {

// Values outside the list behave as Get.
enum class XHttpMethod : int {
    Get = 0,
    Post = 1,
    Put = 2,
    Patch = 3,
    Head = 4,
    Delete = 5,
};

inline constexpr const char* kDefaultUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/137.0.0.0 "
    "Safari/537.36 Edg/137.0.0.0";
inline constexpr const char* kDefaultAcceptEncoding = "gzip, deflate";
inline constexpr const char* kDefaultHeaderAccept =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
inline constexpr const char* kDefaultHeaderAcceptLanguage = "Accept-Language: zh-CN,zh;q=0.9";
inline constexpr const char* kDefaultHeaderConnection = "Connection: keep-alive";

// Where a transfer may follow a redirect. Headers of the request (extraHeaders included) go to
// every place it follows, so a request that carries a key or token in them uses None.
enum class XRedirect : int {
    None = 0,    // a 3xx reply is the result (statusCode 3xx)
    Follow = 1,  // http and https, up to 32 hops; a transfer that starts on https stays on https
};

// One transfer. Texts are bytes; an empty text means "not set". Start from the defaults and change
// only what the call needs.
struct XHttpRequest {
    XHttpMethod method = XHttpMethod::Get;
    std::string url;
    std::string referer;
    std::string body;  // sent for Post, Put, Patch and Delete when non-empty
    std::string userAgent = kDefaultUserAgent;
    std::string acceptEncoding = kDefaultAcceptEncoding;  // libcurl decodes the reply
    // Whole header lines, sent in the order Accept, Accept-Language, spare 1, Connection,
    // Content-Type, spare 2 (each only when non-empty).
    std::string headerAccept = kDefaultHeaderAccept;
    std::string headerAcceptLanguage = kDefaultHeaderAcceptLanguage;
    std::string headerSpare1;
    std::string headerSpare2;
    std::string headerConnection = kDefaultHeaderConnection;
    std::string headerContentType;          // e.g. "Content-Type: application/x-www-form-urlencoded"
    std::string token;                      // "Authorization: token %s" when useToken is set
    std::vector<std::string> extraHeaders;  // further whole lines, in order
    bool verbose = false;                   // libcurl trace on stderr, secrets masked
    bool useCookieFile = false;             // load cookies from, and save them to, cookieFile
    bool useToken = false;
    XRedirect redirects = XRedirect::Follow;
    std::string cookie;      // literal Cookie header value
    std::string cookieText;  // cookie-list lines ("\n"-separated) loaded before the transfer
    std::string cookieFile;  // path; setting it also switches on libcurl's cookie engine
};

struct XHttpResponse {
    std::string headers;  // every header block received (redirects included), unless cookies were saved
    std::string body;     // decoded body
    std::string cookies;  // cookie text written to the cookie file (only when saved)
    std::string error;    // why the transfer did not start
    long statusCode = 0;  // last HTTP status, 0 when none
};

// Called on the downloading thread, at most once per 200 ms.
using DownloadProgressFn = std::function<void(void* userData, double totalBytes, double doneBytes,
                                              double bytesPerSecond, double secondsLeft, double percent)>;

class CXLibCurl {
public:
    CXLibCurl() = default;
    virtual ~CXLibCurl() = default;

    // Process-wide libcurl set-up; once at start, before any request, and once at exit. There is no
    // OpenSSL lock table: OpenSSL 3 is thread-safe on its own.
    static bool GlobalInit();
    static void GlobalCleanup();

    // One transfer. Returns libcurl's result code (0 = completed, whatever the HTTP status), or -1
    // when it could not start (reason in response.error).
    int Perform(const XHttpRequest& request, XHttpResponse& response);

    // Length reported by a HEAD request (redirects followed to https only), or -1.0 when unknown.
    double QueryContentLength(const std::string& url);

    // Downloads url to destPath through destPath + ".part", resuming what an earlier call left
    // there. Redirects are followed to https only. true when the transfer completed with exactly
    // the announced length and the file was moved into place; a part that cannot belong to the
    // file (longer than it, or ending at another length) is started again from zero. One download runs
    // at a time per process; a second call waits for the first.
    bool DownloadFile(void* userData, const DownloadProgressFn& progress, const std::string& url,
                      const std::string& destPath);

    // Pause (true) or resume (false) the running download's receiving; applied by the downloading
    // thread at its next progress check. false when no download is running.
    static bool PauseDownload(bool pause);
    // Makes the running download (and every later one) abort at its next progress check.
    static void CancelDownload();
    // Clears the cancel and pause flags (tests; the application never un-cancels).
    static void ResetDownloadState();
};

// The cookie text a transfer would save after loading TEXT as its cookie file: every line through
// libcurl's cookie engine, then the save filter (HttpOnly marker removed, placeholder cookies dropped).
std::string ReloadCookieText(const std::string& text);

// Replaces the cookie file at PATH with TEXT (owner-only) under the cookie file's cross-process
// lock, through a temporary file of its own; false when it cannot be written.
bool SaveCookieFile(const std::string& path, const std::string& text);

// Why a request failed, as the user reads it: the server's HTTP status when it answered with one,
// otherwise libcurl's code ("" when neither says anything).
std::string FailureText(int transferCode, long httpStatus);

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~), for form values.
std::string UrlEncode(const std::string& text);

}  // namespace XNet
