/*
 * Tests Settings::Load against a file in a temporary folder. A missing file is created with the
 * defaults and owner-only permissions. An existing file's values override the defaults, while
 * known keys the file lacks are written back into it. A file that will not parse makes Load return
 * false with an error, and the file is left untouched. Each test calls Reset first because
 * Settings is one process-wide instance.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/Settings.h"
#include "test_support/TempDir.h"

using kav::Settings;

TEST(Settings, FirstLoadWritesDefaultsOwnerOnly) {
    kav::test::TempDir dir;
    std::string path = dir.path() + "/settings.json";
    Settings& s = Settings::Instance();
    s.Reset();
    ASSERT_TRUE(s.Load(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the permission bits are compared; 0600 is read and write for the owner and nothing for
    // group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(s.Int("api_attempts"), 5);
    EXPECT_EQ(s.Str("des_key_strategy"), "Pz9*dQ3n");
}

TEST(Settings, FileValuesWinAndMissingKeysAreFilledIn) {
    kav::test::TempDir dir;
    std::string path = dir.path() + "/settings.json";
    {
        std::ofstream f(path);
        f << R"({"bid_settle_s": 1, "api_base_url": "http://127.0.0.1:9", "custom": "x"})";
    }
    Settings& s = Settings::Instance();
    s.Reset();
    ASSERT_TRUE(s.Load(path));
    EXPECT_EQ(s.Int("bid_settle_s"), 1);
    EXPECT_EQ(s.Str("api_base_url"), "http://127.0.0.1:9");
    // A key the program does not define is still loaded and kept.
    EXPECT_EQ(s.Str("custom"), "x");
    // The file now carries every documented key.
    s.Reset();
    // The second load reads the file the first load rewrote, which must now hold both the
    // filled-in defaults and the unknown key.
    ASSERT_TRUE(s.Load(path));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("\"writer_period_ms\""), std::string::npos);
    EXPECT_NE(text.find("\"custom\""), std::string::npos);
    s.Reset();
}

TEST(Settings, BrokenFileIsReportedAndLeftAlone) {
    // The nested one is deeper than a recursive reader's stack would allow.
    for (const std::string& broken : {std::string("{not json"), "{\"a\":" + std::string(300000, '[')}) {
        kav::test::TempDir dir;
        std::string path = dir.path() + "/settings.json";
        {
            std::ofstream f(path);
            f << broken;
        }
        Settings& s = Settings::Instance();
        s.Reset();
        std::string err;
        EXPECT_FALSE(s.Load(path, &err));
        // The error text must contain the expected format-error message.
        EXPECT_NE(err.find("设置文件格式错误"), std::string::npos);
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // The file's bytes must be unchanged, so defaults are never written over a file that
        // failed to parse.
        EXPECT_TRUE(text == broken);
        // Loading failed, so the built-in default stays in effect.
        EXPECT_EQ(s.Int("http_timeout_s"), 15);
    }
}
