// The live-rank reply: side and position for both devices, the chosen rank and its text.
#include "FuzzSupport.h"
#include "ranking/RankQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply = kav::fuzz::Text(data, size);
    for (int device : {1, 2}) {
        RankResultMap results;
        if (!ParseRankReply(results, reply, device, "kw")) {
            KAV_FUZZ_CHECK(results.Size() == 0);
            continue;
        }
        STRUCT_RANKING_INFO chosen;
        if (ChooseRank(results, &chosen)) KAV_FUZZ_CHECK(chosen.position >= 1);
        KAV_FUZZ_CHECK(!RankTextOf(results).empty());
        ChosenRank(results);
    }
    return 0;
}
