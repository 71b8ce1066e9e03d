/*
 * Holds the program's small helpers: strict UTF-8 and wide conversion, searching, splitting,
 * trimming, quoting and printf-style formatting, number checks, time and id texts, and file,
 * folder and link handling. The opening helpers read the shell_open_command and browser_path
 * settings from the process-wide Settings and leave the launching to the platform layer's
 * SpawnDetached and RunAndWait. Failure shows as an empty result or false, and the filesystem
 * calls use their error-code forms.
 */
#include "common/Utils.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <filesystem>

#include "common/Settings.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

// ---------------------------------------------------------------- text conversion

namespace {

// Strict UTF-8 decoding: overlong forms, surrogates and values above U+10FFFF fail.
bool DecodeUtf8(const char* s, size_t n, std::wstring* out) {
    // The lead byte fixes the length and the first payload bits, and each continuation byte must
    // be 10xxxxxx and adds six bits. Refusing leads 0xC0, 0xC1 and 0xF5 and above rules out
    // overlong two-byte forms. The three- and four-byte ranges are checked after assembly, and a
    // sequence cut off at the end fails.
    out->clear();
    out->reserve(n);
    size_t i = 0;
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            len = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            len = 4;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        out->push_back(static_cast<wchar_t>(cp));
        i += len;
    }
    return true;
}

// Each value gets its shortest form: one byte below 0x80, two below 0x800, three below 0x10000,
// otherwise four. U+4E2D becomes E4 B8 AD. A surrogate or a value past U+10FFFF fails the whole
// text.
bool EncodeUtf8(const wchar_t* s, size_t n, std::string* out) {
    out->clear();
    out->reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = static_cast<uint32_t>(s[i]);
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        if (cp < 0x80) {
            out->push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

}  // namespace

// Any invalid byte empties the whole result; no partial text is returned.
std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    if (!DecodeUtf8(text.data(), text.size(), &out)) out.clear();
    return out;
}
std::wstring Utf8ToWide(const char* text) { return text ? Utf8ToWide(std::string(text)) : std::wstring(); }

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    if (!EncodeUtf8(text.data(), text.size(), &out)) out.clear();
    return out;
}
std::string WideToUtf8(const wchar_t* text) { return text ? WideToUtf8(std::wstring(text)) : std::string(); }

std::string WideToAnsi(const std::wstring& text) { return WideToUtf8(text); }
std::string WideToAnsi(const wchar_t* text) { return WideToUtf8(text); }

// Returns the input unchanged when it is valid UTF-8 and "" otherwise; the decoded form serves
// only as the check.
std::string Utf8ToAnsi(const std::string& text) {
    std::wstring w;
    return DecodeUtf8(text.data(), text.size(), &w) ? text : std::string();
}
std::string Utf8ToAnsi(const char* text) { return text ? Utf8ToAnsi(std::string(text)) : std::string(); }

// ---------------------------------------------------------------- text operations

namespace {

// An empty START begins at offset 0, and a missing END returns the rest of the text. "a[b]c" with
// "[" and "]" gives "b", or "[b]" with both includes; an absent START gives "".
template <typename S>
S ExtractBetweenT(const S& text, const S& start, const S& end, bool includeStart, bool includeEnd) {
    if (text.empty() || (start.empty() && end.empty())) return S();
    size_t pos = start.empty() ? 0 : text.find(start);
    if (pos == S::npos) return S();
    S rest = text.substr(includeStart ? pos : pos + start.size());
    if (!end.empty()) {
        size_t e = rest.find(end);
        if (e != S::npos) return rest.substr(0, includeEnd ? e + end.size() : e);
    }
    return rest;
}

template <typename S, typename C>
bool IsSpaceT(C c) {
    return c == C(' ') || c == C('\t') || c == C('\n') || c == C('\v') || c == C('\f') || c == C('\r');
}

template <typename S>
void TrimLeftT(S& text) {
    size_t i = 0;
    while (i < text.size() && IsSpaceT<S>(text[i])) ++i;
    text.erase(0, i);
}

template <typename S>
void TrimRightT(S& text) {
    size_t n = text.size();
    while (n > 0 && IsSpaceT<S>(text[n - 1])) --n;
    text.erase(n);
}

// Empty input gives an empty string rather than a pair of quotes. Otherwise each inner quote is
// doubled inside outer quotes, so a"b becomes "a""b".
template <typename C>
std::basic_string<C> CsvQuoteT(const C* text, size_t length) {
    std::basic_string<C> out;
    if (!text || length == 0) return out;
    out.reserve(length + 2);
    out.push_back(C('"'));
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == C('"')) out.push_back(C('"'));
        out.push_back(text[i]);
    }
    out.push_back(C('"'));
    return out;
}

// The first vsnprintf uses a copy because it consumes the argument list, and the original list
// serves the second pass. That pass runs only past 511 characters, sized from the first count plus
// one for the terminator, which resize then drops. A negative count leaves the target cleared when
// replacing, unchanged when appending.
void VFormat(std::string& target, bool append, const char* format, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (!append) target.clear();
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof(small)) {
        target.append(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    big.resize(static_cast<size_t>(n));
    target += big;
}

}  // namespace

std::string ExtractBetween(const std::string& text, const std::string& start, const std::string& end, bool includeStart,
                           bool includeEnd) {
    return ExtractBetweenT(text, start, end, includeStart, includeEnd);
}

std::wstring ExtractBetween(const std::wstring& text, const std::wstring& start, const std::wstring& end,
                            bool includeStart, bool includeEnd) {
    return ExtractBetweenT(text, start, end, includeStart, includeEnd);
}

// Empty pieces are dropped, so "a,,b," with "," gives {"a","b"}. The loop ends once pos passes the
// end after the last piece. An empty separator returns the whole text as one piece.
std::vector<std::string> SplitSkipEmpty(const std::string& text, const std::string& separator) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    if (separator.empty()) {
        out.push_back(text);
        return out;
    }
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t next = text.find(separator, pos);
        if (next == std::string::npos) next = text.size();
        if (next > pos) out.push_back(text.substr(pos, next - pos));
        pos = next + separator.size();
    }
    return out;
}

// The separator comes first here. Empty pieces are kept: "a,,b," gives {"a","","b",""}, and empty
// text gives one empty piece.
std::vector<std::string> Split(const std::string& separator, const std::string& text) {
    std::vector<std::string> out;
    if (separator.empty()) {
        out.push_back(text);
        return out;
    }
    size_t pos = 0;
    for (;;) {
        size_t next = text.find(separator, pos);
        if (next == std::string::npos) break;
        out.push_back(text.substr(pos, next - pos));
        pos = next + separator.size();
    }
    out.push_back(text.substr(pos));
    return out;
}

void TrimLeft(std::string& text) { TrimLeftT(text); }
void TrimRight(std::string& text) { TrimRightT(text); }
void TrimLeft(std::wstring& text) { TrimLeftT(text); }
void TrimRight(std::wstring& text) { TrimRightT(text); }

void FormatString(std::string& target, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VFormat(target, false, format, args);
    va_end(args);
}

void AppendFormat(std::string& target, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VFormat(target, true, format, args);
    va_end(args);
}

// The search resumes after the inserted replacement, so one containing SEARCH is not rescanned:
// "'" to "''" turns "a'b" into "a''b" and stops.
std::string ReplaceAll(const std::string& text, const std::string& search, const std::string& replacement) {
    std::string out = text;
    if (out.empty() || search.empty()) return out;
    size_t pos = out.find(search);
    while (pos != std::string::npos) {
        out.replace(pos, search.size(), replacement);
        pos = out.find(search, pos + replacement.size());
    }
    return out;
}

std::string SqlEscape(const std::string& text) { return ReplaceAll(text, "'", "''"); }

std::string CsvQuote(const char* text, size_t length) { return CsvQuoteT(text, length); }
std::string CsvQuote(const std::string& text) { return CsvQuoteT(text.data(), text.size()); }
std::wstring CsvQuote(const wchar_t* text, size_t length) { return CsvQuoteT(text, length); }
std::wstring CsvQuote(const std::wstring& text) { return CsvQuoteT(text.data(), text.size()); }

// Allows outer whitespace, a sign, at least one digit around an optional point, and an optional
// exponent. "5.", ".5" and " -1.5e3 " pass, while "." and "+" fail. An exponent without digits is
// rewound, so "1e" fails on its trailing "e".
bool IsNumber(const std::string& text) {
    // Decimal forms only: "inf", "nan" and hexadecimal floats are not numbers a user types.
    size_t i = 0, n = text.size();
    auto space = [&](size_t k) { return k < n && IsSpaceT<std::string>(text[k]); };
    auto digit = [&](size_t k) { return k < n && text[k] >= '0' && text[k] <= '9'; };
    while (space(i)) ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t intDigits = 0, fracDigits = 0;
    while (digit(i)) ++i, ++intDigits;
    if (i < n && text[i] == '.') {
        ++i;
        while (digit(i)) ++i, ++fracDigits;
    }
    if (intDigits + fracDigits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        size_t save = i++;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        size_t expDigits = 0;
        while (digit(i)) ++i, ++expDigits;
        if (expDigits == 0) i = save;  // "1e" reads as 1 followed by "e"
    }
    while (space(i)) ++i;
    return i == n;
}

// ---------------------------------------------------------------- time and identifiers

std::string NowMillisText() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    int32_t secs = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ms / 1000)));
    return std::to_string(secs) + std::to_string(ms % 1000);
}

// Sets the version and variant bits of 16 random bytes and prints them as 32 uppercase hex digits
// without dashes; "" when the random source fails.
std::string NewGuidText() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof(b)) != 1) return "";
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    FormatString(out, "%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4],
                 b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

std::wstring FormatTime(int64_t seconds, const std::wstring& format) {
    std::tm tm{};
    if (!kav::platform::LocalTime(seconds, &tm)) return L"";
    wchar_t buf[128];
    // wcsftime returns 0 when the result and its terminator exceed 128 characters, so such a
    // format yields "".
    size_t n = std::wcsftime(buf, 128, format.c_str(), &tm);
    return std::wstring(buf, n);
}

std::string FormatTime(int64_t seconds, const std::string& format) {
    // Through the wide form, so both keep the same limit of characters.
    return WideToUtf8(FormatTime(seconds, Utf8ToWide(format)));
}

std::string FormatDate(int64_t seconds, bool dateOnly, const std::string& dateSeparator,
                       const std::string& timeSeparator) {
    std::tm tm{};
    // Zero or negative seconds and a failed conversion give "". The output is a four-digit year
    // with two-digit month and day, and optionally a zero-padded 24-hour time.
    if (seconds <= 0 || !kav::platform::LocalTime(seconds, &tm)) return "";
    std::string out;
    FormatString(out, "%4.4d%s%2.2d%s%2.2d", tm.tm_year + 1900, dateSeparator.c_str(), tm.tm_mon + 1,
                 dateSeparator.c_str(), tm.tm_mday);
    if (!dateOnly) {
        AppendFormat(out, " %2.2d%s%2.2d%s%2.2d", tm.tm_hour, timeSeparator.c_str(), tm.tm_min, timeSeparator.c_str(),
                     tm.tm_sec);
    }
    return out;
}

std::wstring FormatDate(int64_t seconds, bool dateOnly, const std::wstring& dateSeparator,
                        const std::wstring& timeSeparator) {
    return Utf8ToWide(FormatDate(seconds, dateOnly, WideToUtf8(dateSeparator), WideToUtf8(timeSeparator)));
}

// ---------------------------------------------------------------- files, folders, shell

std::string NormalizePath(const std::string& path) {
    // Backslashes become slashes. An existing folder always ends with "/", anything else loses one
    // trailing slash, and the root "/" is kept.
    if (path.empty()) return "";
    std::string p = path;
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    if (IsFolder(p)) {
        if (p.back() != '/') p.push_back('/');
    } else if (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    return p;
}

bool IsFolder(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return fs::is_directory(fs::path(path), ec);
}

// A path that is a folder comes back as itself, without the trailing slash, not as its parent.
// "dir/a.txt" gives "dir", "/a.txt" gives "/", and a slashless name comes back unchanged.
std::string ParentFolder(const std::string& path) {
    if (path.empty()) return "";
    std::string p = NormalizePath(path);
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    if (IsFolder(p)) return p;
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return p;
    if (slash == 0) return "/";  // the parent of "/name" is the root, not ""
    return p.substr(0, slash);
}

std::string ReadFileText(const std::string& path) {
    if (path.empty()) return "";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.append(buf, n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return "";
    // Contents stop at the first NUL byte, and a read error gives "" instead of the bytes read so
    // far.
    size_t zero = data.find('\0');
    if (zero != std::string::npos) data.resize(zero);
    return data;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    if (path.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Empty BYTES still creates or truncates the file and reports success.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // A full disk shows only at write or close; that is a failure, not a success.
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

namespace {

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    return ec ? path : p.string();
}

// An empty shell_open_command starts nothing and fails. Otherwise the program and target go to
// SpawnDetached as two separate items.
bool ShellOpen(const std::string& target) {
    std::string program = kav::Settings::Instance().Str("shell_open_command");
    if (program.empty()) return false;
    return kav::platform::SpawnDetached({program, target});
}

// Each byte outside letters, digits and "/-_.~" becomes uppercase percent-hex, so UTF-8 names
// survive byte by byte: a space becomes %20 and a comma %2C.
std::string FileUri(const std::string& absPath) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absPath) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                     c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(kHex[c >> 4]);
            uri.push_back(kHex[c & 0x0F]);
        }
    }
    return uri;
}

}  // namespace

bool OpenWithShell(const std::string& path) {
    if (path.empty()) return false;
    // Absolute, so that a name starting with "-" cannot read as an option of the opener.
    return ShellOpen(AbsolutePath(NormalizePath(path)));
}

// The trailing slash from NormalizePath is removed before the URI is built, and success means
// RunAndWait returned 0.
bool ShowInFolder(const std::string& path) {
    if (path.empty()) return false;
    std::string abs = AbsolutePath(NormalizePath(path));
    if (abs.size() > 1 && abs.back() == '/') abs.pop_back();
    // The freedesktop file-manager interface; commas are percent-encoded, so the one item
    // stays one array element.
    return kav::platform::RunAndWait({"dbus-send", "--session", "--print-reply", "--reply-timeout=5000",
                                      "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                      "org.freedesktop.FileManager1.ShowItems", "array:string:" + FileUri(abs),
                                      "string:"}) == 0;
}

// Opens the containing folder with the shell opener, and a path without a parent part is opened as
// it is.
bool ShowInExplorer(const std::string& path) {
    if (path.empty()) return false;
    std::string abs = AbsolutePath(NormalizePath(path));
    if (abs.size() > 1 && abs.back() == '/') abs.pop_back();
    fs::path parent = fs::path(abs).parent_path();
    return ShellOpen(parent.empty() ? abs : parent.string());
}

std::string DefaultBrowserPath() { return kav::Settings::Instance().Str("browser_path"); }

// Only http and https addresses pass. A set browser_path is started with the address; otherwise
// the shell opener is used.
bool OpenUrl(const std::string& address) {
    if (!kav::IsWebAddress(address)) return false;
    std::string browser = DefaultBrowserPath();
    if (!browser.empty()) return kav::platform::SpawnDetached({browser, address});
    return ShellOpen(address);
}

namespace kav {

bool IsWebAddress(const std::string& address) {
    auto startsWithNoCase = [&](const char* prefix) {
        size_t n = std::char_traits<char>::length(prefix);
        if (address.size() <= n) return false;
        for (size_t i = 0; i < n; ++i) {
            char c = address[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    if (!startsWithNoCase("http://") && !startsWithNoCase("https://")) return false;
    for (unsigned char c : address) {
        // A control byte, a space or DEL anywhere refuses the address, while bytes above 0x7F are
        // allowed.
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Matching is case-sensitive, so both cases of the extension are listed.
FileFilter StrategyFileFilter() { return FileFilter{"所有文件(*.celv;*.CELV)", {"*.celv", "*.CELV"}}; }

std::string FilterPatternText(const FileFilter& filter) {
    std::string out;
    for (const auto& p : filter.patterns) {
        if (!out.empty()) out += ';';
        out += p;
    }
    return out;
}

namespace {

// "*" matches any run and "?" one character, case-sensitively. On a mismatch after a "*", the star
// is retried one character further on, so "*.celv" matches "a.b.celv". Trailing stars may match
// nothing.
bool GlobMatch(const char* pat, const char* s) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*s) {
        if (*pat == '*') {
            star = pat++;
            resume = s;
        } else if (*pat == '?' || *pat == *s) {
            ++pat;
            ++s;
        } else if (star) {
            pat = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (*pat == '*') ++pat;
    return *pat == '\0';
}

}  // namespace

// Only the part after the last "/" or "\" is matched, and a path ending in a separator has an
// empty name that never matches.
bool MatchesFileFilter(const std::string& path, const FileFilter& filter) {
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return false;
    for (const auto& p : filter.patterns) {
        if (GlobMatch(p.c_str(), name.c_str())) return true;
    }
    return false;
}

// An empty folder gives the name alone, and no second slash is added after a folder that already
// ends in one.
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace kav
