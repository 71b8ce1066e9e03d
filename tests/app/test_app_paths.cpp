/*
 * Tests how the data root is chosen from an explicit folder, an environment override,
 * XDG_DATA_HOME or HOME, how the folder tree and per-account paths are laid out, and how the
 * process-wide path record is set, edited and cleared. EnvVar saves and restores each variable it
 * touches so cases cannot leak into one another, and tests that fill global paths or settings
 * clear them before returning.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/AppPaths.h"
#include "app/Startup.h"
#include "common/Settings.h"
#include "test_support/TempDir.h"

namespace {

// Sets or clears an environment variable for one scope.
class EnvVar {
public:
    // Remembers the previous value first so the destructor can put it back; a null value removes
    // the variable for the scope.
    EnvVar(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Restores the old value, or unsets the variable if it had none before.
    ~EnvVar() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(ResolveDataRoot, OverridesComeFirst) {
    struct Case {
        const char* dataDir;
        const char* env;
        const char* xdg;
        const char* home;
        std::string expected;
    } cases[] = {
        {"/d", "/e", "/x", "/h", "/d/"},
        {"", "/e/", "/x", "/h", "/e/"},
        {"", nullptr, "/x", "/h", "/x/_kavelo_360/"},
        {"", nullptr, "relative", "/h", "/h/.local/share/_kavelo_360/"},
        {"", nullptr, nullptr, "/h/", "/h/.local/share/_kavelo_360/"},
        {"rel/dir", "/e", "/x", "/h", std::filesystem::current_path().string() + "/rel/dir/"},
        {"", "./rel", "/x", "/h", std::filesystem::current_path().string() + "/rel/"},
    };
    // Precedence traced by the cases: the explicit folder wins, then the environment override,
    // then an absolute XDG_DATA_HOME with the app folder appended, then HOME/.local/share; a
    // relative XDG value is skipped, relative overrides are made absolute against the current
    // folder, and every result ends in one slash.
    for (const auto& c : cases) {
        EnvVar e(kav::kDataDirEnv, c.env), x("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
        EXPECT_EQ(kav::ResolveDataRoot(c.dataDir), c.expected) << c.dataDir << " " << (c.env ? c.env : "-");
    }
}

TEST(LayOutFolders, MissingParentsOfTheDefaultRootAreCreated) {
    kav::test::TempDir t;
    // HOME points into an empty temp folder, so .local/share does not exist yet and must be
    // created on the way.
    EnvVar e(kav::kDataDirEnv, nullptr), x("XDG_DATA_HOME", nullptr), h("HOME", t.path().c_str());
    STRUCT_APP_PATHS p;
    p.dataRoot = kav::ResolveDataRoot("");
    std::string detail;
    ASSERT_TRUE(kav::LayOutFolders(p, &detail)) << detail;
    EXPECT_TRUE(std::filesystem::is_directory(t.path() + "/.local/share/_kavelo_360/users"));
    // appDataDir is the parent of the data root, with a trailing slash.
    EXPECT_EQ(p.appDataDir, t.path() + "/.local/share/");
}

TEST(FillAccountPaths, NamesThatLeaveTheUsersFolderAreRefused) {
    STRUCT_APP_PATHS p;
    p.usersDir = "/r/users/";
    ASSERT_TRUE(kav::FillAccountPaths(p, "张三@example.com"));
    EXPECT_EQ(p.accountDir, "/r/users/张三@example.com/");
    EXPECT_EQ(p.accountDbPath, "/r/users/张三@example.com/data.sqlite");
    EXPECT_EQ(p.accountCookieFile, "/r/users/张三@example.com/张三@example.com.ck");
    // Each rejected name is empty, a dot name, contains a separator or a line break; a refusal
    // must leave the record unchanged.
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "a\nb"}) {
        STRUCT_APP_PATHS q = p;
        EXPECT_FALSE(kav::FillAccountPaths(q, bad)) << bad;
        EXPECT_EQ(q.accountDir, p.accountDir);
    }
}

TEST(AppPathsRecord, UpdateAndReset) {
    STRUCT_APP_PATHS p;
    p.dataRoot = "/r/";
    kav::SetAppPaths(p);
    // The callback edits the stored record in place; fields it does not touch keep their values.
    kav::UpdateAppPaths([](STRUCT_APP_PATHS& q) { q.accountDir = "/r/users/a/"; });
    EXPECT_EQ(kav::AppPaths().accountDir, "/r/users/a/");
    EXPECT_EQ(kav::AppPaths().dataRoot, "/r/");
    kav::ResetAppPaths();
    EXPECT_TRUE(kav::AppPaths().dataRoot.empty());
}

TEST(StartupEnv, DataDirFromEnvironment) {
    kav::test::TempDir t, install;
    EnvVar e(kav::kDataDirEnv, (t.path() + "/envroot").c_str());
    kav::StartupOptions o;
    o.installDir = install.path();
    kav::StartupResult r = kav::Startup(o);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(kav::AppPaths().dataRoot, t.path() + "/envroot/");
    // Startup fills the process-wide paths and settings, so both are cleared for the next test.
    kav::ResetAppPaths();
    kav::Settings::Instance().Reset();
}

}  // namespace
