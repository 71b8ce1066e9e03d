/*
 * Tests of CUpdaterCore::Run built on UpdaterFixture: each test lays out an installation with
 * Install, stages a package with its signature and hand-over file, runs the core and checks the
 * result fields together with a Snapshot of the installation folder. A refused package must leave
 * that Snapshot unchanged and, in most cases, remove the package and hand-over file. A busy lock
 * or a package-managed installation leaves both in place instead. The version helpers are checked
 * directly, and a fork loop kills the updater at each step in turn, then checks that the next run
 * restores either the old or the new version.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/InstallJournal.h"
#include "update/PackageVersion.h"
#include "update/UpdateDownload.h"
#include "update/UpdateTexts.h"
#include "updater/UpdaterFixture.h"

namespace fs = std::filesystem;
namespace up = kav::update;
using kav::test::Snapshot;
using kav::test::ZipEntry;

namespace {

// All setup (folders, key, Install, Stage, RunCore, Snapshot) comes from UpdaterFixture.
class UpdaterCoreTest : public kav::test::UpdaterFixture {};

std::vector<ZipEntry> GoodPackage() {
    return {
        {"version.txt", "1.1.3.0"},
        {"readme.txt", "new readme"},
        {"skin/readme.txt", "new skin"},
        {"Thumbs.db", "thumbs"},
        {"data.db", "new data"},
        {"UPPER.DB", "upper"},
        {"empty.txt", ""},
        {"plugins/", "", ZipEntry::Dir, 0755},
        {"bin/tool", "#!/bin/sh\n", ZipEntry::File, 0755},
    };
}

}  // namespace

// The "[upgradetmpfile]" name stands for a leftover from an earlier run; after this run,
// HasLeftovers must also be false for it.
TEST_F(UpdaterCoreTest, InstallsThePackage) {
    Install("version.txt", "1.1.2.0");
    Install("readme.txt", "old readme");
    Install("keep.txt", "untouched");
    Install("data.db", "old data");
    Install("old[upgradetmpfile]0123", "leftover of an earlier run");
    StageSigned(GoodPackage());

    auto r = RunCore();
    ASSERT_TRUE(r.ok) << r.error << " " << r.detail;
    EXPECT_EQ(Installed("version.txt"), "1.1.3.0");
    EXPECT_EQ(Installed("readme.txt"), "new readme");
    EXPECT_EQ(Installed("skin/readme.txt"), "new skin");
    EXPECT_EQ(Installed("keep.txt"), "untouched");
    EXPECT_EQ(Installed("data.db"), "old data");  // ".db" files are not installed
    EXPECT_FALSE(fs::exists(m_install + "Thumbs.db"));
    EXPECT_EQ(Installed("UPPER.DB"), "upper");  // the comparison is case-sensitive
    EXPECT_TRUE(fs::is_regular_file(m_install + "empty.txt"));
    EXPECT_EQ(fs::file_size(m_install + "empty.txt"), 0u);
    EXPECT_TRUE(fs::is_directory(m_install + "plugins"));
    struct stat st {};
    ASSERT_EQ(::stat((m_install + "bin/tool").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // Only files that already exist and are replaced get renamed: data.db is skipped because of
    // ".db", keep.txt is not in the package, and the rest are new, which leaves two.
    EXPECT_EQ(r.renamed.size(), 2u);  // version.txt and readme.txt made room
    EXPECT_FALSE(HasLeftovers());     // nobody holds them: removed at once, the old one too
    EXPECT_FALSE(fs::exists(HandOver()));
    EXPECT_FALSE(fs::exists(PackagePath()));
    EXPECT_FALSE(fs::exists(m_data + "download/temp"));
}

// The signature covers the exact bytes. A tampered, truncated or differently signed package
// therefore fails at the signature, while a truncated package signed as it is passes that check
// and fails at extraction. That shows extraction only starts after the signature check.
TEST_F(UpdaterCoreTest, RefusedPackagesChangeNothing) {
    auto other = kav::test::NewTestKey();
    const std::string good = kav::test::BuildZip(GoodPackage());
    const std::string sig = kav::test::Sign(m_key, good);
    auto signedZip = [&](const std::vector<ZipEntry>& e) {
        std::string z = kav::test::BuildZip(e);
        return std::make_pair(z, kav::test::Sign(m_key, z));
    };
    std::string tampered = good;
    // Flipping the lowest bit of a middle byte is enough to break the signature over the whole
    // file.
    tampered[tampered.size() / 2] ^= 1;
    const auto slip = signedZip({{"readme.txt", "x"}, {"../outside.txt", "x"}});
    const auto deepSlip = signedZip({{"a/../../outside.txt", "x"}});
    const auto absolute = signedZip({{"/tmp/kav-outside-abs.txt", "x"}});
    const auto link = signedZip({{"readme.txt", "x"}, {"lib.so", "../outside.txt", ZipEntry::Symlink, 0777}});
    const std::string cut = good.substr(0, good.size() / 2);
    const std::string cutSig = kav::test::Sign(m_key, cut);
    // A package with just a folder has no version.txt, so its version is reported as empty.
    const auto empty = signedZip({{"plugins/", "", ZipEntry::Dir, 0755}});

    struct Case {
        const char* what;
        std::string bytes;
        std::string sig;
        std::string error;
    } cases[] = {
        {"unsigned", good, "", up::kTextPackageSignatureFailed},
        {"tampered", tampered, sig, up::kTextPackageSignatureFailed},
        {"another key", good, kav::test::Sign(other, good), up::kTextPackageSignatureFailed},
        {"truncated download", cut, sig, up::kTextPackageSignatureFailed},
        {"truncated but signed", cut, cutSig, up::kTextExtractFailed},
        {"zip-slip", slip.first, slip.second, "解压文件失败，升级包含有不安全的文件[../outside.txt]"},
        {"deep zip-slip", deepSlip.first, deepSlip.second, "解压文件失败，升级包含有不安全的文件[a/../../outside.txt]"},
        {"absolute", absolute.first, absolute.second, "解压文件失败，升级包含有不安全的文件[/tmp/kav-outside-abs.txt]"},
        {"link entry", link.first, link.second, "解压文件失败，升级包含有不安全的文件[lib.so]"},
        {"no version inside", empty.first, empty.second, up::NotNewerText("", "1.1.2.0")},
    };
    // The installation is set up once; every case must leave it identical to this Snapshot.
    Install("version.txt", "1.1.2.0");
    Install("readme.txt", "old readme");
    const auto before = Snapshot(m_install);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stage(c.bytes, c.sig);
        auto r = RunCore();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error) << r.detail;
        EXPECT_EQ(Snapshot(m_install), before);
        // These are the paths the slip and absolute entries aim at outside the installation.
        EXPECT_FALSE(fs::exists(m_dir.path() + "/outside.txt"));
        EXPECT_FALSE(fs::exists("/tmp/kav-outside-abs.txt"));
        // The package and the hand-over file go, so the client fetches a fresh one.
        EXPECT_FALSE(fs::exists(HandOver()));
        EXPECT_FALSE(fs::exists(PackagePath()));
        // The test deletes the signature file itself, so whether the core removes it is not
        // checked here.
        fs::remove(PackagePath() + ".sig");
    }
}

// With nothing staged, the run fails before it touches the installation.
TEST_F(UpdaterCoreTest, MissingHandOverFile) {
    Install("version.txt", "1.1.2.0");
    const auto before = Snapshot(m_install);
    auto r = RunCore();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "update.tmp文件不存在");
    EXPECT_EQ(Snapshot(m_install), before);
}

TEST_F(UpdaterCoreTest, PackageOutsideTheDownloadFolderIsNotDeleted) {
    // A hand-over file naming some other file: refused (no signature), and that file stays.
    const std::string other = m_dir.path() + "/precious.txt";
    kav::test::WriteBytes(other, "keep me");
    // The hand-over file holds the package path; here it points outside the download folder, and
    // there is no signature next to it.
    kav::test::WriteBytes(HandOver(), other);
    auto r = RunCore();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, up::kTextPackageSignatureFailed);
    EXPECT_EQ(kav::test::ReadBytes(other), "keep me");
    EXPECT_FALSE(fs::exists(HandOver()));
}

TEST_F(UpdaterCoreTest, LinkInTheInstallationIsNotFollowed) {
    kav::test::TempDir outside;
    kav::test::WriteBytes(outside.path() + "/readme.txt", "outside");
    fs::create_directory_symlink(outside.path(), m_install + "skin");
    StageSigned(GoodPackage());
    const auto before = Snapshot(m_install);
    auto r = RunCore();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "解压文件失败，升级包含有不安全的文件[skin/readme.txt]");
    EXPECT_EQ(Snapshot(m_install), before);
    EXPECT_EQ(kav::test::ReadBytes(outside.path() + "/readme.txt"), "outside");
}

// Entries are placed in the order listed, so the new folder 0new, a.txt and b.txt are in place
// before c.bin fails. Rollback has to remove 0new and restore both files, and d.txt and
// version.txt are never reached.
TEST_F(UpdaterCoreTest, FailureDuringTheInstallIsRolledBack) {
    Install("a.txt", "old a");
    Install("b.txt", "old b");
    // Where the package has the file c.bin the installation has a folder with content: that file
    // cannot be written, after a new folder and a.txt, b.txt have been placed.
    Install("c.bin/inside.txt", "keep");
    StageSigned({{"0new/x.txt", "x"},
                 {"a.txt", "new a"},
                 {"b.txt", "new b"},
                 {"c.bin", "new c"},
                 {"d.txt", "d"},
                 {"version.txt", "1.1.3.0"}});
    const auto before = Snapshot(m_install);
    auto r = RunCore();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.rolledBack);
    EXPECT_EQ(r.error, "替换文件失败，已恢复原文件[c.bin]") << r.detail;
    EXPECT_EQ(Snapshot(m_install), before);
    EXPECT_FALSE(fs::exists(m_data + "download/temp"));
}

// This is the reverse clash: the package needs "skin" as a folder where the installation has a
// file of that name, and that must roll back too.
TEST_F(UpdaterCoreTest, FolderWhereTheInstallationHasAFileIsRolledBack) {
    Install("a.txt", "old a");
    Install("skin", "a file named like the package's folder");
    StageSigned({{"a.txt", "new a"}, {"skin/x.png", "x"}, {"version.txt", "1.1.3.0"}});
    const auto before = Snapshot(m_install);
    auto r = RunCore();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.rolledBack);
    EXPECT_EQ(Snapshot(m_install), before);
}

// The processes are counted by where their program lies: three run from the installation and one
// from elsewhere. They get no --answer, so they take only signals.
TEST_F(UpdaterCoreTest, StopsEveryRunningClientFirst) {
    // Two clients and the companion in the installation, one client elsewhere.
    fs::copy_file(kav::test::StandinProgram(), m_install + "kavbid");
    fs::copy_file(kav::test::StandinProgram(), m_install + "kavweb");
    kav::test::TempDir elsewhere;
    fs::copy_file(kav::test::StandinProgram(), elsewhere.path() + "/kavbid");
    Install("version.txt", "1.1.2.0");
    const std::vector<std::string> dataArg = {"--data-dir", m_data};
    auto start = [&](const std::string& program) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), dataArg.begin(), dataArg.end());
        return kav::test::Start(argv);
    };
    pid_t c1 = start(m_install + "kavbid");
    pid_t c2 = start(m_install + "kavbid");
    pid_t web = start(m_install + "kavweb");
    pid_t other = start(elsewhere.path() + "/kavbid");
    ASSERT_GT(c1, 0);
    ASSERT_GT(other, 0);
    ASSERT_TRUE(kav::test::WaitFor([&] { return kav::test::ReadBytes(m_install + "shown.log").size() > 40; }, 10000));
    StageSigned({{"version.txt", "1.1.3.0"}});

    auto r = RunCore();
    ASSERT_TRUE(r.ok) << r.error << " " << r.detail;
    EXPECT_EQ(r.stoppedPids.size(), 3u);
    EXPECT_TRUE(kav::test::WaitEnded(c1, 5000));
    EXPECT_TRUE(kav::test::WaitEnded(c2, 5000));
    EXPECT_TRUE(kav::test::WaitEnded(web, 5000));
    EXPECT_FALSE(kav::test::WaitEnded(other, 100));  // another installation's client keeps running
    ::kill(other, SIGTERM);
    EXPECT_TRUE(kav::test::WaitEnded(other, 5000));
    EXPECT_EQ(Installed("version.txt"), "1.1.3.0");
}

// Programs of a package install belong to the package manager: kavpatch touches nothing there,
// not even with a good package waiting.
TEST_F(UpdaterCoreTest, PackageInstallIsLeftToThePackageManager) {
    StageSigned(GoodPackage());
    // The hand-over text is kept so it can be compared after the refused runs.
    const std::string handOver = kav::test::ReadBytes(HandOver());
    // These folders are refused by their path alone, before any client is stopped or file
    // installed.
    for (const char* dir : {"/usr/bin/", "/usr/lib/kavbid/"}) {
        auto o = Options();
        o.installDir = dir;
        auto r = kav::updater::CUpdaterCore(o).Run();
        EXPECT_FALSE(r.ok) << dir;
        EXPECT_EQ(r.error, up::kTextPackageManaged);
        EXPECT_TRUE(r.stoppedPids.empty());
        EXPECT_TRUE(r.installed.empty());
    }
    // The same layout outside /usr (a package unpacked elsewhere) is known by its defaults file.
    const std::string usr = m_dir.path() + "/usr/";
    // Outside /usr, a defaults file under share/kavbid beside bin marks the layout as
    // package-installed.
    kav::test::WriteBytes(usr + "share/kavbid/defaults.json", R"({"install_form": "deb"})");
    std::filesystem::create_directories(usr + "bin");
    Install("version.txt", "1.1.2.0");
    auto o = Options();
    o.installDir = usr + "bin/";
    const auto before = Snapshot(usr);
    auto r = kav::updater::CUpdaterCore(o).Run();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, up::kTextPackageManaged);
    EXPECT_EQ(Snapshot(usr), before);
    // The hand-over and the package stay for the package manager's user to see.
    EXPECT_EQ(kav::test::ReadBytes(HandOver()), handOver);
    EXPECT_TRUE(fs::exists(PackagePath()));
}

// The version inside the signed package decides: one that is not newer than the installed version is
// refused (whoever controls the version reply can point it at any package ever signed).
TEST_F(UpdaterCoreTest, PackageThatIsNotNewerIsRefused) {
    Install("version.txt", "1.1.2.0");
    Install("readme.txt", "old readme");
    const auto before = Snapshot(m_install);
    struct Case {
        const char* version;
        std::string error;
    } cases[] = {
        {"1.1.2.0", up::NotNewerText("1.1.2.0", "1.1.2.0")},
        {"1.1.2", up::NotNewerText("1.1.2", "1.1.2.0")},
        {"1.0.9.99", up::NotNewerText("1.0.9.99", "1.1.2.0")},
        {"1.1.3.x", up::NotNewerText("", "1.1.2.0")},
        {"", up::NotNewerText("", "1.1.2.0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        StageSigned({{"version.txt", c.version}, {"readme.txt", "new readme"}});
        auto r = RunCore();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error) << r.detail;
        EXPECT_EQ(Snapshot(m_install), before);
        EXPECT_FALSE(fs::exists(PackagePath()));
    }
    StageSigned({{"version.txt", "1.1.10.0\n"}, {"readme.txt", "new readme"}});
    auto r = RunCore();
    ASSERT_TRUE(r.ok) << r.error << " " << r.detail;
    EXPECT_EQ(r.packageVersion, "1.1.10.0");
}

TEST(PackageVersion, ComparesNumbersPartByPart) {
    EXPECT_EQ(up::CompareVersions("1.1.10.0", "1.1.9.0"), 1);
    EXPECT_EQ(up::CompareVersions("1.2", "1.2.0.0"), 0);
    EXPECT_EQ(up::CompareVersions("1.2.0.1", "1.2"), 1);
    EXPECT_EQ(up::CompareVersions("0.9", "1"), -1);
    EXPECT_EQ(up::CompareVersions("garbage", "0.0.0.1"), -1);
    for (const char* bad : {"", "1..2", "1.2.3.4.5", "-1", "1.2a", "1234567890", " "})
        EXPECT_FALSE(up::ParseVersion(bad)) << bad;
    EXPECT_TRUE(up::IsNewerVersion(" 1.1.3.0\r\n", "1.1.2.0"));
    EXPECT_FALSE(up::IsNewerVersion("1.1.2.0", "1.1.2.0"));
}

// One install at a time, and never while a download holds the package.
TEST_F(UpdaterCoreTest, SecondUpdaterOrARunningDownloadIsRefused) {
    // Each lock is held only inside its own block, and both runs must fail with the busy text.
    // After both blocks the hand-over is still there, so the final run can install.
    Install("version.txt", "1.1.2.0");
    StageSigned({{"version.txt", "1.1.3.0"}});
    const auto before = Snapshot(m_install);
    {
        kav::platform::FileLock other;
        bool busy = false;
        ASSERT_TRUE(kav::TakeInstallLock(m_install, &other, &busy));
        auto r = RunCore();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, up::kTextUpdateBusy);
    }
    {
        kav::platform::FileLock download;
        ASSERT_TRUE(download.TryLock(m_data + "download/" + up::kUpdateLockName));
        auto r = RunCore();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, up::kTextUpdateBusy);
    }
    EXPECT_EQ(Snapshot(m_install), before);
    EXPECT_TRUE(fs::exists(HandOver()));  // left for the run that may go ahead
    ASSERT_TRUE(RunCore().ok);
}

// A planted link where the work folder goes: removed as a link, its target keeps its files.
TEST_F(UpdaterCoreTest, WorkFolderLinkIsNotFollowed) {
    // download/temp is a link to a folder that holds a file; the run still installs, and the
    // linked folder keeps its file.
    kav::test::TempDir precious;
    kav::test::WriteBytes(precious.path() + "/mine.txt", "mine");
    fs::create_directory_symlink(precious.path(), m_data + "download/temp");
    Install("version.txt", "1.1.2.0");
    StageSigned(GoodPackage());
    auto r = RunCore();
    ASSERT_TRUE(r.ok) << r.error << " " << r.detail;
    EXPECT_EQ(kav::test::ReadBytes(precious.path() + "/mine.txt"), "mine");
    EXPECT_EQ(Installed("readme.txt"), "new readme");
}

// The updater killed (SIGKILL) at every step and started again: the installation folder is always
// the old or the new version, never a mix, and no leftover or journal stays behind.
TEST_F(UpdaterCoreTest, KilledAtAnyStepLeavesTheOldOrTheNewVersion) {
    // Round n kills the child at its n-th step, with SIGKILL so that no cleanup runs. Rounds
    // continue until the child reaches the end without being killed. Each round restores the old
    // files and stages a fresh package.
    const std::map<std::string, std::string> oldFiles = {
        {"version.txt", "1.1.2.0"}, {"readme.txt", "old readme"}, {"skin/readme.txt", "old skin"}};
    const std::vector<ZipEntry> package = {{"version.txt", "1.1.3.0"},
                                           {"readme.txt", "new readme"},
                                           {"skin/readme.txt", "new skin"},
                                           {"added/new.txt", "added"}};
    for (const auto& [rel, text] : oldFiles) Install(rel, text);
    const auto oldState = Snapshot(m_install);
    std::map<std::string, std::string> newState;
    bool sawOld = false, sawNew = false;
    for (int killAt = 1;; ++killAt) {
        SCOPED_TRACE("killed at step " + std::to_string(killAt));
        // Back to the old installation, a fresh package.
        fs::remove_all(m_install);
        fs::create_directories(m_install);
        for (const auto& [rel, text] : oldFiles) Install(rel, text);
        StageSigned(package);
        // The killed run is in a child process so the test can go on. It leaves with _exit so that
        // the child does not run the test framework's shutdown.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int steps = 0;
            kav::updater::CUpdaterCore core(Options());
            core.SetStepCallback([&](const std::string&) {
                if (++steps == killAt) ::raise(SIGKILL);
            });
            ::_exit(core.Run().ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        // A child that was not killed ran past its last step and must have installed the package;
        // that ends the loop.
        if (!killed) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            newState = Snapshot(m_install);
            EXPECT_EQ(Installed("readme.txt"), "new readme");
            break;
        }
        // Started again: it finishes or rolls back what the killed run left.
        auto r = RunCore();
        const auto now = Snapshot(m_install);
        // Early kills must be rolled back to the exact old Snapshot, and late ones carried forward
        // to the full new set. No journal or leftover may stay in either case.
        if (r.ok || Installed("version.txt") == "1.1.3.0") {
            sawNew = true;
            EXPECT_EQ(Installed("readme.txt"), "new readme");
            EXPECT_EQ(Installed("skin/readme.txt"), "new skin");
            EXPECT_EQ(Installed("added/new.txt"), "added");
        } else {
            sawOld = true;
            EXPECT_EQ(now, oldState);
        }
        EXPECT_FALSE(HasLeftovers());
        EXPECT_FALSE(fs::exists(m_install + kav::kInstallJournalName));
        // This caps the loop in case the step count never ends.
        ASSERT_LT(killAt, 200) << "the run never ends";
    }
    // Both outcomes must have occurred across the rounds.
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
}
