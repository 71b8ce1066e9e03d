// Reading the structure replies of the 360 API into the texts stored in `plan`, `group` and `word`:
// members as received, amounts and small numbers in fixed forms, word lists, regions, schedules.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kav::sync {

using JsonValue = rapidjson::Value;

// The member NAME of an object, or null (not an object, no such member).
const JsonValue* Member(const JsonValue& obj, const char* name);
// A member "as received": texts as they are, numbers in decimal, anything else empty.
std::string Text(const JsonValue& obj, const char* name);
std::string Amount(const JsonValue& obj, const char* name);
std::string UIntText(const JsonValue& obj, const char* name);
uint64_t Id(const JsonValue& obj, const char* name);
// ["a","b"] -> "a","b" (each word in double quotes, joined by ",").
std::string WordList(const JsonValue& obj, const char* name);
// The plan's "region" (a JSON text or array of codes) without quotes and brackets.
std::string RegionText(const JsonValue& obj);
// The plan's "schedule" as the stored schedule text.
std::string Schedule(const JsonValue& obj);

// Parses REPLY and returns its array member NAME; sets *err to the matching message otherwise.
const JsonValue* ReplyArray(rapidjson::Document& doc, const std::string& reply, const char* name,
                            const std::string& notJson, const std::string& noMember, const std::string& notArray,
                            std::string* err);
// The ids of an id-list array; elements that are no id are left out.
std::vector<uint64_t> IdsOf(const JsonValue& arr);

// The values of one `plan` row (16), `group` row (10) and `word` row (23), in column order; the
// name is value 1 of each.
std::vector<std::string> PlanRow(const JsonValue& plan);
std::vector<std::string> GroupRow(const JsonValue& group, uint64_t planId, const std::string& planName);
std::vector<std::string> KeywordRow(const JsonValue& keyword, uint64_t planId, const std::string& planName,
                                    const std::string& groupName);

}  // namespace kav::sync
