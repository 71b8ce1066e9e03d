/*
 * Tests of the package reader: CheckEntryName turns an archive entry name into a relative path and
 * a folder flag or refuses it, OpenMemory reads a zip held in memory and refuses the whole archive
 * while naming the offending entry, and ExtractTo writes the accepted entries into a folder. Each
 * archive is built in memory by BuildZip, so the only files on disk are the extraction targets.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/TempDir.h"
#include "update/UpdateTestSupport.h"
#include "updater/PackageReader.h"

using kav::test::ZipEntry;
using kav::updater::CPackageReader;

// Backslashes become slashes and a trailing slash marks a folder and is dropped. ".." is refused
// only as a whole part, so "..a/b.." passes. Empty parts ("a//b.txt"), "." parts, drive prefixes,
// leading slashes and a newline are refused.
TEST(PackageEntryName, SafeAndUnsafeNames) {
    struct {
        const char* name;
        const char* path;  // nullptr: refused
        bool isDir;
    } cases[] = {
        {"version.txt", "version.txt", false},
        {"skin/a.png", "skin/a.png", false},
        {"skin/", "skin", true},
        {"skin\\b.png", "skin/b.png", false},
        {"..", nullptr, false},
        {"../evil.txt", nullptr, false},
        {"a/../../evil.txt", nullptr, false},
        {"a/..", nullptr, false},
        {"..\\evil.txt", nullptr, false},
        {"/etc/passwd", nullptr, false},
        {"\\evil.txt", nullptr, false},
        {"C:evil.txt", nullptr, false},
        {"C:\\Windows\\evil.txt", nullptr, false},
        {"./a.txt", nullptr, false},
        {"a//b.txt", nullptr, false},
        {"", nullptr, false},
        {"/", nullptr, false},
        {"a\nb", nullptr, false},
        {"..a/b..", "..a/b..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        bool dir = false;
        bool ok = kav::updater::CheckEntryName(c.name, &path, &dir);
        // Acceptance must match whether an expected path is given; path and folder flag are
        // compared only for accepted names.
        EXPECT_EQ(ok, c.path != nullptr);
        if (ok && c.path) {
            EXPECT_EQ(path, c.path);
            EXPECT_EQ(dir, c.isDir);
        }
    }
}

// Refusal covers the whole archive: Entries() stays empty even when good entries come before the
// bad one. A name used both as a file and as a folder is refused in either order, and the later of
// the two entries is the one reported.
TEST(PackageReader, RefusesArchivesWithUnsafeEntries) {
    struct {
        const char* what;
        std::vector<ZipEntry> entries;
        const char* bad;
    } cases[] = {
        {"zip-slip", {{"ok.txt", "1"}, {"../evil.txt", "x"}}, "../evil.txt"},
        {"absolute", {{"/tmp/evil.txt", "x"}}, "/tmp/evil.txt"},
        {"link", {{"ok.txt", "1"}, {"lib.so", "/etc/passwd", ZipEntry::Symlink, 0777}}, "lib.so"},
        {"fifo", {{"pipe", "", ZipEntry::Fifo}}, "pipe"},
        {"file then child", {{"a", "1"}, {"a/b.txt", "2"}}, "a/b.txt"},
        {"child then file", {{"a/b.txt", "2"}, {"a", "1"}}, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string zip = kav::test::BuildZip(c.entries);
        ASSERT_FALSE(zip.empty());
        CPackageReader r;
        std::string err, bad;
        EXPECT_FALSE(r.OpenMemory(zip, &err, &bad));
        EXPECT_EQ(bad, c.bad) << err;
        EXPECT_TRUE(r.Entries().empty());
    }
}

TEST(PackageReader, RefusesDamagedArchives) {
    std::string zip = kav::test::BuildZip({{"a.txt", std::string(5000, 'a')}, {"b.txt", "b"}});
    ASSERT_FALSE(zip.empty());
    // The cuts are an empty archive, ten bytes, half the archive and all but the last byte; each
    // must already fail to open.
    for (size_t cut : {size_t{0}, size_t{10}, zip.size() / 2, zip.size() - 1}) {
        CPackageReader r;
        std::string err;
        EXPECT_FALSE(r.OpenMemory(zip.substr(0, cut), &err)) << cut;
    }
    // A flipped byte inside the stored data: the CRC check stops the extraction.
    std::string stored = kav::test::BuildZip({{"a.txt", std::string(100, 'a')}});
    // The byte is flipped only where the run of 'a' appears as plain bytes in the archive; if it
    // is not found, this check is skipped.
    size_t at = stored.find(std::string(20, 'a'));
    if (at != std::string::npos) {
        stored[at] = 'b';
        CPackageReader r;
        std::string err;
        kav::test::TempDir dir;
        // The damage may be caught when opening or when extracting, so the two calls are joined
        // and only the combined result is checked.
        EXPECT_FALSE(r.OpenMemory(stored, &err) && r.ExtractTo(dir.path(), &err));
    }
}

// A mode of 0755 must survive as the owner's execute bit, an empty entry must become an empty
// regular file, and a folder listed twice must not make the extraction fail.
TEST(PackageReader, ExtractsFilesFoldersAndModes) {
    std::string zip = kav::test::BuildZip({
        {"bin/", "", ZipEntry::Dir, 0755},
        {"bin/kavbid", "#!/bin/sh\n", ZipEntry::File, 0755},
        {"empty.txt", ""},
        {"skin/deep/a.txt", "A"},
        {"dup/", "", ZipEntry::Dir, 0755},
        {"dup/", "", ZipEntry::Dir, 0755},
    });
    CPackageReader r;
    std::string err;
    ASSERT_TRUE(r.OpenMemory(zip, &err)) << err;
    kav::test::TempDir dir;
    ASSERT_TRUE(r.ExtractTo(dir.path(), &err)) << err;
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() + "/bin/kavbid").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    ASSERT_EQ(::stat((dir.path() + "/empty.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(kav::test::ReadBytes(dir.path() + "/skin/deep/a.txt"), "A");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/dup"));
    // Extracting twice into the same folder never writes through an existing name.
    EXPECT_FALSE(r.ExtractTo(dir.path(), &err));
}
