// The strategy backup file: hex text, DES, JSON, 18 text members per strategy.
#include "FuzzSupport.h"
#include "bidding/StrategyFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<kav::StrategyFileRow> rows;
    if (!kav::DecodeStrategyFile(kav::fuzz::Text(data, size), &rows)) KAV_FUZZ_CHECK(rows.empty());
    return 0;
}
