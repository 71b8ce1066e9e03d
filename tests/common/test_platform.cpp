#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/Utils.h"
#include "platform/Platform.h"
#include "test_support/TempDir.h"

namespace fs = std::filesystem;
using namespace kav::platform;

TEST(Platform, RunAndWaitReportsExitCodes) {
    EXPECT_EQ(RunAndWait({"sh", "-c", "exit 0"}), 0);
    EXPECT_EQ(RunAndWait({"sh", "-c", "exit 3"}), 3);
    EXPECT_EQ(RunAndWait({"sh", "-c", "kill -9 $$"}), -1);  // ended by a signal
    EXPECT_EQ(RunAndWait({"/nonexistent/program"}), -1);
    EXPECT_EQ(RunAndWait({}), -1);
    std::string err;
    EXPECT_FALSE(SpawnDetached({"/nonexistent/program"}, &err));
    EXPECT_FALSE(err.empty());
}

TEST(Platform, CreatePrivateFileNeverReplaces) {
    kav::test::TempDir dir;
    const std::string p = dir.path() + "/secret";
    bool existed = true;
    std::string err;
    ASSERT_TRUE(CreatePrivateFile(p, "first", &existed, &err)) << err;
    EXPECT_FALSE(existed);
    EXPECT_EQ((fs::status(p).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(CreatePrivateFile(p, "second", &existed, &err));
    EXPECT_TRUE(existed);
    EXPECT_EQ(ReadFileText(p), "first");
    EXPECT_FALSE(CreatePrivateFile(dir.path() + "/no/folder/x", "x", &existed, &err));
}

TEST(Platform, LocalTimeOfOutOfRangeValues) {
    std::tm tm{};
    EXPECT_TRUE(LocalTime(0, &tm));
    EXPECT_FALSE(LocalTime(INT64_MAX, &tm));
}
