// The two install forms: files found relative to the programs, the installed default settings,
// the menu entry of a portable folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/AppConfig.h"
#include "app/AppPaths.h"
#include "app/InstallLayout.h"
#include "app/Startup.h"
#include "common/Settings.h"
#include "kav_version.h"
#include "test_support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Creates missing parent folders first, then writes the text in binary mode so it lands byte for
// byte.
void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Reads the whole file as raw bytes into one string.
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A package layout (usr/bin + usr/share/kavbid) and a portable folder below one temp folder.
struct Layouts {
    kav::test::TempDir dir;
    // Package programs live in usr/bin; the files they look up sit in the sibling usr/share and
    // usr/lib trees.
    std::string debBin() const { return dir.path() + "/usr/bin/"; }
    // In the portable folder every file sits beside the programs.
    std::string portable() const { return dir.path() + "/kavbid-1.1.2.0-Linux/"; }
    // Writes each install file in both layouts; the package layout gets no icon, which the lookup
    // test relies on.
    void Make(const std::string& debDefaults, const std::string& portableDefaults) {
        fs::create_directories(debBin());
        Write(dir.path() + "/usr/share/kavbid/defaults.json", debDefaults);
        Write(dir.path() + "/usr/lib/kavbid/kavbid-demo", "#!/bin/sh\n");
        Write(dir.path() + "/usr/share/doc/kavbid/guide/index.html", "<html></html>");
        Write(portable() + "defaults.json", portableDefaults);
        Write(portable() + "kavbid-demo", "#!/bin/sh\n");
        Write(portable() + "doc/guide/index.html", "<html></html>");
        Write(portable() + "kavbid.png", "png");
    }
};

// Package defaults with four settings in this order; reading keeps that order and each value's
// JSON text, so the string value keeps its quotes and the number does not.
constexpr const char* kDebDefaults =
    R"({"install_form": "deb", "settings": {"update_root_url": "https://up.example.cn/",
        "update_public_key": "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
        "notice_host": "notice.example.cn", "notice_port": 19000}})";

// Settings, app paths and app config are process-wide, so each test starts and ends with them
// cleared.
class InstallLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        kav::Settings::Instance().Reset();
        kav::ResetAppPaths();
    }
    void TearDown() override {
        kav::Settings::Instance().Reset();
        kav::ResetAppPaths();
        kav::AppConfig::Instance().Reset();
    }
};

}  // namespace

TEST_F(InstallLayoutTest, FilesAreFoundRelativeToThePrograms) {
    Layouts l;
    l.Make(kDebDefaults, R"({"install_form": "portable"})");
    // Expected paths are built from the canonical temp folder, since the lookup returns resolved
    // paths.
    const fs::path root = fs::canonical(l.dir.path());
    struct Case {
        kav::InstalledFile which;
        std::string deb, portable;
    } cases[] = {
        {kav::InstalledFile::Defaults, "usr/share/kavbid/defaults.json", "kavbid-1.1.2.0-Linux/defaults.json"},
        {kav::InstalledFile::Guide, "usr/share/doc/kavbid/guide/index.html",
         "kavbid-1.1.2.0-Linux/doc/guide/index.html"},
        {kav::InstalledFile::DemoScript, "usr/lib/kavbid/kavbid-demo", "kavbid-1.1.2.0-Linux/kavbid-demo"},
        {kav::InstalledFile::Icon, "", "kavbid-1.1.2.0-Linux/kavbid.png"},
    };
    for (const auto& c : cases) {
        // From usr/bin the lookup reaches usr/share and usr/lib; for Icon the package layout has
        // no file, so the result is empty.
        const std::string deb = kav::FindInstalledFile(l.debBin(), c.which);
        EXPECT_EQ(deb, c.deb.empty() ? "" : (root / c.deb).string());
        EXPECT_EQ(kav::FindInstalledFile(l.portable(), c.which), (root / c.portable).string());
    }
    // A build folder has none of them.
    EXPECT_EQ(kav::FindInstalledFile(l.dir.path() + "/nothing/", kav::InstalledFile::Guide), "");
    // An empty folder string also yields an empty result.
    EXPECT_EQ(kav::FindInstalledFile("", kav::InstalledFile::Defaults), "");
}

TEST_F(InstallLayoutTest, DefaultsNameTheForm) {
    Layouts l;
    l.Make(kDebDefaults, R"({"install_form": "portable", "settings": {}})");
    kav::InstallDefaults d;
    // The package file gives form Package and its settings as key and raw JSON text pairs, in file
    // order.
    ASSERT_TRUE(kav::ReadInstallDefaults(l.debBin(), &d));
    EXPECT_EQ(d.form, kav::InstallForm::Package);
    ASSERT_EQ(d.settings.size(), 4u);
    EXPECT_EQ(d.settings[0].first, "update_root_url");
    EXPECT_EQ(d.settings[0].second, "\"https://up.example.cn/\"");
    EXPECT_EQ(d.settings[3].first, "notice_port");
    EXPECT_EQ(d.settings[3].second, "19000");
    ASSERT_TRUE(kav::ReadInstallDefaults(l.portable(), &d));
    EXPECT_EQ(d.form, kav::InstallForm::Portable);
    EXPECT_TRUE(d.settings.empty());
    // A folder without a defaults file still succeeds and reports the Build form.
    ASSERT_TRUE(kav::ReadInstallDefaults(l.dir.path() + "/elsewhere/", &d));
    EXPECT_EQ(d.form, kav::InstallForm::Build);
    // A broken file is reported and counts as no installation.
    Write(l.portable() + "defaults.json", "{\"install_form\": ");
    std::string err;
    // The form is reset to Build even though d still held Portable from the read above, and the
    // error text must contain the file name.
    EXPECT_FALSE(kav::ReadInstallDefaults(l.portable(), &d, &err));
    EXPECT_EQ(d.form, kav::InstallForm::Build);
    EXPECT_NE(err.find("defaults.json"), std::string::npos) << err;
}

TEST_F(InstallLayoutTest, SystemFoldersBelongToThePackageManager) {
    // The trailing slash is optional and a folder below /usr counts, but a path that merely begins
    // with the letters usr does not.
    EXPECT_TRUE(kav::IsSystemInstallDir("/usr/bin/"));
    EXPECT_TRUE(kav::IsSystemInstallDir("/usr/bin"));
    EXPECT_TRUE(kav::IsSystemInstallDir("/usr/lib/kavbid/"));
    EXPECT_FALSE(kav::IsSystemInstallDir("/home/u/.local/opt/kavbid/"));
    EXPECT_FALSE(kav::IsSystemInstallDir("/usrlocal/kavbid/"));
    // A link into /usr is judged by where it leads.
    kav::test::TempDir dir;
    // The link itself lies in the temp folder, yet it counts as a system folder because its target
    // is checked.
    fs::create_directory_symlink("/usr/bin", dir.path() + "/bin");
    EXPECT_TRUE(kav::IsSystemInstallDir(dir.path() + "/bin/"));
}

// Startup of a package install: the servers chosen at build time stand in for the built-in
// defaults; what the user set in settings.json stays.
TEST_F(InstallLayoutTest, StartupTakesTheInstalledDefaults) {
    Layouts l;
    l.Make(kDebDefaults, "{}");
    kav::test::TempDir data;
    kav::StartupOptions o;
    o.dataDir = data.path();
    o.installDir = l.debBin();
    // The package defaults land in settings; api_base_url has no installed default, so it keeps
    // its built-in value.
    ASSERT_TRUE(kav::Startup(o).ok);
    auto& s = kav::Settings::Instance();
    EXPECT_EQ(s.Str("update_root_url"), "https://up.example.cn/");
    // Only the length is checked: 64 characters, as in the package file.
    EXPECT_EQ(s.Str("update_public_key").size(), 64u);
    EXPECT_EQ(s.Str("notice_host"), "notice.example.cn");
    EXPECT_EQ(s.Int("notice_port"), 19000);
    EXPECT_EQ(s.Str("api_base_url"), "https://api.e.360.cn");  // the real platform
    EXPECT_EQ(kav::CurrentInstallForm(), kav::InstallForm::Package);

    // A file written by an earlier build without servers (built-in values) follows the package;
    // a value the user changed stays.
    const std::string file = data.path() + "/settings.json";
    // Rewrites the file as an earlier build would have left it: the key emptied and the update URL
    // back at its built-in value, while the notice host gets a value of the user's own.
    std::string text = Read(file);
    const std::string key = s.Str("update_public_key");
    text.replace(text.find(key), key.size(), "");
    // 22 and 17 are the lengths of the two texts being replaced.
    text.replace(text.find("https://up.example.cn/"), 22, "https://update.kavelo.cn/");
    text.replace(text.find("notice.example.cn"), 17, "my-notice.example.org");
    Write(file, text);
    // On this start a value still equal to the built-in default gives way to the package's, while
    // a value that differs from both stays.
    ASSERT_TRUE(kav::Startup(o).ok);
    EXPECT_EQ(s.Str("update_public_key"), key);
    EXPECT_EQ(s.Str("update_root_url"), "https://up.example.cn/");
    EXPECT_EQ(s.Str("notice_host"), "my-notice.example.org");
}

// The install folder is empty, so no defaults file is found and the built-in update settings stay
// in force.
TEST_F(InstallLayoutTest, BuildFolderKeepsTheBuiltInDefaults) {
    kav::test::TempDir data, install;
    kav::StartupOptions o;
    o.dataDir = data.path();
    o.installDir = install.path();
    ASSERT_TRUE(kav::Startup(o).ok);
    EXPECT_EQ(kav::Settings::Instance().Str("update_public_key"), "");
    EXPECT_EQ(kav::Settings::Instance().Str("update_root_url"), "https://update.kavelo.cn/");
    EXPECT_EQ(kav::CurrentInstallForm(), kav::InstallForm::Build);
}

TEST(DesktopEntry, ExecArgumentsAreQuotedAsTheDesktopEntryFormatAsks) {
    struct Case {
        const char* arg;
        const char* expected;
    } cases[] = {
        {"/opt/kavbid/kavbid", "/opt/kavbid/kavbid"},
        {"/home/u/my apps/kavbid", "\"/home/u/my apps/kavbid\""},
        {"/home/u/a\"b/kavbid", "\"/home/u/a\\\\\"b/kavbid\""},
        {"/home/u/$x/kavbid", "\"/home/u/\\\\$x/kavbid\""},
        {"/home/u/a\\b/kavbid", "\"/home/u/a\\\\\\\\b/kavbid\""},
        {"/home/u/100%/kavbid", "/home/u/100%%/kavbid"},
        {"/home/u/应用/kavbid", "/home/u/应用/kavbid"},
        {"/home/u/a\nb/kavbid", ""},
    };
    // Traced rules: a space forces double quotes; inside quotes a quote, dollar or backslash gets
    // a backslash and then every backslash is doubled again, so one quote becomes two backslashes
    // and a quote and one backslash becomes four; a percent is doubled; non-ASCII text passes as
    // is; a line break cannot be written, so the result is empty.
    for (const auto& c : cases) EXPECT_EQ(kav::DesktopExecArg(c.arg), c.expected) << c.arg;
}

TEST(DesktopEntry, PortableFolderEntersTheUsersMenu) {
    kav::test::TempDir home;
    // The folder name has a space, so the Exec paths must come out quoted.
    const std::string folder = home.path() + "/my apps/kavbid-" KAV_VERSION_TEXT "-Linux/";
    Write(folder + "kavbid.png", "png");
    // XDG_DATA_HOME is pointed into the temp folder so the entry lands there, and is restored
    // right after the call, before any assertion could return early and skip it.
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", (home.path() + "/share").c_str(), 1);
    std::string path, err;
    const bool ok = kav::InstallMenuEntry(folder, &path, &err);
    if (old)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(path, home.path() + "/share/applications/kavbid.desktop");
    const std::string text = Read(path);
    // Both Exec lines quote the program path, and the second adds --demo after the closing quote.
    const std::string exec = "Exec=\"" + folder + "kavbid\"\n";
    EXPECT_NE(text.find(exec), std::string::npos) << text;
    EXPECT_NE(text.find("Exec=\"" + folder + "kavbid\" --demo\n"), std::string::npos) << text;
    // The icon is written as its canonical path, without quotes.
    EXPECT_NE(text.find("Icon=" + fs::canonical(folder + "kavbid.png").string() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Name[zh_CN]=演示（模拟账户）"), std::string::npos);
    EXPECT_NE(text.find("StartupWMClass=kavbid"), std::string::npos);
    // The scan covers the whole text, not only the lines checked above.
    EXPECT_EQ(text.find('@'), std::string::npos) << "a placeholder was left: " << text;
}
