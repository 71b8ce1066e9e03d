/*
 * Builds ToolEntry records from a JSON array. Each object's string members are copied through
 * Member, which gives "" for a missing or non-string member. A colour that is not "#" plus six hex
 * digits is replaced by a fixed default. A link without a scheme is joined to the base, and
 * IsWebAddress then decides whether it is kept.
 */
#include "common/ToolEntries.h"

#include <rapidjson/document.h>

#include <cctype>

#include "common/Utils.h"

namespace kav {

namespace {

std::string Member(const rapidjson::Value& o, const char* name) {
    auto it = o.FindMember(name);
    return it != o.MemberEnd() && it->value.IsString() ? std::string(it->value.GetString(), it->value.GetStringLength())
                                                       : std::string();
}

bool IsColor(const std::string& s) {
    if (s.size() != 7 || s[0] != '#') return false;
    for (size_t i = 1; i < s.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// "scheme:" before any "/", "?" or "#": the link names its own scheme (http, https, file, javascript ...).
bool HasScheme(const std::string& url) {
    // "mailto:x" has a scheme, while "products/a:b" does not, because its "/" comes before the
    // colon.
    const size_t colon = url.find(':');
    return colon != std::string::npos && url.find_first_of("/?#") > colon;
}

}  // namespace

bool ParseToolEntries(const std::string& json, const std::string& base, std::vector<ToolEntry>* out,
                      std::string* error) {
    out->clear();
    rapidjson::Document doc;
    doc.Parse(json.c_str(), json.size());
    if (doc.HasParseError() || !doc.IsArray()) {
        if (error) *error = "应用列表格式有误";
        return false;
    }
    for (const rapidjson::Value& o : doc.GetArray()) {
        if (!o.IsObject()) continue;
        ToolEntry e;
        e.id = Member(o, "id");
        e.name = Member(o, "name");
        if (e.id.empty() || e.name.empty()) continue;
        e.badge = Member(o, "badge");
        e.color = Member(o, "color");
        if (!IsColor(e.color)) e.color = "#2B82DE";
        e.description = Member(o, "description");
        std::string url = Member(o, "url");
        if (!url.empty() && !HasScheme(url) && url.rfind("//", 0) != 0) {
            std::string root = base;
            if (!root.empty() && root.back() != '/') root += '/';
            while (!url.empty() && url.front() == '/') url.erase(0, 1);
            url = root + url;
        }
        if (IsWebAddress(url)) e.url = url;
        out->push_back(std::move(e));
    }
    return true;
}

}  // namespace kav
