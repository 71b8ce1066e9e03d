// How the platform's plan, group and keyword replies map onto the rows the download stores.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "storage/CppSQLite3.h"

namespace kav {

// The plan's schedule members as stored: "1:0101...,2:...", ascending weeks, first entry per week.
std::string ScheduleText(const std::vector<std::pair<int64_t, std::string>>& weekHours);

}  // namespace kav

namespace kav::syncjson {

using JsonValue = rapidjson::Value;

const JsonValue* Member(const JsonValue& obj, const char* name);
// A member "as received": texts as they are, numbers in decimal, anything else empty.
std::string Text(const JsonValue& obj, const char* name);
uint64_t Id(const JsonValue& obj, const char* name);

// The plan's "region" (a JSON text or array of codes) without quotes and brackets; a list nested
// absurdly deep is no list.
std::string PlanRegionText(const JsonValue& plan);

// Parses REPLY and returns its array member NAME; sets *err to the matching message otherwise.
const JsonValue* ReplyArray(rapidjson::Document& doc, const std::string& reply, const char* name,
                            const std::string& notJson, const std::string& noMember, const std::string& notArray,
                            std::string* err);
// The ids of an id-list array; elements that are no id are skipped.
std::vector<uint64_t> IdsOf(const JsonValue& arr);

// Row values in the column order of the work file's plan, group and word inserts.
std::vector<SqlValue> PlanRow(const JsonValue& p);
std::vector<SqlValue> GroupRow(const JsonValue& g, const std::string& planName);
std::vector<SqlValue> WordRow(const JsonValue& k, uint64_t planId, const std::string& planName,
                              const std::string& groupName);

}  // namespace kav::syncjson
