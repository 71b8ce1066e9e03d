/*
 * Maps the platform's JSON replies onto the text values of the work file's plan, group and word
 * rows. Small readers fetch one member and render it in a fixed form, which is empty when the
 * member is absent or of an unexpected type. The row builders combine these readers in column
 * order. ReplyArray parses a reply and picks out its array member, and IdsOf reads id lists, so
 * the download can tell an unusable reply from an empty one.
 */
#include "sync/SyncJson.h"

#include "common/Json.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "api/ApiJson.h"

namespace kav {

std::string ScheduleText(const std::vector<std::pair<int64_t, std::string>>& weekHours) {
    std::map<int64_t, std::string> weeks;
    // The first entry of a week stays, even one without hours: a later one does not fill it in.
    for (const auto& [week, hours] : weekHours) weeks.emplace(week, hours);
    std::string text;
    // The map orders weeks ascending. Weeks at or below 0 and weeks whose first entry has no hours
    // are left out, so (2,"01"),(1,""),(1,"11") gives "2:01".
    for (const auto& [week, hours] : weeks) {
        if (week <= 0 || hours.empty()) continue;
        if (!text.empty()) text += ",";
        text += std::to_string(week) + ":" + hours;
    }
    return text;
}

}  // namespace kav

namespace kav::syncjson {

// Every reader below goes through this check. A reply element of the wrong shape therefore yields
// empty values instead of reaching FindMember on a non-object.
const JsonValue* Member(const JsonValue& obj, const char* name) {
    if (!obj.IsObject()) return nullptr;
    auto it = obj.FindMember(name);
    return it == obj.MemberEnd() ? nullptr : &it->value;
}

// A member "as received": texts as they are, numbers in decimal, anything else empty.
std::string Text(const JsonValue& obj, const char* name) {
    const JsonValue* v = Member(obj, name);
    if (!v) return {};
    if (v->IsString()) return std::string(v->GetString(), v->GetStringLength());
    // Uint64 is tested first, so non-negative integers print unsigned and only negative ones reach
    // the Int64 branch. A double prints with six decimals, so 1.5 gives "1.500000".
    if (v->IsUint64()) return std::to_string(v->GetUint64());
    if (v->IsInt64()) return std::to_string(v->GetInt64());
    if (v->IsDouble()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6f", v->GetDouble());
        return buf;
    }
    if (v->IsBool()) return v->GetBool() ? "true" : "false";
    return {};
}

uint64_t Id(const JsonValue& obj, const char* name) {
    const JsonValue* v = Member(obj, name);
    // The id is 0 when the member is absent, and the row builders then store "0".
    uint64_t id = 0;
    if (v) kav::JsonId(*v, &id);
    return id;
}

namespace {

std::string Amount(const JsonValue& obj, const char* name) {
    const JsonValue* v = Member(obj, name);
    return v ? kav::JsonAmountText(*v) : std::string();
}

std::string UIntText(const JsonValue& obj, const char* name) {
    const JsonValue* v = Member(obj, name);
    return v ? kav::JsonUIntText(*v) : std::string();
}

// ["a","b"] -> "a","b" (each word in double quotes, joined by ",").
std::string WordList(const JsonValue& obj, const char* name) {
    // Elements that are not strings are skipped, so ["a",1,"b"] gives "a","b".
    const JsonValue* v = Member(obj, name);
    if (!v || !v->IsArray()) return {};
    std::string text;
    for (const auto& w : v->GetArray()) {
        if (!w.IsString()) continue;
        if (!text.empty()) text += ",";
        text += "\"" + std::string(w.GetString(), w.GetStringLength()) + "\"";
    }
    return text;
}

// Whether V nests no deeper than LIMIT levels, found without recursion.
bool NestingWithin(const JsonValue& v, size_t limit) {
    // Walks the value depth-first on an explicit stack, with the value itself at depth 1. For
    // example, [[1]] reaches depth 3 and fails for a limit of 2. The check happens when a value is
    // popped, so the walk stops at the first value found beyond LIMIT.
    std::vector<std::pair<const JsonValue*, size_t>> stack{{&v, 1}};
    while (!stack.empty()) {
        auto [value, depth] = stack.back();
        stack.pop_back();
        if (depth > limit) return false;
        if (value->IsArray())
            for (const auto& e : value->GetArray()) stack.emplace_back(&e, depth + 1);
        else if (value->IsObject())
            for (const auto& m : value->GetObject()) stack.emplace_back(&m.value, depth + 1);
    }
    return true;
}

std::string RegionText(const JsonValue& obj) {
    const JsonValue* v = Member(obj, "region");
    if (!v) return {};
    std::string raw;
    if (v->IsString()) {
        raw.assign(v->GetString(), v->GetStringLength());
    } else if (v->IsArray()) {
        // A list of codes; writing it is recursive, so absurd nesting is no list.
        if (!NestingWithin(*v, 32)) return {};
        rapidjson::StringBuffer buf;
        rapidjson::Writer<rapidjson::StringBuffer> w(buf);
        v->Accept(w);
        raw = buf.GetString();
    } else {
        raw = Text(obj, "region");
    }
    // Quotes and brackets are stripped from whichever form was taken, so the array ["110","120"]
    // is serialised as ["110","120"] and ends as 110,120. An object falls to Text and gives an
    // empty text.
    std::string out;
    for (char c : raw)
        if (c != '"' && c != '[' && c != ']') out += c;
    return out;
}

std::string Schedule(const JsonValue& obj) {
    const JsonValue* v = Member(obj, "schedule");
    if (!v || !v->IsArray()) return {};
    std::vector<std::pair<int64_t, std::string>> entries;
    for (const auto& e : v->GetArray()) {
        const JsonValue* week = Member(e, "week");
        const JsonValue* hour = Member(e, "hour");
        double w = 0;
        // A week is a small whole number; anything a 64-bit integer cannot hold is no week.
        if (!week || !kav::JsonNumber(*week, &w) || !(std::fabs(w) < 9.0e18)) continue;
        std::string hours;
        // Hour elements are joined with no separator, so [1,"02",3] gives "1023". Elements that
        // are neither Int64 nor string are skipped, and an entry without an hour array still
        // counts, with empty hours.
        if (hour && hour->IsArray()) {
            for (const auto& h : hour->GetArray()) {
                if (h.IsInt64())
                    hours += std::to_string(h.GetInt64());
                else if (h.IsString())
                    hours += std::string(h.GetString(), h.GetStringLength());
            }
        }
        // The cast truncates a fractional week, so 2.7 becomes 2. The fabs check above also turns
        // away NaN, since NaN fails every comparison.
        entries.emplace_back(static_cast<int64_t>(w), hours);
    }
    return kav::ScheduleText(entries);
}

}  // namespace

std::string PlanRegionText(const JsonValue& plan) { return RegionText(plan); }

// Parses REPLY and returns its array member NAME; sets *err to the matching message otherwise.
const JsonValue* ReplyArray(rapidjson::Document& doc, const std::string& reply, const char* name,
                            const std::string& notJson, const std::string& noMember, const std::string& notArray,
                            std::string* err) {
    kav::ParseJson(doc, reply);
    // A parse failure and a root that is not an object both report notJson. *err is written only
    // on failure. The returned pointer lives inside DOC, so DOC must outlive its use.
    if (doc.HasParseError() || !doc.IsObject()) {
        *err = notJson;
        return nullptr;
    }
    const JsonValue* v = Member(doc, name);
    if (!v) {
        *err = noMember;
        return nullptr;
    }
    if (!v->IsArray()) {
        *err = notArray;
        return nullptr;
    }
    return v;
}

std::vector<uint64_t> IdsOf(const JsonValue& arr) {
    std::vector<uint64_t> ids;
    ids.reserve(arr.Size());
    for (const auto& v : arr.GetArray()) {
        uint64_t id = 0;
        // Elements that JsonId rejects are dropped, so the result can be shorter than ARR, and
        // even empty for a non-empty reply.
        if (kav::JsonId(v, &id)) ids.push_back(id);
    }
    return ids;
}

std::vector<SqlValue> PlanRow(const JsonValue& p) {
    // The sixth value is always stored empty.
    return {std::to_string(Id(p, "id")),
            Text(p, "name"),
            Text(p, "status"),
            Amount(p, "budget"),
            RegionText(p),
            std::string(),
            Schedule(p),
            Text(p, "startDate"),
            Text(p, "endDate"),
            Text(p, "addTime"),
            Text(p, "updateTime"),
            UIntText(p, "mobilePriceRate"),
            WordList(p, "negtiveWords"),
            WordList(p, "exactNegtiveWords"),
            UIntText(p, "isPrecise"),
            UIntText(p, "device")};
}

std::vector<SqlValue> GroupRow(const JsonValue& g, const std::string& planName) {
    // The plan name does not come from the reply; the caller supplies it beside the reply's
    // campaignId.
    return {std::to_string(Id(g, "id")),
            Text(g, "name"),
            std::to_string(Id(g, "campaignId")),
            planName,
            Text(g, "status"),
            Amount(g, "price"),
            WordList(g, "negativeWords"),
            WordList(g, "exactNegativeWords"),
            Text(g, "addTime"),
            Text(g, "updateTime")};
}

std::vector<SqlValue> WordRow(const JsonValue& k, uint64_t planId, const std::string& planName,
                              const std::string& groupName) {
    std::string price = Amount(k, "price");
    // The plan id and both names come from the caller. The keyword's price fills two columns, the
    // seventh and eighth values.
    return {std::to_string(Id(k, "id")),
            Text(k, "word"),
            std::to_string(planId),
            std::to_string(Id(k, "groupId")),
            planName,
            groupName,
            price,
            price,
            Text(k, "matchType"),
            Text(k, "destinationUrl"),
            Text(k, "mobileDestinationUrl"),
            Text(k, "deeplinkUrl"),
            Text(k, "optStatus"),
            Text(k, "mobileStatus"),
            Text(k, "status"),
            Text(k, "cause"),
            Amount(k, "pcLowestPrice"),
            Amount(k, "pcLeft3Price"),
            Amount(k, "pcLeftPrice"),
            Text(k, "addTime"),
            Text(k, "updateTime"),
            UIntText(k, "wildcardTag"),
            Text(k, "tagCause")};
}

}  // namespace kav::syncjson
