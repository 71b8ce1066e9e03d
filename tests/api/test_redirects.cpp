// The key and the token stay with the configured API host: a redirect of any kind (another port,
// another host name, https to http, the same host) is never followed, so nothing reaches its target.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "api/ApiFixture.h"
#include "net/LoopbackServer.h"
#include "test_support/TempDir.h"

namespace kav::test {
namespace {

// Counts what arrives at a redirect target, and whether a key or token came with it.
struct Target {
    LoopbackServer server;
    std::atomic<int> requests{0};
    std::atomic<int> withSecrets{0};

    Target() {
        auto record = [this](const httplib::Request& rq, httplib::Response& rs) {
            ++requests;
            if (rq.has_header("apiKey") || rq.has_header("accessToken") || rq.body.find("passwd") != std::string::npos)
                ++withSecrets;
            rs.set_content(R"({"accessToken":"stolen","userName":"x"})", "application/json");
        };
        server.srv().Post(".*", record);
        server.srv().Get(".*", record);
    }
};

class RedirectTest : public ApiFixture {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        certsMade = certs.Make(dir->path());
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        ApiFixture::SetUp();
        ASSERT_TRUE(certsMade) << "openssl could not make the test certificates";
        Settings::Instance().Set("ca_file", certs.caCert);
        Settings::Instance().SetInt("api_attempts", 2);
        ASSERT_TRUE(target.server.Start());
    }

    // A front on plain HTTP or TLS that answers every request with STATUS and Location LOCATION.
    std::unique_ptr<LoopbackServer> Front(bool tls, int status, const std::string& location) {
        auto front = tls ? std::make_unique<LoopbackServer>(certs.serverCert, certs.serverKey)
                         : std::make_unique<LoopbackServer>();
        auto redirect = [this, status, location](const httplib::Request& rq, httplib::Response& rs) {
            ++frontRequests;
            if (rq.has_header("accessToken") && rq.get_header_value("accessToken") == "tok-1") ++frontSawToken;
            rs.status = status;
            rs.set_header("Location", location + rq.path);
        };
        front->srv().Post(".*", redirect);
        front->srv().Get(".*", redirect);
        EXPECT_TRUE(front->Start());
        return front;
    }

    static inline TempDir* dir = nullptr;
    static inline TestCertificates certs;
    static inline bool certsMade = false;
    Target target;
    std::atomic<int> frontRequests{0};
    std::atomic<int> frontSawToken{0};
};

TEST_F(RedirectTest, NoRedirectIsFollowedAndNoSecretLeaves) {
    const std::string otherPort = "http://127.0.0.1:" + std::to_string(target.server.port());
    const std::string otherName = "http://localhost:" + std::to_string(target.server.port());
    struct Case {
        const char* name;
        bool tls;
        int status;
        std::string location;
    };
    const std::vector<Case> cases = {
        {"another port", false, 302, otherPort},
        {"another host name", false, 301, otherName},
        {"post kept by 307", false, 307, otherPort},
        {"post kept by 308", false, 308, otherName},
        {"see other", false, 303, otherPort},
        {"https to http", true, 302, otherPort},
        {"https to http keeping the post", true, 307, otherPort},
    };
    ASSERT_TRUE(api().ClientLogin("user-a", "secret-a"));  // token tok-1 from the fixture's server
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto front = Front(c.tls, c.status, c.location);
        frontRequests = 0;
        frontSawToken = 0;
        Settings::Instance().Set("api_base_url", front->Url(""));

        std::string reply;
        EXPECT_FALSE(api().GetAccountInfo(reply));
        EXPECT_EQ(api().GetLastError(), "账户信息接口请求失败！");
        EXPECT_TRUE(reply.empty());
        EXPECT_EQ(frontRequests, 2);  // each attempt stopped at the redirect
        EXPECT_EQ(frontSawToken, 2);

        // The sign-in (key and encrypted password) is not followed either.
        EXPECT_FALSE(api().ClientLogin("user-a", "secret-a"));
        // A redirect is the server's answer: its status is named.
        EXPECT_EQ(api().GetLastError(),
                  "登录接口请求失败！[服务器错误，HTTP状态码[" + std::to_string(c.status) + "]！]");

        EXPECT_EQ(target.requests, 0);
        EXPECT_EQ(target.withSecrets, 0);
    }
}

TEST_F(RedirectTest, SameHostRedirectIsAFailedAttemptToo) {
    ASSERT_TRUE(api().ClientLogin("user-a", "secret-a"));
    server.Default("/moved/uc/account/getInfo", 200, R"({"userName":"moved"})");
    auto front = Front(false, 302, server.Url() + "/moved");
    Settings::Instance().Set("api_base_url", front->Url(""));
    std::string reply;
    EXPECT_FALSE(api().GetAccountInfo(reply));
    EXPECT_EQ(server.Count("/moved/uc/account/getInfo"), 0u);
    EXPECT_EQ(frontRequests, 2);
}

}  // namespace
}  // namespace kav::test
