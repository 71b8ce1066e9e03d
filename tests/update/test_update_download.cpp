/*
 * Exercises CUpdateDownload, which fetches a package and its .sig, verifies the signature against
 * the configured public key, and only then writes the hand-over file naming the package.
 * UpdateDownloadTest drives the shared sandbox and switches its faults, such as truncation or
 * ignored ranges, through Control. PackageServer is a local httplib server for bodies and
 * signatures the sandbox never produces. Cancel, Pause and Reset are static, so their state spans
 * runs in the process, and every test here calls Reset before it runs.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/rand.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "update/HandOver.h"
#include "update/PackageSignature.h"
#include "update/UpdateDownload.h"
#include "update/UpdateSandbox.h"
#include "update/UpdateTestSupport.h"
#include "update/UpdateTexts.h"

namespace fs = std::filesystem;
namespace up = kav::update;
using kav::test::ReadBytes;
using kav::test::UpdateSandboxTest;
using kav::test::WriteBytes;
using kav::test::ZipEntry;

namespace {

class UpdateDownloadTest : public UpdateSandboxTest {
protected:
    void SetUp() override {
        UpdateSandboxTest::SetUp();
        // Cancel and Pause are static flags; clearing them here keeps a cancel left by one test
        // from failing the next.
        up::CUpdateDownload::Reset();
        // The package as the sandbox serves it, against which the downloaded bytes are compared.
        m_pkg = PackageBytes();
        ASSERT_GT(m_pkg.size(), 100u);
    }
    std::string url() const { return root() + "packages/kavbid-update.zip"; }
    std::string download() const { return m_dir.path() + "/download/"; }
    std::string packagePath() const { return download() + "kavbid-update.zip"; }
    // Every report is kept in order; the checks below look at the last one, which must be Finished
    // or Failed.
    up::UpdateDownloadResult Run() {
        m_reports.clear();
        return up::CUpdateDownload().Run(up::DefaultDownloadOptions(url()),
                                         [this](const up::DownloadReport& r) { m_reports.push_back(r); });
    }
    // A refused download must leave no hand-over file, package or signature behind. Its last
    // report must carry the same error text as the result.
    void ExpectRefused(const up::UpdateDownloadResult& r, const char* text) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, text) << r.detail;
        EXPECT_FALSE(fs::exists(up::HandOverPath(download())));
        EXPECT_FALSE(fs::exists(packagePath()));
        EXPECT_FALSE(fs::exists(packagePath() + ".sig"));
        ASSERT_FALSE(m_reports.empty());
        EXPECT_EQ(m_reports.back().kind, up::DownloadReport::Failed);
        EXPECT_EQ(m_reports.back().tip, text);
    }
    // After a success the .part file is gone, the package verifies with the sandbox key, and the
    // final tip starts with the finish text.
    void ExpectDownloaded(const up::UpdateDownloadResult& r) {
        ASSERT_TRUE(r.ok) << r.error << " " << r.detail;
        EXPECT_EQ(ReadBytes(packagePath()), m_pkg);
        // The hand-over file holds the path alone: no terminator, no line end.
        EXPECT_EQ(ReadBytes(up::HandOverPath(download())), packagePath());
        EXPECT_EQ(up::VerifyPackageFile(packagePath(), s_sb->info("update public key")), up::SignatureStatus::Ok);
        EXPECT_FALSE(fs::exists(packagePath() + ".part"));
        ASSERT_FALSE(m_reports.empty());
        EXPECT_EQ(m_reports.back().kind, up::DownloadReport::Finished);
        EXPECT_EQ(m_reports.back().tip.rfind("完成 ", 0), 0u) << m_reports.back().tip;
    }
    std::string m_pkg;
    std::vector<up::DownloadReport> m_reports;
};

// A package server of the test's own at /p/up.zip (and up.zip.sig), for what kavsandbox never
// serves. Routes are added to srv before Start.
struct PackageServer {
    httplib::Server srv;
    std::thread thread;
    int port = 0;
    // Binding first makes the port known before listening starts. The loop waits for is_running,
    // so requests come only once the server runs.
    void Start() {
        port = srv.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { srv.listen_after_bind(); });
        while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // listen_after_bind blocks until stop, so the server is stopped before joining; without the
    // stop the join would never return.
    ~PackageServer() {
        if (thread.joinable()) {
            srv.stop();
            thread.join();
        }
    }
    // The signature is fetched from the package URL with .sig appended, which is why the routes
    // are /p/up.zip and /p/up.zip.sig.
    up::UpdateDownloadOptions Options(const std::string& dir, const std::string& publicKeyHex) const {
        up::UpdateDownloadOptions o;
        o.packageUrl = "http://127.0.0.1:" + std::to_string(port) + "/p/up.zip";
        o.downloadDir = dir + "/";
        o.publicKeyHex = publicKeyHex;
        return o;
    }
};

}  // namespace

TEST_F(UpdateDownloadTest, DownloadsChecksAndHandsOver) {
    WriteBytes(up::HandOverPath(download()), "/old/package.zip");  // replaced
    auto r = Run();
    ExpectDownloaded(r);
    // With a clean download folder one attempt is enough and nothing has to be restarted.
    EXPECT_EQ(r.attempts, 1);
    EXPECT_FALSE(r.restarted);
    EXPECT_EQ(r.totalBytes, static_cast<double>(m_pkg.size()));
}

TEST_F(UpdateDownloadTest, KeyOfAnotherSignerIsRefused) {
    // A key of another signer, an empty setting and a short hex string all end in the same
    // signature-failure text.
    kav::Settings::Instance().Set("update_public_key", kav::test::NewTestKey().publicHex);
    ExpectRefused(Run(), up::kTextSignatureFailed);
    kav::Settings::Instance().Set("update_public_key", "");
    ExpectRefused(Run(), up::kTextSignatureFailed);
    kav::Settings::Instance().Set("update_public_key", "abcd");
    ExpectRefused(Run(), up::kTextSignatureFailed);
}

TEST_F(UpdateDownloadTest, TruncatedDownloadIsRefused) {
    ASSERT_TRUE(Control(R"({"package_fault":"truncate"})"));
    auto r = Run();
    // The fault is cleared before the checks, so a failing ASSERT cannot leave the shared sandbox
    // truncating for later tests.
    ASSERT_TRUE(Control(R"({"package_fault":"none"})"));
    // Truncation on every attempt gives the download-failed text, not a signature failure, after
    // all three attempts.
    ExpectRefused(r, up::kTextDownloadFailed);
    EXPECT_EQ(r.attempts, 3);
}

TEST_F(UpdateDownloadTest, TruncatedOnceIsResumed) {
    // Two length queries and the first transfer; the second attempt resumes the .part.
    ASSERT_TRUE(Control(R"({"package_fault":"truncate","package_fault_times":"3"})"));
    auto r = Run();
    ExpectDownloaded(r);
    // The first attempt is cut short, and the second one completes from the .part.
    EXPECT_EQ(r.attempts, 2);
}

TEST_F(UpdateDownloadTest, RangeIgnoringServerStartsFromZero) {
    // Half the package is already present. Because the server ignores Range and sends the whole
    // body, appending it to the half would corrupt the result.
    WriteBytes(packagePath() + ".part", m_pkg.substr(0, m_pkg.size() / 2));
    ASSERT_TRUE(Control(R"({"package_fault":"ignore_range"})"));
    auto r = Run();
    ASSERT_TRUE(Control(R"({"package_fault":"none"})"));
    ExpectDownloaded(r);
}

// None of these parts can be continued, so each case must end in a complete package with restarted
// set.
TEST_F(UpdateDownloadTest, StalePartIsDropped) {
    struct {
        const char* what;
        std::string part;
    } cases[] = {
        {"longer than the package", std::string(m_pkg.size() + 100, 'x')},
        {"as long as the package", std::string(m_pkg.size(), 'x')},
        {"a shorter piece of another file", std::string(m_pkg.size() / 3, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(packagePath() + ".part", c.part);
        auto r = Run();
        ExpectDownloaded(r);
        EXPECT_TRUE(r.restarted);
    }
}

TEST_F(UpdateDownloadTest, CancelledDownloadWritesNothing) {
    // Cancelling before Run stops the run with cancelled set and the download-failed text. Reset
    // comes right after so the flag does not reach other tests.
    up::CUpdateDownload::Cancel();
    auto r = Run();
    up::CUpdateDownload::Reset();
    EXPECT_TRUE(r.cancelled);
    ExpectRefused(r, up::kTextDownloadFailed);
}

// Packages the sandbox would never serve: no signature, or one over other bytes.
TEST(UpdateDownloadSignature, UnsignedAndTamperedPackagesAreRefused) {
    kav::test::TempDir dir;
    auto key = kav::test::NewTestKey();
    // A one-entry zip; each case below changes either the served body or the signature.
    const std::string pkg = kav::test::BuildZip({{"version.txt", "9.9.9.9"}});
    struct Case {
        const char* what;
        std::string body;
        std::string sig;  // empty: 404
    } cases[] = {
        {"unsigned", pkg, ""},
        {"tampered", pkg.substr(0, pkg.size() - 1) + "!", kav::test::Sign(key, pkg)},
        {"signature too short", pkg, kav::test::Sign(key, pkg).substr(0, 63)},
        {"good", pkg, kav::test::Sign(key, pkg)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server per case keeps the routes from mixing. The handlers hold c by reference,
        // which stays valid while this server lives.
        PackageServer server;
        server.srv.Get("/p/up.zip", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(c.body, "application/zip");
        });
        server.srv.Get("/p/up.zip.sig", [&](const httplib::Request&, httplib::Response& res) {
            if (c.sig.empty()) {
                res.status = 404;
                return;
            }
            res.set_content(c.sig, "application/octet-stream");
        });
        server.Start();
        up::UpdateDownloadOptions o = server.Options(dir.path(), key.publicHex);
        // No sleep between attempts, so the refused cases finish quickly.
        o.retrySleepMs = 0;
        up::CUpdateDownload::Reset();
        auto r = up::CUpdateDownload().Run(o, nullptr);
        bool good = std::string(c.what) == "good";
        EXPECT_EQ(r.ok, good) << r.detail;
        // update.tmp is the hand-over file; only the good case may leave it and the package.
        EXPECT_EQ(fs::exists(dir.path() + "/update.tmp"), good);
        EXPECT_EQ(fs::exists(dir.path() + "/up.zip"), good);
        if (!good) {
            EXPECT_EQ(r.error, up::kTextSignatureFailed);
        }
    }
}

// Pause holds the transfer (no progress while paused), resume finishes it with a good package.
TEST(UpdateDownloadPause, PauseAndResume) {
    kav::test::TempDir dir;
    auto key = kav::test::NewTestKey();
    std::string big(2 << 20, '\0');  // random bytes do not compress
    ASSERT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(big.data()), static_cast<int>(big.size())), 1);
    // Stored as a plain file entry of random bytes, so the zip stays about 2 MiB.
    const std::string pkg = kav::test::BuildZip({{"big.bin", big, ZipEntry::File, 0644}});
    const std::string sig = kav::test::Sign(key, pkg);
    PackageServer server;
    server.srv.Get("/p/up.zip", [&](const httplib::Request&, httplib::Response& res) {
        // Each call sends at most 32768 bytes after 20 ms, so 2 MiB takes 64 calls, about 1.3 s.
        // That is slow enough to pause in the middle.
        res.set_content_provider(
            pkg.size(), "application/zip", [&](size_t offset, size_t length, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // about 1.5 s for the whole package
                sink.write(pkg.data() + offset, std::min<size_t>(length, 32768));
                return true;
            });
    });
    server.srv.Get("/p/up.zip.sig", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(sig, "application/octet-stream");
    });
    server.Start();
    up::UpdateDownloadOptions o = server.Options(dir.path(), key.publicHex);
    up::CUpdateDownload::Reset();
    // Pause returns false while no download runs.
    EXPECT_FALSE(up::CUpdateDownload::Pause(true));  // nothing runs yet
    std::atomic<int> reports{0};
    up::UpdateDownloadResult r;
    std::thread worker([&] {
        r = up::CUpdateDownload().Run(o, [&](const up::DownloadReport& rep) {
            if (rep.kind == up::DownloadReport::Progress) reports++;
        });
    });
    // Waits up to 10 s for the first progress report.
    for (int i = 0; i < 1000 && reports.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (reports.load() == 0) {
        // The worker holds locals by reference, so it must be joined before FAIL returns from the
        // test.
        worker.join();
        FAIL() << "no progress; result " << r.ok << " " << r.detail << " size " << pkg.size();
    }
    EXPECT_TRUE(up::CUpdateDownload::Pause(true));
    // The pause takes hold: the reports stop for longer than their 200 ms period (a report under
    // way may still come); a transfer that went on would never let them settle.
    bool settled = false;
    // Up to 20 windows of 600 ms; the transfer counts as paused once a whole window passes with no
    // new report.
    for (int i = 0; i < 20 && !settled; ++i) {
        const int seen = reports.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        settled = reports.load() == seen;
    }
    EXPECT_TRUE(settled) << reports.load() << " reports";
    const int before = reports.load();
    EXPECT_TRUE(up::CUpdateDownload::Pause(false));
    worker.join();
    ASSERT_TRUE(r.ok) << r.detail;
    // Reports after the resume show that the transfer went on from the pause and finished with the
    // exact package bytes.
    EXPECT_GT(reports.load(), before);
    EXPECT_EQ(kav::test::ReadBytes(r.packagePath), pkg);
}
