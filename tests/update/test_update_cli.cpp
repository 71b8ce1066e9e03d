// kavbid-cli update check|download: the real program against kavsandbox.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "common/Settings.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"
#include "update/UpdateTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Outcome of one CLI run; exitCode stays -1 when the program did not exit normally, for instance
// when a signal ended it.
struct CliRun {
    int exitCode = -1;
    std::string out, err;
};

// Wraps s in single quotes for the shell and turns each quote inside it into '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s' and reaches the program as one argument.
std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class UpdateCliTest : public ::testing::Test {
protected:
    // All tests of the suite share one sandbox process, and each test sets its answers through
    // Answer. A test that changes the answer must put back the default for the tests after it.
    static void SetUpTestSuite() {
        s_sb = new kav::test::SandboxProcess({"--plans", "1", "--groups", "1", "--keywords", "1", "--no-notice"});
    }
    static void TearDownTestSuite() {
        delete s_sb;
        s_sb = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_sb->ok()) << s_sb->error();
        m_data = m_dir.path() + "/data/";
        fs::create_directories(m_data);
        TrustKey(s_sb->info("update public key"));
    }
    // The CLI runs as a separate process and reads settings.json from the data folder, so the key
    // has to be saved to disk. Reset before Load starts from the file alone, and Reset after keeps
    // these values out of the rest of this process. The 20 ms retry sleep keeps the failing cases
    // short.
    void TrustKey(const std::string& hex) {
        kav::Settings::Instance().Reset();
        ASSERT_TRUE(kav::Settings::Instance().Load(m_data + "settings.json"));
        kav::Settings::Instance().Set("update_public_key", hex);
        kav::Settings::Instance().SetInt("update_retry_sleep_ms", 20);
        ASSERT_TRUE(kav::Settings::Instance().Save());
        kav::Settings::Instance().Reset();
    }
    static void Answer(const std::string& json) { ASSERT_EQ(s_sb->controlPost("/update", json).status, 200); }
    // With sandbox false the --sandbox option is left out; usage errors must be reported before
    // any request is made.
    CliRun Cli(const std::vector<std::string>& args, bool sandbox = true) {
        std::string cmd = Quoted(KAV_BINARY_DIR "/src/cli/kavbid-cli") + " --data-dir " + Quoted(m_data);
        if (sandbox) cmd += " --sandbox " + s_sb->url();
        for (const auto& a : args) cmd += " " + Quoted(a);
        const std::string outPath = m_dir.path() + "/stdout", errPath = m_dir.path() + "/stderr";
        // Output goes to files and stdin comes from /dev/null, so the program cannot wait for
        // input. std::system returns a wait status, which the next line decodes.
        int status = std::system((cmd + " >" + Quoted(outPath) + " 2>" + Quoted(errPath) + " </dev/null").c_str());
        CliRun r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = kav::test::ReadBytes(outPath);
        r.err = kav::test::ReadBytes(errPath);
        return r;
    }
    static kav::test::SandboxProcess* s_sb;
    kav::test::TempDir m_dir;
    std::string m_data;
};

kav::test::SandboxProcess* UpdateCliTest::s_sb = nullptr;

}  // namespace

// A failed check exits with 1 and prints the failure text on stderr; every other result, too_old
// included, exits with 0. The JSON carries result as a number and state as its name.
TEST_F(UpdateCliTest, CheckReportsEveryResult) {
    struct {
        const char* answer;
        int exitCode;
        int result;
        const char* state;
    } cases[] = {
        {R"({"app_stat":"0","mode":"normal"})", 0, 0, "current"},
        {R"({"app_stat":"1"})", 0, 1, "too_old"},
        {R"({"app_stat":"2"})", 0, 2, "update"},
        {R"({"app_stat":"-1"})", 1, 3, "failed"},
        {R"({"app_stat":"2","mode":"no_data"})", 1, 3, "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Answer(c.answer);
        CliRun r = Cli({"--json", "update", "check"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        rapidjson::Document d;
        d.Parse(r.out.c_str());
        ASSERT_TRUE(d.IsObject()) << r.out;
        EXPECT_EQ(d["result"].GetInt(), c.result);  // a number, not a text
        EXPECT_STREQ(d["state"].GetString(), c.state);
        if (c.exitCode != 0) {
            EXPECT_NE(r.err.find("检查版本失败，您可以继续使用"), std::string::npos) << r.err;
        }
    }
    // Puts back the default answer because the sandbox is shared with the tests that follow.
    Answer(R"({"app_stat":"0","mode":"normal"})");
}

TEST_F(UpdateCliTest, DownloadLeavesASignedPackageOrNothing) {
    Answer(R"({"app_stat":"2","mode":"normal"})");
    CliRun r = Cli({"--json", "update", "download"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    rapidjson::Document d;
    d.Parse(r.out.c_str());
    ASSERT_TRUE(d.IsObject()) << r.out;
    EXPECT_TRUE(d["downloaded"].GetBool());
    const std::string pkg = d["packagePath"].GetString();
    // The hand-over file holds exactly the path reported as packagePath.
    EXPECT_EQ(kav::test::ReadBytes(m_data + "download/update.tmp"), pkg);
    EXPECT_TRUE(d["bytes"].IsInt64());
    EXPECT_GT(d["bytes"].GetInt64(), 0);

    // Signed by another key: refused, nothing handed over.
    TrustKey(kav::test::NewTestKey().publicHex);
    r = Cli({"update", "download"});
    // The package the sandbox serves no longer matches the trusted key, so the run must remove
    // both the hand-over file and the package.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("升级文件校验失败"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(m_data + "download/update.tmp"));
    EXPECT_FALSE(fs::exists(pkg));

    // Nothing to download is no failure.
    Answer(R"({"app_stat":"0"})");
    r = Cli({"update", "download"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("当前已是最新版本"), std::string::npos);
}

// A missing subcommand, an unknown subcommand, an unknown option and an extra argument each exit
// with 2 and print the usage text.
TEST_F(UpdateCliTest, BadUsage) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"update"}, {"update", "install"}, {"update", "check", "--url", "x"}, {"update", "check", "extra"}}) {
        CliRun r = Cli(args, false);
        EXPECT_EQ(r.exitCode, 2) << args.back();
        EXPECT_NE(r.err.find("用法："), std::string::npos) << r.err;
    }
}
