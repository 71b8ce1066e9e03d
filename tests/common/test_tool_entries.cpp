// The "应用" page's list: what is kept, how relative links join the web site, and that only http
// and https links survive.
#include <gtest/gtest.h>

#include "common/ToolEntries.h"

namespace {

using kav::ToolEntry;

// Builds one entry as JSON text with fixed name, badge and colour fields; id and url are spliced
// in unescaped, so they must not contain quotes.
std::string Entry(const std::string& id, const std::string& url) {
    return R"({"id":")" + id + R"(","name":"名称)" + id +
           R"(","description":"一句话","badge":"K","color":"#123abc","url":")" + url + R"("})";
}

TEST(ToolEntries, LinksJoinTheSiteAndOnlyWebAddressesSurvive) {
    struct Case {
        std::string url;
        std::string expected;  // "" when refused
    };
    const std::vector<Case> cases = {
        {"https://www.example.com/a", "https://www.example.com/a"},
        {"HTTP://Example.com/x?y=1", "HTTP://Example.com/x?y=1"},
        {"products/bid", "https://www.kavelo.cn/products/bid"},
        {"/products/bid", "https://www.kavelo.cn/products/bid"},
        {"javascript:alert(1)", ""},
        {"file:///etc/passwd", ""},
        {"ftp://example.com/f", ""},
        {"data:text/html,<b>x</b>", ""},
        {"mailto:a@b.c", ""},
        {"//evil.example.com/x", ""},
        {"https://example.com/a b", ""},
        {"", ""},
    };
    std::string json = "[";
    // All cases go into one array so a single parse covers them, and each id is its index, so
    // every result can be matched back to its case.
    for (size_t i = 0; i < cases.size(); ++i) json += (i ? "," : "") + Entry(std::to_string(i), cases[i].url);
    json += "]";
    std::vector<ToolEntry> entries;
    std::string error;
    // The second argument is the site that relative links, with or without a leading slash, are
    // joined to; a "//host" link is refused rather than joined.
    ASSERT_TRUE(kav::ParseToolEntries(json, "https://www.kavelo.cn", &entries, &error)) << error;
    // A refused link does not drop its entry: every case stays, with an empty url.
    ASSERT_EQ(entries.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].url);
        EXPECT_EQ(entries[i].url, cases[i].expected);
        EXPECT_EQ(entries[i].id, std::to_string(i));
        EXPECT_EQ(entries[i].name, "名称" + std::to_string(i));
        EXPECT_EQ(entries[i].color, "#123abc");
    }
}

TEST(ToolEntries, IncompleteEntriesAndBadTexts) {
    std::vector<ToolEntry> entries;
    std::string error;
    ASSERT_TRUE(kav::ParseToolEntries(
        R"([{"id":"a","name":""},{"name":"无编号"},7,{"id":"b","name":"乙","color":"red","badge":"乙"}])", "", &entries,
        &error));
    // Only "b" survives: the entry with an empty name, the one with no id, and the bare number are
    // skipped silently rather than failing the parse.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, "b");
    EXPECT_EQ(entries[0].color, "#2B82DE");  // not a "#RRGGBB" colour: the default
    EXPECT_EQ(entries[0].url, "");
    // Empty text, an object instead of an array, a cut-off array and a bare string all fail, set
    // an error and leave the output list empty.
    for (const char* bad : {"", "{}", "[1,", "\"x\""}) {
        error.clear();
        EXPECT_FALSE(kav::ParseToolEntries(bad, "", &entries, &error)) << bad;
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(entries.empty());
    }
}

}  // namespace
