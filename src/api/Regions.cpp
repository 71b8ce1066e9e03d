/*
 * Holds the region directory: three area maps and one rank-region map under one mutex, filled from
 * the API's area reply, with lookups over them. It also suggests similar names for an unknown
 * region. LoadAreaReply walks the "area" array, trims each name, code and parent, and adds the
 * complete entries; AddArea's emplace keeps the first entry for a repeated code or name.
 * CloseRegionNames scores known names by containment or by code-point edit distance, and
 * KnownRegionNames gathers those names from CApiManager's provinces, cities and rank regions.
 */
#include "api/Regions.h"

#include "api/ApiManager.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>

#include "common/Json.h"

namespace kav {

// An all-blank or empty text gives empty; otherwise blanks are cut only at the two ends.
std::string TrimBlanks(const std::string& s) {
    const char* blanks = " \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

namespace {

// Text member, or a number's decimal text; empty otherwise.
std::string CodeText(const rapidjson::Value& obj, const char* name) {
    auto it = obj.FindMember(name);
    if (it == obj.MemberEnd()) return {};
    const rapidjson::Value& v = it->value;
    // A code may arrive as text or as a number, so 12 and "12" give the same key. Non-negative
    // integers take the unsigned branch and negative ones the signed branch. Any other number is
    // rounded by "%.0f".
    if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
    if (v.IsUint64()) return std::to_string(v.GetUint64());
    if (v.IsInt64()) return std::to_string(v.GetInt64());
    if (v.IsNumber()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.0f", v.GetDouble());
        return buf;
    }
    return {};
}

}  // namespace

void RegionDirectory::Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_nameByCode.clear();
    m_codeByName.clear();
    m_parentByCode.clear();
    m_rankRegions.clear();
}

void RegionDirectory::AddArea(const std::string& code, const std::string& name, const std::string& parent) {
    std::lock_guard<std::mutex> g(m_lock);
    m_nameByCode.emplace(code, name);
    m_codeByName.emplace(name, code);
    m_parentByCode.emplace(code, parent);
}

void RegionDirectory::AddRankRegion(const std::string& name, const std::string& code) {
    std::lock_guard<std::mutex> g(m_lock);
    m_rankRegions.emplace(name, code);
}

bool RegionDirectory::LoadAreaReply(const std::string& body, std::string* err) {
    rapidjson::Document doc;
    ParseJson(doc, body);
    if (doc.HasParseError()) {
        if (err) *err = "解析生成下载文件接口数据失败(0x001)！";
        return false;
    }
    if (!doc.IsObject() || !doc.HasMember("area")) {
        if (err) *err = "解析生成下载文件接口数据失败(0x002)！";
        return false;
    }
    const rapidjson::Value& list = doc["area"];
    if (!list.IsArray()) {
        if (err) *err = "解析生成下载文件接口数据失败(0x003)！";
        return false;
    }
    for (const auto& item : list.GetArray()) {
        if (!item.IsObject()) continue;
        auto nameIt = item.FindMember("areaname");
        if (nameIt == item.MemberEnd() || !nameIt->value.IsString()) continue;
        std::string name(nameIt->value.GetString(), nameIt->value.GetStringLength());
        // The "全部" entry is skipped only on an exact match, before trimming.
        if (name == "全部") continue;
        name = TrimBlanks(name);
        std::string code = TrimBlanks(CodeText(item, "areacode"));
        std::string parent = TrimBlanks(CodeText(item, "parentareacode"));
        // Entries lacking a name, a code or a parent after trimming are dropped.
        if (!name.empty() && !code.empty() && !parent.empty()) AddArea(code, name, parent);
    }
    // Nothing is cleared here, so areas added by earlier loads also count toward success.
    return AreaCount() > 0;
}

bool RegionDirectory::IsAreaName(const std::string& name) const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_codeByName.count(name) > 0;
}

bool RegionDirectory::IsRankRegion(const std::string& name) const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_rankRegions.count(name) > 0;
}

// A missing key gives empty text.
static std::string Find(const std::map<std::string, std::string>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

std::string RegionDirectory::AreaName(const std::string& code) const {
    std::lock_guard<std::mutex> g(m_lock);
    return Find(m_nameByCode, code);
}

std::string RegionDirectory::AreaCode(const std::string& name) const {
    std::lock_guard<std::mutex> g(m_lock);
    return Find(m_codeByName, name);
}

std::string RegionDirectory::ParentCode(const std::string& code) const {
    std::lock_guard<std::mutex> g(m_lock);
    return Find(m_parentByCode, code);
}

bool RegionDirectory::FirstArea(std::string* code, std::string* name) const {
    std::lock_guard<std::mutex> g(m_lock);
    // "First" is the smallest code in string order, because std::map sorts its keys.
    if (m_nameByCode.empty()) return false;
    const auto& first = *m_nameByCode.begin();
    if (code) *code = first.first;
    if (name) *name = first.second;
    return true;
}

// Scans every area and compares parent codes as text; the result is ordered by code.
std::map<std::string, std::string> RegionDirectory::Children(const std::string& parentCode) const {
    std::lock_guard<std::mutex> g(m_lock);
    std::map<std::string, std::string> out;
    for (const auto& [code, parent] : m_parentByCode) {
        if (parent != parentCode) continue;
        auto it = m_nameByCode.find(code);
        if (it != m_nameByCode.end()) out.emplace(code, it->second);
    }
    return out;
}

std::map<std::string, std::string> RegionDirectory::RankRegions() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_rankRegions;
}

size_t RegionDirectory::AreaCount() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_nameByCode.size();
}

namespace {

// UTF-8 text as code points, so that one Chinese character is one edit.
std::vector<char32_t> CodePoints(const std::string& text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte sets the sequence length: ASCII is 1 byte and a common Chinese character
        // is 3 bytes.
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t v = n == 1 ? c : c & (0xFF >> (n + 1));
        for (size_t k = 1; k < n && i + k < text.size(); ++k) v = (v << 6) | (text[i + k] & 0x3F);
        out.push_back(v);
        i += n;
    }
    return out;
}

// Levenshtein distance kept in one row, where diag carries the previous row's value at j-1. For
// example, "abc" against "abd" gives 1.
size_t EditDistance(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

}  // namespace

std::vector<std::string> CloseRegionNames(const std::string& nameIn, const std::vector<std::string>& known,
                                          size_t max) {
    const std::string name = TrimBlanks(nameIn);
    std::vector<std::pair<size_t, std::string>> scored;
    if (name.empty()) return {};
    const auto cp = CodePoints(name);
    for (const auto& k : known) {
        size_t score;
        // A byte substring either way scores 0, so "北京" and "北京市" match each other.
        if (k.find(name) != std::string::npos || name.find(k) != std::string::npos)
            score = 0;
        else if (size_t d = EditDistance(cp, CodePoints(k)); d <= (cp.size() <= 3 ? 1u : 2u))
            score = d;
        else
            continue;
        // A name repeated in KNOWN is listed once, with the score of its first occurrence.
        if (std::none_of(scored.begin(), scored.end(), [&](const auto& s) { return s.second == k; }))
            scored.emplace_back(score, k);
    }
    // stable_sort keeps the order of KNOWN among equal scores, so for each score provinces come
    // before cities.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    // A MAX of 0 gives an empty list.
    for (size_t i = 0; i < scored.size() && out.size() < max; ++i) out.push_back(scored[i].second);
    return out;
}

std::string UnknownRegionText(const std::string& name, const std::vector<std::string>& suggestions) {
    std::string text = "未知地域：" + name;
    if (!suggestions.empty()) {
        text += "；相近的地域：";
        // Suggestions are joined with "、", with no separator before the first one.
        for (size_t i = 0; i < suggestions.size(); ++i) text += (i ? "、" : "") + suggestions[i];
    }
    return text;
}

std::vector<std::string> KnownRegionNames() {
    CApiManager& api = CApiManager::Instance();
    std::vector<std::string> names;
    // The directory lookups return empty while not signed in, so the list is then empty.
    const auto provinces = api.GetProvinces();
    for (const auto& p : provinces) names.push_back(p.second);
    // A city is left out when its name equals its province's name.
    for (const auto& p : provinces)
        for (const auto& c : api.GetCities(p.first))
            if (c.second != p.second) names.push_back(c.second);
    // Rank regions are added only when their name is not already in the list.
    for (const auto& r : api.GetRankRegions())
        if (std::find(names.begin(), names.end(), r.first) == names.end()) names.push_back(r.first);
    return names;
}

}  // namespace kav
