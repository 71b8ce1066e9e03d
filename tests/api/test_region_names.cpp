/*
 * Checks that CloseRegionNames suggests known names near a typed region name, and that
 * UnknownRegionText writes the message with the suggestions only when there are some.
 */
#include <gtest/gtest.h>

#include "api/Regions.h"

namespace {

TEST(RegionNames, CloseNamesOfAnUnknownName) {
    const std::vector<std::string> known = {"北京市", "河北省", "湖北省",   "香港",     "澳门",     "广东省",
                                            "广州市", "深圳市", "黑龙江省", "哈尔滨市", "全部地域", "当前地域"};
    struct Case {
        const char* typed;
        std::vector<std::string> close;
    } cases[] = {
        {"北京", {"北京市"}},     {"广东", {"广东省"}}, {"广州", {"广州市"}},
        {"深训市", {"深圳市"}},  // one character wrong
        {"黑龙江", {"黑龙江省"}}, {"火星", {}},         {"", {}},
    };
    // Matches shown: a name missing its final character and a name with one wrong character; an
    // unrelated or empty input gives no suggestion.
    for (const auto& c : cases) EXPECT_EQ(kav::CloseRegionNames(c.typed, known), c.close) << c.typed;
    EXPECT_EQ(kav::UnknownRegionText("北京", {"北京市"}), "未知地域：北京；相近的地域：北京市");
    EXPECT_EQ(kav::UnknownRegionText("火星", {}), "未知地域：火星");
}

}  // namespace
