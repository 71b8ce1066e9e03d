#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Platform.h"
#include "test_support/TempDir.h"

using kav::platform::FileLock;

TEST(FileLock, ExclusiveAndSharedConflictsInOneProcess) {
    kav::test::TempDir dir;
    std::string path = dir.path() + "/task.lock";
    FileLock a;
    ASSERT_TRUE(a.TryLock(path));
    EXPECT_TRUE(FileLock::IsLockedElsewhere(path));
    FileLock b;
    bool busy = false;
    EXPECT_FALSE(b.TryLock(path, true, &busy));
    EXPECT_TRUE(busy);
    EXPECT_FALSE(b.TryLock(path, false, &busy));
    a.Unlock();
    EXPECT_FALSE(FileLock::IsLockedElsewhere(path));
    // Shared holders coexist and keep an exclusive one out.
    ASSERT_TRUE(a.TryLock(path, false));
    ASSERT_TRUE(b.TryLock(path, false));
    EXPECT_FALSE(FileLock::IsLockedElsewhere(path, false));
    EXPECT_TRUE(FileLock::IsLockedElsewhere(path, true));
    FileLock c = std::move(a);
    EXPECT_FALSE(a.Held());
    EXPECT_TRUE(c.Held());
}

TEST(FileLock, ReleasedWhenTheHoldingProcessDies) {
    kav::test::TempDir dir;
    std::string path = dir.path() + "/task.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileLock held;
        char ok = held.TryLock(path) ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    FileLock mine;
    bool busy = false;
    EXPECT_FALSE(mine.TryLock(path, true, &busy));
    EXPECT_TRUE(busy);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(mine.TryLock(path));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(FileLock, UnopenablePathIsAnErrorNotBusy) {
    FileLock l;
    bool busy = true;
    std::string err;
    EXPECT_FALSE(l.TryLock("/nonexistent-dir-kav/x.lock", true, &busy, &err));
    EXPECT_FALSE(busy);
    EXPECT_NE(err.find("/nonexistent-dir-kav/x.lock"), std::string::npos);
}
