/*
 * Tests CheckVersion against the sandbox and its helper functions. Covered are how each reply maps
 * to a result code, an error text and an absolute package URL, how a marker file selects the test
 * channel, how many times a reply is retried, and how package addresses and file names are built.
 * ParseVersionReply is fed replies whose data field holds DES hex-encrypted JSON.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "common/DesCipher.h"
#include "update/UpdateSandbox.h"
#include "update/UpdateTexts.h"
#include "update/VersionCheck.h"

namespace up = kav::update;
using kav::test::UpdateSandboxTest;

namespace {

// The sandbox's counters as raw JSON text; the tests search it with find rather than parsing it.
std::string Stats() { return UpdateSandboxTest::s_sb->controlGet("/update/stats").body; }

}  // namespace

// app_stat 0, and an unknown 5, give current; 1 gives too old; 2 gives update. -1 and a missing
// stat give the LINE-106 error. The mode values make the sandbox send malformed replies or a 500.
TEST_F(UpdateSandboxTest, AnswersMapToResults) {
    struct Case {
        const char* control;
        int result;
        std::string error;
        std::string packageUrl;  // relative to the root, or absolute when it begins with http
    } cases[] = {
        {R"({"app_stat":"0"})", up::kVersionCurrent, "", ""},
        {R"({"app_stat":"2"})", up::kVersionUpdate, "", "packages/kavbid-update.zip"},
        {R"({"app_stat":"1","url":"http://127.0.0.1:1/manual.zip"})", up::kVersionTooOld, "",
         "http://127.0.0.1:1/manual.zip"},
        {R"({"app_stat":"5"})", up::kVersionCurrent, "", ""},
        {R"({"app_stat":"-1"})", up::kVersionFailed, "数据解析错误，LINE-106！", ""},
        {R"({"app_stat":"none"})", up::kVersionFailed, "数据解析错误，LINE-106！", ""},
        {R"({"app_stat":"2","mode":"not_json"})", up::kVersionFailed, "数据解析错误，LINE-84！", ""},
        {R"({"app_stat":"2","mode":"inner_not_json"})", up::kVersionFailed, "数据解析错误，LINE-96！", ""},
        {R"({"app_stat":"2","mode":"server_error"})", up::kVersionFailed, "服务器错误，HTTP状态码[500]！", ""},
        // A relative address with backslashes becomes root + pkg/up.zip.
        {R"({"app_stat":"2","url":"\\pkg\\up.zip"})", up::kVersionUpdate, "", "pkg/up.zip"},
        {R"({"app_stat":"2","url":"none"})", up::kVersionUpdate, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        // Every case starts from normal mode and no url, so an earlier case's settings cannot
        // carry over.
        ASSERT_TRUE(Control(R"({"mode":"normal","url":""})"));
        ASSERT_TRUE(Control(c.control));
        up::VersionCheckResult r = up::CheckVersion();
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.error, c.error);
        // A relative URL such as packages/kavbid-update.zip is joined to root(), and one starting
        // with http stays as it is. Failed and current results must have an empty URL whatever the
        // table says.
        std::string want = c.packageUrl.rfind("http", 0) == 0 ? c.packageUrl : root() + c.packageUrl;
        if (c.result == up::kVersionFailed || c.result == up::kVersionCurrent) want.clear();
        EXPECT_EQ(r.packageUrl, want);
    }
}

TEST_F(UpdateSandboxTest, MarkerFileAsksForTheTestChannel) {
    // The sandbox answers 0 on the normal channel and 2 on the test channel, so the result shows
    // which channel was asked.
    ASSERT_TRUE(Control(R"({"app_stat":"0","channel":"normal"})"));
    ASSERT_TRUE(Control(R"({"app_stat":"2","channel":"test"})"));
    up::VersionCheckResult r = up::CheckVersion();
    EXPECT_FALSE(r.testChannel);
    EXPECT_EQ(r.result, up::kVersionCurrent);
    EXPECT_NE(Stats().find(R"("last_test":"false")"), std::string::npos) << Stats();
    EXPECT_NE(Stats().find(R"("last_version":"1.1.2.0")"), std::string::npos) << Stats();

    // An empty qlxd.txt in the test folder turns on the test channel.
    std::ofstream(m_dir.path() + "/qlxd.txt") << "";
    r = up::CheckVersion();
    EXPECT_TRUE(r.testChannel);
    EXPECT_EQ(r.result, up::kVersionUpdate);
    EXPECT_NE(Stats().find(R"("last_test":"true")"), std::string::npos) << Stats();

    // The marker's place is a setting; an absolute path is used as it is.
    kav::Settings::Instance().Set("test_marker_file", m_dir.path() + "/elsewhere.txt");
    EXPECT_FALSE(up::CheckVersion().testChannel);
    // Restores the same answer on both channels for later tests.
    ASSERT_TRUE(Control(R"({"app_stat":"0","channel":"both"})"));
}

TEST_F(UpdateSandboxTest, ReplyWithoutDataIsTriedThreeTimes) {
    ASSERT_TRUE(Control(R"({"mode":"no_data"})"));
    auto before = Stats();
    auto count = [](const std::string& stats) {
        auto p = stats.find("\"version_checks\":");
        // 17 is the length of "version_checks": including its quotes and colon, so the number
        // starts right after it.
        return std::stoi(stats.substr(p + 17));
    };
    auto t0 = std::chrono::steady_clock::now();
    up::VersionCheckResult r = up::CheckVersion();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.result, up::kVersionFailed);
    EXPECT_EQ(r.error, "服务器回复中没有版本数据！");
    EXPECT_EQ(r.attempts, 3);
    // Three requests with two pauses between them, hence at least 100 ms.
    EXPECT_EQ(count(Stats()) - count(before), 3);
    EXPECT_GE(ms, 2 * 50);  // the pause between attempts
    // A status other than 200 ends at once.
    ASSERT_TRUE(Control(R"({"mode":"server_error"})"));
    before = Stats();
    r = up::CheckVersion();
    // A 500 ends the check after a single request, with no retry.
    EXPECT_EQ(r.attempts, 1);
    EXPECT_EQ(count(Stats()) - count(before), 1);
    ASSERT_TRUE(Control(R"({"mode":"normal"})"));
}

TEST(VersionCheckUnreachable, NoServerGivesTheTransferCode) {
    up::VersionCheckOptions o;
    o.rootUrl = "http://127.0.0.1:1/";
    o.version = "1.1.2.0";
    o.retrySleepMs = 0;
    up::VersionCheckResult r = up::CheckVersion(o);
    EXPECT_EQ(r.result, up::kVersionFailed);
    EXPECT_EQ(r.error, "网络错误，错误码[7]！");  // could not connect
    // The error is placed in brackets after the fixed failure text, with <n> between them.
    EXPECT_EQ(up::CheckFailedMessage(r.error),
              "检查版本失败，您可以继续使用，程序稍后会再次检查。<n>[网络错误，错误码[7]！]");
}

// Without an update server nothing is asked, and that is no failure.
TEST(VersionCheckUnreachable, NoUpdateServerAsksNothing) {
    up::VersionCheckOptions o;
    o.rootUrl = "";
    o.version = "1.1.2.0";
    up::VersionCheckResult r = up::CheckVersion(o);
    // An empty root gives not-checked, with no attempts and no error text.
    EXPECT_EQ(r.result, up::kVersionNotChecked);
    EXPECT_EQ(r.attempts, 0);
    EXPECT_TRUE(r.error.empty());
}

TEST(VersionCheckText, AddressesAndFileNames) {
    // The query holds test and then version, after api/application/2/ under the root.
    EXPECT_EQ(up::VersionCheckUrl("http://h/u/", true, "1.1.2.0"),
              "http://h/u/api/application/2/?test=true&version=1.1.2.0");
    struct {
        const char* url;
        const char* absolute;
        const char* name;
    } cases[] = {
        {"\\pkg\\up.zip", "http://h/u/pkg/up.zip", "up.zip"},
        {"/pkg/up.zip", "http://h/u/pkg/up.zip", "up.zip"},
        {"pkg/up.zip/", "http://h/u/pkg/up.zip/", "up.zip"},
        {"https://cdn/x/new.zip", "https://cdn/x/new.zip", "new.zip"},
        {"pkg/..", "http://h/u/pkg/..", ""},
        {"", "http://h/u/", "u"},  // the root itself: its last element
    };
    // Backslashes become slashes, and a leading slash stays under the root rather than the host. A
    // trailing slash stays in the URL, but the file name skips it. ".." gives no name, and an
    // empty URL is the root, named by its last element "u".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string abs = up::AbsolutePackageUrl("http://h/u/", c.url);
        EXPECT_EQ(abs, c.absolute);
        EXPECT_EQ(up::PackageFileName(abs), c.name);
    }
}

TEST(VersionCheckText, ParsesTheDecryptedReply) {
    // Clears any settings that earlier tests in this process changed.
    kav::Settings::Instance().Reset();
    auto reply = [](const std::string& inner) {
        return R"({"data":")" + DesHexEncrypt(kav::DesKeyVersion(), inner) + R"("})";
    };
    // Inside the decrypted reply app_stat must be a JSON integer: "2" and 1.5 both give LINE-106.
    // An app_upgrade_url that is not a string counts as empty, which leaves the root. A data field
    // that is not a string gives LINE-96.
    auto r = up::ParseVersionReply(reply(R"({"app_stat":2,"app_upgrade_url":"a\\b.zip"})"), "http://r/");
    EXPECT_EQ(r.result, up::kVersionUpdate);
    EXPECT_EQ(r.packageUrl, "http://r/a/b.zip");
    r = up::ParseVersionReply(reply(R"({"app_stat":"2"})"), "http://r/");  // not an integer
    EXPECT_EQ(r.error, "数据解析错误，LINE-106！");
    r = up::ParseVersionReply(reply(R"({"app_stat":1.5})"), "http://r/");
    EXPECT_EQ(r.error, "数据解析错误，LINE-106！");
    r = up::ParseVersionReply(reply(R"({"app_stat":2,"app_upgrade_url":7})"), "http://r/");
    EXPECT_EQ(r.packageUrl, "http://r/");  // not a string counts as empty
    r = up::ParseVersionReply(R"({"data":12})", "http://r/");
    EXPECT_EQ(r.error, "数据解析错误，LINE-96！");
}
