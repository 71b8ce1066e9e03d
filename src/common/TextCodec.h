// GBK (code page 936) <-> UTF-8 for the CSV exports, and the UTF-8 byte-order mark.
#pragma once

#include <cstddef>
#include <string>

namespace kav {

// UTF-8 -> GBK. Characters GBK cannot hold (emoji, ...) and malformed UTF-8 bytes become "?",
// as Windows does for this code page; *replaced (if given) counts them. False only when the
// converter itself is unavailable.
bool Utf8ToGbk(const std::string& utf8, std::string* gbk, size_t* replaced = nullptr);
// GBK -> UTF-8. Malformed GBK bytes become U+FFFD. False only when the converter is unavailable.
bool GbkToUtf8(const std::string& gbk, std::string* utf8, size_t* replaced = nullptr);

// Convenience forms: empty text on failure.
std::string Utf8ToGbk(const std::string& utf8);
std::string GbkToUtf8(const std::string& gbk);

inline constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
bool HasUtf8Bom(const std::string& text);
// The text with a byte-order mark in front (none added when it has one already).
std::string WithUtf8Bom(const std::string& text);
// Removes a leading byte-order mark; returns whether there was one.
bool StripUtf8Bom(std::string& text);

}  // namespace kav
