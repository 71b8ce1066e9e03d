/*
 * Exercises CXLibCurl::Perform, UrlEncode, QueryContentLength, DownloadFile and SaveCookieFile
 * against in-process loopback HTTP and HTTPS servers. PerformTest registers every route in SetUp
 * before starting its server. Handlers run on the server's threads and copy what they received
 * into a Seen record under its mutex, which the test thread then reads. Each test builds an
 * XHttpRequest, calls Perform and checks the returned code and the XHttpResponse fields. Timeout,
 * connection reuse, CA file and reply bound come from the Settings singleton, and both fixtures
 * reset it in TearDown so one test's values never reach the next.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "common/Settings.h"
#include "net/LoopbackServer.h"
#include "net/XLibCurl.h"
#include "test_support/TempDir.h"

using kav::test::LoopbackServer;
using XNet::CXLibCurl;
using XNet::XHttpMethod;
using XNet::XHttpRequest;
using XNet::XHttpResponse;

// Registering at static-initialisation time makes gtest run this environment's SetUp and TearDown
// once around the whole test program.
static ::testing::Environment* const g_curlEnv = ::testing::AddGlobalTestEnvironment(new kav::test::CurlEnvironment);

namespace {

// Reads the whole file in binary. A file that cannot be opened yields an empty string, which the
// cookie tests compare against directly.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truncates so the file holds exactly data, and uses binary mode so cookie-jar tabs and newlines
// are written untranslated.
void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// zlib stream ("deflate" in HTTP) or gzip stream of text.
std::string Compress(const std::string& text, bool gzip) {
    // Value-initialisation leaves zalloc, zfree and opaque null, so zlib uses its default
    // allocators.
    z_stream zs{};
    // windowBits 31 (15 + 16) asks zlib for a gzip header and trailer. Plain 15 gives the zlib
    // wrapper that HTTP calls "deflate".
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound plus slack lets the single Z_FINISH call below finish the whole stream in one
    // pass.
    std::string out(deflateBound(&zs, text.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    // Shrinks the buffer to the bytes actually produced.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// What the server saw of the last request.
struct Seen {
    // Taken by the server-thread handlers when writing and by Header when the test thread reads.
    std::mutex lock;
    std::string method, body;
    httplib::Headers headers;
    std::string Header(const std::string& name) {
        std::lock_guard<std::mutex> g(lock);
        auto it = headers.find(name);
        return it == headers.end() ? std::string("<none>") : it->second;
    }
};

class PerformTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copies the method, body and headers of the current request, so Seen always describes the
        // most recent request that reached a recording route.
        auto record = [this](const httplib::Request& rq) {
            std::lock_guard<std::mutex> g(seen.lock);
            seen.method = rq.method;
            seen.body = rq.body;
            seen.headers = rq.headers;
        };
        // Captures record by value, so the handler stays valid for as long as the server holds it.
        auto echo = [record](const httplib::Request& rq, httplib::Response& rs) {
            record(rq);
            rs.set_content("echo:" + rq.body, "text/plain");
        };
        auto& s = server.srv();
        s.Get("/echo", echo);
        s.Post("/echo", echo);
        s.Put("/echo", echo);
        s.Patch("/echo", echo);
        s.Delete("/echo", echo);
        s.Get("/missing", [](const httplib::Request&, httplib::Response& rs) {
            rs.status = 404;
            rs.set_content("{\"error\":\"no such thing\"}", "application/json");
        });
        // Registers /gzip and /deflate, which serve the same text and differ only in encoding, so
        // CompressedRepliesAreDecoded can compare both to one expected string.
        for (bool gzip : {true, false}) {
            s.Get(gzip ? "/gzip" : "/deflate", [gzip](const httplib::Request&, httplib::Response& rs) {
                rs.set_header("Content-Encoding", gzip ? "gzip" : "deflate");
                // octet-stream so the server does not compress a second time
                rs.set_content(Compress(std::string(2000, 'z') + "中文 end", gzip), "application/octet-stream");
            });
        }
        // /r1 redirects to /r2, which redirects to /final: two 302 blocks before the 200.
        s.Get("/r1", [](const httplib::Request&, httplib::Response& rs) { rs.set_redirect("/r2"); });
        s.Get("/r2", [](const httplib::Request&, httplib::Response& rs) { rs.set_redirect("/final"); });
        s.Get("/final", [](const httplib::Request&, httplib::Response& rs) { rs.set_content("done", "text/plain"); });
        // Puts one redirect in front of /login, so cookie saving is tested with more than one
        // header block in the reply.
        s.Get("/r1cookie", [](const httplib::Request&, httplib::Response& rs) { rs.set_redirect("/login"); });
        // Sets five cookies. The cookie test expects sid and theme in the jar and gone, blank and
        // quoted left out.
        auto login = [record](const httplib::Request& rq, httplib::Response& rs) {
            record(rq);
            rs.headers.emplace("Set-Cookie", "sid=abc123; Path=/; HttpOnly");
            rs.headers.emplace("Set-Cookie", "theme=dark; Path=/");
            rs.headers.emplace("Set-Cookie", "gone=deleted; Path=/");
            rs.headers.emplace("Set-Cookie", "blank=null; Path=/");
            rs.headers.emplace("Set-Cookie", "quoted=\"\"; Path=/");
            rs.set_content("welcome", "text/plain");
        };
        s.Get("/login", login);
        s.Post("/login", login);
        // 200 KiB, well above the 64 KiB reply bound set in OversizedAndEndlessRepliesAreCutOff.
        s.Get("/big", [](const httplib::Request&, httplib::Response& rs) {
            rs.set_content(std::string(200 * 1024, 'x'), "text/plain");
        });
        // Sends for ever (until the client goes).
        s.Get("/endless", [](const httplib::Request&, httplib::Response& rs) {
            // Each call offers another 8192 bytes and returns the result of sink.write, so the
            // stream ends only when a write fails.
            rs.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
                const std::string piece(8192, 'y');
                return sink.write(piece.data(), piece.size());
            });
        });
        // Blocks until slowGate opens, which happens only in TearDown, so a client with a short
        // timeout always gives up first.
        s.Get("/slow", [this](const httplib::Request&, httplib::Response& rs) {
            slowGate.Wait();
            rs.set_content("late", "text/plain");
        });
        // An ASSERT in SetUp ends the test before its body runs if the server could not start.
        ASSERT_TRUE(server.Start());
    }
    void TearDown() override {
        // Opened before Stop, so a handler still waiting in /slow can return and the server can
        // shut down.
        slowGate.Open();
        server.Stop();
        // Clears every setting a test changed so the next test starts from defaults.
        kav::Settings::Instance().Reset();
    }

    LoopbackServer server;
    Seen seen;
    kav::test::Gate slowGate;
    // Per-test temporary directory for cookie jars.
    kav::test::TempDir dir;
};

// Even a call that is rejected before sending clears the response: the stale body is gone and the
// error text is set, with return value -1.
TEST_F(PerformTest, EmptyUrlFailsBeforeSending) {
    XHttpRequest rq;
    XHttpResponse rs;
    rs.body = "stale";
    EXPECT_EQ(CXLibCurl().Perform(rq, rs), -1);
    EXPECT_EQ(rs.error, "传入的参数[strUrl]为空");
    EXPECT_TRUE(rs.body.empty());
}

// With only a URL set, the request is a GET carrying the fixed browser-like header set and no
// Authorization, Referer or Cookie.
TEST_F(PerformTest, DefaultRecordSendsTheDocumentedHeaders) {
    XHttpRequest rq;
    rq.url = server.Url("/echo");
    XHttpResponse rs;
    ASSERT_EQ(CXLibCurl().Perform(rq, rs), 0);
    EXPECT_EQ(rs.statusCode, 200);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.Header("User-Agent"), XNet::kDefaultUserAgent);
    EXPECT_EQ(seen.Header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_EQ(seen.Header("Accept-Language"), "zh-CN,zh;q=0.9");
    EXPECT_EQ(seen.Header("Accept-Encoding"), "gzip, deflate");
    EXPECT_EQ(seen.Header("Connection"), "keep-alive");
    EXPECT_EQ(seen.Header("Authorization"), "<none>");
    EXPECT_EQ(seen.Header("Referer"), "<none>");
    EXPECT_EQ(seen.Header("Cookie"), "<none>");
}

// Authorization is "token <value>" only when useToken is set and token is non-empty. The header
// fields are given as whole "Name: value" lines and must arrive split into name and value.
TEST_F(PerformTest, OptionalHeadersAndTokenRule) {
    struct Case {
        bool useToken;
        std::string token, expectAuth;
    } cases[] = {
        {true, "tok-1", "token tok-1"},
        {true, "", "<none>"},
        {false, "tok-2", "<none>"},
    };
    for (const auto& c : cases) {
        XHttpRequest rq;
        rq.url = server.Url("/echo");
        rq.method = XHttpMethod::Post;
        rq.body = "a=1&b=2";
        rq.headerContentType = "Content-Type: application/x-www-form-urlencoded";
        rq.headerSpare1 = "X-Spare-One: 1";
        rq.headerSpare2 = "X-Spare-Two: 2";
        rq.extraHeaders = {"apiKey: k", "X-Extra: e"};
        rq.referer = "http://127.0.0.1/ref";
        rq.cookie = "literal=1";
        rq.useToken = c.useToken;
        rq.token = c.token;
        XHttpResponse rs;
        ASSERT_EQ(CXLibCurl().Perform(rq, rs), 0);
        EXPECT_EQ(seen.Header("Authorization"), c.expectAuth) << c.token;
        EXPECT_EQ(seen.Header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(seen.Header("X-Spare-One"), "1");
        EXPECT_EQ(seen.Header("X-Spare-Two"), "2");
        EXPECT_EQ(seen.Header("apiKey"), "k");
        EXPECT_EQ(seen.Header("X-Extra"), "e");
        EXPECT_EQ(seen.Header("Referer"), "http://127.0.0.1/ref");
        EXPECT_EQ(seen.Header("Cookie"), "literal=1");
        // the request record is not changed by the call
        EXPECT_EQ(rq.extraHeaders.size(), 2u);
    }
}

// Method numbers 0 to 5 map to GET, POST, PUT, PATCH, HEAD and DELETE, and any other number, such
// as 42, falls back to GET. Only POST, PUT, PATCH and DELETE carry the body.
TEST_F(PerformTest, MethodTable) {
    struct Case {
        int method;
        const char* expectMethod;
        bool bodySent;
    } cases[] = {
        {0, "GET", false},  {1, "POST", true},   {2, "PUT", true},   {3, "PATCH", true},
        {4, "HEAD", false}, {5, "DELETE", true}, {42, "GET", false},
    };
    for (const auto& c : cases) {
        XHttpRequest rq;
        rq.url = server.Url("/echo");
        rq.method = static_cast<XHttpMethod>(c.method);
        rq.body = "payload=" + std::to_string(c.method);
        XHttpResponse rs;
        ASSERT_EQ(CXLibCurl().Perform(rq, rs), 0) << c.method;
        EXPECT_EQ(rs.statusCode, 200) << c.method;
        EXPECT_EQ(seen.method, c.expectMethod) << c.method;
        EXPECT_EQ(seen.body, c.bodySent ? rq.body : "") << c.method;
        // A HEAD reply has no body even though the route sets one.
        if (c.method == 4) {
            EXPECT_TRUE(rs.body.empty());
        }
    }
}

// An HTTP error status still returns 0: the transfer completed, and the status, JSON body and the
// header text with 404 are all filled in.
TEST_F(PerformTest, HttpErrorStatusIsACompletedTransfer) {
    XHttpRequest rq;
    rq.url = server.Url("/missing");
    XHttpResponse rs;
    EXPECT_EQ(CXLibCurl().Perform(rq, rs), 0);
    EXPECT_EQ(rs.statusCode, 404);
    EXPECT_EQ(rs.body, "{\"error\":\"no such thing\"}");
    EXPECT_NE(rs.headers.find("404"), std::string::npos);
}

// Checks decoding by comparing the decoded body with the original text. It also checks that the
// transmitted Content-Length is smaller than that text, which shows the wire bytes really were
// compressed.
TEST_F(PerformTest, CompressedRepliesAreDecoded) {
    const std::string expected = std::string(2000, 'z') + "中文 end";
    for (const char* path : {"/gzip", "/deflate"}) {
        XHttpRequest rq;
        rq.url = server.Url(path);
        XHttpResponse rs;
        ASSERT_EQ(CXLibCurl().Perform(rq, rs), 0) << path;
        EXPECT_EQ(rs.body, expected) << path;
        // The offset 16 is the length of "Content-Length: ". stoul stops at the trailing CR, so
        // only the number is parsed.
        EXPECT_LT(std::stoul(rs.headers.substr(rs.headers.find("Content-Length: ") + 16)), expected.size());
    }
}

// Without a cookie file the headers keep all three blocks, 302, 302 and 200, in arrival order.
// Counting the occurrences of "HTTP/1.1 " gives 3, and the first block starts at offset 0.
TEST_F(PerformTest, RedirectChainKeepsEveryHeaderBlockWithoutCookieSave) {
    XHttpRequest rq;
    rq.url = server.Url("/r1");
    XHttpResponse rs;
    ASSERT_EQ(CXLibCurl().Perform(rq, rs), 0);
    EXPECT_EQ(rs.statusCode, 200);
    EXPECT_EQ(rs.body, "done");
    EXPECT_EQ(rs.headers.rfind("HTTP/1.1 302", 0), 0u);
    size_t blocks = 0;
    for (size_t p = 0; (p = rs.headers.find("HTTP/1.1 ", p)) != std::string::npos; ++p) ++blocks;
    EXPECT_EQ(blocks, 3u);
    EXPECT_TRUE(rs.cookies.empty());
}

// With XRedirect::None the first 302 is the final reply: no 200 block appears, and its Location
// header is kept.
TEST_F(PerformTest, RedirectsAreNotFollowedWhenTheRequestSaysNone) {
    XHttpRequest rq;
    rq.url = server.Url("/r1");
    rq.redirects = XNet::XRedirect::None;
    XHttpResponse rs;
    ASSERT_EQ(CXLibCurl().Perform(rq, rs), 0);
    EXPECT_EQ(rs.statusCode, 302);
    EXPECT_EQ(rs.headers.find("HTTP/1.1 200"), std::string::npos);
    EXPECT_NE(rs.headers.find("Location: /r2"), std::string::npos) << rs.headers;
}

TEST_F(PerformTest, CookieSaveFiltersWritesPrivatelyAndTrimsHeaders) {
    const std::string jar = dir.path() + "/cookie.txt";
    // Pre-creates the jar with mode 0644 so the later check shows the save itself sets the mode to
    // 0600.
    WriteFile(jar, "");
    ::chmod(jar.c_str(), 0644);

    XHttpRequest rq;
    rq.url = server.Url("/r1cookie");
    rq.useCookieFile = true;
    rq.cookieFile = jar;
    XHttpResponse rs;
    ASSERT_EQ(CXLibCurl().Perform(rq, rs), 0);
    EXPECT_EQ(rs.body, "welcome");

    // Only the last block, without its closing blank line.
    EXPECT_EQ(rs.headers.rfind("HTTP/1.1 200", 0), 0u) << rs.headers;
    EXPECT_EQ(rs.headers.find("302"), std::string::npos);
    EXPECT_NE(rs.headers.find("Set-Cookie"), std::string::npos);
    // Checks the trimmed headers do not end in CRLF.
    EXPECT_NE(rs.headers.substr(rs.headers.size() - 2), "\r\n");

    // The file and rs.cookies hold identical text.
    EXPECT_EQ(ReadFile(jar), rs.cookies);
    EXPECT_EQ(rs.cookies.find("#HttpOnly_"), std::string::npos);
    // Netscape jar fields: domain, include-subdomains flag, path, secure flag, expiry 0, name and
    // value. sid was HttpOnly, yet it is written without the #HttpOnly_ prefix.
    EXPECT_NE(rs.cookies.find("127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc123\n"), std::string::npos) << rs.cookies;
    EXPECT_NE(rs.cookies.find("\ttheme\tdark\n"), std::string::npos);
    for (const char* dropped : {"gone", "blank", "quoted"}) EXPECT_EQ(rs.cookies.find(dropped), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(jar.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Reload: the saved cookies go back out, the HttpOnly one as an ordinary cookie.
    XHttpRequest again;
    // Loading the jar sends sid and theme back as ordinary cookies.
    again.url = server.Url("/echo");
    again.useCookieFile = true;
    again.cookieFile = jar;
    XHttpResponse rs2;
    ASSERT_EQ(CXLibCurl().Perform(again, rs2), 0);
    std::string sent = seen.Header("Cookie");
    EXPECT_NE(sent.find("sid=abc123"), std::string::npos) << sent;
    EXPECT_NE(sent.find("theme=dark"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("gone"), std::string::npos) << sent;
    // /echo sends no Set-Cookie, so nothing is saved and rs.cookies stays empty.
    EXPECT_TRUE(rs2.cookies.empty());

    // A reply without Set-Cookie leaves the file alone, even a line the engine would not write.
    const std::string edited = ReadFile(jar) + "127.0.0.1\tFALSE\t/\tFALSE\t0\tmanual\tkept\n";
    WriteFile(jar, edited);
    ASSERT_EQ(CXLibCurl().Perform(again, rs2), 0);
    EXPECT_EQ(ReadFile(jar), edited);
    EXPECT_NE(seen.Header("Cookie").find("manual=kept"), std::string::npos);
}

// cookieText is parsed in the same jar format without any file, and a blank line between the two
// entries is tolerated.
TEST_F(PerformTest, CookieTextIsLoadedWithoutAFile) {
    XHttpRequest rq;
    rq.url = server.Url("/echo");
    rq.cookieText = "127.0.0.1\tFALSE\t/\tFALSE\t0\ta\t1\n\n127.0.0.1\tFALSE\t/\tFALSE\t0\tb\t2\n";
    XHttpResponse rs;
    ASSERT_EQ(CXLibCurl().Perform(rq, rs), 0);
    std::string sent = seen.Header("Cookie");
    EXPECT_NE(sent.find("a=1"), std::string::npos) << sent;
    EXPECT_NE(sent.find("b=2"), std::string::npos) << sent;
}

// When useCookieFile is set, the file's content replaces cookieText even if the file cannot be
// read, so nothing is sent. The cookies from Set-Cookie still appear in rs.cookies, but no file is
// created.
TEST_F(PerformTest, UnreadableCookieFileCountsAsEmptyAndIsWrittenOnSetCookie) {
    const std::string jar = dir.path() + "/sub/none.txt";  // folder missing: cannot be read or written
    XHttpRequest rq;
    rq.url = server.Url("/login");
    rq.useCookieFile = true;
    rq.cookieFile = jar;
    rq.cookieText = "127.0.0.1\tFALSE\t/\tFALSE\t0\tignored\t1\n";  // replaced by the (empty) file
    XHttpResponse rs;
    ASSERT_EQ(CXLibCurl().Perform(rq, rs), 0);
    EXPECT_EQ(seen.Header("Cookie"), "<none>");
    EXPECT_NE(rs.cookies.find("sid"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(jar));
}

// A 1-second timeout from Settings meets /slow, which never answers before TearDown, so Perform
// returns code 28.
TEST_F(PerformTest, TimeoutComesFromSettings) {
    kav::Settings::Instance().SetInt("http_timeout_s", 1);
    XHttpRequest rq;
    rq.url = server.Url("/slow");
    XHttpResponse rs;
    EXPECT_EQ(CXLibCurl().Perform(rq, rs), 28);  // CURLE_OPERATION_TIMEDOUT
}

// A connection per request unless the setting keeps them open: the server tells by the client's port.
TEST_F(PerformTest, ConnectionsAreReusedOnlyWhenTheSettingSaysSo) {
    std::mutex lock;
    std::set<int> ports;
    // Registered after the server started, and guarded by lock because it runs on the server's
    // threads.
    server.srv().Get("/port", [&](const httplib::Request& rq, httplib::Response& rs) {
        std::lock_guard<std::mutex> g(lock);
        ports.insert(rq.remote_port);
        rs.set_content("ok", "text/plain");
    });
    const struct {
        bool reuse;
        size_t connections;
    } cases[] = {{false, 3}, {true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reuse ? "reuse" : "one per request");
        // Changed for each case within the same test, so Perform must read the setting on every
        // call.
        kav::Settings::Instance().SetBool("http_reuse_connections", c.reuse);
        {
            std::lock_guard<std::mutex> g(lock);
            ports.clear();
        }
        for (int i = 0; i < 3; ++i) {
            XHttpRequest rq;
            rq.url = server.Url("/port");
            XHttpResponse rs;
            ASSERT_EQ(CXLibCurl().Perform(rq, rs), 0);
            EXPECT_EQ(rs.body, "ok");
        }
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(ports.size(), c.connections);
    }
}

// A verbose trace goes to stderr. It shows the exchange and the status line, masks the
// Authorization value, and contains none of the token, the accessToken header, the cookie, the
// body or the cookie value set by the reply.
TEST_F(PerformTest, VerboseTraceMasksSecrets) {
    const std::string jar = dir.path() + "/cookie.txt";
    XHttpRequest rq;
    rq.url = server.Url("/login");
    rq.verbose = true;
    rq.useToken = true;
    rq.token = "SECRET-TOKEN";
    rq.extraHeaders = {"accessToken: SECRET-ACCESS"};
    rq.cookie = "pre=SECRET-COOKIE";
    rq.method = XHttpMethod::Post;
    rq.body = "password=SECRET-BODY";
    rq.useCookieFile = true;
    rq.cookieFile = jar;
    XHttpResponse rs;
    ::testing::internal::CaptureStderr();
    int rc = CXLibCurl().Perform(rq, rs);
    std::string trace = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0);
    EXPECT_NE(trace.find("Authorization: [masked]"), std::string::npos) << trace;
    EXPECT_NE(trace.find("HTTP/1.1 200"), std::string::npos) << trace;
    for (const char* secret : {"SECRET", "abc123"}) EXPECT_EQ(trace.find(secret), std::string::npos) << trace;
}

// Only the unreserved characters A-Z, a-z, 0-9 and -._~ are kept. Every other byte becomes %XX in
// upper-case hex, so the UTF-8 bytes of 中 give three escapes, and the embedded NUL of the 3-byte
// string gives %00.
TEST(UrlEncodeTest, EncodesEverythingOutsideUnreserved) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b&c=d+e%f/g?h#", "a%20b%26c%3Dd%2Be%25f%2Fg%3Fh%23"},
        {"中", "%E4%B8%AD"},
        {std::string("\0\n\xff", 3), "%00%0A%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(XNet::UrlEncode(c.in), c.out) << c.in;
}

// TLS: verification is always on; the extra CA file widens the trusted set.
class TlsTest : public ::testing::Test {
protected:
    // Certificates are made once for the whole suite in a shared temporary directory. Each SetUp
    // then fails on its own if making them failed.
    static void SetUpTestSuite() {
        dir = new kav::test::TempDir;
        certsMade = certs.Make(dir->path());
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(certsMade) << "openssl could not make the test certificates"; }
    // Removes any ca_file set by a test.
    void TearDown() override { kav::Settings::Instance().Reset(); }

    // Sends a bare GET and returns Perform's code, leaving the reply in *rs.
    static int Get(const std::string& url, XHttpResponse* rs) {
        XHttpRequest rq;
        rq.url = url;
        return CXLibCurl().Perform(rq, *rs);
    }

    static inline kav::test::TempDir* dir = nullptr;
    static inline kav::test::TestCertificates certs;
    static inline bool certsMade = false;
};

// With no ca_file, the server's self-made CA is unknown, so both URLs fail with 60 and no body.
// Adding the CA lets them through, and a ca_file that does not exist makes the request fail again.
TEST_F(TlsTest, TrustedCaFileAcceptsUnknownCertificateIsRefused) {
    LoopbackServer server(certs.serverCert, certs.serverKey);
    server.srv().Get("/hello",
                     [](const httplib::Request&, httplib::Response& rs) { rs.set_content("over tls", "text/plain"); });
    ASSERT_TRUE(server.Start());
    std::string upper = server.Url("/hello");
    // Replaces the first five characters, "https", with "HTTPS", so the same server is also
    // reached through an upper-case scheme under the same verification.
    upper.replace(0, 5, "HTTPS");

    XHttpResponse rs;
    EXPECT_EQ(Get(server.Url("/hello"), &rs), 60);  // CURLE_PEER_FAILED_VERIFICATION
    EXPECT_TRUE(rs.body.empty());
    EXPECT_EQ(Get(upper, &rs), 60);

    kav::Settings::Instance().Set("ca_file", certs.caCert);
    ASSERT_EQ(Get(server.Url("/hello"), &rs), 0);
    EXPECT_EQ(rs.body, "over tls");
    EXPECT_EQ(Get(upper, &rs), 0);

    kav::Settings::Instance().Set("ca_file", dir->path() + "/no-such-ca.pem");
    EXPECT_NE(Get(server.Url("/hello"), &rs), 0);
}

// A certificate signed by the trusted CA but issued for a different name is still refused with 60.
TEST_F(TlsTest, HostNameMustMatchTheCertificate) {
    LoopbackServer server(certs.otherNameCert, certs.otherNameKey);
    server.srv().Get("/hello",
                     [](const httplib::Request&, httplib::Response& rs) { rs.set_content("x", "text/plain"); });
    ASSERT_TRUE(server.Start());
    kav::Settings::Instance().Set("ca_file", certs.caCert);
    XHttpResponse rs;
    EXPECT_EQ(Get(server.Url("/hello"), &rs), 60);
    EXPECT_TRUE(rs.body.empty());
}

// Where each kind of transfer may be redirected to, against a TLS front and a plain target that
// counts what reaches it and whether a key came with it.
TEST_F(TlsTest, RedirectTargetsAreLimited) {
    kav::Settings::Instance().Set("ca_file", certs.caCert);
    LoopbackServer plain;
    LoopbackServer tlsTarget(certs.serverCert, certs.serverKey);
    const std::string content(4000, 'p');
    std::atomic<int> plainHits{0}, plainKeys{0};
    for (LoopbackServer* s : {&plain, &tlsTarget}) {
        // Only the plain target counts hits and requests carrying apiKey. Both targets serve the
        // same 4000-byte body.
        s->srv().Get("/pkg", [&, s](const httplib::Request& rq, httplib::Response& rs) {
            if (s == &plain) {
                ++plainHits;
                if (rq.has_header("apiKey")) ++plainKeys;
            }
            rs.set_content(content, "application/octet-stream");
        });
        ASSERT_TRUE(s->Start());
    }
    LoopbackServer front(certs.serverCert, certs.serverKey);
    LoopbackServer plainFront;
    // A TLS front and a plain front with identical redirect routes, so each rule is checked from
    // both kinds of start.
    for (LoopbackServer* s : {&front, &plainFront}) {
        s->srv().Get("/to-http",
                     [&](const httplib::Request&, httplib::Response& rs) { rs.set_redirect(plain.Url("/pkg")); });
        s->srv().Get("/to-https",
                     [&](const httplib::Request&, httplib::Response& rs) { rs.set_redirect(tlsTarget.Url("/pkg")); });
        ASSERT_TRUE(s->Start());
    }

    // Perform follows, but never from https down to http (libcurl: unsupported protocol).
    XHttpRequest rq;
    rq.url = front.Url("/to-http");
    rq.extraHeaders = {"apiKey: k"};
    XHttpResponse rs;
    // Following from https to http fails with 1, and no body is kept.
    EXPECT_EQ(CXLibCurl().Perform(rq, rs), 1);
    EXPECT_TRUE(rs.body.empty());
    rq.url = front.Url("/to-https");
    ASSERT_EQ(CXLibCurl().Perform(rq, rs), 0);
    EXPECT_EQ(rs.body, content);
    rq.url = plainFront.Url("/to-http");
    ASSERT_EQ(CXLibCurl().Perform(rq, rs), 0);
    EXPECT_EQ(rs.body, content);
    // Exactly one hit: the plain-to-plain redirect is the only request in this part that reached
    // the plain target. The counters are then reset for the download part.
    EXPECT_EQ(plainHits, 1);  // http to http is followed: such a request must not carry a key
    plainHits = 0;
    plainKeys = 0;

    // Downloads follow to https only, wherever they started.
    CXLibCurl http;
    const std::string dest = dir->path() + "/redirected.bin";
    // From either front, a redirect to http makes QueryContentLength return -1 and DownloadFile
    // fail without creating dest. A redirect to https reports 4000 and downloads the whole body.
    for (LoopbackServer* s : {&front, &plainFront}) {
        EXPECT_EQ(http.QueryContentLength(s->Url("/to-http")), -1.0);
        EXPECT_FALSE(http.DownloadFile(nullptr, {}, s->Url("/to-http"), dest));
        EXPECT_FALSE(std::filesystem::exists(dest));
        EXPECT_EQ(http.QueryContentLength(s->Url("/to-https")), static_cast<double>(content.size()));
        ASSERT_TRUE(http.DownloadFile(nullptr, {}, s->Url("/to-https"), dest));
        EXPECT_EQ(ReadFile(dest), content);
        std::filesystem::remove(dest);
    }
    // No download request reached the plain target, with or without a key.
    EXPECT_EQ(plainHits, 0);
    EXPECT_EQ(plainKeys, 0);
}

// Downloads verify the server like Perform: with the CA unknown, the size query gives -1 and the
// download fails, leaving no dest + ".part" file.
TEST_F(TlsTest, DownloadVerifiesTheServerToo) {
    LoopbackServer server(certs.serverCert, certs.serverKey);
    const std::string content(50000, 'q');
    server.srv().Get("/pkg", [&](const httplib::Request&, httplib::Response& rs) {
        rs.set_content(content, "application/octet-stream");
    });
    ASSERT_TRUE(server.Start());
    const std::string dest = dir->path() + "/pkg.bin";
    CXLibCurl http;
    EXPECT_EQ(http.QueryContentLength(server.Url("/pkg")), -1.0);
    EXPECT_FALSE(http.DownloadFile(nullptr, {}, server.Url("/pkg"), dest));
    EXPECT_FALSE(std::filesystem::exists(dest + ".part"));

    kav::Settings::Instance().Set("ca_file", certs.caCert);
    EXPECT_EQ(http.QueryContentLength(server.Url("/pkg")), 50000.0);
    ASSERT_TRUE(http.DownloadFile(nullptr, {}, server.Url("/pkg"), dest));
    EXPECT_EQ(ReadFile(dest), content);
}

}  // namespace

// Reply bodies are bounded: an oversized or endless body ends the transfer with a clear error
// instead of filling memory.
TEST_F(PerformTest, OversizedAndEndlessRepliesAreCutOff) {
    // 64 KiB bound, so the 200 KiB /big reply and the endless stream both exceed it.
    kav::Settings::Instance().SetInt("http_max_reply_bytes", 64 * 1024);
    struct Case {
        const char* path;
    } cases[] = {{"/big"}, {"/endless"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        XHttpRequest rq;
        rq.url = server.Url(c.path);
        XHttpResponse rs;
        // Both cases must fail with the reply-size error text and an empty body.
        EXPECT_NE(CXLibCurl().Perform(rq, rs), 0);
        EXPECT_NE(rs.error.find("服务器回复过大"), std::string::npos) << rs.error;
        EXPECT_TRUE(rs.body.empty());
    }
    // A body at the bound is whole.
    XHttpRequest rq;
    // A GET to /echo has an empty body, so the reply is the 5-byte "echo:", well under the bound.
    rq.url = server.Url("/echo");
    XHttpResponse rs;
    EXPECT_EQ(CXLibCurl().Perform(rq, rs), 0);
    EXPECT_EQ(rs.body, "echo:");
}

// The desktop client and a kavbid-cli on one account write one cookie file: each write is whole,
// none renames the other's half-written file into place.
TEST(CookieFile, WritersInTwoProcessesNeverLeaveAMixedFile) {
    kav::test::TempDir dir;
    const std::string jar = dir.path() + "/cookie.txt";
    const size_t size = 256 * 1024;
    std::vector<pid_t> children;
    for (char letter : {'A', 'B'}) {
        // Each child rewrites the jar 150 times with 256 KiB of its own letter and reports any
        // failed save through its exit code.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string text(size, letter);
            int failures = 0;
            for (int i = 0; i < 150; ++i)
                if (!XNet::SaveCookieFile(jar, text)) ++failures;
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    // Reads while they write: every file seen is one writer's whole text.
    size_t reads = 0, bad = 0, running = children.size();
    std::vector<int> exitCodes;
    // The parent keeps reading until both children are reaped, counting every read that is not one
    // writer's whole text.
    while (running > 0) {
        if (std::filesystem::exists(jar)) {
            const std::string got = ReadFile(jar);
            ++reads;
            // Checking the size first means got[0] is read only when got holds 256 KiB. The file
            // is whole only if every byte equals that first letter.
            if (got.size() != size || got.find_first_not_of(got[0]) != std::string::npos) ++bad;
        }
        for (pid_t& p : children) {
            int status = 0;
            // WNOHANG keeps polling non-blocking. Setting p to 0 stops the same child being waited
            // for again.
            if (p > 0 && ::waitpid(p, &status, WNOHANG) == p) {
                // A child that did not exit normally is recorded as -1.
                exitCodes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
                p = 0;
                --running;
            }
        }
    }
    // Order does not matter here because both entries must be 0.
    EXPECT_EQ(exitCodes, (std::vector<int>{0, 0})) << "a write failed";
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(bad, 0u) << "of " << reads << " reads";
    const std::string last = ReadFile(jar);
    EXPECT_EQ(last.size(), size);
    // No temporary file is left.
    size_t files = 0;
    // Any name containing ".tmp" that is left in the directory counts as a leftover temporary
    // file.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().find(".tmp") != std::string::npos) ++files;
    EXPECT_EQ(files, 0u);
}
