// Fault injection for the API paths: latency, 5xx replies, dropped connections, malformed JSON,
// truncated bodies and slow bodies. Rates draw from a seeded generator; "once" counts apply to the
// next matching requests exactly, in the order error5xx, drop, malformed, truncate, slow.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "Rng.h"

namespace kav::sandbox {

enum class FaultMode { None = -1, Error5xx = 0, Drop, Malformed, Truncate, Slow };
constexpr int kFaultModes = 5;
const char* FaultName(FaultMode m);
FaultMode FaultByName(const std::string& name);

struct FaultConfig {
    int latencyMs = 0;
    int latencyJitterMs = 0;
    std::array<double, kFaultModes> rates{};  // share of requests, 0..1
    std::array<int64_t, kFaultModes> once{};  // next N matching requests
    int slowBodyMs = 3000;                    // how long a slow body takes to arrive
    std::string path;                         // only paths containing this text ("" = every API path)
};

class Faults {
public:
    explicit Faults(uint64_t seed) : m_rng(seed) {}
    void Set(const FaultConfig& c);
    FaultConfig Get() const;
    // Decides the fault for one request on PATH; *latencyMs receives the delay to apply first.
    FaultMode Decide(const std::string& path, int* latencyMs, int* slowBodyMs);
    std::array<int64_t, kFaultModes> Applied() const;
    void ResetCounts();
    std::string ToJson() const;

private:
    mutable std::mutex m_lock;
    FaultConfig m_config;
    Rng m_rng;
    std::array<int64_t, kFaultModes> m_applied{};
};

}  // namespace kav::sandbox
