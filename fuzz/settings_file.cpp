// settings.json as read at start: the file is written to a private folder and loaded; the
// process-wide settings go back to their defaults after every input.
#include <fstream>

#include "FuzzSupport.h"
#include "common/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = kav::fuzz::TempFolder() + "/settings.json";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    kav::Settings& settings = kav::Settings::Instance();
    std::string err;
    if (settings.Load(path, &err)) {
        // Whatever was read, the documented keys answer with their kind.
        settings.Int("api_attempts");
        settings.Str("api_base_url");
        settings.Dbl("writer_period_ms");
        settings.Bool("api_attempts");
        // What was saved loads again.
        KAV_FUZZ_CHECK(settings.Load(path, &err));
    } else {
        KAV_FUZZ_CHECK(!err.empty());
    }
    settings.Reset();
    return 0;
}
