// The area-list reply: the region directory it builds and every lookup over it.
#include "FuzzSupport.h"
#include "api/Regions.h"

// Inputs that LoadAreaReply rejects end the run, because only a loaded directory has lookups to
// check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kav::RegionDirectory regions;
    std::string err;
    if (!regions.LoadAreaReply(kav::fuzz::Text(data, size), &err)) return 0;
    std::string code, name;
    KAV_FUZZ_CHECK(regions.FirstArea(&code, &name) == (regions.AreaCount() > 0));
    // Each child listed under code "0" must resolve both by name and by code. Its own children are
    // looked up only to catch crashes, and no result is checked.
    for (const auto& [childCode, childName] : regions.Children("0")) {
        KAV_FUZZ_CHECK(regions.IsAreaName(childName));
        KAV_FUZZ_CHECK(!regions.AreaCode(childName).empty());
        KAV_FUZZ_CHECK(!regions.AreaName(childCode).empty());
        for (const auto& [cityCode, cityName] : regions.Children(childCode)) {
            regions.ParentCode(cityCode);
            regions.AreaCode(cityName);
        }
    }
    return 0;
}
