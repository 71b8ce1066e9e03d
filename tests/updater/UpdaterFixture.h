// An installation folder and a data folder for updater tests, with a staged package (hand-over
// file, package, signature) and helpers to start stand-in clients.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support/TempDir.h"
#include "update/UpdateTestSupport.h"
#include "updater/UpdaterCore.h"

extern char** environ;

namespace kav::test {

inline std::string StandinProgram() { return std::string(KAV_BINARY_DIR) + "/tests/updater/kav_standin_client"; }

// Starts ARGV without waiting; the pid, or -1.
inline pid_t Start(const std::vector<std::string>& argv) {
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) return -1;
    return pid;
}

// Waits for a child that someone else ends; true when it ended within MS.
inline bool WaitEnded(pid_t pid, int ms) {
    for (int i = 0; i < ms / 10; ++i) {
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

template <class Pred>
bool WaitFor(Pred pred, int ms) {
    for (int i = 0; i < ms / 10; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

class UpdaterFixture : public ::testing::Test {
protected:
    void TearDown() override {
        // Stand-ins not reaped yet: a reaped id may belong to someone else by now.
        for (pid_t pid : m_started) {
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) != 0) continue;
            ::kill(pid, SIGKILL);
            WaitEnded(pid, 5000);
        }
    }
    void SetUp() override {
        m_key = NewTestKey();
        m_install = m_dir.path() + "/install/";
        m_data = m_dir.path() + "/data/";
        std::filesystem::create_directories(m_install);
        std::filesystem::create_directories(m_data + "download");
    }
    std::string PackagePath() const { return m_data + "download/kavbid-update.zip"; }
    std::string HandOver() const { return m_data + "download/update.tmp"; }
    // Writes BYTES as the package with SIG (none when empty) and the hand-over file.
    void Stage(const std::string& bytes, const std::string& sig) {
        WriteBytes(PackagePath(), bytes);
        if (!sig.empty()) WriteBytes(PackagePath() + ".sig", sig);
        WriteBytes(HandOver(), PackagePath());
    }
    void StageSigned(const std::vector<ZipEntry>& entries) {
        std::string zip = BuildZip(entries);
        ASSERT_FALSE(zip.empty());
        Stage(zip, Sign(m_key, zip));
    }
    updater::UpdaterOptions Options() const {
        updater::UpdaterOptions o;
        o.installDir = m_install;
        o.dataRoot = m_data;
        o.publicKeyHex = m_key.publicHex;
        o.restartClient = false;
        o.stopWaitMs = 2000;
        return o;
    }
    updater::UpdaterReport RunCore() { return updater::CUpdaterCore(Options()).Run(); }
    void Install(const std::string& rel, const std::string& content) { WriteBytes(m_install + rel, content); }
    std::string Installed(const std::string& rel) const { return ReadBytes(m_install + rel); }
    bool HasLeftovers() const {
        for (const auto& [path, kind] : Snapshot(m_install))
            if (path.find("[upgradetmpfile]") != std::string::npos) return true;
        return false;
    }

    // A stand-in client (installed as "kavbid") answering the updater as MODE (see standin_client.cpp);
    // returns once it listens.
    pid_t StartStandin(const std::string& mode, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {m_install + "kavbid", "--data-dir", m_data, "--answer", mode};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const pid_t pid = Start(argv);
        if (pid <= 0) return pid;
        m_started.push_back(pid);
        const std::string shown = "pid " + std::to_string(pid) + " version";
        if (!WaitFor([&] { return ShownLog().find(shown) != std::string::npos; }, 20000)) return -1;
        return pid;
    }
    std::string ShownLog() const { return ReadBytes(m_install + "shown.log"); }
    // Did PID log the line WHAT ("asked kav1 quit", "quit on request", "sigterm")?
    int Logged(pid_t pid, const std::string& what) const {
        const std::string log = ShownLog(), line = "pid " + std::to_string(pid) + " " + what + "\n";
        int n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    }

    TempDir m_dir;
    TestKey m_key;
    std::vector<pid_t> m_started;
    std::string m_install, m_data;
};

}  // namespace kav::test
