// The member readers of API replies (ids, numbers, amounts) over every value of a reply, and the
// keyword-update reply's failed-id list.
#include <cmath>

#include "FuzzSupport.h"
#include "api/ApiJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply = kav::fuzz::Text(data, size);
    std::vector<uint64_t> failed;
    if (!kav::ParseFailKeywordIds(reply, &failed)) KAV_FUZZ_CHECK(failed.empty());

    rapidjson::Document doc;
    doc.Parse(reply.c_str(), reply.size());
    if (doc.HasParseError()) return 0;
    kav::fuzz::ForEachValue(doc, [](const rapidjson::Value& v) {
        uint64_t id = 0;
        if (kav::JsonId(v, &id) && v.IsString()) KAV_FUZZ_CHECK(std::to_string(id).size() <= v.GetStringLength());
        double d = 0;
        kav::JsonNumber(v, &d);
        const std::string amount = kav::JsonAmountText(v);
        const std::string count = kav::JsonUIntText(v);
        if (!v.IsString() && !v.IsNumber()) KAV_FUZZ_CHECK(amount.empty() && count.empty());
    });
    return 0;
}
