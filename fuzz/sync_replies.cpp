// The structure replies of a download: id lists, plan, group and keyword details (the row texts
// written to the account database), as each stage reads them.
#include "FuzzSupport.h"
#include "sync/SyncJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kav::syncjson;
    const std::string reply = kav::fuzz::Text(data, size);
    static const char* const kIdLists[] = {"campaignIdList", "groupIdList", "keywordIdList"};
    static const char* const kDetails[] = {"campaignList", "groupList", "keywordList"};
    // Each id-list member is tried on its own fresh document, so one member's failure never
    // affects the next.
    for (const char* member : kIdLists) {
        rapidjson::Document doc;
        std::string err;
        // ReplyArray either returns the array or fills err. IdsOf may skip elements but must never
        // give more ids than the array holds.
        if (const JsonValue* arr = ReplyArray(doc, reply, member, "a", "b", "c", &err)) {
            KAV_FUZZ_CHECK(IdsOf(*arr).size() <= arr->Size());
        } else {
            KAV_FUZZ_CHECK(!err.empty());
        }
    }
    // stage picks both the member from kDetails and the row builder below, so the table, the
    // builders and the expected widths must stay in the same order.
    for (int stage = 0; stage < 3; ++stage) {
        rapidjson::Document doc;
        std::string err;
        const JsonValue* list = ReplyArray(doc, reply, kDetails[stage], "a", "b", "c", &err);
        if (!list) continue;
        for (const auto& e : list->GetArray()) {
            const size_t n = stage == 0   ? PlanRow(e).size()
                             : stage == 1 ? GroupRow(e, "plan").size()
                                          : WordRow(e, 1, "plan", "group").size();
            // Every row, whatever its element held, must have its table's fixed column count: 16
            // for plans, 10 for groups, 23 for keywords.
            KAV_FUZZ_CHECK(n == (stage == 0 ? 16u : stage == 1 ? 10u : 23u));
        }
    }
    return 0;
}
