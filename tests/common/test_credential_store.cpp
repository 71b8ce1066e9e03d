/*
 * Tests the store that turns a saved password into text and back, using a key file at the path
 * CredentialKeyPath gives inside a temporary folder. The current form starts with v2:, followed by
 * hex holding a nonce, the cipher text and a tag. The 32-byte key file is made on first encryption
 * with owner-only permissions. Values in the older DES hex form are still read and reported
 * through the legacy flag. Settings are reset around each test, so none leaks between tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/CredentialStore.h"
#include "common/DesCipher.h"
#include "common/Settings.h"
#include "common/Utils.h"
#include "test_support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class CredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        kav::Settings::Instance().Reset();
        keyPath = kav::CredentialKeyPath(dir.path());
    }
    void TearDown() override { kav::Settings::Instance().Reset(); }

    kav::test::TempDir dir;
    std::string keyPath;
};

// True when exactly the owner's read and write bits are set. Masking with perms::all ignores the
// set-uid, set-gid and sticky bits.
bool OwnerOnly(const std::string& path) {
    fs::perms p = fs::status(path).permissions();
    return (p & fs::perms::all) == (fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

TEST_F(CredentialStoreTest, RoundTripCreatesOwnerOnlyKey) {
    ASSERT_FALSE(fs::exists(keyPath));
    // Quotes, a dollar sign, a space and non-ASCII text check that arbitrary bytes round-trip.
    const std::string password = "Pa$$ 密码'\"1";
    std::string stored, err;
    ASSERT_TRUE(EncryptStoredPassword(keyPath, password, &stored, &err)) << err;
    EXPECT_EQ(stored.rfind("v2:", 0), 0u);
    EXPECT_EQ(stored.find(password), std::string::npos);
    ASSERT_TRUE(fs::exists(keyPath));
    // The first encryption creates the key file, 32 bytes long.
    EXPECT_EQ(fs::file_size(keyPath), 32u);
    EXPECT_TRUE(OwnerOnly(keyPath));

    std::string back;
    // legacy starts as true, so the test sees decryption clear it for the current form.
    bool legacy = true;
    ASSERT_TRUE(DecryptStoredPassword(keyPath, stored, &back, &legacy, &err)) << err;
    EXPECT_EQ(back, password);
    EXPECT_FALSE(legacy);

    // A fresh nonce each time: the same password never gives the same text.
    std::string again;
    ASSERT_TRUE(EncryptStoredPassword(keyPath, password, &again));
    EXPECT_NE(again, stored);
}

TEST_F(CredentialStoreTest, EmptyMeansNoPassword) {
    std::string stored = "x", back = "x";
    // stored and back start as x, so the test sees both overwritten with empty strings.
    ASSERT_TRUE(EncryptStoredPassword(keyPath, "", &stored));
    EXPECT_EQ(stored, "");
    bool legacy = true;
    ASSERT_TRUE(DecryptStoredPassword(keyPath, "", &back, &legacy));
    EXPECT_EQ(back, "");
    EXPECT_FALSE(legacy);
}

TEST_F(CredentialStoreTest, LegacyDesValueIsReadAndFlagged) {
    const std::string password = "旧密码old-1";
    // DesHexEncrypt with the DesKeyPassword key produces a value in the older form.
    std::string old = DesHexEncrypt(kav::DesKeyPassword(), password);
    std::string back, err;
    bool legacy = false;
    ASSERT_TRUE(DecryptStoredPassword(keyPath, old, &back, &legacy, &err)) << err;
    EXPECT_EQ(back, password);
    EXPECT_TRUE(legacy);
    EXPECT_FALSE(fs::exists(keyPath));  // reading a legacy value needs no key file

    // Re-stored in the current form, it reads back as current.
    std::string stored;
    ASSERT_TRUE(EncryptStoredPassword(keyPath, back, &stored));
    ASSERT_TRUE(DecryptStoredPassword(keyPath, stored, &back, &legacy));
    EXPECT_EQ(back, password);
    EXPECT_FALSE(legacy);
}

TEST_F(CredentialStoreTest, DamagedOrForeignTextIsRejected) {
    std::string stored;
    ASSERT_TRUE(EncryptStoredPassword(keyPath, "secret-password", &stored));
    auto flip = [](std::string s, size_t pos) {
        // Changes one hex digit into another valid digit ('0' becomes '1', anything else becomes
        // '0'). The text stays well-formed, so only the integrity check can reject it.
        s[pos] = s[pos] == '0' ? '1' : '0';
        return s;
    };
    const size_t body = 3;  // after "v2:"
    std::vector<std::string> bad = {
        flip(stored, body + 2),               // nonce
        flip(stored, body + 24 + 2),          // cipher text
        flip(stored, stored.size() - 1),      // tag
        stored.substr(0, stored.size() - 2),  // cut
        stored + "00",                        // extended
        "v2:" + std::string(20, 'A'),         // too short for nonce and tag
        "v2:XYZ",                             // not hexadecimal
        "0123456789ABCDEF0",                  // legacy form with a stray digit
        "not a stored password",
        "3fa40e8a984d4815",  // lower case is not the legacy form
    };
    // Every bad value must fail, set err, and leave back empty rather than untouched.
    for (const auto& s : bad) {
        std::string back = "untouched";
        std::string err;
        // Passing nullptr for the legacy flag shows that the flag is optional.
        EXPECT_FALSE(DecryptStoredPassword(keyPath, s, &back, nullptr, &err)) << s;
        EXPECT_EQ(back, "") << s;
        EXPECT_FALSE(err.empty()) << s;
    }
}

TEST_F(CredentialStoreTest, AnotherKeyFileCannotDecrypt) {
    std::string stored;
    ASSERT_TRUE(EncryptStoredPassword(keyPath, "secret-password", &stored));
    kav::test::TempDir other;
    const std::string otherKey = kav::CredentialKeyPath(other.path());
    std::string back;
    EXPECT_FALSE(DecryptStoredPassword(otherKey, stored, &back));  // no key file there
    EXPECT_FALSE(fs::exists(otherKey));                            // and decrypting does not make one
    std::string unused;
    // Encrypting under the other path creates a second, different key, and that key must still
    // fail on the first value.
    ASSERT_TRUE(EncryptStoredPassword(otherKey, "x", &unused));
    EXPECT_FALSE(DecryptStoredPassword(otherKey, stored, &back));  // a different key
    EXPECT_EQ(back, "");
}

TEST_F(CredentialStoreTest, LegacyValueUnderAnotherKeyIsRejected) {
    // A legacy value made with DesKeyStrategy instead of DesKeyPassword is refused.
    std::string old = DesHexEncrypt(kav::DesKeyStrategy(), "legacy-password");
    std::string back;
    bool legacy = false;
    EXPECT_FALSE(DecryptStoredPassword(keyPath, old, &back, &legacy));
    EXPECT_EQ(back, "");
}

TEST_F(CredentialStoreTest, DamagedKeyFileIsNotReplaced) {
    // A five-byte key file is not a valid key. Encryption fails with an error and leaves the file
    // as it was instead of writing a new key over it.
    ASSERT_TRUE(WriteFileBytes(keyPath, "short"));
    std::string stored, err;
    EXPECT_FALSE(EncryptStoredPassword(keyPath, "secret", &stored, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(ReadFileText(keyPath), "short");
}

TEST_F(CredentialStoreTest, LooseKeyFileIsTightened) {
    std::string stored;
    ASSERT_TRUE(EncryptStoredPassword(keyPath, "secret", &stored));
    // Group and others get read access here. Decrypting afterwards must restore owner-only
    // permissions.
    fs::permissions(keyPath,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    std::string back;
    ASSERT_TRUE(DecryptStoredPassword(keyPath, stored, &back));
    EXPECT_EQ(back, "secret");
    EXPECT_TRUE(OwnerOnly(keyPath));
}

// Several threads storing at once on first use agree on one key.
TEST_F(CredentialStoreTest, ConcurrentFirstUseMakesOneKey) {
    constexpr int kThreads = 6;
    std::vector<std::string> stored(kThreads);
    std::vector<int> ok(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Six threads encrypt at once with no key file yet. Each result must then decrypt with the
        // single key left on disk.
        threads.emplace_back([&, i] { ok[i] = EncryptStoredPassword(keyPath, "pw" + std::to_string(i), &stored[i]); });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(ok[i]);
        std::string back;
        ASSERT_TRUE(DecryptStoredPassword(keyPath, stored[i], &back));
        EXPECT_EQ(back, "pw" + std::to_string(i));
    }
    // No temporary files are left next to the key.
    size_t files = 0;
    // Counts regular files only; the key file must be the single one left.
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}
