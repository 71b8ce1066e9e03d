/*
 * Tests the general helpers: text extraction, splitting, trimming, formatting, escaping, number
 * checks, text conversions, time and GUID text, paths, whole-file I/O, file filters and the URL
 * and desktop openers. Three local helpers support them. ScopedTimeZone swaps TZ for one block,
 * and SettingsGuard resets the Settings singleton on entry and exit. RecordingOpener is a shell
 * script standing in for the browser or desktop opener, so a test can read back the one argument
 * it received.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Settings.h"
#include "common/Utils.h"
#include "test_support/TempDir.h"

namespace fs = std::filesystem;

TEST(Utils, ExtractBetween) {
    struct Case {
        const char* text;
        const char* start;
        const char* end;
        bool inStart, inEnd;
        const char* want;
    };
    // The inStart and inEnd flags decide whether the markers are kept in the result; the end
    // marker is searched only after the start marker, so an end marker that comes first is
    // ignored.
    const Case cases[] = {
        {"x[a]y", "[", "]", false, false, "a"},
        {"x[a]y", "[", "]", true, true, "[a]"},
        {"x[a]y", "[", "]", true, false, "[a"},
        {"x[a]y", "[", "]", false, true, "a]"},
        {"x[ay", "[", "]", false, false, "ay"},   // end marker missing: everything after start
        {"x]a[y", "[", "]", false, false, "y"},   // end before start does not count
        {"x[a]y", "{", "]", false, false, ""},    // start marker missing
        {"x[a]y", "", "]", false, false, "x[a"},  // empty start: from the beginning
        {"x[a]y", "[", "", false, false, "a]y"},  // empty end: the rest
        {"x[a]y", "", "", false, false, ""},
        {"", "[", "]", false, false, ""},
        {"<head><meta a=\"1\"></head>", "<head>", "</head>", false, false, "<meta a=\"1\">"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractBetween(std::string(c.text), c.start, c.end, c.inStart, c.inEnd), c.want)
            << c.text << " " << c.start << " " << c.end;
        // The same table runs through the wide-string overload after converting each text, so both
        // overloads must agree case by case.
        EXPECT_EQ(ExtractBetween(Utf8ToWide(c.text), Utf8ToWide(c.start), Utf8ToWide(c.end), c.inStart, c.inEnd),
                  Utf8ToWide(c.want))
            << c.text;
    }
}

TEST(Utils, SplitKeepsOrDropsEmptyPieces) {
    using V = std::vector<std::string>;
    // SplitSkipEmpty takes the text first and the separator second, while Split takes them the
    // other way round; a trailing separator gives a final empty piece only in Split.
    EXPECT_EQ(SplitSkipEmpty("a,,b,", ","), (V{"a", "b"}));
    EXPECT_EQ(Split(",", "a,,b,"), (V{"a", "", "b", ""}));
    EXPECT_EQ(SplitSkipEmpty("", ","), V{});
    EXPECT_EQ(Split(",", ""), V{""});
    // An empty separator returns the whole text as one piece.
    EXPECT_EQ(SplitSkipEmpty("a,b", ""), V{"a,b"});
    EXPECT_EQ(SplitSkipEmpty("1||2||||3", "||"), (V{"1", "2", "3"}));
    // "||||" is two separators in a row, so Split yields exactly one empty piece between "2" and
    // "3".
    EXPECT_EQ(Split("||", "1||2||||3"), (V{"1", "2", "", "3"}));
    EXPECT_EQ(SplitSkipEmpty(",,,", ","), V{});
    EXPECT_EQ(Split(",", "中,文"), (V{"中", "文"}));
}

TEST(Utils, TrimRemovesTheSixWhiteSpaceCharacters) {
    // Space, tab, newline, vertical tab, form feed and carriage return sit on both sides, and the
    // inner space must stay.
    std::string s = " \t\n\v\f\rmid dle \t\n\v\f\r";
    std::string l = s, r = s;
    TrimLeft(l);
    TrimRight(r);
    EXPECT_EQ(l, "mid dle \t\n\v\f\r");
    EXPECT_EQ(r, " \t\n\v\f\rmid dle");
    std::wstring w = L" \t中 \r\n";
    TrimLeft(w);
    TrimRight(w);
    EXPECT_EQ(w, L"中");
    std::string blank = " \t ";
    TrimLeft(blank);
    // Text made only of blanks trims to empty.
    EXPECT_EQ(blank, "");
}

TEST(Utils, FormatStringHasNoLengthLimit) {
    std::string t = "old";
    // FormatString replaces the earlier content, while AppendFormat adds to it.
    FormatString(t, "%s=%d", "n", 5);
    EXPECT_EQ(t, "n=5");
    AppendFormat(t, ",%.2f", 0.3);
    EXPECT_EQ(t, "n=5,0.30");
    // Lengths just below, at and well above 512 check that the output is not cut off at a fixed
    // buffer size.
    for (size_t len : {510u, 511u, 512u, 5000u}) {
        std::string big(len, 'x');
        std::string out;
        FormatString(out, "%s", big.c_str());
        EXPECT_EQ(out, big) << len;
        std::string app = "ab";
        AppendFormat(app, "%s!", big.c_str());
        EXPECT_EQ(app, "ab" + big + "!") << len;
    }
}

TEST(Utils, ReplaceAllDoesNotLoopOnItsOwnReplacement) {
    // The search resumes after each inserted replacement, so turning "a" into "aa" on "aaa" gives
    // six a's instead of looping forever.
    EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(ReplaceAll("a.b.c", ".", ""), "abc");
    // An empty search text leaves the input unchanged.
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceAll("", "a", "x"), "");
    EXPECT_EQ(ReplaceAll("\\a\\b", "\\", "/"), "/a/b");
}

TEST(Utils, SqlEscapeAndCsvQuote) {
    EXPECT_EQ(SqlEscape("it's"), "it''s");
    EXPECT_EQ(SqlEscape("''"), "''''");
    EXPECT_EQ(SqlEscape(""), "");
    // Embedded quotes are doubled and the whole value is wrapped in quotes: a"b becomes "a""b",
    // six characters.
    EXPECT_EQ(CsvQuote(std::string("a\"b")), "\"a\"\"b\"");
    EXPECT_EQ(CsvQuote(std::string("a\"b")).size(), 6u);
    // Empty input gives empty output, not a pair of quotes.
    EXPECT_EQ(CsvQuote(std::string()), "");
    // A null pointer yields empty text even when a length is given.
    EXPECT_EQ(CsvQuote(static_cast<const char*>(nullptr), 3), "");
    EXPECT_EQ(CsvQuote("a,b\nc", 3), "\"a,b\"");  // length decides, not the terminator
    EXPECT_EQ(CsvQuote(std::wstring(L"价\"格")), L"\"价\"\"格\"");
}

TEST(Utils, IsNumber) {
    struct Case {
        const char* text;
        bool want;
    };
    // Surrounding whitespace, a sign, a leading or trailing dot and a complete exponent are
    // accepted; inner spaces, inf, nan, hex, a comma as decimal point and full-width digits are
    // refused.
    const Case cases[] = {
        {"12.5", true}, {" 3 ", true},  {"\t-0.3\n", true}, {"+1e3", true},  {".5", true},   {"5.", true},
        {"12a", false}, {"", false},    {"1 2", false},     {" ", false},    {".", false},   {"-", false},
        {"1e", false},  {"inf", false}, {"nan", false},     {"0x10", false}, {"1,5", false}, {"１２", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsNumber(c.text), c.want) << "'" << c.text << "'";
}

TEST(Utils, TextConversions) {
    const std::string utf8 = "价格 abc 😀";
    std::wstring wide = Utf8ToWide(utf8);
    // Seven characters plus one emoji give 8 elements, so wchar_t holds the emoji whole rather
    // than as a surrogate pair.
    EXPECT_EQ(wide.size(), 8u);  // one element per code point
    EXPECT_EQ(WideToUtf8(wide), utf8);
    // The Ansi forms produce the same bytes as UTF-8.
    EXPECT_EQ(WideToAnsi(wide), utf8);
    EXPECT_EQ(Utf8ToAnsi(utf8), utf8);
    // Missing input and failed conversions give empty text.
    EXPECT_EQ(Utf8ToWide(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(WideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
    // A conversion fails as a whole rather than replacing: one bad byte empties the entire result.
    EXPECT_EQ(Utf8ToWide("ab\xFF"), L"");
    EXPECT_EQ(Utf8ToWide("\xC0\xAF"), L"");      // overlong "/"
    EXPECT_EQ(Utf8ToWide("\xED\xA0\x80"), L"");  // surrogate
    EXPECT_EQ(Utf8ToAnsi("\xE4\xBB"), "");       // cut in the middle of a character
    // A lone surrogate value is not a valid code point, so the UTF-8 result is empty.
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "");
}

TEST(Utils, NowMillisTextIsSecondsThenMilliseconds) {
    auto secs = [] {
        return static_cast<int32_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    // Seconds are read before and after the call, since the clock may cross a second boundary
    // while it runs, and either value may prefix the text.
    int32_t before = secs();
    std::string text = NowMillisText();
    int32_t after = secs();
    bool matched = false;
    for (int32_t s : {before, after}) {
        std::string prefix = std::to_string(s);
        if (text.compare(0, prefix.size(), prefix) != 0) continue;
        std::string ms = text.substr(prefix.size());
        // The millisecond part has 1 to 3 digits and no leading zero, so 5 ms is appended as "5",
        // not "005".
        if (ms.empty() || ms.size() > 3 || (ms.size() > 1 && ms[0] == '0')) continue;
        if (ms.find_first_not_of("0123456789") != std::string::npos) continue;
        matched = true;
    }
    EXPECT_TRUE(matched) << text;
}

TEST(Utils, NewGuidText) {
    // Thirty-two uppercase hex digits with no dashes, and two calls must differ.
    std::string a = NewGuidText(), b = NewGuidText();
    ASSERT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(a, b);
}

namespace {

// Sets TZ for one test and restores it after.
class ScopedTimeZone {
public:
    // Records whether TZ was set at all, so the destructor can unset it instead of setting it to
    // an empty value.
    explicit ScopedTimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old) m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (m_had) {
            ::setenv("TZ", m_old.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

}  // namespace

TEST(Utils, FormatDateUsesLocalTime) {
    const int64_t t = 1700000000;  // 2023-11-14 22:13:20 UTC
    {
        ScopedTimeZone tz("UTC0");
        EXPECT_EQ(FormatDate(t, false, "-", ":"), "2023-11-14 22:13:20");
        EXPECT_EQ(FormatDate(t, true, "-", ":"), "2023-11-14");
        EXPECT_EQ(FormatDate(t, false, L"/", L"."), L"2023/11/14 22.13.20");
        EXPECT_EQ(FormatTime(t, "%Y%m%d %H"), "20231114 22");
    }
    {
        ScopedTimeZone tz("CST-8");  // China, eight hours east: the next day
        EXPECT_EQ(FormatDate(t, false, "-", ":"), "2023-11-15 06:13:20");
        EXPECT_EQ(FormatTime(t, L"%H:%M"), L"06:13");
        // 86400*31+5 seconds is 00:00:05 UTC on 1 February 1970, which is 08:00:05 eight hours
        // east; empty separators show that every field is padded to two digits.
        EXPECT_EQ(FormatDate(86400 * 31 + 5, false, "", ""), "19700201 080005");  // zero padding
    }
    // Zero and negative times give empty text rather than a date at or before the epoch.
    EXPECT_EQ(FormatDate(0, false, "-", ":"), "");
    EXPECT_EQ(FormatDate(-5, true, "-", ":"), "");
    EXPECT_EQ(FormatTime(t, std::string(200, 'x')), "");  // longer than 128 characters
}

TEST(Utils, PathRules) {
    kav::test::TempDir dir;
    const std::string d = dir.path();
    fs::create_directory(d + "/sub");
    WriteFileBytes(d + "/sub/file.txt", "x");
    struct Case {
        std::string in, normalized, parent;
    };
    // Backslashes become "/", an existing folder gains a trailing "/" and anything else loses it.
    // ParentFolder of an existing folder is that folder, of other paths their containing folder,
    // and of a bare name the name itself.
    const Case cases[] = {
        {d + "/sub", d + "/sub/", d + "/sub"},  // a folder is its own parent
        {d + "/sub/", d + "/sub/", d + "/sub"},
        {d + "\\sub", d + "/sub/", d + "/sub"},  // backslashes become "/"
        {d + "/sub/file.txt", d + "/sub/file.txt", d + "/sub"},
        {d + "/sub/file.txt/", d + "/sub/file.txt", d + "/sub"},  // not a folder: loses the "/"
        {d + "/sub/missing/", d + "/sub/missing", d + "/sub"},
        {"/kav-no-such-name", "/kav-no-such-name", "/"},
        {"plain-name", "plain-name", "plain-name"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormalizePath(c.in), c.normalized) << c.in;
        EXPECT_EQ(ParentFolder(c.in), c.parent) << c.in;
    }
    EXPECT_TRUE(IsFolder(d + "/sub"));
    EXPECT_FALSE(IsFolder(d + "/sub/file.txt"));
    EXPECT_FALSE(IsFolder(""));
}

TEST(Utils, ReadAndWriteWholeFiles) {
    kav::test::TempDir dir;
    const std::string p = dir.path() + "/data.bin";
    // All seven bytes are written, including the zero in the middle, as the file size shows.
    ASSERT_TRUE(WriteFileBytes(p, std::string("abc\0def", 7)));
    EXPECT_EQ(fs::file_size(p), 7u);
    EXPECT_EQ(ReadFileText(p), "abc");  // up to the first zero byte
    ASSERT_TRUE(WriteFileBytes(p, ""));
    EXPECT_EQ(fs::file_size(p), 0u);
    EXPECT_EQ(ReadFileText(p), "");
    // A 200000-byte file shows reads are not limited to a small buffer.
    std::string big(200000, 'q');
    ASSERT_TRUE(WriteFileBytes(p, big));
    EXPECT_EQ(ReadFileText(p), big);
    EXPECT_EQ(ReadFileText(dir.path() + "/missing"), "");
    EXPECT_EQ(ReadFileText(""), "");
    // Writing fails when the folder is missing, because no folders are created on the way.
    EXPECT_FALSE(WriteFileBytes(dir.path() + "/no/such/folder/f", "x"));
    EXPECT_FALSE(WriteFileBytes("", "x"));
}

// A write that fails after the file opened (a full disk) must not be reported as written.
TEST(Utils, WriteFailureIsNotSuccess) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // /dev/full opens normally but every write fails for lack of space, so only a check of the
    // write result can catch the failure.
    EXPECT_FALSE(WriteFileBytes("/dev/full", std::string(100000, 'x')));
}

TEST(Utils, FileFilterAndJoin) {
    kav::FileFilter f = kav::StrategyFileFilter();
    EXPECT_EQ(f.label, "所有文件(*.celv;*.CELV)");
    EXPECT_EQ(kav::FilterPatternText(f), "*.celv;*.CELV");
    struct Case {
        const char* path;
        bool want;
    };
    // Only the exact lowercase and uppercase endings match: a mixed-case ending and an extra
    // ".bak" fail, a bare ".celv" name matches, and a path ending in "/" is refused.
    for (Case c : {Case{"a.celv", true}, Case{"/x/y/B.CELV", true}, Case{"a.Celv", false}, Case{"a.celv.bak", false},
                   Case{".celv", true}, Case{"celv", false}, Case{"/x/a.celv/", false}}) {
        EXPECT_EQ(kav::MatchesFileFilter(c.path, f), c.want) << c.path;
    }
    // JoinPath inserts a "/" only when the folder does not already end with one.
    EXPECT_EQ(kav::JoinPath("/a/b", "c.celv"), "/a/b/c.celv");
    EXPECT_EQ(kav::JoinPath("/a/b/", "c.celv"), "/a/b/c.celv");
}

namespace {

// A stand-in opener: writes its one argument into a file, so the test sees exactly what would
// have reached the browser or the desktop.
// Puts the settings back even when an assertion ends the test early.
struct SettingsGuard {
    SettingsGuard() { kav::Settings::Instance().Reset(); }
    ~SettingsGuard() { kav::Settings::Instance().Reset(); }
};

class RecordingOpener {
public:
    // The script writes to a ".part" file and then renames it, so Received never reads a
    // half-written file; printf '%s' "$1" copies the argument exactly, with no added newline.
    RecordingOpener() {
        m_script = m_dir.path() + "/opener.sh";
        m_out = m_dir.path() + "/opened.txt";
        std::ofstream f(m_script);
        f << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << m_out << ".part\" && mv \"" << m_out << ".part\" \"" << m_out
          << "\"\n";
        f.close();
        // owner_all makes the script executable; without it the opener could not be run.
        fs::permissions(m_script, fs::perms::owner_all);
    }
    const std::string& script() const { return m_script; }
    // What the opener received, waiting for it to finish (bounded).
    std::string Received() {
        // Polls up to 500 times at 20 ms, about ten seconds, since the call under test may return
        // before the opener has written its file.
        for (int i = 0; i < 500 && !fs::exists(m_out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string text = ReadFileText(m_out);
        // Removing the output makes the next call wait for a fresh file instead of reading the old
        // one.
        fs::remove(m_out);
        return text;
    }

private:
    kav::test::TempDir m_dir;
    std::string m_script, m_out;
};

}  // namespace

TEST(Utils, OpenUrlOpensOnlyWebAddresses) {
    SettingsGuard guard;
    kav::Settings& s = kav::Settings::Instance();
    RecordingOpener browser;
    s.Set("browser_path", browser.script());
    s.Set("shell_open_command", "/nonexistent/opener");  // must not be used while a browser is set
    // The refused inputs include non-web schemes, an empty host, a space or newline, a bare
    // program path and a text starting with "-" that could pass as an option.
    for (const char* refused : {"", "file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "http://",
                                "http://a b", "http://a\nb", "/usr/bin/xterm", "-e http://x"}) {
        EXPECT_FALSE(OpenUrl(refused)) << refused;
    }
    // Shell metacharacters in the query must reach the opener unchanged, showing it gets the URL
    // as one argument.
    const std::string url = "https://example.com/a?x=1&y=$(id);`z`";
    ASSERT_TRUE(OpenUrl(url));
    EXPECT_EQ(browser.Received(), url);  // one argument, no shell in between
    // The scheme is matched without regard to case.
    ASSERT_TRUE(OpenUrl("HTTP://Example.com/"));
    EXPECT_EQ(browser.Received(), "HTTP://Example.com/");
}

TEST(Utils, ShellOpenGetsAbsolutePaths) {
    SettingsGuard guard;
    kav::Settings& s = kav::Settings::Instance();
    RecordingOpener opener;
    s.Set("shell_open_command", opener.script());
    kav::test::TempDir dir;
    fs::create_directory(dir.path() + "/sub");
    WriteFileBytes(dir.path() + "/sub/a.csv", "x");

    // Backslashes are turned into "/" before the path reaches the opener.
    ASSERT_TRUE(OpenWithShell(dir.path() + "\\sub\\a.csv"));
    EXPECT_EQ(opener.Received(), dir.path() + "/sub/a.csv");
    ASSERT_TRUE(ShowInExplorer(dir.path() + "/sub/a.csv"));
    // ShowInExplorer opens the containing folder, not the file itself.
    EXPECT_EQ(opener.Received(), dir.path() + "/sub");
    ASSERT_TRUE(OpenUrl("http://127.0.0.1:1/"));  // no browser set: the desktop opener
    EXPECT_EQ(opener.Received(), "http://127.0.0.1:1/");
    EXPECT_FALSE(OpenWithShell(""));

    // An opener that cannot be started makes the call return false.
    s.Set("shell_open_command", "/nonexistent/opener");
    EXPECT_FALSE(OpenWithShell(dir.path() + "/sub/a.csv"));
}
