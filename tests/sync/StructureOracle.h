// What the account database must hold after a complete structure download from a sandbox: read
// straight from the sandbox's API replies and turned into column texts here, independently of the
// download code. Also reads the same columns back from an account database.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "api/ApiManager.h"
#include "api/FormBody.h"
#include "common/Settings.h"
#include "storage/CppSQLite3.h"
#include "test_support/Sandbox.h"

namespace kav::test {

// Table -> id -> column texts in the order of kColumns.
struct Structure {
    // Each map is keyed by row id. Each value holds that row's column texts, one per entry of the
    // matching k*Cols list.
    std::map<std::string, std::vector<std::string>> plans, groups, words;
    // std::map equality compares ids and every column text, so two structures are equal only when
    // each table has the same rows with the same values.
    bool operator==(const Structure& o) const { return plans == o.plans && groups == o.groups && words == o.words; }
    size_t Rows() const { return plans.size() + groups.size() + words.size(); }
};

// These lists serve both as the SELECT list in ReadTable and as the positional order in which
// ExpectedStructure fills its vectors. Entry i of a row is the i-th name here, so the two must
// change together. Backticks quote names such as `group`, which is an SQL keyword.
inline const char* const kPlanCols =
    "`id`,`name`,`status`,`budget`,`region`,`searchIntention`,`schedule`,`startDate`,`endDate`,`addTime`,"
    "`updateTime`,`mobilePriceRate`,`negtiveWords`,`exactNegtiveWords`,`isPrecise`,`device`";
inline const char* const kGroupCols =
    "`id`,`name`,`planId`,`planName`,`status`,`price`,`negativeWords`,`exactNegativeWords`,`addTime`,`updateTime`";
inline const char* const kWordCols =
    "`id`,`name`,`planId`,`groupId`,`planName`,`groupName`,`orgbid`,`bid`,`matchType`,`destinationUrl`,"
    "`mobileDestinationUrl`,`deeplinkUrl`,`optStatus`,`mobileStatus`,`status`,`cause`,`pcLowestPrice`,"
    "`pcLeft3Price`,`pcLeftPrice`,`addTime`,`updateTime`,`wildcardTag`,`tagCause`,`bidcelv`,`wordtag`";

// Runs one SELECT and keys each row by its first column, so every list here must begin with `id`;
// on a repeated id the later row wins. NULL reads as "<NULL>", so it cannot compare equal to an
// empty text from the oracle.
inline std::map<std::string, std::vector<std::string>> ReadTable(CppSQLite3DB& db, const std::string& table,
                                                                 const char* cols) {
    std::map<std::string, std::vector<std::string>> rows;
    for (auto q = db.execQuery(std::string("select ") + cols + " from `" + table + "`;"); !q.eof(); q.nextRow()) {
        std::vector<std::string> r;
        for (int i = 0; i < q.numFields(); ++i) r.push_back(q.getStringField(i, "<NULL>"));
        rows[r[0]] = r;
    }
    return rows;
}

// Reads the plan, group and word tables of one account file into a Structure through a single
// connection.
inline Structure ReadStructure(const std::string& dbPath) {
    CppSQLite3DB db;
    db.Open(dbPath);
    return {ReadTable(db, "plan", kPlanCols), ReadTable(db, "group", kGroupCols), ReadTable(db, "word", kWordCols)};
}

// A minimal sandbox client, independent of the download code. The constructor logs in without a
// token header. If the reply parses and has accessToken, it keeps that token. ok() reports whether
// that worked.
class SandboxApi {
public:
    SandboxApi(const SandboxProcess& sb, const std::string& user, const std::string& password) : m_port(sb.port()) {
        std::string reply = Post(
            "/uc/account/clientLogin",
            kav::FormBody({{"format", "json"}, {"username", user}, {"passwd", CApiManager::EncryptPassword(password)}}),
            false);
        rapidjson::Document d;
        d.Parse(reply.c_str());
        if (!d.HasParseError() && d.IsObject() && d.HasMember("accessToken")) m_token = d["accessToken"].GetString();
    }
    bool ok() const { return !m_token.empty(); }

    std::string Post(const std::string& path, const std::string& body, bool token = true) const {
        // Every request carries apiKey from Settings; accessToken is added unless token is false,
        // as for the login itself.
        std::vector<std::pair<std::string, std::string>> h = {{"apiKey", Settings::Instance().Str("api_key")}};
        if (token) h.emplace_back("accessToken", m_token);
        // Only the reply body is returned; the HTTP status is not looked at.
        return PlainHttp(m_port, "POST", path, body, "application/x-www-form-urlencoded", h).body;
    }

private:
    int m_port;
    std::string m_token;
};

namespace oracle {

// Member as text: strings as they are, integers in decimal, for example 5 gives "5" and -3 gives
// "-3". Unsigned is tried first so large ids keep their full range. A missing member, a fraction
// or another type gives "".
inline std::string Str(const rapidjson::Value& o, const char* name) {
    if (!o.HasMember(name)) return "";
    const auto& v = o[name];
    if (v.IsString()) return v.GetString();
    if (v.IsUint64()) return std::to_string(v.GetUint64());
    if (v.IsInt64()) return std::to_string(v.GetInt64());
    return "";
}
// Money-style fields at six decimals, from a number or a numeric string: 1.5 gives "1.500000",
// "0.3" gives "0.300000". Other types count as 0, giving "0.000000", while a missing member gives
// "".
inline std::string Six(const rapidjson::Value& o, const char* name) {
    if (!o.HasMember(name)) return "";
    const auto& v = o[name];
    double d = v.IsNumber() ? v.GetDouble() : v.IsString() ? std::atof(v.GetString()) : 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", d);
    return buf;
}
// Joins a string array as quoted, comma-separated items: ["a","b"] gives "a","b" with the quotes
// kept. A missing or non-array member gives "".
inline std::string Words(const rapidjson::Value& o, const char* name) {
    std::string out;
    if (!o.HasMember(name) || !o[name].IsArray()) return out;
    for (const auto& w : o[name].GetArray()) out += (out.empty() ? "\"" : ",\"") + std::string(w.GetString()) + "\"";
    return out;
}
// Ids from the array member of a reply, strings as they are and numbers as unsigned decimals. A
// parse error or a missing member gives an empty list.
inline std::vector<std::string> Ids(const std::string& reply, const char* name) {
    rapidjson::Document d;
    d.Parse(reply.c_str());
    std::vector<std::string> ids;
    if (d.HasParseError() || !d.HasMember(name)) return ids;
    for (const auto& v : d[name].GetArray())
        ids.push_back(v.IsString() ? std::string(v.GetString()) : std::to_string(v.GetUint64()));
    return ids;
}
// Up to n ids from position from, written as an unquoted JSON array: with ids a, b, c, from 1 and
// n 99, the result is "[b,c]". A start past the end gives "[]".
inline std::string IdList(const std::vector<std::string>& ids, size_t from, size_t n) {
    std::string s = "[";
    for (size_t i = from; i < from + n && i < ids.size(); ++i) s += (i > from ? "," : "") + ids[i];
    return s + "]";
}

}  // namespace oracle

// The structure the sandbox holds now; bidcelv/wordtag from CELV/TAGS (word id -> text).
inline Structure ExpectedStructure(const SandboxApi& api, const std::map<std::string, std::string>& celv = {},
                                   const std::map<std::string, std::string>& tags = {}) {
    using namespace oracle;
    Structure s;
    std::map<std::string, std::string> planNames, groupNames, groupPlan;
    // Plan details are fetched in batches of 99 ids; groups and keywords below use batches of 999.
    auto planIds = Ids(api.Post("/dianjing/account/getCampaignIdList", "format=json"), "campaignIdList");
    for (size_t i = 0; i < planIds.size(); i += 99) {
        rapidjson::Document d;
        std::string r = api.Post("/dianjing/campaign/getInfoByIdList",
                                 kav::FormBody({{"format", "json"}, {"idList", IdList(planIds, i, 99)}}));
        d.Parse(r.c_str());
        for (const auto& p : d["campaignList"].GetArray()) {
            // Region keeps its text minus quotes and brackets, so ["a","b"] becomes a,b.
            std::string region = Str(p, "region"), cleaned;
            for (char c : region)
                if (c != '"' && c != '[' && c != ']') cleaned += c;
            // One hour string per week number, first entry winning. The map sorts by week, so week
            // 2 with hours [0,1,1] and week 1 with [1] yield "1:1,2:011". Weeks at or below 0 and
            // empty hour lists are dropped.
            std::map<int, std::string> weeks;
            if (p.HasMember("schedule"))
                for (const auto& e : p["schedule"].GetArray()) {
                    std::string hours;
                    for (const auto& h : e["hour"].GetArray()) hours += std::to_string(h.GetInt());
                    int week = e["week"].IsNumber() ? e["week"].GetInt() : std::atoi(e["week"].GetString());
                    if (!weeks.count(week)) weeks[week] = hours;
                }
            std::string schedule;
            for (const auto& [w, h] : weeks)
                if (w > 0 && !h.empty()) schedule += (schedule.empty() ? "" : ",") + std::to_string(w) + ":" + h;
            // Plan names are kept for the planName columns of groups and words below.
            std::string id = Str(p, "id");
            planNames[id] = Str(p, "name");
            s.plans[id] = {id,
                           Str(p, "name"),
                           Str(p, "status"),
                           Six(p, "budget"),
                           cleaned,
                           "",
                           schedule,
                           Str(p, "startDate"),
                           Str(p, "endDate"),
                           Str(p, "addTime"),
                           Str(p, "updateTime"),
                           Str(p, "mobilePriceRate"),
                           Words(p, "negtiveWords"),
                           Words(p, "exactNegtiveWords"),
                           Str(p, "isPrecise"),
                           Str(p, "device")};
        }
    }
    std::vector<std::string> groupIds;
    // One id request per plan; the group ids are concatenated in plan order before the batched
    // detail requests.
    for (const auto& pid : planIds) {
        auto g = Ids(
            api.Post("/dianjing/group/getIdListByCampaignId", "format=json&campaignId=" + pid + "&status=&fromTime="),
            "groupIdList");
        groupIds.insert(groupIds.end(), g.begin(), g.end());
    }
    for (size_t i = 0; i < groupIds.size(); i += 999) {
        rapidjson::Document d;
        d.Parse(api.Post("/dianjing/group/getInfoByIdList",
                         kav::FormBody({{"format", "json"}, {"idList", IdList(groupIds, i, 999)}}))
                    .c_str());
        for (const auto& g : d["groupList"].GetArray()) {
            std::string id = Str(g, "id"), plan = Str(g, "campaignId");
            groupNames[id] = Str(g, "name");
            groupPlan[id] = plan;
            // planNames[plan] inserts "" for a plan not seen above, so a group of an unknown plan
            // expects an empty planName.
            s.groups[id] = {id,
                            Str(g, "name"),
                            plan,
                            planNames[plan],
                            Str(g, "status"),
                            Six(g, "price"),
                            Words(g, "negativeWords"),
                            Words(g, "exactNegativeWords"),
                            Str(g, "addTime"),
                            Str(g, "updateTime")};
        }
    }
    std::vector<std::string> wordIds;
    // One keyword id request per group, collected the same way.
    for (const auto& gid : groupIds) {
        auto w =
            Ids(api.Post("/dianjing/keyword/getIdListByGroupId", "format=json&groupId=" + gid + "&status=&matchType="),
                "keywordIdList");
        wordIds.insert(wordIds.end(), w.begin(), w.end());
    }
    for (size_t i = 0; i < wordIds.size(); i += 999) {
        rapidjson::Document d;
        d.Parse(api.Post("/dianjing/keyword/getInfoByIdList",
                         kav::FormBody({{"format", "json"}, {"idList", IdList(wordIds, i, 999)}}))
                    .c_str());
        for (const auto& k : d["keywordList"].GetArray()) {
            // The keyword's plan comes from its group's campaignId as recorded above, not from the
            // keyword reply.
            std::string id = Str(k, "id"), group = Str(k, "groupId"), plan = groupPlan[group];
            // Words absent from CELV or TAGS expect an empty bidcelv or wordtag.
            auto find = [&id](const std::map<std::string, std::string>& m) {
                auto it = m.find(id);
                return it == m.end() ? std::string() : it->second;
            };
            s.words[id] = {id,
                           Str(k, "word"),
                           plan,
                           group,
                           planNames[plan],
                           groupNames[group],
                           Six(k, "price"),
                           Six(k, "price"),
                           Str(k, "matchType"),
                           Str(k, "destinationUrl"),
                           Str(k, "mobileDestinationUrl"),
                           Str(k, "deeplinkUrl"),
                           Str(k, "optStatus"),
                           Str(k, "mobileStatus"),
                           Str(k, "status"),
                           Str(k, "cause"),
                           Six(k, "pcLowestPrice"),
                           Six(k, "pcLeft3Price"),
                           Six(k, "pcLeftPrice"),
                           Str(k, "addTime"),
                           Str(k, "updateTime"),
                           Str(k, "wildcardTag"),
                           Str(k, "tagCause"),
                           find(celv),
                           find(tags)};
        }
    }
    return s;
}

// First difference between two structures, for failure messages.
inline std::string FirstDifference(const Structure& want, const Structure& got) {
    // Checks row counts first, then that each wanted id exists, then the first differing column by
    // index, for example "word 12 column 7: want [1.000000] got [2.000000]". It returns "" when
    // the tables match.
    auto cmp = [](const char* table, const std::map<std::string, std::vector<std::string>>& a,
                  const std::map<std::string, std::vector<std::string>>& b) -> std::string {
        if (a.size() != b.size())
            return std::string(table) + ": " + std::to_string(a.size()) + " rows wanted, " + std::to_string(b.size());
        for (const auto& [id, row] : a) {
            auto it = b.find(id);
            if (it == b.end()) return std::string(table) + " " + id + " missing";
            for (size_t i = 0; i < row.size(); ++i)
                if (row[i] != it->second[i])
                    return std::string(table) + " " + id + " column " + std::to_string(i) + ": want [" + row[i] +
                           "] got [" + it->second[i] + "]";
        }
        return "";
    };
    // All three tables are compared, and the first non-empty message in plan, group, word order is
    // returned.
    for (auto d : {cmp("plan", want.plans, got.plans), cmp("group", want.groups, got.groups),
                   cmp("word", want.words, got.words)})
        if (!d.empty()) return d;
    // Empty when the two structures are equal.
    return "";
}

}  // namespace kav::test
