// A kavsandbox with its update server for the update tests, and settings pointed at it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/AppPaths.h"
#include "common/Settings.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

namespace kav::test {

// Fixture whose tests share one kavsandbox started for the whole suite; each test gets the update
// server put back to its resting state, fresh settings aimed at it and its own data folder.
class UpdateSandboxTest : public ::testing::Test {
public:
    static SandboxProcess* s_sb;

protected:
    static void SetUpTestSuite() {
        // A single sandbox with one plan, one group and one keyword serves every test in the
        // suite, and it lives until TearDownTestSuite deletes it.
        s_sb = new SandboxProcess({"--plans", "1", "--groups", "1", "--keywords", "1", "--no-notice"});
    }
    static void TearDownTestSuite() {
        delete s_sb;
        s_sb = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_sb->ok()) << s_sb->error();
        // An earlier test may have told the server to offer an update or to damage the package, so
        // every test starts from app_stat 0 with no fault.
        ASSERT_EQ(
            s_sb->controlPost("/update", R"({"app_stat":"0","url":"","mode":"normal","package_fault":"none"})").status,
            200);
        Settings::Instance().Reset();
        Settings::Instance().Set("update_root_url", root());
        Settings::Instance().Set("update_public_key", s_sb->info("update public key"));
        // A 50 ms pause keeps the updater's retries from slowing the tests.
        Settings::Instance().SetInt("update_retry_sleep_ms", 50);
        STRUCT_APP_PATHS p;
        // The trailing slash matters because the download folder is built by appending to the
        // root.
        p.dataRoot = m_dir.path() + "/";
        p.downloadDir = p.dataRoot + "download/";
        std::filesystem::create_directories(p.downloadDir);
        SetAppPaths(p);
    }
    void TearDown() override {
        Settings::Instance().Reset();
        // The temporary folder is removed after the test, so the app paths are cleared and no
        // later test writes into a folder that is gone.
        ResetAppPaths();
    }
    std::string root() const { return s_sb->url() + "/update/"; }
    static bool Control(const std::string& json) { return s_sb->controlPost("/update", json).status == 200; }
    // The package as the sandbox serves it.
    static std::string PackageBytes() {
        // The package is fetched with a plain request rather than the updater, so tests can
        // compare it with what the updater saved.
        return PlainHttp(s_sb->port(), "GET", "/update/packages/kavbid-update.zip").body;
    }

    TempDir m_dir;
};

inline SandboxProcess* UpdateSandboxTest::s_sb = nullptr;

}  // namespace kav::test
