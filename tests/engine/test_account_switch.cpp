// Account switches through the real sign-in path against kavsandbox: the API session (user, token
// and the target of the hourly refresh) always belongs to the started account.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <rapidjson/document.h>

#include "api/ApiManager.h"
#include "app/AccountSession.h"
#include "app/MainEngine.h"
#include "common/Settings.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

namespace {

class AccountSwitchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sandbox = new kav::test::SandboxProcess(
            {"--accounts", "2", "--plans", "1", "--groups", "1", "--keywords", "2", "--no-notice"});
    }
    static void TearDownTestSuite() {
        delete sandbox;
        sandbox = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(sandbox->ok()) << sandbox->error();
        auto& s = kav::Settings::Instance();
        s.Set("api_base_url", sandbox->url());
        s.SetInt("api_retry_sleep_ms", 5);
        s.SetInt("api_attempts", 1);
        CApiManager::Instance().ResetForTests();
        std::filesystem::create_directories(dir.path() + "/users");
        ASSERT_TRUE(UpgradeSchema(dir.path() + "/app.sqlite", kav::ddl::kAppDdl));
        engine.SetDataPaths(dir.path() + "/users", dir.path() + "/app.sqlite", dir.path() + "/key");
        a = sandbox->user();
        b = sandbox->user() + "2";
        std::string err;
        ASSERT_TRUE(kav::SignInAndStart(engine, a, sandbox->password(), &err)) << err;
        started = CApiManager::Instance().GetSession();
        ASSERT_EQ(started.userName, a);
        ASSERT_FALSE(started.accessToken.empty());
    }
    void TearDown() override {
        engine.Shutdown();
        CApiManager::Instance().ResetForTests();
        kav::Settings::Instance().Reset();
    }
    // The account the API layer's requests act for, as the platform sees it.
    static std::string ServedUser() {
        std::string reply;
        if (!CApiManager::Instance().GetAccountInfo(reply)) return "(request failed)";
        rapidjson::Document d;
        d.Parse(reply.c_str());
        return d.IsObject() && d.HasMember("userName") && d["userName"].IsString() ? d["userName"].GetString() : "";
    }

    static kav::test::SandboxProcess* sandbox;
    kav::test::TempDir dir;
    CMainEngine engine;
    std::string a, b;
    ApiSession started;
};

kav::test::SandboxProcess* AccountSwitchTest::sandbox = nullptr;

TEST_F(AccountSwitchTest, WrongPasswordForAnotherAccountKeepsTheStartedAccountsSession) {
    std::string err;
    EXPECT_FALSE(kav::SignInAndStart(engine, b, "not-the-password", &err));
    EXPECT_EQ(err, "用户名密码错误");
    EXPECT_TRUE(CApiManager::Instance().GetSession() == started);  // user, token, refresh target
    EXPECT_EQ(engine.AccountName(), a);
    EXPECT_EQ(ServedUser(), a);
}

TEST_F(AccountSwitchTest, FailedStartAfterTheSignInPutsTheStartedAccountsSessionBack) {
    // B's account folder cannot be created: B signs in, then its start fails.
    std::ofstream(dir.path() + "/users/" + b) << "not a folder";
    std::string err;
    EXPECT_FALSE(kav::SignInAndStart(engine, b, sandbox->password(), &err));
    EXPECT_EQ(err, "启动账户引擎失败！");
    EXPECT_TRUE(CApiManager::Instance().GetSession() == started);
    EXPECT_EQ(engine.AccountName(), a);
    // The next download would act for A, not replace A's structure with B's.
    EXPECT_EQ(ServedUser(), a);

    // A real switch still works and moves the whole session.
    std::filesystem::remove(dir.path() + "/users/" + b);
    ASSERT_TRUE(kav::SignInAndStart(engine, b, sandbox->password(), &err)) << err;
    ApiSession now = CApiManager::Instance().GetSession();
    EXPECT_EQ(now.userName, b);
    EXPECT_NE(now.accessToken, started.accessToken);
    EXPECT_EQ(ServedUser(), b);
}

}  // namespace
