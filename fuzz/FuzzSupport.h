// Shared by the fuzz programs: the input as text, a check that counts as a crash, a private
// temporary folder, and a bounded walk over a parsed JSON value.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kav::fuzz {

inline std::string Text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A broken promise of the reader: reported like a crash so libFuzzer keeps the input.
#define KAV_FUZZ_CHECK(cond)                                                                    \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

// One folder per process below the temporary folder, removed at exit. The name is never freed:
// the exit handler runs after static objects are gone.
inline const std::string& TempFolder() {
    static const std::string* const path = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kavfuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        auto* name = new std::string(tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(TempFolder(), ec);
        });
        return name;
    }();
    return *path;
}

// Every value below ROOT, parents first, without recursion (inputs may nest deeply).
template <typename Fn>
void ForEachValue(const rapidjson::Value& root, Fn&& fn) {
    std::vector<const rapidjson::Value*> stack{&root};
    while (!stack.empty()) {
        const rapidjson::Value* v = stack.back();
        stack.pop_back();
        fn(*v);
        if (v->IsArray()) {
            for (const auto& e : v->GetArray()) stack.push_back(&e);
        } else if (v->IsObject()) {
            for (const auto& m : v->GetObject()) stack.push_back(&m.value);
        }
    }
}

}  // namespace kav::fuzz
