// The client against a hostile platform: kavsandbox --hostile KIND serves oversized and endless
// bodies, endless report paging, notice floods, links of every scheme, a downgrade package, a
// slow-drip download and formula names. kavbid-cli runs against each: it ends, says what happened,
// keeps its memory bounded (peak resident size of the process, printed per kind for the README)
// and leaves nothing behind that the hostile data chose.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct CliRun {
    int exitCode = -1;
    std::string out, err;
    long peakKiB = 0;  // the process's peak resident size
    double seconds = 0;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs kavbid-cli with ARGS (stdin from STDIN_TEXT) and measures its peak memory.
CliRun Cli(const std::string& dir, const std::vector<std::string>& args, const std::string& stdinText = "",
           int timeoutS = 120) {
    const std::string in = dir + "/cli.in", out = dir + "/cli.out", err = dir + "/cli.err";
    std::ofstream(in, std::ios::binary) << stdinText;
    std::vector<std::string> all = {KAV_BINARY_DIR "/src/cli/kavbid-cli"};
    all.insert(all.end(), args.begin(), args.end());
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The peak is the client's own: ASan keeps freed memory in a quarantine that would count.
        const char* asan = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":quarantine_size_mb=4").c_str(), 1);
        if (!std::freopen(in.c_str(), "r", stdin) || !std::freopen(out.c_str(), "w", stdout) ||
            !std::freopen(err.c_str(), "w", stderr))
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    CliRun r;
    int status = 0;
    struct rusage ru {};
    for (;;) {
        pid_t done = ::wait4(pid, &status, WNOHANG, &ru);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(timeoutS)) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &ru);
            r.err = "(killed: did not end within " + std::to_string(timeoutS) + " s) ";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.peakKiB = ru.ru_maxrss;
    r.out = ReadAll(out);
    r.err += ReadAll(err);
    return r;
}

class Hostile : public ::testing::Test {
protected:
    // A small account on a sandbox that behaves as KINDS; DATA is the client's data folder, with
    // SETTINGS (a JSON object's members) in its settings.json.
    void StartSandbox(const std::string& kinds, const std::string& settings = "") {
        sb = std::make_unique<kav::test::SandboxProcess>(
            std::vector<std::string>{"--port", "0", "--notice-port", "0", "--plans", "3", "--groups", "2", "--keywords",
                                     "10", "--hostile", kinds});
        ASSERT_TRUE(sb->ok()) << sb->error();
        data = dir.path() + "/data";
        fs::create_directories(data);
        fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
        // The sandbox's notice port and update key; the rest of the settings as the test says.
        const std::string notice = sb->info("notice");
        const std::string port = notice.substr(notice.rfind(':') + 1);
        std::ofstream(data + "/settings.json")
            << "{\"notice_port\": " << port << ", \"update_public_key\": \"" << sb->info("update public key") << "\""
            << (settings.empty() ? "" : ", ") << settings << "}";
    }
    std::vector<std::string> Args(std::vector<std::string> rest) const {
        std::vector<std::string> a = {"--data-dir", data, "--sandbox", sb->url()};
        a.insert(a.end(), rest.begin(), rest.end());
        return a;
    }
    CliRun Login() { return Cli(dir.path(), Args({"login", sb->user()}), sb->password() + "\n"); }
    void Report(const char* kind, const CliRun& r) {
        // One line per kind for the reliability table.
        std::printf("hostile %-14s exit %d  peak %ld KiB  %.1f s\n", kind, r.exitCode, r.peakKiB, r.seconds);
        std::fflush(stdout);
    }

    kav::test::TempDir dir;
    std::unique_ptr<kav::test::SandboxProcess> sb;
    std::string data;
};

// Peak resident size allowed to a CLI run against a hostile server (ASan build; the bodies are
// bounded at 64 MiB by default, so a run that held a 200 MiB or endless body would pass it).
constexpr long kPeakBoundKiB = 400 * 1024;

TEST_F(Hostile, OversizedAndEndlessBodies) {
    for (const char* kind : {"big-body", "endless-body"}) {
        SCOPED_TRACE(kind);
        StartSandbox(kind, R"("http_max_reply_bytes": 16777216, "api_attempts": 2, "api_retry_sleep_ms": 10)");
        CliRun r = Login();
        Report(kind, r);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("kavbid-cli: "), std::string::npos) << r.err;
        EXPECT_LT(r.peakKiB, kPeakBoundKiB);
        // Nothing was stored for the account the server never let in.
        EXPECT_FALSE(fs::exists(data + "/users/" + sb->user() + "/data.sqlite"));
    }
}

TEST_F(Hostile, EndlessReportPaging) {
    StartSandbox("endless-pages", R"("report_max_pages": 20)");
    ASSERT_EQ(Login().exitCode, 0);
    CliRun r = Cli(dir.path(), Args({"report", "keywords"}));
    Report("endless-pages", r);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.err.find("超出上限"), std::string::npos) << r.err;
    EXPECT_LT(r.peakKiB, kPeakBoundKiB);
}

TEST_F(Hostile, NoticeFlood) {
    StartSandbox("notice-flood", R"("notice_queue_ms": 200)");
    // Listens for a while rather than for a count: how many a drain finds depends on how the flood
    // and the drains interleave, but the newest is always kept and shown.
    CliRun r = Cli(dir.path(), Args({"--json", "notices", "--listen", "--seconds", "10"}));
    Report("notice-flood", r);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LT(r.peakKiB, kPeakBoundKiB);
    // The newest notices are kept, the rest counted and told.
    EXPECT_NE(r.out.find("第10000条通知"), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_NE(r.err.find("条通知因数量过多未显示"), std::string::npos) << r.err;
}

TEST_F(Hostile, NoticeLinksOfEveryScheme) {
    StartSandbox("notice-links", R"("notice_queue_ms": 200)");
    CliRun r = Cli(dir.path(), Args({"--json", "notices", "--listen", "--count", "14", "--seconds", "60"}));
    Report("notice-links", r);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Only the web address is offered for opening; every other scheme is shown as text.
    const std::regex openable(R"re("url":\s*"([^"]*)"[^}]*"openable":\s*true)re");
    std::vector<std::string> opened;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), openable); it != std::sregex_iterator(); ++it)
        opened.push_back((*it)[1]);
    EXPECT_EQ(opened, std::vector<std::string>{"HTTPS://www.kavelo.cn/ok"}) << r.out;
}

TEST_F(Hostile, DowngradePackageIsRefused) {
    StartSandbox("downgrade");
    CliRun r = Cli(dir.path(), Args({"update", "download"}));
    Report("downgrade", r);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.err.find("不比当前版本"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(data + "/download/update.tmp"));
    EXPECT_FALSE(fs::exists(data + "/download/kavbid-update.zip"));
    EXPECT_LT(r.peakKiB, kPeakBoundKiB);
}

TEST_F(Hostile, SlowDripDownloadEnds) {
    StartSandbox("slow-drip",
                 R"("download_stall_s": 2, "download_stall_bytes_per_s": 256, "update_retry_sleep_ms": 10)");
    CliRun r = Cli(dir.path(), Args({"update", "download"}), "", 120);
    Report("slow-drip", r);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(r.err.find("killed"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(data + "/download/update.tmp"));
}

TEST_F(Hostile, FormulaNamesNeverStartAFormula) {
    StartSandbox("formula-names");
    ASSERT_EQ(Login().exitCode, 0);
    ASSERT_EQ(Cli(dir.path(), Args({"sync"})).exitCode, 0);
    const std::string file = dir.path() + "/words.csv";
    CliRun r = Cli(dir.path(), Args({"export", "keywords", "--all", "--out", file}));
    Report("formula-names", r);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string bytes = ReadAll(file);
    ASSERT_FALSE(bytes.empty());
    EXPECT_NE(bytes.find("\"'="), std::string::npos) << "the sandbox's formula names are in the file";
    // No quoted text field begins with a formula lead; a "-" leads only a number.
    EXPECT_FALSE(std::regex_search(bytes, std::regex(R"re((^|,|\n)"[=+@\t\r])re")));
    EXPECT_FALSE(std::regex_search(bytes, std::regex(R"re((^|,|\n)"-[^0-9])re")));
    EXPECT_LT(r.peakKiB, kPeakBoundKiB);
}

}  // namespace
