// Parsing JSON that comes from outside (API replies, files): without recursion, so that no depth
// of nesting can exhaust the stack of the reading thread.
#pragma once

#include <rapidjson/document.h>

#include <string>

namespace kav {

inline void ParseJson(rapidjson::Document& doc, const char* text, size_t size) {
    doc.Parse<rapidjson::kParseIterativeFlag>(text, size);
}
inline void ParseJson(rapidjson::Document& doc, const std::string& text) { ParseJson(doc, text.data(), text.size()); }

}  // namespace kav
