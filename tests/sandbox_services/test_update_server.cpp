// The update server and the services' control routes, driven by a plain HTTP client.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "common/DesCipher.h"
#include "kav_version.h"
#include "notice_server.h"
#include "services_options.h"
#include "test_support/TempDir.h"
#include "update_server.h"

namespace {

using namespace std::chrono_literals;

// Turns hex into raw bytes two digits at a time. For "41ff" it yields the bytes 0x41 and 0xff. A
// trailing odd digit is dropped because the loop needs i+1 in range. A non-hex digit makes
// std::stoi throw.
std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Checked with OpenSSL directly, the way a client would, not with the server's own helper.
bool Verifies(const std::string& publicHex, const std::string& data, const std::string& sig) {
    // The 64-character hex from PublicKeyHex becomes the 32 raw bytes an Ed25519 public key has. A
    // key of any other length makes EVP_PKEY_new_raw_public_key return null, so the function
    // returns false at the next check.
    std::string pub = Unhex(publicHex);
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(pub.data()), pub.size());
    if (!key) return false;
    // Ed25519 is verified in one pass, so the init gets no digest and EVP_DigestVerify takes the
    // whole message at once. Both calls must return 1. The context and key are freed on the way
    // out whatever the result.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// Reads one named entry from a zip held in memory. It returns nullopt when the archive cannot be
// opened, when the entry is absent, or when fewer bytes come back than the stat size.
std::optional<std::string> ZipEntry(const std::string& zipBytes, const char* name) {
    zip_error_t ze;
    zip_error_init(&ze);
    // A freep argument of 0 means libzip does not free zipBytes' buffer, so the string must
    // outlive the source, which it does within this call.
    zip_source_t* src = zip_source_buffer_create(zipBytes.data(), zipBytes.size(), 0, &ze);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze) : nullptr;
    zip_error_fini(&ze);
    // When the open fails, no archive took over the source, so it is freed here. After a
    // successful open, zip_close releases it.
    if (!za) {
        if (src) zip_source_free(src);
        return std::nullopt;
    }
    std::optional<std::string> out;
    zip_stat_t st;
    if (zip_stat(za, name, 0, &st) == 0) {
        zip_file_t* f = zip_fopen(za, name, 0);
        // The buffer is sized from the entry's stat'd uncompressed size, so a complete read
        // returns exactly st.size bytes. A short read leaves out empty.
        std::string buf(st.size, '\0');
        if (f && zip_fread(f, buf.data(), st.size) == static_cast<zip_int64_t>(st.size)) out = buf;
        if (f) zip_fclose(f);
    }
    zip_close(za);
    return out;
}

// One httplib server carries both the update routes under /update/ and the control routes under
// /control/. The control routes are wired to this fixture's notice and update objects, so a
// control post changes what the next version check answers.
class UpdateServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        update.Mount(http, "/update/");
        kav::MountServicesControl(http, "/control/", &notice, &update);
        // Binding first gives the client a real port before the accept loop starts on its own
        // thread. A result of 0 or less means no port could be bound.
        port = http.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        thread = std::thread([this] { http.listen_after_bind(); });
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_read_timeout(10, 0);
    }
    void TearDown() override {
        // stop() ends the listen_after_bind loop; without it the join below would wait forever.
        http.stop();
        if (thread.joinable()) thread.join();
    }

    // GET of the version check; INNER is the decrypted "data" member when the reply has one.
    int Check(bool test, std::string* body, rapidjson::Document* inner = nullptr) {
        // test=true selects the Test channel's answer and false the Normal one, as the channel
        // tests below show.
        auto res = client->Get(std::string("/update/api/application/2/?test=") + (test ? "true" : "false") +
                               "&version=1.1.2.0");
        if (!res) return -1;
        *body = res->body;
        // The reply's "data" member is the inner JSON, encrypted with the version DES key and
        // hex-encoded. It is decrypted and parsed only when it is present as a string, so for
        // other replies inner stays a null Document that is not an object.
        if (inner) {
            rapidjson::Document outer;
            outer.Parse(res->body.c_str());
            if (!outer.HasParseError() && outer.IsObject() && outer.HasMember("data") && outer["data"].IsString()) {
                std::string text = DesHexDecrypt(kav::DesKeyVersion(), outer["data"].GetString());
                inner->Parse(text.c_str());
            }
        }
        // Returns the HTTP status, or -1 above when no reply arrived at all.
        return res->status;
    }

    httplib::Server http;
    kav::UpdateServer update;
    kav::NoticeServer notice;
    int port = 0;
    std::thread thread;
    std::unique_ptr<httplib::Client> client;
};

// Without a url, the answer falls back to the default package path. A given url is passed through
// verbatim, even a backslash path. Stats outside the named ones, such as 5 and -1, are echoed
// unchanged.
TEST_F(UpdateServerTest, VersionAnswerDecryptsForEachAppStat) {
    struct Case {
        int64_t stat;
        std::optional<std::string> url;
        std::string expectedUrl;
    } cases[] = {
        {0, std::nullopt, "packages/kavbid-update.zip"},
        {1, "https://www.kavelo.cn/download/", "https://www.kavelo.cn/download/"},
        {2, "\\pkg\\up.zip", "\\pkg\\up.zip"},
        {5, std::nullopt, "packages/kavbid-update.zip"},
        {-1, std::nullopt, "packages/kavbid-update.zip"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.stat);
        kav::UpdateAnswer a;
        a.appStat = tc.stat;
        a.packageUrl = tc.url;
        update.SetAnswer(a);
        std::string body;
        rapidjson::Document inner;
        ASSERT_EQ(Check(false, &body, &inner), 200);
        ASSERT_TRUE(inner.IsObject()) << body;
        ASSERT_TRUE(inner.HasMember("app_stat") && inner["app_stat"].IsInt64());
        EXPECT_EQ(inner["app_stat"].GetInt64(), tc.stat);
        ASSERT_TRUE(inner.HasMember("app_upgrade_url") && inner["app_upgrade_url"].IsString());
        EXPECT_EQ(std::string(inner["app_upgrade_url"].GetString()), tc.expectedUrl);
    }
    // Five cases make five version checks. The stats keep the last query's version and test values
    // as text.
    EXPECT_EQ(update.Stats().versionChecks, 5);
    EXPECT_EQ(update.Stats().lastVersion, "1.1.2.0");
    EXPECT_EQ(update.Stats().lastTest, "false");
}

// bare drops app_stat and omits the package url. The Test channel gets its own answer with
// app_stat 2, showing that the two channels hold separate answers.
TEST_F(UpdateServerTest, MembersCanBeLeftOutAndChannelsDiffer) {
    kav::UpdateAnswer bare;
    bare.appStat.reset();
    bare.omitPackageUrl = true;
    kav::UpdateAnswer test;
    test.appStat = 2;
    update.SetAnswer(bare, kav::UpdateServer::Channel::Normal);
    update.SetAnswer(test, kav::UpdateServer::Channel::Test);

    std::string body;
    rapidjson::Document inner;
    ASSERT_EQ(Check(false, &body, &inner), 200);
    ASSERT_TRUE(inner.IsObject()) << body;
    // Zero members proves that both app_stat and app_upgrade_url are left out rather than sent as
    // null.
    EXPECT_EQ(inner.MemberCount(), 0u);

    rapidjson::Document innerTest;
    ASSERT_EQ(Check(true, &body, &innerTest), 200);
    ASSERT_TRUE(innerTest.IsObject());
    EXPECT_EQ(innerTest["app_stat"].GetInt64(), 2);
    EXPECT_EQ(update.Stats().lastTest, "true");
}

// Each mode breaks a different layer of the reply. NoData keeps valid outer JSON without "data".
// NotJson makes the outer body unparsable. InnerNotJson keeps "data" but its decrypted text is not
// JSON. ServerError answers 500.
TEST_F(UpdateServerTest, FaultModes) {
    using M = kav::UpdateAnswer::Mode;
    struct Case {
        M mode;
        int status;
        bool outerJson, hasData, innerJson;
    } cases[] = {
        {M::NoData, 200, true, false, false},
        {M::NotJson, 200, false, false, false},
        {M::InnerNotJson, 200, true, true, false},
        {M::ServerError, 500, false, false, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(static_cast<int>(tc.mode));
        kav::UpdateAnswer a;
        a.mode = tc.mode;
        a.appStat = 2;
        update.SetAnswer(a);
        std::string body;
        rapidjson::Document inner;
        ASSERT_EQ(Check(false, &body, &inner), tc.status);
        rapidjson::Document outer;
        outer.Parse(body.c_str());
        EXPECT_EQ(!outer.HasParseError() && outer.IsObject(), tc.outerJson) << body;
        EXPECT_EQ(tc.outerJson && outer.HasMember("data"), tc.hasData);
        // Check fills inner only after a successful decrypt and parse, so no case here expects an
        // inner object.
        EXPECT_EQ(inner.IsObject(), tc.innerJson);
        if (tc.mode == M::NotJson) {
            // The NotJson body still contains the text "data", so this fault cannot be told apart
            // by a text search.
            EXPECT_NE(body.find("data"), std::string::npos);  // only a JSON parse rejects it
        }
    }
}

TEST_F(UpdateServerTest, UnknownProductIsNotFound) {
    // Only product 2 is served; product 3 in the path gives 404.
    auto res = client->Get("/update/api/application/3/?test=false&version=1.1.2.0");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
}

TEST_F(UpdateServerTest, PackageSignatureVerifiesAndTamperingFails) {
    std::string body;
    rapidjson::Document inner;
    ASSERT_EQ(Check(false, &body, &inner), 200);
    // The package path is the default answer's app_upgrade_url, relative to the /update/ mount.
    // Its signature is served at the same path plus ".sig".
    const std::string path = std::string("/update/") + inner["app_upgrade_url"].GetString();
    auto pkg = client->Get(path);
    auto sig = client->Get(path + ".sig");
    ASSERT_TRUE(pkg && sig);
    ASSERT_EQ(pkg->status, 200);
    ASSERT_EQ(sig->status, 200);
    // An Ed25519 signature is 64 raw bytes. The public key is 32 bytes, which is 64 hex
    // characters.
    ASSERT_EQ(sig->body.size(), 64u);
    const std::string pub = update.PublicKeyHex();
    ASSERT_EQ(pub.size(), 64u);

    EXPECT_TRUE(Verifies(pub, pkg->body, sig->body));
    // Three changes must each fail: one bit flipped in the middle byte, one byte appended, and a
    // second server's key. The last shows that an UpdateServer with no key file loaded has a key
    // of its own.
    std::string tampered = pkg->body;
    tampered[tampered.size() / 2] ^= 0x01;
    EXPECT_FALSE(Verifies(pub, tampered, sig->body));
    EXPECT_FALSE(Verifies(pub, pkg->body + "x", sig->body));
    kav::UpdateServer other;
    EXPECT_FALSE(Verifies(other.PublicKeyHex(), pkg->body, sig->body));

    auto version = ZipEntry(pkg->body, "version.txt");
    ASSERT_TRUE(version);
    EXPECT_EQ(*version, kav::NextVersion(KAV_VERSION_TEXT));
    EXPECT_TRUE(ZipEntry(pkg->body, "skin/readme.txt"));

    // A resumed download asks for the rest only.
    auto part = client->Get(path, {{"Range", "bytes=10-"}});
    ASSERT_TRUE(part);
    // A Range of bytes=10- must give 206 and the bytes from offset 10 to the end.
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, pkg->body.substr(10));

    auto missing = client->Get("/update/packages/none.zip.sig");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    // The full and the ranged package requests count as two downloads. The one signature counts as
    // one; the 404 for an unknown package's .sig is not counted.
    EXPECT_EQ(update.Stats().packageDownloads, 2);
    EXPECT_EQ(update.Stats().signatureDownloads, 1);
}

TEST_F(UpdateServerTest, PackageFaultsForRetryAndResume) {
    const std::string path = "/update/" + update.PackagePath();
    const std::string whole = update.PackageBytes();

    // IgnoreRange makes the server answer a Range request with 200 and the whole package, which a
    // resuming client must accept.
    update.SetPackageFault(kav::PackageFault::IgnoreRange);
    auto r = client->Get(path, {{"Range", "bytes=10-"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, whole);

    // One cut-off download, then the package again in full.
    update.SetPackageFault(kav::PackageFault::Truncate, 1);
    r = client->Get(path);
    EXPECT_TRUE(!r || r->body.size() < whole.size());
    r = client->Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, whole);
}

// Options are parsed one at a time. ParseServicesOption returns how many argv entries it used, 0
// for an option it does not know (here --demo, left for the caller), or -1 with an error. The
// "--opt value" and "--opt=value" forms both appear.
TEST_F(UpdateServerTest, CommandLineOptionsSetKeyPackageAndAnswer) {
    kav::test::TempDir dir;
    const std::string keyFile = dir.path() + "/update.key";
    const std::string zipFile = dir.path() + "/kavbid-2.0.0.0.zip";
    std::string zipBytes = kav::BuildDemoPackage("2.0.0.0");
    ASSERT_FALSE(zipBytes.empty());
    std::ofstream(zipFile, std::ios::binary) << zipBytes;

    std::vector<std::string> args = {"kavsandbox",
                                     "--update-stat",
                                     "2",
                                     "--update-package",
                                     zipFile,
                                     "--demo",
                                     "--update-key-file=" + keyFile,
                                     "--notice-port",
                                     "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    kav::ServicesOptions opts;
    std::string err;
    std::vector<std::string> rest;
    for (int i = 1; i < static_cast<int>(argv.size());) {
        int used = kav::ParseServicesOption(static_cast<int>(argv.size()), argv.data(), i, &opts, &err);
        ASSERT_GE(used, 0) << err;
        // When used is 0, the unknown argument is kept and i steps past it. Adding used on the
        // next line then changes nothing.
        if (used == 0) rest.push_back(argv[i++]);
        i += used;
    }
    EXPECT_EQ(rest, std::vector<std::string>{"--demo"});
    // Stat, package and key file are applied to the fixture's server, which is already serving.
    ASSERT_TRUE(kav::ConfigureUpdateServer(opts, &update, &err)) << err;

    // The key file is created private and gives the same key to the next server.
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    kav::UpdateServer next;
    ASSERT_TRUE(next.LoadSigningKeyFile(keyFile, &err)) << err;
    EXPECT_EQ(next.PublicKeyHex(), update.PublicKeyHex());

    std::string body;
    rapidjson::Document inner;
    ASSERT_EQ(Check(false, &body, &inner), 200);
    EXPECT_EQ(inner["app_stat"].GetInt64(), 2);
    // The answer's url is the package file's own name under packages/.
    EXPECT_EQ(std::string(inner["app_upgrade_url"].GetString()), "packages/kavbid-2.0.0.0.zip");
    auto pkg = client->Get("/update/packages/kavbid-2.0.0.0.zip");
    auto sig = client->Get("/update/packages/kavbid-2.0.0.0.zip.sig");
    ASSERT_TRUE(pkg && sig);
    // The served package is the file's bytes unchanged, and it is signed with the key from the
    // file.
    EXPECT_EQ(pkg->body, zipBytes);
    EXPECT_TRUE(Verifies(update.PublicKeyHex(), pkg->body, sig->body));
}

TEST(ServicesOptions, BadValuesAreRejected) {
    // Each list is parsed from index 1. A port above 65535, a port with trailing letters, an empty
    // stat, a stat with no value and a negative port in = form must each give -1 and a non-empty
    // error.
    const std::vector<std::vector<std::string>> bad = {
        {"x", "--notice-port", "70000"}, {"x", "--notice-port", "12ab"}, {"x", "--update-stat", ""},
        {"x", "--update-stat"},          {"x", "--notice-port=-1"},
    };
    for (auto args : bad) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        kav::ServicesOptions opts;
        std::string err;
        EXPECT_EQ(kav::ParseServicesOption(static_cast<int>(argv.size()), argv.data(), 1, &opts, &err), -1) << args[1];
        EXPECT_FALSE(err.empty());
    }
    kav::UpdateServer server;
    kav::test::TempDir dir;
    const std::string keyFile = dir.path() + "/bad.key";
    std::ofstream(keyFile) << "not a key";
    std::string err;
    // Text that is not a key is refused. So is a package name with a parent-directory part.
    EXPECT_FALSE(server.LoadSigningKeyFile(keyFile, &err));
    EXPECT_FALSE(server.SetPackage("../evil.zip", "PK", &err));
}

TEST_F(UpdateServerTest, ControlRoutesChangeTheAnswerAndPushNotices) {
    // Control posts take form or JSON bodies. Here url=none removes app_upgrade_url from the Test
    // channel only, and the Normal channel keeps its default app_stat of 0.
    auto r = client->Post("/control/update", "app_stat=1&url=none&channel=test", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    std::string body;
    rapidjson::Document inner;
    ASSERT_EQ(Check(true, &body, &inner), 200);
    ASSERT_TRUE(inner.IsObject());
    EXPECT_EQ(inner["app_stat"].GetInt64(), 1);
    EXPECT_FALSE(inner.HasMember("app_upgrade_url"));
    rapidjson::Document normal;
    ASSERT_EQ(Check(false, &body, &normal), 200);
    EXPECT_EQ(normal["app_stat"].GetInt64(), 0);

    r = client->Post("/control/update", R"({"mode":"server_error"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // A server_error mode set through control makes the next version check return 500. An unknown
    // mode name is rejected with 400.
    EXPECT_EQ(Check(false, &body), 500);
    r = client->Post("/control/update", "mode=sometimes", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);

    // No notice server running yet.
    r = client->Post("/control/notice", "title=a&content=b", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    // Before Start, a notice post gets 404.
    EXPECT_EQ(r->status, 404);
    std::string err;
    ASSERT_TRUE(notice.Start("127.0.0.1", 0, &err)) << err;
    r = client->Post("/control/notice", R"({"title":"标题","content":"内容","url":"https://a.example/"})",
                     "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The test waits up to 10 seconds for the stats to show one pending notice instead of reading
    // them at once. A notice without a title is then rejected with 400.
    EXPECT_TRUE(notice.WaitFor([](const kav::NoticeStats& s) { return s.noticesPending == 1; }, 10s));
    r = client->Post("/control/notice", "content=b", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    // The stats route reports the pending count and the port the notice server bound.
    auto stats = client->Get("/control/notice/stats");
    ASSERT_TRUE(stats);
    rapidjson::Document d;
    d.Parse(stats->body.c_str());
    ASSERT_TRUE(d.IsObject());
    EXPECT_EQ(d["notices_pending"].GetInt64(), 1);
    EXPECT_EQ(d["port"].GetInt(), notice.Port());
}

}  // namespace

// The third component goes up with no carry, so 9 becomes 10. A two-part version gains a third
// part: 2.0 gives 2.0.1.
TEST(UpdateServerVersion, DemoPackageIsTheNextVersion) {
    struct Case {
        const char* version;
        const char* next;
    } cases[] = {{"1.1.2.0", "1.1.3.0"}, {"1.1.9.0", "1.1.10.0"}, {"2.0", "2.0.1"}, {"1.2.3", "1.2.4"}};
    for (const auto& c : cases) EXPECT_EQ(kav::NextVersion(c.version), c.next) << c.version;
}
