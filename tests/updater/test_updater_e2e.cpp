// The whole update on one machine: kavsandbox serves the version check and the signed package,
// kavbid-cli downloads it as the client would, and kavpatch stops the running (stand-in) client,
// installs into a temporary installation folder and starts the client again, which shows the new
// version.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "common/Settings.h"
#include "platform/Platform.h"
#include "platform/Processes.h"
#include "test_support/Sandbox.h"
#include "update/UpdateDownload.h"
#include "update/UpdateTestSupport.h"
#include "updater/UpdaterFixture.h"

namespace fs = std::filesystem;

namespace {

// Runs COMMAND through the shell; its exit code and output (stdout and stderr).
int RunShell(const std::string& command, std::string* output) {
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) output->append(buf, n);
    int st = ::pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

int ShownPid(const std::string& log, const std::string& version) {
    std::smatch m;
    std::regex re("pid ([0-9]+) version " + version + "\n");
    return std::regex_search(log, m, re) ? std::stoi(m[1]) : 0;
}

}  // namespace

TEST(UpdaterEndToEnd, SandboxPackageReplacesTheRunningClient) {
    kav::test::SandboxProcess sb(
        {"--plans", "1", "--groups", "1", "--keywords", "1", "--no-notice", "--update-stat", "2"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    const std::string bin = KAV_BINARY_DIR;

    struct Mode {
        const char* what;
        std::string kavpatchArgs;
        std::string env;
    } modes[] = {
        {"headless", "--no-gui", ""},
        {"window, offscreen", "--delay-ms 0", "QT_QPA_PLATFORM=offscreen "},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.what);
        kav::test::TempDir dir;
        const std::string data = dir.path() + "/data/";
        const std::string install = dir.path() + "/install/";
        fs::create_directories(data);
        fs::create_directories(install);

        // The client's settings trust the sandbox's signing key.
        kav::Settings::Instance().Reset();
        ASSERT_TRUE(kav::Settings::Instance().Load(data + "settings.json"));
        kav::Settings::Instance().Set("update_public_key", sb.info("update public key"));
        kav::Settings::Instance().SetInt("update_retry_sleep_ms", 50);
        ASSERT_TRUE(kav::Settings::Instance().Save());
        kav::Settings::Instance().Reset();

        // The installation: the running client, its version and a file another program holds open.
        fs::copy_file(kav::test::StandinProgram(), install + "kavbid");
        kav::test::WriteBytes(install + "version.txt", "1.1.2.0");
        kav::test::WriteBytes(install + "readme.txt", "old readme");
        pid_t client = kav::test::Start({install + "kavbid", "--data-dir", data});
        ASSERT_GT(client, 0);
        ASSERT_TRUE(kav::test::WaitFor(
            [&] { return ShownPid(kav::test::ReadBytes(install + "shown.log"), "1\\.1\\.2\\.0") == client; }, 10000));
        int held = ::open((install + "readme.txt").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);

        // Download as the client does: version check, package, signature, hand-over file.
        std::string out;
        int rc = RunShell(bin + "/src/cli/kavbid-cli --json --data-dir " + Quote(data) + " --sandbox " + sb.url() +
                              " update download",
                          &out);
        ASSERT_EQ(rc, 0) << out;
        EXPECT_NE(out.find("\"downloaded\": true"), std::string::npos) << out;
        ASSERT_TRUE(fs::exists(data + "download/update.tmp"));

        // The updater, as the client starts it (plus the test's folders).
        out.clear();
        rc = RunShell(mode.env + bin + "/src/updater/kavpatch " + mode.kavpatchArgs + " --data-dir " + Quote(data) +
                          " --install-dir " + Quote(install),
                      &out);
        ASSERT_EQ(rc, 0) << out;
        EXPECT_TRUE(kav::test::WaitEnded(client, 5000));  // the running client was stopped

        // The client is back and shows the new version.
        int restarted = 0;
        ASSERT_TRUE(kav::test::WaitFor(
            [&] { return (restarted = ShownPid(kav::test::ReadBytes(install + "shown.log"), "1\\.1\\.3\\.0")) > 0; },
            10000))
            << kav::test::ReadBytes(install + "shown.log") << out;
        EXPECT_EQ(kav::test::ReadBytes(install + "version.txt"), "1.1.3.0");
        EXPECT_EQ(kav::test::ReadBytes(install + "skin/readme.txt"), "skin files of version 1.1.3.0\n");

        // The held file was renamed with the tag, left by the updater while in use, and removed by
        // the client's start; the holder still reads the old bytes.
        if (std::string(mode.what) == "headless") {
            EXPECT_NE(out.find("kept in use: readme.txt[upgradetmpfile]"), std::string::npos) << out;
        }
        std::string linkPath(4096, '\0');
        ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(held)).c_str(), linkPath.data(), linkPath.size());
        ASSERT_GT(n, 0);
        linkPath.resize(static_cast<size_t>(n));
        EXPECT_NE(linkPath.find(install + "readme.txt[upgradetmpfile]"), std::string::npos) << linkPath;
        EXPECT_NE(linkPath.find("(deleted)"), std::string::npos) << linkPath;
        char buf[32] = {};
        EXPECT_EQ(::pread(held, buf, sizeof(buf) - 1, 0), 10);
        EXPECT_STREQ(buf, "old readme");
        ::close(held);
        for (const auto& [path, kind] : kav::test::Snapshot(install))
            EXPECT_EQ(path.find("[upgradetmpfile]"), std::string::npos) << path;
        EXPECT_FALSE(fs::exists(data + "download/update.tmp"));
        EXPECT_FALSE(fs::exists(data + "download/temp"));

        // The restarted client is not this test's child: end it by its id.
        ::kill(restarted, SIGTERM);
        EXPECT_TRUE(kav::test::WaitFor([&] { return !kav::platform::ProcessAlive(restarted); }, 5000));
    }
}

// Two downloads of one update (a client and kavbid-cli, or two clients) would share the ".part",
// the package and the hand-over file. While one runs (a package dripping in), the second ends at
// once with a clear message and a failing exit status, and leaves the first one's files alone; so
// does kavpatch.
TEST(UpdaterEndToEnd, SecondDownloadOfTheUpdateIsRefused) {
    kav::test::SandboxProcess sb(
        {"--plans", "1", "--groups", "1", "--keywords", "1", "--no-notice", "--hostile", "slow-drip"});
    ASSERT_TRUE(sb.ok()) << sb.error();
    const std::string bin = KAV_BINARY_DIR;
    kav::test::TempDir dir;
    const std::string data = dir.path() + "/data/";
    const std::string install = dir.path() + "/install/";
    fs::create_directories(data);
    fs::create_directories(install);
    kav::test::WriteBytes(install + "version.txt", "1.1.2.0");
    kav::Settings::Instance().Reset();
    ASSERT_TRUE(kav::Settings::Instance().Load(data + "settings.json"));
    kav::Settings::Instance().Set("update_public_key", sb.info("update public key"));
    ASSERT_TRUE(kav::Settings::Instance().Save());
    kav::Settings::Instance().Reset();

    const std::string cli = bin + "/src/cli/kavbid-cli";
    pid_t first = kav::test::Start({cli, "--data-dir", data, "--sandbox", sb.url(), "update", "download"});
    ASSERT_GT(first, 0);
    const std::string part = data + "download/kavbid-update.zip.part";
    struct stat before {};
    // The package is coming in (its bytes may still sit in the writer's buffer).
    ASSERT_TRUE(kav::test::WaitFor([&] { return ::stat(part.c_str(), &before) == 0; }, 60000));
    EXPECT_TRUE(kav::platform::FileLock::IsLockedElsewhere(data + "download/" + kav::update::kUpdateLockName));

    std::string out;
    int rc = RunShell(cli + " --data-dir " + Quote(data) + " --sandbox " + sb.url() + " update download", &out);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find(kav::update::kTextUpdateBusy), std::string::npos) << out;
    out.clear();
    rc = RunShell(bin + "/src/updater/kavpatch --no-gui --data-dir " + Quote(data) + " --install-dir " + Quote(install),
                  &out);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find(kav::update::kTextUpdateBusy), std::string::npos) << out;

    // The first download's part is the same file, grown or as it was, never restarted.
    struct stat after {};
    ASSERT_EQ(::stat(part.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_GE(after.st_size, before.st_size);
    const bool ended = kav::test::WaitEnded(first, 10);
    EXPECT_FALSE(ended);
    if (!ended) {
        ::kill(first, SIGTERM);
        EXPECT_TRUE(kav::test::WaitEnded(first, 10000));
    }
    EXPECT_EQ(kav::test::ReadBytes(install + "version.txt"), "1.1.2.0");
}

// kavpatch without a window names the busy client on standard error, waits the grace period of its
// settings, then ends it with SIGTERM and installs.
class UpdaterProgramTest : public kav::test::UpdaterFixture {};

TEST_F(UpdaterProgramTest, HeadlessNamesBusyClientsAndWaitsTheGracePeriod) {
    fs::copy_file(kav::test::StandinProgram(), m_install + "kavbid");
    Install("version.txt", "1.1.2.0");
    StageSigned({{"version.txt", "1.1.3.0"}});
    kav::Settings::Instance().Reset();
    ASSERT_TRUE(kav::Settings::Instance().Load(m_data + "settings.json"));
    kav::Settings::Instance().Set("update_public_key", m_key.publicHex);
    kav::Settings::Instance().SetInt("update_quit_grace_s", 2);
    ASSERT_TRUE(kav::Settings::Instance().Save());
    kav::Settings::Instance().Reset();
    const pid_t client = StartStandin("busy");
    ASSERT_GT(client, 0);

    std::string out;
    const int rc = RunShell(std::string(KAV_BINARY_DIR) + "/src/updater/kavpatch --no-gui --data-dir " + Quote(m_data) +
                                " --install-dir " + Quote(m_install),
                            &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("kavpatch: 账户[测试账户]正在运行：智能调价、监控（进程 " + std::to_string(client) + "）"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("kavpatch: 等待任务结束，2 秒后结束这些程序"), std::string::npos) << out;
    EXPECT_TRUE(kav::test::WaitEnded(client, 5000));
    EXPECT_GE(Logged(client, "asked kav1 quit"), 2) << ShownLog();
    EXPECT_EQ(Logged(client, "sigterm"), 1) << ShownLog();
    EXPECT_EQ(Installed("version.txt"), "1.1.3.0");
    // The client kavpatch started again is not this test's child: end it by its id.
    int restarted = 0;
    ASSERT_TRUE(kav::test::WaitFor([&] { return (restarted = ShownPid(ShownLog(), "1\\.1\\.3\\.0")) > 0; }, 10000))
        << ShownLog();
    ::kill(restarted, SIGTERM);
    EXPECT_TRUE(kav::test::WaitFor([&] { return !kav::platform::ProcessAlive(restarted); }, 5000));
}
