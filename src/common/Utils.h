// Shared helpers: text conversion, small text operations, time texts, identifiers, whole files,
// folders and the desktop shell. None of them throws; failure is an empty result or false.
//
// Text on Linux: narrow text is UTF-8 everywhere (the "ANSI" forms are UTF-8 too); wide text is
// std::wstring holding one code point per element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define KAV_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KAV_PRINTF_FORMAT(fmt, args)
#endif

// ---- text conversion: a missing (null) input gives empty text; a failed conversion too ----
std::wstring Utf8ToWide(const std::string& text);
std::wstring Utf8ToWide(const char* text);
std::string WideToUtf8(const std::wstring& text);
std::string WideToUtf8(const wchar_t* text);
// The system code page is UTF-8 here: these check the text and return it as UTF-8.
std::string WideToAnsi(const std::wstring& text);
std::string WideToAnsi(const wchar_t* text);
std::string Utf8ToAnsi(const std::string& text);
std::string Utf8ToAnsi(const char* text);

// ---- text operations ----
std::string ExtractBetween(const std::string& text, const std::string& start, const std::string& end, bool includeStart,
                           bool includeEnd);
std::wstring ExtractBetween(const std::wstring& text, const std::wstring& start, const std::wstring& end,
                            bool includeStart, bool includeEnd);
// Pieces between separators, empty pieces dropped.
std::vector<std::string> SplitSkipEmpty(const std::string& text, const std::string& separator);
// Pieces between separators, empty pieces kept; note the argument order (separator first).
std::vector<std::string> Split(const std::string& separator, const std::string& text);
// White space: space, \t, \n, \v, \f, \r.
void TrimLeft(std::string& text);
void TrimRight(std::string& text);
void TrimLeft(std::wstring& text);
void TrimRight(std::wstring& text);
void FormatString(std::string& target, const char* format, ...) KAV_PRINTF_FORMAT(2, 3);
void AppendFormat(std::string& target, const char* format, ...) KAV_PRINTF_FORMAT(2, 3);
std::string ReplaceAll(const std::string& text, const std::string& search, const std::string& replacement);
// Doubles every single quote, for text inside '...' in SQL. Prefer bound parameters.
std::string SqlEscape(const std::string& text);
// "" for empty; otherwise double quotes doubled and the whole enclosed in double quotes.
std::string CsvQuote(const char* text, size_t length);
std::string CsvQuote(const std::string& text);
std::wstring CsvQuote(const wchar_t* text, size_t length);
std::wstring CsvQuote(const std::wstring& text);
// The whole text is one decimal floating-point number, white space around it allowed.
bool IsNumber(const std::string& text);

// ---- time and identifiers ----
// Seconds since 1970 (low 32 bits, signed) directly followed by the milliseconds, unpadded.
std::string NowMillisText();
// 32 upper-case hexadecimal digits of a new random GUID; empty when none can be made.
std::string NewGuidText();
// Local time formatted with strftime (at most 128 characters); empty when the value has no local time.
std::wstring FormatTime(int64_t seconds, const std::wstring& format);
std::string FormatTime(int64_t seconds, const std::string& format);
// yyyy<ds>mm<ds>dd[ hh<ts>mm<ts>ss] in local time; empty for seconds <= 0.
std::wstring FormatDate(int64_t seconds, bool dateOnly, const std::wstring& dateSeparator,
                        const std::wstring& timeSeparator);
std::string FormatDate(int64_t seconds, bool dateOnly, const std::string& dateSeparator,
                       const std::string& timeSeparator);

// ---- files, folders and the shell (paths are UTF-8 with "/") ----
// Every "\" becomes "/"; an existing folder gets a trailing "/", anything else loses one.
std::string NormalizePath(const std::string& path);
bool IsFolder(const std::string& path);
std::string ParentFolder(const std::string& path);
// The file's bytes up to the first zero byte; empty when it cannot be read.
std::string ReadFileText(const std::string& path);
// Creates or truncates the file and writes all bytes; true when the file could be opened.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
// Opens the path with the desktop's default application.
bool OpenWithShell(const std::string& path);
// File manager on the containing folder with the item selected; false when the desktop offers
// no such call (the caller then uses ShowInExplorer).
bool ShowInFolder(const std::string& path);
// File manager on the folder that contains the path.
bool ShowInExplorer(const std::string& path);
// A configured browser program, or empty (then the desktop's default handler is used).
std::string DefaultBrowserPath();
// Opens an http:// or https:// address in the browser; anything else is refused (false).
bool OpenUrl(const std::string& address);

namespace kav {

// True for an absolute http or https address without white space or control characters.
bool IsWebAddress(const std::string& address);

// A file-dialog filter entry: the label shown and its patterns ("*.celv").
struct FileFilter {
    std::string label;
    std::vector<std::string> patterns;
};
// The strategy backup file filter of the open dialog.
FileFilter StrategyFileFilter();
// The patterns joined with ";" ("*.celv;*.CELV").
std::string FilterPatternText(const FileFilter& filter);
// True when the file name (last path element) matches one of the patterns ("*" and "?" wildcards,
// case-sensitive as written in the pattern).
bool MatchesFileFilter(const std::string& path, const FileFilter& filter);
// folder + "/" + name, without doubling a trailing "/" of the folder (multiple-selection results).
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace kav
