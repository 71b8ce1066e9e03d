#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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

// ---- links and other people's files ----------------------------------------------------------

namespace {

std::string Read(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

void Write(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

}  // namespace

// A lock file that cannot be opened or tested counts as held: a second client must not take a
// task (or empty a cookie file) because a check failed. A planted link is never opened.
TEST(FileLock, CannotTellMeansHeld) {
    kav::test::TempDir dir;
    const std::string target = dir.path() + "/target";
    Write(target, "theirs");
    const std::string link = dir.path() + "/client.lock";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_TRUE(FileLock::IsLockedElsewhere(link));
    EXPECT_TRUE(FileLock::IsLockedElsewhere(link, false));
    FileLock l;
    bool busy = true;
    EXPECT_FALSE(l.TryLock(link, true, &busy));
    EXPECT_FALSE(busy);
    EXPECT_EQ(Read(target), "theirs");  // no pid written through the link
    // A missing file is free: nobody can hold it.
    EXPECT_FALSE(FileLock::IsLockedElsewhere(dir.path() + "/none.lock"));
}

// The lock of another process is seen through a read-only test (the check a starting client makes).
TEST(FileLock, HeldByAnotherProcessIsSeenWithoutTakingIt) {
    kav::test::TempDir dir;
    const std::string path = dir.path() + "/client.lock";
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileLock held;
        char ok = held.TryLock(path, false) ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        char c;
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    EXPECT_TRUE(FileLock::IsLockedElsewhere(path, true));
    EXPECT_FALSE(FileLock::IsLockedElsewhere(path, false));  // shared holders coexist
    (void)!::write(done[1], "x", 1);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(FileLock::IsLockedElsewhere(path, true));
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(PrivateFiles, LinksAreReplacedOrRefusedNeverFollowed) {
    kav::test::TempDir dir;
    const std::string target = dir.path() + "/target";
    Write(target, "theirs");
    const std::string link = dir.path() + "/cookie";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    std::string out;
    EXPECT_FALSE(kav::platform::ReadFileNoFollow(link, &out));
    EXPECT_FALSE(kav::platform::TruncatePrivateFile(link));
    EXPECT_FALSE(kav::platform::MakeOwnerOnly(link));
    EXPECT_EQ(Read(target), "theirs");
    // Replacing puts a real file where the link was.
    ASSERT_TRUE(kav::platform::ReplacePrivateFile(link, "mine"));
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Read(link), "mine");
    EXPECT_EQ(Read(target), "theirs");
    ASSERT_TRUE(kav::platform::ReadFileNoFollow(link, &out));
    EXPECT_EQ(out, "mine");
}

// Removing a tree never follows a link, also one named with a trailing "/".
TEST(PrivateFiles, RemoveTreeLeavesLinkTargets) {
    kav::test::TempDir dir, precious;
    Write(precious.path() + "/a.txt", "keep");
    ::mkdir((precious.path() + "/sub").c_str(), 0700);
    Write(precious.path() + "/sub/b.txt", "keep");
    const std::string work = dir.path() + "/temp";
    ASSERT_EQ(::symlink(precious.path().c_str(), work.c_str()), 0);
    EXPECT_TRUE(kav::platform::RemoveTree(work + "/"));
    struct stat st {};
    EXPECT_NE(::lstat(work.c_str(), &st), 0);
    EXPECT_EQ(Read(precious.path() + "/a.txt"), "keep");
    EXPECT_EQ(Read(precious.path() + "/sub/b.txt"), "keep");
    // A real folder holding a link: the folder goes, the link's target stays.
    ::mkdir(work.c_str(), 0700);
    ::mkdir((work + "/deep").c_str(), 0700);
    Write(work + "/deep/x", "x");
    ASSERT_EQ(::symlink(precious.path().c_str(), (work + "/deep/out").c_str()), 0);
    EXPECT_TRUE(kav::platform::RemoveTree(work + "/"));
    EXPECT_NE(::lstat(work.c_str(), &st), 0);
    EXPECT_EQ(Read(precious.path() + "/sub/b.txt"), "keep");
}

TEST(PrivateFiles, OwnFolderRules) {
    kav::test::TempDir dir;
    std::string why;
    EXPECT_TRUE(kav::platform::IsOwnPrivateFolder(dir.path(), &why)) << why;
    const std::string open = dir.path() + "/open";
    ::mkdir(open.c_str(), 0700);
    ::chmod(open.c_str(), 0777);
    EXPECT_FALSE(kav::platform::IsOwnPrivateFolder(open, &why));
    EXPECT_EQ(why, "writable");
    const std::string link = dir.path() + "/link";
    ASSERT_EQ(::symlink(dir.path().c_str(), link.c_str()), 0);
    EXPECT_FALSE(kav::platform::IsOwnPrivateFolder(link + "/", &why));
    EXPECT_EQ(why, "link");
    if (::geteuid() == 0) {
        const std::string theirs = dir.path() + "/theirs";
        ::mkdir(theirs.c_str(), 0700);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(kav::platform::IsOwnPrivateFolder(theirs, &why));
        EXPECT_EQ(why, "owner");
    }
}
