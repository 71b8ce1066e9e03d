#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "common/Settings.h"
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

namespace {

int ThreadNice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

// The nice value of a new thread (first set to BEFORE, when given) after the engine threads' call.
int NiceOfWorker(int setting, int before = -100) {
    kav::Settings::Instance().SetInt("worker_nice", setting);
    int seen = -100;
    std::thread([&] {
        if (before != -100) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), before);
        kav::LowerWorkerThreadPriority();
        seen = ThreadNice();
    }).join();
    kav::Settings::Instance().Reset();
    return seen;
}

}  // namespace

TEST(Platform, WorkerThreadsRunBelowTheMainThreadByTheSetting) {
    const int base = ThreadNice();  // the test's main thread stands for the UI thread
    struct Case {
        int setting, expected;
    };
    const Case cases[] = {
        {0, base},                      // off: unchanged
        {-3, base},                     // nonsense is off too
        {5, std::min(19, base + 5)},    // the default
        {10, std::min(19, base + 10)},  // the setting's value
        {40, 19},                       // the lowest level there is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(NiceOfWorker(c.setting), c.expected);
    }
    EXPECT_EQ(ThreadNice(), base);  // only the calling thread changes
}

TEST(Platform, WorkerThreadPriorityIsNeverRaised) {
    const int base = ThreadNice();
    if (base + 5 > 17) GTEST_SKIP() << "the test runs at nice " << base;
    // A thread already lower than the setting asks keeps its level (raising it needs privilege).
    EXPECT_EQ(NiceOfWorker(5, base + 8), base + 8);
    // A thread started by a lowered thread, calling again, does not go lower still.
    kav::Settings::Instance().SetInt("worker_nice", 5);
    int outer = -100, inner = -100;
    std::thread([&] {
        kav::LowerWorkerThreadPriority();
        outer = ThreadNice();
        std::thread([&] {
            kav::LowerWorkerThreadPriority();
            inner = ThreadNice();
        }).join();
    }).join();
    kav::Settings::Instance().Reset();
    EXPECT_EQ(outer, base + 5);
    EXPECT_EQ(inner, base + 5);
}
