/*
 * Tests conversion between UTF-8 and GBK, and the UTF-8 byte order mark helpers. The forms taking
 * output pointers return success and count the characters they replaced. Unmappable or malformed
 * UTF-8 becomes '?' in GBK, malformed GBK becomes U+FFFD in UTF-8, and the text around a bad spot
 * is kept. The one-argument Utf8ToGbk returns the converted string directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/TextCodec.h"

TEST(TextCodec, GbkRoundTripOfChineseText) {
    const std::string utf8 = "关键词,出价（元）,\"北京市\",排名：左侧第1位 abc 123";
    std::string gbk;
    // Starting from a nonzero value shows the count is overwritten with 0, not left as it was.
    size_t replaced = 99;
    ASSERT_TRUE(kav::Utf8ToGbk(utf8, &gbk, &replaced));
    EXPECT_EQ(replaced, 0u);
    // The Chinese characters have different bytes in GBK, which proves a conversion took place.
    EXPECT_NE(gbk, utf8);
    std::string back;
    ASSERT_TRUE(kav::GbkToUtf8(gbk, &back, &replaced));
    EXPECT_EQ(replaced, 0u);
    EXPECT_EQ(back, utf8);
    // Known bytes: 中 = D6 D0, 文 = CE C4; ASCII stays one byte.
    EXPECT_EQ(kav::Utf8ToGbk("中文a"),
              "\xD6\xD0\xCE\xC4"
              "a");
    EXPECT_EQ(kav::Utf8ToGbk(""), "");
}

TEST(TextCodec, UnmappableCharactersBecomeQuestionMarks) {
    struct Case {
        std::string utf8, gbk;
        size_t replaced;
    };
    const Case cases[] = {
        {"a😀b", "a?b", 1},                     // emoji: not in GBK
        {"中\xFF文", "\xD6\xD0?\xCE\xC4", 1},  // stray byte
        {"x\xE4\xB8", "x?", 1},                // cut at the end
        {"\xE4\xB8"
         "y",
         "?y", 1},  // malformed sequence: the next character survives
        {"😀😀", "??", 2},
    };
    for (const auto& c : cases) {
        std::string gbk;
        size_t replaced = 0;
        // Conversion still reports success when characters had to be replaced; the count tells how
        // many.
        ASSERT_TRUE(kav::Utf8ToGbk(c.utf8, &gbk, &replaced));
        EXPECT_EQ(gbk, c.gbk) << c.utf8;
        EXPECT_EQ(replaced, c.replaced) << c.utf8;
    }
}

TEST(TextCodec, MalformedGbkBecomesReplacementCharacter) {
    std::string utf8;
    size_t replaced = 0;
    ASSERT_TRUE(
        kav::GbkToUtf8("\xD6\xD0\xFF"
                       "a",
                       &utf8, &replaced));
    // EF BF BD is the UTF-8 form of U+FFFD; the valid pair before the bad byte and the ASCII after
    // it survive.
    EXPECT_EQ(utf8,
              "中\xEF\xBF\xBD"
              "a");
    EXPECT_EQ(replaced, 1u);
}

TEST(TextCodec, ByteOrderMark) {
    std::string t = kav::WithUtf8Bom("a,b");
    EXPECT_EQ(t,
              "\xEF\xBB\xBF"
              "a,b");
    // WithUtf8Bom adds a mark only when none is present, and StripUtf8Bom returns whether it
    // removed one.
    EXPECT_EQ(kav::WithUtf8Bom(t), t);  // not doubled
    EXPECT_TRUE(kav::HasUtf8Bom(t));
    EXPECT_TRUE(kav::StripUtf8Bom(t));
    EXPECT_EQ(t, "a,b");
    EXPECT_FALSE(kav::StripUtf8Bom(t));
    // Two of the three mark bytes are not a mark, and the short text must not be over-read.
    std::string shortText = "\xEF\xBB";
    EXPECT_FALSE(kav::HasUtf8Bom(shortText));
}
