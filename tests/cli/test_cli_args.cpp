/*
 * Unit tests of the command-line layer, run in-process with no subprocess: option splitting and
 * its error texts, strict integer and double parsing, dispatch of a registered command through
 * Main with global options pulled out of its arguments, and JSON string escaping.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"

namespace {

TEST(CliArgs, FlagsOptionsAndPositionals) {
    // After "--" every word is positional, so "--literal" is kept; "-3" is not taken for an option
    // and also stays positional.
    kav::cli::Args a({"run", "--until-done", "--region", "北京", "--max=2.5", "-3", "--", "--literal"});
    EXPECT_TRUE(a.Flag("--until-done"));
    EXPECT_FALSE(a.Flag("--other"));
    EXPECT_EQ(a.Option("--region").value_or(""), "北京");
    EXPECT_EQ(a.Option("--max").value_or(""), "2.5");
    EXPECT_FALSE(a.Option("--missing"));
    EXPECT_EQ(a.Positional(), (std::vector<std::string>{"run", "-3", "--literal"}));
    EXPECT_EQ(a.Error(), "");
}

TEST(CliArgs, ProblemsAreReported) {
    // An option given as the last word has no value: Option returns empty and Error names it.
    kav::cli::Args missing({"--region"});
    EXPECT_FALSE(missing.Option("--region"));
    EXPECT_EQ(missing.Error(), "选项 --region 需要一个值");

    kav::cli::Args unknown({"x", "--bogus"});
    // The unknown option is reported while the positional before it is still kept.
    EXPECT_EQ(unknown.Positional(), (std::vector<std::string>{"x"}));
    EXPECT_EQ(unknown.Error(), "未知选项：--bogus");
}

TEST(CliArgs, StrictNumbers) {
    EXPECT_EQ(kav::cli::ParseInt("42").value_or(0), 42);
    EXPECT_EQ(kav::cli::ParseInt("-7").value_or(0), -7);
    // Empty text, trailing or leading characters, fractions and values beyond the integer range
    // are all rejected.
    for (const char* bad : {"", "1x", " 1", "1.5", "99999999999999999999"})
        EXPECT_FALSE(kav::cli::ParseInt(bad)) << bad;
    EXPECT_DOUBLE_EQ(kav::cli::ParseDouble("0.30").value_or(0), 0.30);
    // Out-of-range exponents, nan and a trailing unit are rejected.
    for (const char* bad : {"", "abc", "1e999", "nan", "0.3元"}) EXPECT_FALSE(kav::cli::ParseDouble(bad)) << bad;
}

int g_calls = 0;
int CountingCommand(kav::cli::Context& ctx) {
    ++g_calls;
    // Returns 0 only when Main has taken --json as a global option and passed on the rest,
    // including "--own", which Main does not know.
    return ctx.json() && ctx.args == std::vector<std::string>{"a", "--own"} ? 0 : 5;
}

TEST(CliMain, GlobalOptionsAnywhereAndCommandArgumentsKept) {
    // The registered name must then appear in the general help text.
    kav::cli::RegisterCommand({"zz-test", "test command", "zz-test ARGS", CountingCommand});
    std::vector<std::string> argv = {"kavbid-cli", "zz-test", "a", "--json", "--own"};
    std::vector<char*> raw;
    for (auto& s : argv) raw.push_back(s.data());
    std::ostringstream out, err;
    EXPECT_EQ(kav::cli::Main(static_cast<int>(raw.size()), raw.data(), out, err), 0) << err.str();
    EXPECT_EQ(g_calls, 1);

    std::vector<std::string> help = {"kavbid-cli", "--help"};
    std::vector<char*> rawHelp;
    for (auto& s : help) rawHelp.push_back(s.data());
    std::ostringstream hout, herr;
    EXPECT_EQ(kav::cli::Main(2, rawHelp.data(), hout, herr), 0);
    EXPECT_NE(hout.str().find("zz-test"), std::string::npos);
}

TEST(CliJson, TextIsEscaped) {
    std::ostringstream out, err;
    kav::cli::Context ctx(out, err);
    kav::cli::PrintJson(ctx, [](kav::cli::JsonWriter& w) {
        w.StartObject();
        kav::cli::WriteMember(w, "name", "a\"b\\c\n关键词");
        w.EndObject();
    });
    // Quote, backslash and newline are escaped, while the Chinese text passes through unchanged.
    EXPECT_NE(out.str().find(R"("a\"b\\c\n关键词")"), std::string::npos) << out.str();
}

}  // namespace
