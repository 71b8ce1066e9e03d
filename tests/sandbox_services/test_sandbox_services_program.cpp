// The notice and update servers as the kavsandbox program runs them: ports and the public key
// from its start-up lines, control through its control interface.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>

#include <string>

#include "common/DesCipher.h"
#include "sandbox_services/NoticeTestClient.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"

namespace {

using kav::test::PlainHttp;
using kav::test::SandboxProcess;
using namespace kav::test::notice;

// Turns each pair of hex digits into one byte, giving 32 raw bytes from a 64-character key, and
// checks the signature with Ed25519 through OpenSSL. A key of the wrong length makes key creation
// fail, which returns false.
bool Verifies(const std::string& publicHex, const std::string& data, const std::string& sig) {
    std::string pub;
    for (size_t i = 0; i + 1 < publicHex.size(); i += 2)
        pub += static_cast<char>(std::stoi(publicHex.substr(i, 2), nullptr, 16));
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(pub.data()), pub.size());
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 in OpenSSL uses the one-shot EVP_DigestVerify with no digest, so the data is passed
    // whole.
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// Takes the digits after the last colon of the "notice" info line. With no colon the result is 0,
// which the caller's ASSERT_GT rejects.
int NoticePort(const SandboxProcess& sb) {
    std::string v = sb.info("notice");  // "127.0.0.1:PORT"
    auto colon = v.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(v.c_str() + colon + 1);
}

// Notice port 0 makes the program pick a free port. The update stat of 2 is checked as app_stat
// below.
std::vector<std::string> Args(const std::string& keyFile) {
    return {"--plans",       "1", "--groups",      "1", "--keywords",        "2",
            "--update-stat", "2", "--notice-port", "0", "--update-key-file", keyFile};
}

TEST(SandboxServicesProgram, SignedUpdateWithAKeptKey) {
    kav::test::TempDir dir;
    const std::string keyFile = dir.path() + "/update.key";
    std::string publicKey;
    // Two runs use the same key file, and the second must report the same public key as the first.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        SandboxProcess sb(Args(keyFile));
        ASSERT_TRUE(sb.ok()) << sb.error() << sb.output();
        std::string key = sb.info("update public key");
        // 64 hex characters, which the Verifies helper turns into the 32-byte Ed25519 public key.
        ASSERT_EQ(key.size(), 64u) << sb.output();
        if (run == 0)
            publicKey = key;
        else
            EXPECT_EQ(key, publicKey);  // the key file keeps the client's public key setting valid

        // The update check returns JSON whose "data" string is hex encrypted with the version DES
        // key. The decrypted JSON holds app_stat and the package URL relative to /update/.
        auto check = PlainHttp(sb.port(), "GET", "/update/api/application/2/?test=false&version=1.1.2.0");
        ASSERT_EQ(check.status, 200);
        rapidjson::Document outer, inner;
        outer.Parse(check.body.c_str());
        ASSERT_TRUE(outer.IsObject() && outer.HasMember("data") && outer["data"].IsString()) << check.body;
        std::string text = DesHexDecrypt(kav::DesKeyVersion(), outer["data"].GetString());
        inner.Parse(text.c_str());
        ASSERT_TRUE(inner.IsObject()) << text;
        EXPECT_EQ(inner["app_stat"].GetInt64(), 2);
        const std::string path = std::string("/update/") + inner["app_upgrade_url"].GetString();
        auto pkg = PlainHttp(sb.port(), "GET", path);
        // The signature is served at the package path with ".sig" appended.
        auto sig = PlainHttp(sb.port(), "GET", path + ".sig");
        ASSERT_EQ(pkg.status, 200);
        ASSERT_EQ(sig.status, 200);
        EXPECT_TRUE(Verifies(key, pkg.body, sig.body));
        std::string tampered = pkg.body;
        // Flipping one bit of the first byte must make the same signature fail.
        tampered[0] ^= 0x20;
        EXPECT_FALSE(Verifies(key, tampered, sig.body));
    }
}

TEST(SandboxServicesProgram, NoticePushedThroughTheControlInterface) {
    kav::test::TempDir dir;
    SandboxProcess sb(Args(dir.path() + "/update.key"));
    ASSERT_TRUE(sb.ok()) << sb.error() << sb.output();
    // The port comes from the program's start-up info, because it was started with notice port 0.
    int port = NoticePort(sb);
    ASSERT_GT(port, 0) << sb.output();

    RawClient c(port);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.Send(Greeting(1)));
    auto t = c.Read();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->cmd, 20482u);

    // Posting to /notice on the control interface pushes a notice to the connected client.
    auto r =
        sb.controlPost("/notice", R"({"title":"维护通知","content":"今晚 23:00 维护","url":"https://www.kavelo.cn/"})");
    ASSERT_EQ(r.status, 200) << r.body;
    auto n = c.Read();
    ASSERT_TRUE(n);
    ASSERT_EQ(n->cmd, 4103u);
    auto doc = Decrypt(*n);
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(std::string(doc["title"].GetString()), "维护通知");
    // The same 20-byte acknowledgement as in the notice server tests: the received notice's
    // sequence number, the total set to 20 and a zero payload length.
    std::string ack = Header(20487, n->seq);
    ack.replace(0, 4, std::string("\0\0\0\x14", 4));
    Put(&ack, 0);
    ASSERT_TRUE(c.Send(ack));
    // A heartbeat after the acknowledgement: once it is answered the server has read both.
    ASSERT_TRUE(c.Send(Header(4096, 2)));
    auto hb = c.Read();
    ASSERT_TRUE(hb);
    EXPECT_EQ(hb->cmd, 20480u);

    // The control interface's stats must count the one greeting and the one acknowledgement.
    auto stats = sb.controlGet("/notice/stats");
    ASSERT_EQ(stats.status, 200);
    rapidjson::Document s;
    s.Parse(stats.body.c_str());
    ASSERT_TRUE(s.IsObject()) << stats.body;
    EXPECT_EQ(s["acks"].GetInt64(), 1);
    EXPECT_EQ(s["greetings"].GetInt64(), 1);
}

}  // namespace
