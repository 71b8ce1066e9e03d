/*
 * Runs Startup against a temp data root and a temp install folder and checks what it leaves:
 * owner-only folders, the app database with its tables and default config rows, the settings file,
 * and an install folder cleared of update leftovers and help files. It also covers refusals and
 * failures: another program holding the install lock, an interrupted install journal to roll back,
 * data folders that are links, shared or owned by another user, and database or settings files
 * that cannot be used. StartupTest clears the process-wide paths, app config and settings around
 * each test, and Start builds its options from the current root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/InstallJournal.h"
#include "app/Startup.h"
#include "common/Settings.h"
#include "storage/CppSQLite3.h"
#include "test_support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Makes missing parents, then writes the text; used both for ordinary files and for files that
// block a folder path.
void Touch(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Returns only the permission bits, or -1 when stat fails, so a missing path fails any mode check.
int Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Reads every config row into a map; a NULL value shows as <null> so it cannot pass for an empty
// string.
std::map<std::string, std::string> ConfigRows(const std::string& dbPath) {
    CppSQLite3DB db;
    db.Open(dbPath);
    std::map<std::string, std::string> rows;
    for (auto q = db.ExecuteQuery("select `key`, `value` from `config`;"); !q.eof(); q.nextRow())
        rows[q.getStringField("key")] = q.getStringField("value", "<null>");
    return rows;
}

// Every test starts from empty process-wide state and leaves it so.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAll(); }
    void TearDown() override { ResetAll(); }
    static void ResetAll() {
        kav::ResetAppPaths();
        kav::AppConfig::Instance().Reset();
        kav::Settings::Instance().Reset();
    }
    // Reads root at call time, so a test that points root elsewhere redirects later starts.
    kav::StartupResult Start() {
        kav::StartupOptions o;
        o.dataDir = root;
        o.installDir = install.path();
        return kav::Startup(o);
    }
    kav::test::TempDir tmp;
    kav::test::TempDir install;
    // Declared after tmp, so tmp already exists when this is initialised; tests may change it
    // before calling Start.
    std::string root = tmp.path() + "/data";
};

TEST_F(StartupTest, FirstStartLaysOutEverything) {
    kav::StartupResult r = Start();
    ASSERT_TRUE(r.ok) << r.message << " " << r.detail;
    STRUCT_APP_PATHS p = kav::AppPaths();
    EXPECT_EQ(p.dataRoot, root + "/");
    // Each folder must exist, have mode 0700 and end in a slash, so paths built by appending a
    // name need no separator.
    for (const std::string& dir : {p.dataRoot, p.logDir, p.downloadDir, p.usersDir, p.tmpDir, p.dbDir, p.imgDir}) {
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
        EXPECT_EQ(Mode(dir), 0700) << dir;
        EXPECT_EQ(dir.back(), '/');
    }
    EXPECT_EQ(p.appDbPath, root + "/db/app.sqlite");
    EXPECT_EQ(p.installDir, install.path() + "/");

    CppSQLite3DB db;
    db.Open(p.appDbPath);
    // All three named tables must exist.
    EXPECT_EQ(db.ExecuteScalar("select count(*) from sqlite_master where type='table' and name in "
                               "('config', 'region', '3rduser');"),
              3);
    // A fresh database holds just the four default keys, each set to 0.
    EXPECT_EQ(ConfigRows(p.appDbPath),
              (std::map<std::string, std::string>{
                  {"skin", "0"}, {"logintype", "0"}, {"tiaojia_wizard", "0"}, {"close_mainwnd_type", "0"}}));
    EXPECT_EQ(kav::Settings::Instance().Path(), root + "/settings.json");
    // The settings file is readable and writable by its owner only.
    EXPECT_EQ(Mode(root + "/settings.json"), 0600);
}

TEST_F(StartupTest, SecondStartKeepsValuesAndReadsNonNumbersAsZero) {
    ASSERT_TRUE(Start().ok);
    std::string dbPath = kav::AppPaths().appDbPath;
    {
        CppSQLite3DB db;
        db.Open(dbPath);
        // One call runs several statements: a number, a non-number, a number with trailing
        // letters, a removed default and an unknown key.
        db.ExecuteUpdate(
            "update config set value='2' where key='skin';"
            "update config set value='blue' where key='logintype';"
            "update config set value='7x' where key='close_mainwnd_type';"
            "delete from config where key='tiaojia_wizard';"
            "insert into config values('other', '5');");
    }
    // AppConfig keeps its values across starts, so it is cleared to force a reread from the
    // database.
    kav::AppConfig::Instance().Reset();
    ASSERT_TRUE(Start().ok);
    // The second start puts back only the missing default; stored values, non-numbers included,
    // and the unknown row are left untouched.
    EXPECT_EQ(ConfigRows(dbPath), (std::map<std::string, std::string>{{"skin", "2"},
                                                                      {"logintype", "blue"},
                                                                      {"tiaojia_wizard", "0"},
                                                                      {"close_mainwnd_type", "7x"},
                                                                      {"other", "5"}}));
    kav::AppConfig& c = kav::AppConfig::Instance();
    EXPECT_EQ(c.skin(), 2);
    // blue reads as 0 and 7x as 7, so only leading digits count.
    EXPECT_EQ(c.logintype(), 0);
    EXPECT_EQ(c.close_mainwnd_type(), 7);
    EXPECT_EQ(c.Get("other"), 0);  // unknown keys stay out of memory
    // Only the four known keys are held in memory.
    EXPECT_EQ(c.All().size(), 4u);
}

TEST_F(StartupTest, LeftoversAndHelpFilesAreRemovedBelowInstallFolder) {
    fs::path in = install.path();
    Touch(in / "kavbid");
    // The tag may sit in the middle of a name and at any depth below the install folder.
    Touch(in / "libfoo[upgradetmpfile].so");
    Touch(in / "res_xtp" / "deep" / "NormalBlue.ini[upgradetmpfile]");
    Touch(in / "res_xtp" / "NormalBlue.ini");
    Touch(in / "old[upgradetmpfile]" / "a.dll");  // tagged folder: emptied, then removed
    Touch(in / "old[upgradetmpfile]" / "b[upgradetmpfile].dll");
    for (const char* f : {"help.chm", "help.chw", "h_pc.data", "h_m.data"}) Touch(in / f);
    Touch(in / "skin" / "help.chm");  // only the install folder itself loses help files
    // A link out of the install folder is not followed.
    kav::test::TempDir outside;
    Touch(fs::path(outside.path()) / "keep[upgradetmpfile]");
    fs::create_directory_symlink(outside.path(), in / "link");

    ASSERT_TRUE(Start().ok);
    EXPECT_TRUE(fs::exists(in / "kavbid"));
    EXPECT_TRUE(fs::exists(in / "res_xtp" / "NormalBlue.ini"));
    EXPECT_FALSE(fs::exists(in / "libfoo[upgradetmpfile].so"));
    EXPECT_FALSE(fs::exists(in / "res_xtp" / "deep" / "NormalBlue.ini[upgradetmpfile]"));
    EXPECT_TRUE(fs::exists(in / "res_xtp" / "deep"));  // untagged folders stay
    EXPECT_FALSE(fs::exists(in / "old[upgradetmpfile]" / "b[upgradetmpfile].dll"));
    // An untagged file inside a tagged folder stays, and so does its folder.
    EXPECT_TRUE(fs::exists(in / "old[upgradetmpfile]" / "a.dll"));
    for (const char* f : {"help.chm", "help.chw", "h_pc.data", "h_m.data"}) EXPECT_FALSE(fs::exists(in / f)) << f;
    EXPECT_TRUE(fs::exists(in / "skin" / "help.chm"));
    EXPECT_TRUE(fs::exists(fs::path(outside.path()) / "keep[upgradetmpfile]"));

    // Once the untagged file is gone, another cleanup pass removes the now-empty tagged folder.
    fs::remove(in / "old[upgradetmpfile]" / "a.dll");
    kav::RemoveUpdateLeftovers(in.string());
    EXPECT_FALSE(fs::exists(in / "old[upgradetmpfile]"));
}

// Two programs starting at once (a cron kavbid-cli beside the client): the one that finds the
// lock taken for a moment by the other's start still starts.
TEST_F(StartupTest, AnotherProgramsStartDoesNotStopThisOne) {
    fs::path in = install.path();
    // This leftover is removed only if the start gets past the lock.
    Touch(in / "kavbid[upgradetmpfile]1", "old");
    kav::platform::FileLock other;
    bool busy = false;
    ASSERT_TRUE(kav::TakeInstallLock(in.string(), &other, &busy));
    // The lock is released 300 ms after Start begins, so Start must wait or retry for it instead
    // of failing at first contact.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.Unlock();
    });
    const kav::StartupResult r = Start();
    // Joined before the checks so the thread never outlives the lock object it unlocks.
    release.join();
    EXPECT_TRUE(r.ok) << r.message << " " << r.detail;
    // The leftover is gone, so this start got past the lock and ran the cleanup.
    EXPECT_FALSE(fs::exists(in / "kavbid[upgradetmpfile]1"));
}

// While the updater holds the installation folder, a starting program refuses (and deletes none of
// the originals the updater moved aside); a journal left by an updater that died is rolled back
// before the leftovers go.
TEST_F(StartupTest, InstallInProgressIsLeftAloneAndAnInterruptedOneRolledBack) {
    fs::path in = install.path();
    Touch(in / "kavbid", "new");
    Touch(in / "kavbid[upgradetmpfile]1", "old");
    {
        kav::platform::FileLock updater;
        bool busy = false;
        // Held until the end of the block, so Start cannot take it and refuses.
        ASSERT_TRUE(kav::TakeInstallLock(in.string(), &updater, &busy));
        const kav::StartupResult r = Start();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, kav::kMsgInstallRunning);
        // The moved-aside original survives the refused start.
        EXPECT_TRUE(fs::exists(in / "kavbid[upgradetmpfile]1"));
    }
    // The updater died after moving the original aside and placing the new file, before its commit.
    {
        // Nothing commits the journal before it leaves scope, which is the state the next start
        // must treat as interrupted.
        kav::CInstallJournal j(in.string() + "/");
        ASSERT_TRUE(j.Begin(nullptr));
        ASSERT_TRUE(j.WillRename(in.string() + "/kavbid", in.string() + "/kavbid[upgradetmpfile]1"));
        ASSERT_TRUE(j.WillPlace(in.string() + "/kavbid", ""));
    }
    // Clears what the refused start left before trying again.
    ResetAll();
    ASSERT_TRUE(Start().ok);
    std::ifstream f(in / "kavbid");
    std::string text;
    std::getline(f, text);
    // The rollback put the original back over the new file, so old is read again and both the
    // aside copy and the journal are gone.
    EXPECT_EQ(text, "old");
    EXPECT_FALSE(fs::exists(in / "kavbid[upgradetmpfile]1"));
    EXPECT_FALSE(fs::exists(in / kav::kInstallJournalName));
}

TEST_F(StartupTest, FolderThatIsAPlainFileFailsTheFolderStep) {
    // The empty entry blocks the data root itself; the others block one sub-folder inside an
    // existing root.
    for (const char* blocked : {"", "/log", "/db", "/img"}) {
        kav::test::TempDir t;
        root = t.path() + "/data";
        // The root must exist before a file can be put inside it; for the root case the file takes
        // the root's own path.
        if (*blocked) fs::create_directory(root);
        Touch(root + blocked);
        kav::StartupResult r = Start();
        EXPECT_FALSE(r.ok) << blocked;
        EXPECT_EQ(r.message, "创建应用目录失败") << blocked;
        // A failed folder step stops startup before any database is created.
        EXPECT_FALSE(fs::exists(root + "/db/app.sqlite")) << blocked;
    }
}

// A data root or sub-folder that is a link, another user's or writable by others is refused with
// what to do, and nothing is written into it or its target.
TEST_F(StartupTest, DataFoldersThatAreNotTheUsersOwnAreRefused) {
    struct Case {
        const char* name;
        // plant gets the data root and a second folder holding keep.txt, and sets up the problem
        // on disk before Startup runs.
        std::function<void(const std::string& root, const std::string& elsewhere)> plant;
        const char* says;
    };
    const Case cases[] = {
        {"root is a link", [](const std::string& r, const std::string& e) { fs::create_directory_symlink(e, r); },
         "是一个符号链接"},
        {"root is a link named with a slash",
         [](const std::string& r, const std::string& e) { fs::create_directory_symlink(e, r); }, "是一个符号链接"},
        {"download is a link",
         [](const std::string& r, const std::string& e) {
             fs::create_directories(r);
             // The root itself is made owner-only so that only the download link is at fault.
             fs::permissions(r, fs::perms::owner_all, fs::perm_options::replace);
             fs::create_directory_symlink(e, r + "/download");
         },
         "是一个符号链接"},
        {"root writable by others",
         [](const std::string& r, const std::string&) {
             fs::create_directories(r);
             fs::permissions(r, fs::perms::all, fs::perm_options::replace);
         },
         "其他用户可以写入"},
        {"users writable by the group",
         [](const std::string& r, const std::string&) {
             fs::create_directories(r + "/users");
             fs::permissions(r, fs::perms::owner_all, fs::perm_options::replace);
             // Group write on the users folder alone is enough to refuse.
             fs::permissions(r + "/users", fs::perms::owner_all | fs::perms::group_write, fs::perm_options::replace);
         },
         "其他用户可以写入"},
        {"root of another user",
         [](const std::string& r, const std::string&) {
             fs::create_directories(r);
             fs::permissions(r, fs::perms::owner_all, fs::perm_options::replace);
             if (::geteuid() == 0) {
                 // Gives the folder to another owner id, which only root can do.
                 ASSERT_EQ(::chown(r.c_str(), 65534, 65534), 0);
             }
         },
         "不属于当前用户"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.says) == "不属于当前用户" && ::geteuid() != 0) continue;  // only root can give a folder away
        kav::test::TempDir scratch, elsewhere;
        Touch(elsewhere.path() + "/keep.txt", "mine");
        root = scratch.path() + "/data";
        c.plant(root, elsewhere.path());
        // Clears state from the previous case, since each case calls Startup anew.
        ResetAll();
        kav::StartupOptions o;
        // The slash case passes the root with a trailing slash, so a trailing slash must not hide
        // the link.
        o.dataDir = std::string(c.name).find("slash") != std::string::npos ? root + "/" : root;
        o.installDir = install.path();
        const kav::StartupResult r = kav::Startup(o);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, kav::kMsgCreateFolders);
        // The advice names the problem and the --data-dir option as a way out.
        EXPECT_NE(r.advice.find(c.says), std::string::npos) << r.advice;
        EXPECT_NE(r.advice.find("--data-dir"), std::string::npos) << r.advice;
        // Nothing was made in the planted target.
        std::vector<std::string> inside;
        for (const auto& e : fs::directory_iterator(elsewhere.path())) inside.push_back(e.path().filename().string());
        // The target may still hold only keep.txt: nothing was written through the link.
        EXPECT_EQ(inside, std::vector<std::string>{"keep.txt"});
        EXPECT_FALSE(fs::exists(root + "/db/app.sqlite"));
    }
}

TEST_F(StartupTest, DatabaseFailuresHaveTheirOwnMessages) {
    // Not a database at all: the schema step fails.
    fs::create_directories(root + "/db");
    // 4096 bytes that are not SQLite data, so the schema step cannot use the file.
    Touch(root + "/db/app.sqlite", std::string(4096, 'z'));
    kav::StartupResult r = Start();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "创建应用主数据库失败");

    // A database that refuses the default rows: the fill-in step fails, nothing half-written stays.
    fs::remove(root + "/db/app.sqlite");
    {
        CppSQLite3DB db;
        db.Open(root + "/db/app.sqlite");
        // A config table with one row and a trigger that aborts inserting close_mainwnd_type, so
        // the default fill-in fails partway.
        db.ExecuteUpdate(
            "CREATE TABLE [config]([key] VARCHAR(32) DEFAULT(''), [value] VARCHAR(512) DEFAULT(''));"
            "insert into config values('skin', '1');"
            "CREATE TRIGGER no_close BEFORE INSERT ON config WHEN NEW.key='close_mainwnd_type' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    r = Start();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "初始化应用数据库中的数据失败");
    EXPECT_NE(r.detail.find("refused"), std::string::npos) << r.detail;
    // logintype and tiaojia_wizard are absent as well, so the fill-in is all or nothing.
    EXPECT_EQ(ConfigRows(root + "/db/app.sqlite"), (std::map<std::string, std::string>{{"skin", "1"}}));
}

TEST_F(StartupTest, SettingsFileIsCreatedOrRejected) {
    std::string custom = tmp.path() + "/my-settings.json";
    kav::StartupOptions o;
    o.dataDir = root;
    o.installDir = install.path();
    // A settings file given explicitly replaces the one in the data root, which then is never
    // created.
    o.settingsFile = custom;
    ASSERT_TRUE(kav::Startup(o).ok);
    EXPECT_EQ(Mode(custom), 0600);
    EXPECT_FALSE(fs::exists(root + "/settings.json"));

    // The same file now holds broken JSON; startup fails and the message names the file path.
    Touch(custom, "{ not json");
    kav::StartupResult r = kav::Startup(o);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find(custom), std::string::npos) << r.message;
}

TEST_F(StartupTest, SettingsWriteTakesEffectEvenWhenTheDatabaseFails) {
    ASSERT_TRUE(Start().ok);
    kav::AppConfig& c = kav::AppConfig::Instance();
    // Set changes the in-memory value and the config table.
    ASSERT_TRUE(c.Set("close_mainwnd_type", 1));
    EXPECT_EQ(ConfigRows(kav::AppPaths().appDbPath)["close_mainwnd_type"], "1");

    // Key text with quotes is bound, not spliced; unknown keys are refused.
    std::string err;
    EXPECT_FALSE(c.Set("x'); drop table config; --", 1, &err));
    // The count stays at four: no row was added and the table still exists.
    EXPECT_EQ(ConfigRows(kav::AppPaths().appDbPath).size(), 4u);

    kav::test::TempDir other;
    // The database path cannot be opened, so the call fails with an error text, yet the in-memory
    // value is already 3.
    EXPECT_FALSE(c.Set("skin", 3, other.path() + "/no/such/app.sqlite", &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(c.skin(), 3);
}

// Skins 0 to 3 have their own files; any other number, negative included, maps to the default
// file.
TEST(SkinFileName, OutOfRangeMeansDefault) {
    struct Case {
        int skin;
        const char* file;
    } cases[] = {{0, "skin.cfg"},        {1, "skin_gray.cfg"}, {2, "skin_black.cfg"},
                 {3, "skin_purple.cfg"}, {7, "skin.cfg"},      {-1, "skin.cfg"}};
    for (const auto& c : cases) EXPECT_STREQ(kav::SkinFileName(c.skin), c.file) << c.skin;
}

}  // namespace
