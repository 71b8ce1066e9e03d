// What an installed program shows of itself: one version everywhere (the CMake project version),
// help that help2man can read, and no update check without a public key.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/CliRunner.h"
#include "update/UpdateTexts.h"

namespace {

struct Output {
    int code = -1;
    std::string out;
};

// Runs COMMAND through the shell with stderr discarded and collects stdout; code stays -1 when
// popen fails or the program did not exit normally.
Output RunCommand(const std::string& command) {
    Output o;
    FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return o;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) o.out.append(buf, n);
    const int status = ::pclose(p);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

struct Program {
    const char* name;
    const char* path;
};

// Paths in the build tree; a program that was not built is skipped by the tests below.
const Program kPrograms[] = {
    {"kavbid-cli", KAV_BINARY_DIR "/src/cli/kavbid-cli"},
    {"kavsandbox", KAV_BINARY_DIR "/sandbox/kavsandbox"},
    {"kavpatch", KAV_BINARY_DIR "/src/updater/kavpatch"},
    {"kavbid", KAV_BINARY_DIR "/src/ui/kavbid"},
};

}  // namespace

TEST(InstalledPrograms, EveryProgramShowsTheProjectVersion) {
    for (const auto& p : kPrograms) {
        if (!std::filesystem::exists(p.path)) continue;  // a build without Qt has no kavbid
        // The offscreen platform lets the Qt program start without a display.
        auto o = RunCommand(std::string("QT_QPA_PLATFORM=offscreen ") + p.path + " --version");
        EXPECT_EQ(o.code, 0) << p.name;
        // The whole output must be exactly the program name, a space, the version and a newline.
        EXPECT_EQ(o.out, std::string(p.name) + " " KAV_PROJECT_VERSION "\n") << p.name;
    }
}

TEST(InstalledPrograms, HelpGoesToStandardOutputAndSucceeds) {
    // help2man writes the man pages from it.
    for (const auto& p : kPrograms) {
        if (!std::filesystem::exists(p.path)) continue;
        auto o = RunCommand(std::string("QT_QPA_PLATFORM=offscreen ") + p.path + " --help");
        EXPECT_EQ(o.code, 0) << p.name;
        EXPECT_NE(o.out.find("--version"), std::string::npos) << p.name << ": " << o.out;
    }
}

TEST(InstalledPrograms, NoUpdateCheckWithoutAPublicKey) {
    kav::test::TempDir dir;
    for (const char* what : {"check", "download"}) {
        // Both subcommands must end with 1, put the no-key text on stderr and print nothing on
        // stdout.
        auto r = kav::test::RunCli(dir.path(), {"--data-dir", dir.path() + "/data", "update", what});
        EXPECT_EQ(r.exitCode, 1) << what << r.err;
        EXPECT_NE(r.err.find(kav::update::kTextNoPublicKey), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << what;
    }
}
