// Small deterministic generators: every figure of the sandbox derives from a seed and the thing it
// describes, so two runs with the same seed serve the same market.
#pragma once

#include <cstdint>
#include <string_view>

namespace kav::sandbox {

inline uint64_t Mix64(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

inline uint64_t HashText(std::string_view s, uint64_t seed = 0) {
    uint64_t h = 1469598103934665603ULL ^ Mix64(seed);
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return Mix64(h);
}

inline uint64_t Combine(uint64_t a, uint64_t b) { return Mix64(a ^ Mix64(b + 0x632be59bd9b4e019ULL)); }

// Uniform in [0, 1).
inline double Unit(uint64_t h) { return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0); }

class Rng {
public:
    explicit Rng(uint64_t seed) : m_state(seed) {}
    uint64_t Next() { return Mix64(m_state++); }
    double Uniform() { return Unit(Next()); }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
    bool Chance(double p) { return Uniform() < p; }

private:
    uint64_t m_state;
};

}  // namespace kav::sandbox
