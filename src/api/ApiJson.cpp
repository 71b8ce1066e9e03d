/*
 * Converts API reply members with rapidjson; ids and numbers may arrive either as JSON numbers or
 * as strings holding them. JsonId and JsonNumber are the base readers, and every helper and parser
 * below builds on them, so what those two accept decides what all of them accept. The parsers
 * clear their outputs first, fail only on a wrong reply shape, and skip single entries they cannot
 * read.
 */
#include "api/ApiJson.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/Json.h"

namespace kav {

// Negative and fractional JSON numbers fail, since IsUint64 is false for them; a string must be
// non-empty and all ASCII digits, so "+5", " 5" and "5e2" fail before strtoull.
bool JsonId(const rapidjson::Value& v, uint64_t* out) {
    if (v.IsUint64()) {
        *out = v.GetUint64();
        return true;
    }
    if (!v.IsString() || v.GetStringLength() == 0) return false;
    const char* s = v.GetString();
    for (const char* p = s; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    // errno is cleared so ERANGE reports only this conversion: "18446744073709551615" passes,
    // "18446744073709551616" fails.
    errno = 0;
    unsigned long long n = std::strtoull(s, nullptr, 10);
    if (errno == ERANGE) return false;
    *out = n;
    return true;
}

bool JsonNumber(const rapidjson::Value& v, double* out) {
    if (v.IsNumber()) {
        *out = v.GetDouble();
        return true;
    }
    if (!v.IsString() || v.GetStringLength() == 0) return false;
    // The whole string must be consumed: "1.5x" fails at end, and "abc" fails because end does not
    // move.
    char* end = nullptr;
    double d = std::strtod(v.GetString(), &end);
    if (end == v.GetString() || *end != '\0') return false;
    *out = d;
    return true;
}

std::string JsonAmountText(const rapidjson::Value& v) {
    double d = 0;
    if (JsonNumber(v, &d)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6f", d);
        return buf;
    }
    // Non-numeric strings return unchanged; null, booleans, arrays and objects give empty text.
    return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : std::string();
}

std::string JsonUIntText(const rapidjson::Value& v) {
    uint64_t n = 0;
    // JsonId goes first so large integers keep every digit; 2.7 falls through and prints as "3".
    if (JsonId(v, &n)) return std::to_string(n);
    double d = 0;
    if (JsonNumber(v, &d) && d >= 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.0f", d);
        return buf;
    }
    return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : std::string();
}

bool ParseFailKeywordIds(const std::string& reply, std::vector<uint64_t>* failed) {
    failed->clear();
    rapidjson::Document doc;
    ParseJson(doc, reply);
    if (doc.HasParseError() || !doc.IsObject()) return false;
    auto it = doc.FindMember("failKeywordIds");
    if (it == doc.MemberEnd()) return false;
    rapidjson::Document inner;
    // inner is declared outside the if because list may point into it during the loop below.
    const rapidjson::Value* list = &it->value;
    if (it->value.IsString()) {
        if (it->value.GetStringLength() == 0) return false;
        ParseJson(inner, it->value.GetString(), it->value.GetStringLength());
        if (inner.HasParseError()) return false;
        list = &inner;
    }
    if (!list->IsArray()) return false;
    // Unreadable ids are skipped, so [] or ["x"] give true with an empty list.
    for (const auto& id : list->GetArray()) {
        uint64_t n = 0;
        if (JsonId(id, &n)) failed->push_back(n);
    }
    return true;
}

bool ParseKeywordPrices(const std::string& reply, std::map<uint64_t, double>* prices) {
    prices->clear();
    rapidjson::Document doc;
    ParseJson(doc, reply);
    if (doc.HasParseError() || !doc.IsObject()) return false;
    auto it = doc.FindMember("keywordList");
    if (it == doc.MemberEnd() || !it->value.IsArray()) return false;
    for (const auto& k : it->value.GetArray()) {
        if (!k.IsObject()) continue;
        auto id = k.FindMember("id");
        auto price = k.FindMember("price");
        uint64_t n = 0;
        double p = 0;
        if (id != k.MemberEnd() && price != k.MemberEnd() && JsonId(id->value, &n) && JsonNumber(price->value, &p))
            (*prices)[n] = p;
    }
    return true;
}

LoginReply ReadLoginReply(const std::string& reply, std::string* token, std::string* message) {
    token->clear();
    message->clear();
    rapidjson::Document doc;
    ParseJson(doc, reply);
    if (doc.HasParseError() || !doc.IsObject()) return LoginReply::NotJson;
    // failures is checked before accessToken, so a reply with both is a Failure; the default
    // message is set first so a malformed failures member still yields text.
    auto failures = doc.FindMember("failures");
    if (failures != doc.MemberEnd()) {
        *message = "登录发生错误";
        const rapidjson::Value& f = failures->value;
        if (f.IsArray() && !f.Empty() && f[0].IsObject()) {
            auto m = f[0].FindMember("message");
            if (m != f[0].MemberEnd() && m->value.IsString())
                message->assign(m->value.GetString(), m->value.GetStringLength());
        }
        return LoginReply::Failure;
    }
    auto t = doc.FindMember("accessToken");
    if (t != doc.MemberEnd() && t->value.IsString()) token->assign(t->value.GetString(), t->value.GetStringLength());
    return LoginReply::Token;
}

}  // namespace kav
