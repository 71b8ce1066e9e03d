// Updates of a package install: the version reply names one package per form, the signed .deb is
// downloaded, checked to be ours and newer, and installed by the package manager.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/AppConfig.h"
#include "common/DesCipher.h"
#include "update/DebUpdate.h"
#include "update/HandOver.h"
#include "update/UpdateDownload.h"
#include "update/UpdateSandbox.h"
#include "update/UpdateTestSupport.h"
#include "update/UpdateTexts.h"
#include "update/VersionCheck.h"

namespace fs = std::filesystem;
namespace up = kav::update;
using kav::test::ReadBytes;
using kav::test::WriteBytes;

namespace {

// A real Debian package of PACKAGE at VERSION, built with dpkg-deb in DIR; its path.
std::string MakeDeb(const std::string& dir, const std::string& package, const std::string& version) {
    // The package tree is staged under dir/package-version, and the .deb is written next to it.
    const std::string root = dir + "/" + package + "-" + version;
    fs::create_directories(root + "/DEBIAN");
    fs::create_directories(root + "/usr/share/doc/" + package);
    WriteBytes(root + "/DEBIAN/control", "Package: " + package + "\nVersion: " + version +
                                             "\nArchitecture: all\nMaintainer: Test <t@example.cn>\n"
                                             "Description: test package\n a package for the update tests\n");
    WriteBytes(root + "/usr/share/doc/" + package + "/README", "version " + version + "\n");
    const std::string out = dir + "/" + package + "_" + version + "_all.deb";
    // --root-owner-group records root ownership whatever user runs the test. The output name
    // package_version_all.deb is the name the sandbox later serves, and an empty result tells
    // callers that dpkg-deb failed.
    const std::string cmd = "dpkg-deb --root-owner-group -Zgzip --build '" + root + "' '" + out + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 ? out : std::string();
}

std::string Reply(const std::string& inner) {
    // The version server's reply carries the inner JSON DES-encrypted as hex in its "data" field,
    // under the version key.
    return R"({"data":")" + DesHexEncrypt(kav::DesKeyVersion(), inner) + R"("})";
}

}  // namespace

TEST(DebUpdate, VersionsCompareByTheirParts) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.1.2.0", "1.1.2.0", 0},  {"1.1.2.0", "1.1.3.0", -1},
        {"1.1.10.0", "1.1.9.0", 1}, {"1.1.2", "1.1.2.0", 0},
        {"2.0", "1.9.9.9", 1},      {"1.01.0", "1.1.0", 0},
        {"1.1.2.0", "1.1.2.1", -1}, {"", "0", -1},  // an unreadable version is older than any
    };
    for (const auto& c : cases) {
        EXPECT_EQ(up::CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Each case is also checked reversed, so the order must flip its sign.
        EXPECT_EQ(up::CompareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(DebUpdate, PackagesAreOursAndNewer) {
    struct Case {
        const char* package;
        const char* version;
        bool ok;
    } cases[] = {
        {"kavbid", "1.1.3.0", true}, {"kavbid", "1.1.2.0", false}, {"kavbid", "1.1.1.9", false},
        {"other", "9.0.0.0", false}, {"", "9.0.0.0", false},
    };
    for (const auto& c : cases) {
        up::DebInfo info{c.package, c.version, "amd64"};
        // An empty result means the package is accepted; anything else is the reason for refusing
        // it.
        const std::string why = up::CheckDebPackage(info, "1.1.2.0");
        EXPECT_EQ(why.empty(), c.ok) << c.package << " " << c.version << ": " << why;
    }
    // A package of the same version is refused too, not only an older one.
    EXPECT_EQ(up::CheckDebPackage({"kavbid", "1.1.2.0", "amd64"}, "1.1.2.0"),
              "升级包的版本[1.1.2.0]不比当前版本[1.1.2.0]新，已拒绝安装");
    EXPECT_EQ(up::CheckDebPackage({"other", "2.0", "amd64"}, "1.1.2.0"), up::kTextDebNotOurs);
}

TEST(DebUpdate, InstallCommands) {
    // The install runs as an argument list, so no shell is involved, but the manual command is a
    // shell line and must be quoted.
    EXPECT_EQ(up::DebInstallCommand("/home/u/d/kavbid_1.1.3.0_amd64.deb"),
              (std::vector<std::string>{"pkexec", "apt-get", "install", "-y", "/home/u/d/kavbid_1.1.3.0_amd64.deb"}));
    EXPECT_EQ(up::DebManualCommand("/home/u/d/kavbid_1.1.3.0_amd64.deb"),
              "sudo apt-get install /home/u/d/kavbid_1.1.3.0_amd64.deb");
    // A path a shell would split or expand is quoted.
    EXPECT_EQ(up::DebManualCommand("/home/u/my d/it's.deb"), "sudo apt-get install '/home/u/my d/it'\\''s.deb'");
    EXPECT_EQ(up::DebManualCommand("/home/u/$HOME.deb"), "sudo apt-get install '/home/u/$HOME.deb'");
    // Relative paths become absolute (apt-get takes a local file only as ./ or /).
    EXPECT_EQ(up::DebInstallCommand("k.deb").back().front(), '/');
}

TEST(DebUpdate, ReplyNamesThePackageOfEachForm) {
    const std::string both = Reply(
        R"({"app_stat":2,"app_upgrade_url":"p/up.zip","app_upgrade_urls":{"portable":"p/up2.zip","deb":"p/k.deb"}})");
    const std::string zipOnly = Reply(R"({"app_stat":2,"app_upgrade_url":"p/up.zip"})");
    struct Case {
        const std::string* body;
        const char* form;
        int result;
        const char* url;
    } cases[] = {
        {&both, up::kFormPortable, up::kVersionUpdate, "http://r/p/up2.zip"},
        {&both, up::kFormDeb, up::kVersionUpdate, "http://r/p/k.deb"},
        {&zipOnly, up::kFormPortable, up::kVersionUpdate, "http://r/p/up.zip"},
        // A package install cannot take the zip: the user is sent to the web site.
        {&zipOnly, up::kFormDeb, up::kVersionTooOld, "http://r/p/up.zip"},
    };
    for (const auto& c : cases) {
        auto r = up::ParseVersionReply(*c.body, "http://r/", c.form);
        EXPECT_EQ(r.result, c.result) << c.form;
        EXPECT_EQ(r.packageUrl, c.url) << c.form;
        EXPECT_EQ(r.form, c.form);
    }
    auto current =
        up::ParseVersionReply(Reply(R"({"app_stat":0,"app_upgrade_urls":{"deb":"k.deb"}})"), "http://r/", up::kFormDeb);
    EXPECT_EQ(current.result, up::kVersionCurrent);
    EXPECT_EQ(current.packageUrl, "");
}

TEST(DebUpdate, FieldsOfARealPackage) {
    kav::test::TempDir dir;
    const std::string deb = MakeDeb(dir.path(), "kavbid", "1.1.3.0");
    ASSERT_FALSE(deb.empty()) << "dpkg-deb could not build the test package";
    up::DebInfo info;
    std::string err;
    ASSERT_TRUE(up::ReadDebInfo(deb, &info, &err)) << err;
    EXPECT_EQ(info.package, "kavbid");
    EXPECT_EQ(info.version, "1.1.3.0");
    EXPECT_EQ(info.architecture, "all");
    // The bytes start with a zip signature, so this checks that a zip is not mistaken for a Debian
    // package.
    WriteBytes(dir.path() + "/not.deb", "PK\x03\x04 a zip, not a package");
    EXPECT_FALSE(up::ReadDebInfo(dir.path() + "/not.deb", &info, &err));
    EXPECT_FALSE(up::ReadDebInfo(dir.path() + "/missing.deb", &info, &err));
}

// The whole path of a package install against kavsandbox serving both forms.
class DebSandboxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new kav::test::TempDir;
        s_newer = MakeDeb(s_dir->path(), "kavbid", "9.0.0.0");
        s_sb = new kav::test::SandboxProcess(
            {"--plans", "1", "--groups", "1", "--keywords", "1", "--no-notice", "--update-deb", s_newer});
    }
    // The sandbox is stopped before the folder holding the package it serves is removed.
    static void TearDownTestSuite() {
        delete s_sb;
        delete s_dir;
    }
    void SetUp() override {
        // A failed dpkg-deb build in SetUpTestSuite shows up here, in every test.
        ASSERT_FALSE(s_newer.empty());
        ASSERT_TRUE(s_sb->ok()) << s_sb->error();
        // app_stat 2 makes every version check in these tests offer an update.
        ASSERT_EQ(s_sb->controlPost("/update", R"({"app_stat":"2","url":"","mode":"normal"})").status, 200);
        // The download state is reset, so one test's download cannot affect the next.
        up::CUpdateDownload::Reset();
        fs::create_directories(m_data.path() + "/download");
    }
    std::string root() const { return s_sb->url() + "/update/"; }
    up::VersionCheckResult Check(const char* form) {
        up::VersionCheckOptions o;
        o.rootUrl = root();
        o.version = kav::kVersionText;
        o.form = form;
        o.retrySleepMs = 10;
        return up::CheckVersion(o);
    }
    up::UpdateDownloadResult Download(const std::string& url, const std::string& current) {
        up::UpdateDownloadOptions o;
        o.packageUrl = url;
        o.downloadDir = m_data.path() + "/download/";
        o.publicKeyHex = s_sb->info("update public key");
        o.form = up::kFormDeb;
        o.currentVersion = current;
        o.retrySleepMs = 10;
        return up::CUpdateDownload().Run(o, {});
    }
    static kav::test::TempDir* s_dir;
    static kav::test::SandboxProcess* s_sb;
    static std::string s_newer;
    kav::test::TempDir m_data;
};

kav::test::TempDir* DebSandboxTest::s_dir = nullptr;
kav::test::SandboxProcess* DebSandboxTest::s_sb = nullptr;
std::string DebSandboxTest::s_newer;

TEST_F(DebSandboxTest, EachFormGetsItsOwnPackage) {
    auto portable = Check(up::kFormPortable);
    ASSERT_EQ(portable.result, up::kVersionUpdate) << portable.error;
    EXPECT_EQ(portable.packageUrl, root() + "packages/kavbid-update.zip");
    auto deb = Check(up::kFormDeb);
    ASSERT_EQ(deb.result, up::kVersionUpdate) << deb.error;
    // A package install is sent to the .deb named after the package built for the suite, not to
    // the portable zip.
    EXPECT_EQ(deb.packageUrl, root() + "packages/kavbid_9.0.0.0_all.deb");
}

TEST_F(DebSandboxTest, SignedNewerPackageIsDownloadedWithoutHandOver) {
    auto r = Download(Check(up::kFormDeb).packageUrl, kav::kVersionText);
    ASSERT_TRUE(r.ok) << r.error << " " << r.detail;
    EXPECT_EQ(r.packageVersion, "9.0.0.0");
    // The saved package must be byte for byte the one the suite built.
    EXPECT_EQ(ReadBytes(r.packagePath), ReadBytes(s_newer));
    // kavpatch has nothing to do in a package install.
    EXPECT_TRUE(r.handOverPath.empty());
    EXPECT_FALSE(fs::exists(up::HandOverPath(m_data.path() + "/download/")));
}

TEST_F(DebSandboxTest, PackageNotNewerIsRefusedAndRemoved) {
    // The current version is given as the package's own version, so the check refuses it as not
    // newer.
    auto r = Download(Check(up::kFormDeb).packageUrl, "9.0.0.0");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "升级包的版本[9.0.0.0]不比当前版本[9.0.0.0]新，已拒绝安装");
    // A refused package is deleted along with the signature saved beside it.
    EXPECT_FALSE(fs::exists(r.packagePath));
    EXPECT_FALSE(fs::exists(r.packagePath + ".sig"));
}

TEST_F(DebSandboxTest, ZipOfferedToAPackageInstallIsNoPackage) {
    // The signature verifies, but the bytes are no Debian package.
    auto r = Download(root() + "packages/kavbid-update.zip", kav::kVersionText);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, up::kTextDebNotOurs);
    EXPECT_FALSE(fs::exists(r.packagePath));
}
