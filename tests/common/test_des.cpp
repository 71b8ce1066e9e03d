/*
 * Tests the hex-string DES helpers. DesHexEncrypt turns a key and a text into uppercase hex
 * digits, sixteen for each started eight-byte block, and DesHexDecrypt reverses it. The tests
 * cover fixed answers for one key, output lengths, and round trips with several keys read from
 * Settings. They also pin the decoder's quirks: an odd trailing digit and a partial block are
 * ignored, lowercase digits are not read, and each decrypted block ends at its first zero byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "common/DesCipher.h"
#include "common/Settings.h"

namespace {

// The explicit length makes the string exactly eight raw bytes, one DES key.
const std::string kNbsKey("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8);

}  // namespace

// Known answers from FIPS 81 (ECB example): key 0123456789ABCDEF.
TEST(DesCipher, KnownAnswerVectors) {
    EXPECT_EQ(DesHexEncrypt(kNbsKey, "Now is t"), "3FA40E8A984D4815");
    // Twenty-four bytes give three blocks, and the first block's digits equal the single-block
    // answer above, so each block is encrypted on its own rather than chained to the one before
    // it.
    EXPECT_EQ(DesHexEncrypt(kNbsKey, "Now is the time for all "),
              "3FA40E8A984D4815"
              "6A271787AB8883F9"
              "893D51EC4B563B53");
    EXPECT_EQ(DesHexDecrypt(kNbsKey, "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"), "Now is the time for all ");
}

TEST(DesCipher, LengthsAndRoundTrip) {
    // The key comes from the current Settings, whatever value that holds.
    const std::string key = kav::DesKeyPassword();
    struct Case {
        size_t bytes;
        size_t digits;
    };
    // Each case pairs a plain length with its hex length: ceil(bytes/8) blocks of 16 digits each,
    // so 9 bytes give 2 blocks and 32 digits, 0 bytes give none, and an exact multiple such as 8
    // adds no extra block.
    for (Case c : {Case{0, 0}, Case{1, 16}, Case{7, 16}, Case{8, 16}, Case{9, 32}, Case{16, 32}, Case{17, 48}}) {
        std::string plain;
        // The bytes cycle through a-z and are never zero, so the per-block zero cutoff in
        // decryption cannot shorten the result.
        for (size_t i = 0; i < c.bytes; ++i) plain.push_back(static_cast<char>('a' + i % 26));
        std::string enc = DesHexEncrypt(key, plain);
        EXPECT_EQ(enc.size(), c.digits) << c.bytes << " bytes";
        EXPECT_TRUE(std::all_of(enc.begin(), enc.end(),
                                [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F'); }));
        EXPECT_EQ(DesHexDecrypt(key, enc), plain) << c.bytes << " bytes";
    }
}

TEST(DesCipher, Utf8TextRoundTrip) {
    const std::string plain = "密码 with ümlaut, 价格 0.30";
    // Multi-byte characters can straddle block boundaries, and the round trip shows the bytes
    // still come back exactly.
    EXPECT_EQ(DesHexDecrypt(kav::DesKeyStrategy(), DesHexEncrypt(kav::DesKeyStrategy(), plain)), plain);
}

TEST(DesCipher, OddLastDigitIsDropped) {
    const std::string key = kav::DesKeyNotice();
    std::string enc = DesHexEncrypt(key, "12345678abc");
    ASSERT_EQ(enc.size(), 32u);
    // Eleven bytes make two blocks and 32 digits; an appended 33rd digit cannot form a byte pair
    // and is skipped.
    EXPECT_EQ(DesHexDecrypt(key, enc + "7"), "12345678abc");
    // An incomplete last block is not decrypted either.
    EXPECT_EQ(DesHexDecrypt(key, enc.substr(0, 30)), "12345678");
}

TEST(DesCipher, LowerCaseDigitsAreNotRead) {
    const std::string key = kav::DesKeyPassword();
    const std::string plain = "secret-password";
    std::string enc = DesHexEncrypt(key, plain);
    std::string lower = enc;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    ASSERT_NE(lower, enc);
    // Decryption reads only uppercase A-F, so lowercased digits decode to other bytes and the text
    // does not come back.
    EXPECT_NE(DesHexDecrypt(key, lower), plain);
}

TEST(DesCipher, EachBlockStopsAtItsFirstZeroByte) {
    const std::string key = kav::DesKeyVersion();
    std::string plain("abc\0defghij", 11);  // blocks "abc\0defg" and "hij"
    // Encryption keeps the zero byte, but decryption ends the first block at it, dropping "defg",
    // while the second block still yields "hij".
    EXPECT_EQ(DesHexDecrypt(key, DesHexEncrypt(key, plain)), "abchij");
}

TEST(DesCipher, KeysGiveDifferentTexts) {
    const std::string plain = "the same text";
    const std::string k3 = kav::DesKeyPassword();
    const std::string k6 = kav::DesKeyStrategy();
    ASSERT_NE(k3, k6);
    std::string e3 = DesHexEncrypt(k3, plain);
    std::string e6 = DesHexEncrypt(k6, plain);
    EXPECT_NE(e3, e6);
    std::string wrong = DesHexDecrypt(k6, e3);
    EXPECT_NE(wrong, plain);
}

TEST(DesCipher, KeysComeFromSettings) {
    kav::Settings& s = kav::Settings::Instance();
    s.Reset();
    // After Reset, the four key getters return the built-in defaults held by Settings.
    EXPECT_EQ(kav::DesKeyVersion(), "Rq3!mZ8w");
    EXPECT_EQ(kav::DesKeyPassword(), "Nb5&kW9s");
    EXPECT_EQ(kav::DesKeyNotice(), "Ue2@gM7t");
    EXPECT_EQ(kav::DesKeyStrategy(), "Pz9*dQ3n");
    std::string before = DesHexEncrypt(kav::DesKeyStrategy(), "backup");
    // Overriding the setting changes the encryption, so DesKeyStrategy reads Settings on every
    // call rather than keeping a fixed key.
    s.Set("des_key_strategy", "12345678");
    EXPECT_NE(DesHexEncrypt(kav::DesKeyStrategy(), "backup"), before);
    // Reset again so the changed key does not leak into later tests sharing the singleton.
    s.Reset();
}
