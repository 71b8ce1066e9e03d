/*
 * Checks the text helpers behind the download progress display: the remaining-time phrase, the
 * size unit with its divisor, and the tip, total, finish, percent and failure reports that
 * CDownloadProgressText builds.
 */
#include <gtest/gtest.h>

#include "update/DownloadProgress.h"
#include "update/UpdateTexts.h"

namespace up = kav::update;

// Fractions of a second are cut, so 59.9 gives 59 秒, and negative times read as zero. A zero
// minute part is dropped inside hours: 3600 gives "1 时 0 秒", while 60 keeps "1 分 0 秒". For 7322.5,
// 7200 makes 2 时 and the 122 left make 2 分 2 秒.
TEST(DownloadProgressText, TimeLeft) {
    struct {
        double seconds;
        const char* text;
    } cases[] = {
        {3725, "1 时 2 分 5 秒"}, {59, "59 秒"}, {59.9, "59 秒"}, {60, "1 分 0 秒"},
        {3600, "1 时 0 秒"},      {0, "0 秒"},   {-4, "0 秒"},    {7322.5, "2 时 2 分 2 秒"},
    };
    for (const auto& c : cases) EXPECT_EQ(up::TimeLeftText(c.seconds), c.text) << c.seconds;
}

// Each limit stays in the lower unit: exactly 1024 bytes is still B, and 1025 moves to KB with
// divisor 1024. Likewise 1048576 stays KB and 1073741824 stays MB.
TEST(DownloadProgressText, Units) {
    struct {
        double bytes;
        const char* unit;
        double divisor;
    } cases[] = {
        {1024, "B", 1},           {1025, "KB", 1024},          {1048576, "KB", 1024},
        {1048577, "MB", 1048576}, {1073741824, "MB", 1048576}, {1073741825, "GB", 1073741824},
    };
    for (const auto& c : cases) {
        double div = 0;
        EXPECT_STREQ(up::SizeUnit(c.bytes, &div), c.unit) << c.bytes;
        EXPECT_EQ(div, c.divisor);
    }
}

TEST(DownloadProgressText, ProgressLineAndFinish) {
    up::CDownloadProgressText t;
    up::DownloadReport rep;
    // Speed 0 shows nothing new.
    EXPECT_FALSE(t.Progress(3145728, 1536, 0, 10, 0.05, &rep));
    EXPECT_TRUE(rep.tip.empty());
    // The 1536 bytes already received are shown in the total's unit, MB, so they round to 0.00.
    // The same 1536 as a speed becomes 1.50 KB/秒.
    ASSERT_TRUE(t.Progress(3145728, 1536, 1536, 3725, 0.05, &rep));
    EXPECT_EQ(rep.tip, "剩余 1 时 2 分 5 秒 — 0.00 / 3.00 MB （1.50 KB/秒）");
    EXPECT_EQ(rep.tipColor, up::kColorTip);
    EXPECT_EQ(t.totalText(), "3.00 MB");
    up::DownloadReport fin = t.Finished(0);
    EXPECT_EQ(fin.kind, up::DownloadReport::Finished);
    // The finishing time changes with each run, so only the fixed prefix and the overall length
    // are compared.
    EXPECT_EQ(fin.tip.rfind("完成 3.00 MB — ", 0), 0u) << fin.tip;
    EXPECT_EQ(fin.tip.size(), std::string("完成 3.00 MB — ").size() + 19);  // %Y-%m-%d %H:%M:%S
    // 99.7 shows as 99, so the percent is cut, not rounded.
    EXPECT_EQ(up::PercentMarkup(99.7), "<c FDF98C><f 26>  99</f><f 14> %</f></c>");
    up::DownloadReport failed = up::CDownloadProgressText::Failed(up::kTextDownloadFailed);
    EXPECT_EQ(failed.tipColor, up::kColorFailure);
    EXPECT_EQ(failed.percent, 0);
}
