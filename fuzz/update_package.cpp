// Fuzz target: the updater's package reader over arbitrary bytes. Opening checks every entry name
// and type; each accepted entry is then read through (length and CRC checks), as the extraction
// reads it, without writing files.
#include <cstddef>
#include <cstdint>
#include <string>

#include "updater/PackageReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kav::updater::CPackageReader reader;
    std::string err, bad;
    if (!reader.OpenMemory(std::string(reinterpret_cast<const char*>(data), size), &err, &bad)) return 0;
    // Entries may claim any length: read at most a few megabytes per input.
    size_t budget = 4u << 20;
    for (const auto& e : reader.Entries()) {
        if (e.isDir) continue;
        std::string path;
        bool isDir = false;
        if (!kav::updater::CheckEntryName(e.name, &path, &isDir) || path != e.path) __builtin_trap();
        reader.ReadEntry(
            e,
            [&](const char*, size_t n) {
                if (n > budget) return false;
                budget -= n;
                return true;
            },
            &err);
        if (budget == 0) break;
    }
    return 0;
}
