// Sign-in: password form (checked against the openssl command), reply variants, the region
// directory built once per process, the token refresh and the threaded login core.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>

#include "api/ApiFixture.h"
#include "api/LoginTG.h"
#include "api/PasswordCipher.h"
#include "common/Settings.h"
#include "test_support/TempDir.h"

namespace kav::test {
namespace {

// Runs a shell command through popen, collects all of its standard output and strips trailing
// CR/LF. If popen fails it returns an empty string, which the callers' size checks then reject.
std::string Run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Writes each byte as two lowercase hex digits, e.g. "AB" becomes "4142". Iterating as unsigned
// char keeps UTF-8 bytes above 0x7f from being sign-extended. The result feeds openssl's -K and
// -iv options.
std::string AsciiHex(const std::string& s) {
    std::string out;
    char b[3];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// The expected passwd value, made by the openssl command line tool from the password's bytes.
std::string OpensslPasswd(const std::string& password, const std::string& secret) {
    // The password goes through a file so its raw bytes, non-ASCII included, are hashed without
    // shell quoting.
    TempDir dir;
    const std::string file = dir.path() + "/pw";
    std::ofstream(file, std::ios::binary) << password;
    // With -r the digest is printed before the file name, so the text up to the first space is the
    // hex hash.
    std::string md5 = Run("openssl dgst -md5 -r '" + file + "'");
    md5 = md5.substr(0, md5.find(' '));
    // A 16-byte MD5 is 32 hex characters. Any other length returns a message that fails the
    // caller's 64-character check and shows up in the output.
    if (md5.size() != 32) return "openssl md5 failed";
    // The 32-character hex text of the MD5 is the plaintext, i.e. exactly two AES blocks, so
    // -nopad gives 32 bytes or 64 hex characters. Secret characters 0-15 form the key and 16-31
    // the IV, both taken as ASCII bytes. od and tr flatten the cipher bytes into one hex string.
    return Run("printf '%s' " + md5 + " | openssl enc -aes-128-cbc -K " + AsciiHex(secret.substr(0, 16)) + " -iv " +
               AsciiHex(secret.substr(16, 16)) + " -nopad | od -An -v -tx1 | tr -d ' \\n'");
}

TEST(EncryptPassword, MatchesTheOpensslCommand) {
    const std::string secret = "b8bbaee02ba3bb4e423832cf90d10b8d";
    // The lengths run from 1 to 100 characters, yet every expected value is 64 characters, because
    // the hashed hex text always has the same length.
    for (const std::string& pw : std::vector<std::string>{"secret123", "密码Ab1!", "a", std::string(100, 'x')}) {
        SCOPED_TRACE(pw);
        std::string expected = OpensslPasswd(pw, secret);
        ASSERT_EQ(expected.size(), 64u) << expected;
        EXPECT_EQ(EncryptLoginPassword(pw, secret), expected);
    }
    // An empty password, or a secret too short to supply a 16-byte key and a 16-byte IV, yields an
    // empty string instead of a value.
    EXPECT_EQ(EncryptLoginPassword("", secret), "");
    EXPECT_EQ(EncryptLoginPassword("pw", "short"), "");
}

class LoginTest : public ApiFixture {};

TEST_F(LoginTest, LoginRequestCarriesNameAndEncryptedPasswordWithoutToken) {
    const std::string secret = "00112233445566778899aabbccddeeff";
    Settings::Instance().Set("api_secret", secret);
    // The user name and password contain &, =, + and % plus non-ASCII text, so any gap in form
    // encoding would split or alter the fields.
    const std::string user = "shop&name=x+1%2 店铺";
    const std::string pass = "口令&=+%";
    ASSERT_TRUE(api().ClientLogin(user, pass));
    auto seen = server.Requests(kLoginPath);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].hasToken);
    EXPECT_EQ(seen[0].apiKey, kTestApiKey);
    auto fields = DecodeForm(seen[0].body);
    // Exactly three fields, in the order format, username, passwd; the password is only ever
    // present in encrypted form.
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0], (std::pair<std::string, std::string>("format", "json")));
    EXPECT_EQ(fields[1], (std::pair<std::string, std::string>("username", user)));
    EXPECT_EQ(fields[2].first, "passwd");
    EXPECT_EQ(fields[2].second, OpensslPasswd(pass, secret));
    EXPECT_EQ(seen[0].params.find("username")->second, user);
    EXPECT_TRUE(api().IsLoggedIn());
    EXPECT_EQ(api().GetUserName(), user);
}

// When firstToken is set, an earlier successful login holds that token before the case's reply
// arrives. tokenSent is checked on the next account request. For example, "no token, one held"
// succeeds with a reply lacking both accessToken and failures because OLD is held, and OLD is
// still sent. "failure keeps held token" reports the message yet stays signed in.
TEST_F(LoginTest, ReplyVariants) {
    struct Case {
        const char* name;
        const char* firstToken;  // token held before (nullptr = none)
        int status;
        const char* reply;
        bool ok;
        const char* message;    // lastError afterwards
        const char* tokenSent;  // accessToken of the next request
        bool loggedIn;
    };
    const std::vector<Case> cases = {
        {"token", nullptr, 200, R"({"accessToken":"T1"})", true, "", "T1", true},
        {"failure message", nullptr, 200, R"({"failures":[{"code":"1","message":"密码错误"}]})", false, "密码错误", "",
         false},
        {"empty failures", nullptr, 200, R"({"failures":[]})", false, "登录发生错误", "", false},
        {"failure without message", nullptr, 200, R"({"failures":[{"code":"9"}]})", false, "登录发生错误", "", false},
        {"failures not an array", nullptr, 200, R"({"failures":"x"})", false, "登录发生错误", "", false},
        {"not json", nullptr, 200, "<html>", false, "登录接口返回数据不正确！", "", false},
        {"no token, none held", nullptr, 200, R"({"other":1})", false, "", "", false},
        {"no token, one held", "OLD", 200, R"({"other":1})", true, "", "OLD", true},
        {"failure keeps held token", "OLD", 200, R"({"failures":[{"message":"锁定"}]})", false, "锁定", "OLD", true},
        {"new token replaces", "OLD", 200, R"({"accessToken":"NEW"})", true, "", "NEW", true},
        // The user learns the server's own status.
        {"every attempt fails", nullptr, 500, R"({"accessToken":"T1"})", false,
         "登录接口请求失败！[服务器错误，HTTP状态码[500]！]", "", false},
        {"server overloaded", nullptr, 429, "", false, "登录接口请求失败！[服务器错误，HTTP状态码[429]！]", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting per case drops the token and login state a previous case left behind.
        api().ResetForTests();
        server.Clear();
        if (c.firstToken) {
            server.Queue(kLoginPath, 200, std::string(R"({"accessToken":")") + c.firstToken + "\"}");
            ASSERT_TRUE(api().ClientLogin("u", "p"));
        }
        // The seeding login ran first, so clearing here means only the case's own login can set
        // the message.
        api().LastError().Clear();
        // A default reply answers every attempt alike, so the 500 and 429 cases fail on every
        // attempt until the attempts run out.
        server.Default(kLoginPath, c.status, c.reply);
        EXPECT_EQ(api().ClientLogin("u", "p"), c.ok);
        EXPECT_EQ(api().GetLastError(), c.message);
        EXPECT_EQ(api().IsLoggedIn(), c.loggedIn);
        std::string reply;
        server.Clear();
        ASSERT_TRUE(api().GetAccountInfo(reply));
        EXPECT_EQ(server.Requests().at(0).accessToken, c.tokenSent);
    }
}

// Binding to port 0 lets the kernel choose a free port, getsockname reads which one, and closing
// it without listen leaves a port that refuses connections.
TEST_F(LoginTest, AnUnreachableServerIsNamedAsANetworkFailure) {
    // A port nobody listens on: bound, then closed.
    int port = 0;
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        port = ntohs(addr.sin_port);
        close(fd);
    }
    Settings::Instance().Set("api_base_url", "http://127.0.0.1:" + std::to_string(port));
    EXPECT_FALSE(api().ClientLogin("u", "p"));
    // Network failures carry the library's error code in brackets, whereas server failures carry
    // the HTTP status.
    EXPECT_EQ(api().GetLastError(), "登录接口请求失败！[网络错误，错误码[7]！]");  // CURLE_COULDNT_CONNECT
    EXPECT_FALSE(api().IsLoggedIn());
}

// A token-less reply only passes for the account that already holds a token. For b it fails with
// the bad-data message, and a's session is left whole.
TEST_F(LoginTest, ReplyWithoutTokenToAnotherAccountsSignInFailsAndKeepsTheSession) {
    server.Queue(kLoginPath, 200, R"({"accessToken":"OLD"})");
    ASSERT_TRUE(api().ClientLogin("a", "pa"));
    const ApiSession before = api().GetSession();
    server.Default(kLoginPath, 200, R"({"other":1})");
    EXPECT_FALSE(api().ClientLogin("b", "pb"));
    EXPECT_EQ(api().GetLastError(), "登录接口返回数据不正确！");
    EXPECT_TRUE(api().GetSession() == before);  // user, refresh password and token stay a's
    EXPECT_EQ(api().GetUserName(), "a");
    // The refresh of the signed-in account keeps its token.
    EXPECT_TRUE(api().ClientLogin("a", "pa"));
    EXPECT_TRUE(api().GetSession() == before);
}

// Either argument empty returns false at once: no request is made and the earlier error text
// stays.
TEST_F(LoginTest, EmptyArgumentsSendNothing) {
    api().LastError().Set("before");
    EXPECT_FALSE(api().ClientLogin("", "p"));
    EXPECT_FALSE(api().ClientLogin("u", ""));
    EXPECT_EQ(api().GetLastError(), "before");
    EXPECT_TRUE(server.Requests().empty());
}

// The region directory is fetched once, by the first successful login. The second login, even as
// another user, does not ask again, and the fetch carries the token that first login just
// received.
TEST_F(LoginTest, AreaListRequestedOncePerProcessAndDirectoryLookups) {
    // Lookups answer empty until a login has succeeded.
    EXPECT_EQ(api().GetAreaName("1"), "");  // not signed in
    ASSERT_TRUE(api().ClientLogin("u", "p"));
    ASSERT_TRUE(api().ClientLogin("u2", "p2"));
    EXPECT_EQ(server.Count(kAreaPath), 1u);
    EXPECT_EQ(server.Requests(kAreaPath).at(0).accessToken, "tok-1");

    EXPECT_EQ(api().GetAreaName(" 2 "), "上海市");   // numeric code stored as its decimal text
    EXPECT_EQ(api().GetAreaCode("广州市"), "1901");  // blanks trimmed
    EXPECT_EQ(api().GetParentAreaCode("1901"), "19");
    // Top-level areas have the parent code "0".
    EXPECT_EQ(api().GetParentAreaCode("2"), "0");
    // Two codes share one name: the name-to-code lookup keeps the first code, while the
    // code-to-name lookup still finds 1999.
    EXPECT_EQ(api().GetAreaCode("深圳市"), "1902");  // first value kept
    EXPECT_EQ(api().GetAreaName("1999"), "深圳市");
    EXPECT_EQ(api().GetAreaCode("北京市"), "1");
    // Names such as these, and the empty name, are rejected, and an unknown code such as "-1" has
    // no name.
    EXPECT_FALSE(api().IsAreaName("全部"));
    EXPECT_EQ(api().GetAreaName("-1"), "");
    EXPECT_FALSE(api().IsAreaName("无父级"));
    EXPECT_TRUE(api().IsAreaName("深圳市"));
    EXPECT_FALSE(api().IsAreaName(""));
    EXPECT_EQ(api().GetAreaName(""), "");

    using M = std::map<std::string, std::string>;
    // Provinces are areas whose parent is "0", keyed by code; std::map orders the keys as text, so
    // "19" comes before "2".
    EXPECT_EQ(api().GetProvinces(), (M{{"1", "北京市"}, {"19", "广东省"}, {"2", "上海市"}}));
    EXPECT_EQ(api().GetCities("19"), (M{{"1901", "广州市"}, {"1902", "深圳市"}, {"1999", "深圳市"}}));
    EXPECT_EQ(api().GetCities(""), M{});
    std::string code, name;
    // The first area follows the same ordering, so code "1" comes first.
    ASSERT_TRUE(api().GetFirstArea(code, name));
    EXPECT_EQ(code, "1");
    EXPECT_EQ(name, "北京市");

    // Rank regions map a name to a code: two fixed entries, -1 and 0, plus some areas of the
    // directory.
    EXPECT_EQ(api().GetRankRegions(), (M{{"全部地域", "-1"}, {"当前地域", "0"}, {"北京市", "1"}, {"上海市", "2"}}));
    EXPECT_TRUE(api().IsRankRegion("北京市"));
    EXPECT_TRUE(api().IsRankRegion(" 当前地域"));
    EXPECT_FALSE(api().IsRankRegion("天津市"));  // not in the area list
    // The province 广东省 is in the directory yet is not a rank region.
    EXPECT_FALSE(api().IsRankRegion("广东省"));
}

// A directory whose build failed is built again by the next login: signed in with an empty
// directory, every rank query would fail (or, worse, be read as "not on the first page").
TEST_F(LoginTest, FailedAreaListIsBuiltAgainAtTheNextLogin) {
    // When the directory fetch fails on every attempt, the whole login fails and the session stays
    // signed out.
    server.Default(kAreaPath, 500, "{}");
    EXPECT_FALSE(api().ClientLogin("u", "p"));
    EXPECT_EQ(api().GetLastError(), "获取地域编码信息失败！");
    EXPECT_FALSE(api().IsLoggedIn());
    EXPECT_EQ(server.Count(kAreaPath), 5u);  // the first login's attempts
    server.Default(kAreaPath, 200, kAreaReply);
    EXPECT_TRUE(api().ClientLogin("u", "p"));
    EXPECT_TRUE(api().IsLoggedIn());
    // Exactly one more request: the retried build succeeded on its first attempt.
    EXPECT_EQ(server.Count(kAreaPath), 6u);  // built again, once
    EXPECT_EQ(api().GetAreaName("1"), "北京市");
    EXPECT_TRUE(api().IsRankRegion("北京市"));
    EXPECT_TRUE(api().ClientLogin("u", "p"));
    EXPECT_EQ(server.Count(kAreaPath), 6u);  // a known directory is not asked for again
}

// Each parse failure has its own code: the reply is not JSON, it has no "area" key, or "area" is
// not an array. The last reply parses but gives no usable entry, so it fails with no message.
TEST_F(LoginTest, AreaReplyErrors) {
    struct Case {
        const char* reply;
        const char* message;
    };
    for (const Case& c : {Case{"not json", "解析生成下载文件接口数据失败(0x001)！"},
                          Case{R"({"areas":[]})", "解析生成下载文件接口数据失败(0x002)！"},
                          Case{R"({"area":{}})", "解析生成下载文件接口数据失败(0x003)！"},
                          Case{R"({"area":[{"areaname":"全部","areacode":"1","parentareacode":"0"}]})", ""}}) {
        SCOPED_TRACE(c.reply);
        api().LastError().Clear();
        server.Default(kAreaPath, 200, c.reply);
        // LoadAreas is called directly, without a login.
        EXPECT_FALSE(api().LoadAreas());
        EXPECT_EQ(api().GetLastError(), c.message);
    }
    // Loaded but not signed in: lookups still answer "not found".
    server.Default(kAreaPath, 200, kAreaReply);
    // The directory loads, but lookups stay empty because no one is signed in.
    EXPECT_TRUE(api().LoadAreas());
    EXPECT_EQ(api().GetAreaName("1"), "");
    EXPECT_TRUE(api().GetProvinces().empty());
}

// With a 1 s refresh interval, the first login takes the queued T1 and every refresh gets T2. The
// second login request comes from the refresh thread alone; the test never calls ClientLogin
// again.
TEST_F(LoginTest, RefreshThreadSignsInAgainWithTheStoredCredentials) {
    Settings::Instance().SetInt("api_token_refresh_s", 1);
    server.Queue(kLoginPath, 200, R"({"accessToken":"T1"})");
    server.Default(kLoginPath, 200, R"({"accessToken":"T2"})");
    ASSERT_TRUE(api().ClientLogin("shop", "pw"));
    ASSERT_TRUE(server.WaitForCount(kLoginPath, 2));
    auto logins = server.Requests(kLoginPath);
    // Identical bodies mean the refresh re-sends the stored user name and encrypted password.
    EXPECT_EQ(logins[1].body, logins[0].body);
    // The refreshed token is used by later requests (the refresh may still be finishing).
    for (int i = 0; i < 200; ++i) {
        std::string reply;
        server.Clear();
        // Each round sends one account request after a Clear, so at(0) is that request, and the
        // loop stops once it carries T2.
        ASSERT_TRUE(api().GetAccountInfo(reply));
        if (server.Requests().at(0).accessToken == "T2") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(server.Requests().at(0).accessToken, "T2");
    EXPECT_EQ(server.Count(kAreaPath), 0u);  // cleared above; the refresh never reloads areas
}

// Refreshes are an hour apart, so only the stop can end the refresh thread's wait. ResetForTests
// runs on its own thread so that a hang shows up as the 60 s timeout.
TEST_F(LoginTest, StopEndsTheRefreshWait) {
    Settings::Instance().SetInt("api_token_refresh_s", 3600);
    ASSERT_TRUE(api().ClientLogin("shop", "pw"));
    StopSignal::Request();
    auto done = std::async(std::launch::async, [] { api().ResetForTests(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "refresh thread still waiting";
    // Only the first login reached the server; no refresh ran.
    EXPECT_EQ(server.Count(kLoginPath), 1u);
}

class LoginCoreTest : public ApiFixture {};

// Polls every 10 ms, at most 6000 times (about 60 s), while the state is LOGIN_RUNNING, then
// returns whatever state it finds.
int WaitForEnd(const CLoginTGCore& core) {
    for (int i = 0; i < 6000 && core.GetLoginState() == CLoginTGCore::LOGIN_RUNNING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return core.GetLoginState();
}

TEST_F(LoginCoreTest, StatesOfAThreadedLogin) {
    CLoginTGCore core;
    EXPECT_EQ(core.GetLoginState(), CLoginTGCore::LOGIN_IDLE);

    // An empty user name fails synchronously: the state is LOGIN_FAILED at once and no request is
    // sent.
    core.StartLogin("", "pw");
    EXPECT_EQ(core.GetLoginState(), CLoginTGCore::LOGIN_FAILED);
    EXPECT_EQ(core.GetLastError(), "登录360推广时参数错误");
    EXPECT_TRUE(server.Requests().empty());

    server.Queue(kLoginPath, 200, R"({"failures":[{"message":"账户不存在"}]})");
    // Only this first login gets the queued failure reply; the next one falls back to the
    // fixture's reply.
    core.StartLogin("nobody", "pw");
    EXPECT_EQ(WaitForEnd(core), CLoginTGCore::LOGIN_FAILED);
    EXPECT_EQ(core.GetLastError(), "账户不存在");

    core.StartLogin("shop", "pw");
    EXPECT_EQ(WaitForEnd(core), CLoginTGCore::LOGIN_SUCCEEDED);
    EXPECT_TRUE(api().IsLoggedIn());
    core.Join();
}

// The cookie file ck.ck uses the tab-separated Netscape layout. It passes only when the file holds
// a line for each host taken from the two URLs, with scheme and path dropped. Both a leading-dot
// domain and a bare domain are accepted.
TEST_F(LoginCoreTest, WebLoginCookieMustNameBothDomains) {
    Settings::Instance().Set("web_main_host", "https://main.example.test");
    Settings::Instance().Set("web_ads_host", "https://ads.example.test/path");
    TempDir dir;
    struct Case {
        const char* name;
        const char* text;  // nullptr = no file
        bool ok;
    };
    for (const Case& c :
         {Case{"both", ".main.example.test\tTRUE\t/\tFALSE\t0\ta\t1\nads.example.test\tFALSE\t/\tFALSE\t0\tb\t2\n",
               true},
          Case{"main only", ".main.example.test\tTRUE\t/\tFALSE\t0\ta\t1\n", false}, Case{"empty", "", false},
          Case{"missing", nullptr, false}}) {
        SCOPED_TRACE(c.name);
        // Removing the file first keeps one case's file from staying behind; the "missing" case
        // depends on this.
        std::remove((dir.path() + "/ck.ck").c_str());
        if (c.text) std::ofstream(dir.path() + "/ck.ck", std::ios::binary) << c.text;
        CLoginTGCore core;
        EXPECT_EQ(core.CheckWebLoginCookie(dir.path()), c.ok);
        EXPECT_EQ(core.GetLoginState(), c.ok ? CLoginTGCore::LOGIN_SUCCEEDED : CLoginTGCore::LOGIN_FAILED);
        EXPECT_EQ(core.GetLastError(), c.ok ? "" : "登录获取的cookie不正确");
    }
}

// The web sign-in stays on the platform's hosts and keeps only their cookies.
TEST(WebSignIn, OnlyThePlatformsHostsAndCookies) {
    // Resetting the settings keeps values left by other tests from changing the allowed hosts.
    kav::Settings::Instance().Reset();
    struct Case {
        const char* host;
        bool allowed;
    } cases[] = {
        {"e.360.cn", true}, {"dianjing.e.360.cn", true}, {"DIANJING.E.360.CN", true},    {"login.360.cn", true},
        {"360.cn", true},   {"evil360.cn", false},       {"360.cn.evil.example", false}, {"evil.example", false},
        {"", false},        {"e.360.cn.", false},
    };
    // The platform domain and its subdomains pass in any letter case. A look-alike prefix, a
    // suffix after the domain, an unrelated host, the empty host and a trailing dot all fail.
    for (const auto& c : cases) EXPECT_EQ(IsSignInHost(c.host), c.allowed) << c.host;
    EXPECT_TRUE(IsSignInCookieDomain(".e.360.cn"));
    EXPECT_FALSE(IsSignInCookieDomain(".tracker.example"));
    // A sandbox or test address is allowed through the sign-in settings, nothing beside it.
    kav::Settings::Instance().Set("web_login_url", "http://127.0.0.1:4567/web/login");
    kav::Settings::Instance().Set("web_allowed_hosts", "");
    EXPECT_TRUE(IsSignInHost("127.0.0.1"));
    EXPECT_FALSE(IsSignInHost("login.360.cn"));
    // Resetting again leaves the default settings for the tests that follow.
    kav::Settings::Instance().Reset();
}

}  // namespace
}  // namespace kav::test
