/*
 * Holds one fault configuration and per-mode counters behind a single mutex, and turns each
 * request path into a fault decision. Decide applies the path filter and the latency first. It
 * then spends any pending "once" counts in enum order, and after that rolls each nonzero rate in
 * the same order against the seeded generator, counting every fault it returns. Set and Get swap
 * whole configurations. ToJson reports the configuration together with the counters that
 * ResetCounts clears. FaultName and FaultByName convert modes to and from the lowercase texts used
 * as JSON keys.
 */
#include "Faults.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace kav::sandbox {

// Falls through to "none" for None and for any value outside the enum, so the result is never
// null.
const char* FaultName(FaultMode m) {
    switch (m) {
        case FaultMode::Error5xx:
            return "error5xx";
        case FaultMode::Drop:
            return "drop";
        case FaultMode::Malformed:
            return "malformed";
        case FaultMode::Truncate:
            return "truncate";
        case FaultMode::Slow:
            return "slow";
        case FaultMode::None:
            break;
    }
    return "none";
}

// Tries only indices 0..kFaultModes-1, so "none" and any unknown text both end in None. Matching
// is exact and case-sensitive: "Drop" gives None.
FaultMode FaultByName(const std::string& name) {
    for (int i = 0; i < kFaultModes; ++i)
        if (name == FaultName(static_cast<FaultMode>(i))) return static_cast<FaultMode>(i);
    return FaultMode::None;
}

void Faults::Set(const FaultConfig& c) {
    std::lock_guard<std::mutex> g(m_lock);
    m_config = c;
}

FaultConfig Faults::Get() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_config;
}

// Every call resets *latencyMs and sets *slowBodyMs, even when the path filter rejects the
// request. A rejected path therefore gets no latency and no fault, and it consumes no once count
// and no random draw.
FaultMode Faults::Decide(const std::string& path, int* latencyMs, int* slowBodyMs) {
    std::lock_guard<std::mutex> g(m_lock);
    *latencyMs = 0;
    *slowBodyMs = m_config.slowBodyMs;
    if (!m_config.path.empty() && path.find(m_config.path) == std::string::npos) return FaultMode::None;
    *latencyMs = m_config.latencyMs;
    // Below(n+1) yields 0..n, so latencyMs 100 with jitter 50 gives a delay anywhere from 100 to
    // 150 ms inclusive.
    if (m_config.latencyJitterMs > 0) *latencyMs += static_cast<int>(m_rng.Below(m_config.latencyJitterMs + 1));
    // Once counts win over rates. With once = {0, 2, 0, 0, 0}, the next two matching requests are
    // dropped before any rate is rolled.
    for (int i = 0; i < kFaultModes; ++i) {
        if (m_config.once[i] > 0) {
            --m_config.once[i];
            ++m_applied[i];
            return static_cast<FaultMode>(i);
        }
    }
    for (int i = 0; i < kFaultModes; ++i) {
        // An earlier mode is rolled first, so a later mode's effective share shrinks. Error5xx at
        // 0.5 and Drop at 0.5 give drops on only about a quarter of requests.
        if (m_config.rates[i] > 0 && m_rng.Chance(m_config.rates[i])) {
            ++m_applied[i];
            return static_cast<FaultMode>(i);
        }
    }
    return FaultMode::None;
}

std::array<int64_t, kFaultModes> Faults::Applied() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_applied;
}

void Faults::ResetCounts() {
    std::lock_guard<std::mutex> g(m_lock);
    m_applied = {};
}

// Holds the lock for the whole write, so the configuration and the applied counters come from one
// consistent moment.
std::string Faults::ToJson() const {
    std::lock_guard<std::mutex> g(m_lock);
    rapidjson::StringBuffer b;
    rapidjson::Writer<rapidjson::StringBuffer> w(b);
    w.StartObject();
    w.Key("latencyMs");
    w.Int(m_config.latencyMs);
    w.Key("latencyJitterMs");
    w.Int(m_config.latencyJitterMs);
    w.Key("slowBodyMs");
    w.Int(m_config.slowBodyMs);
    w.Key("path");
    w.String(m_config.path.c_str());
    w.Key("rates");
    w.StartObject();
    for (int i = 0; i < kFaultModes; ++i) {
        w.Key(FaultName(static_cast<FaultMode>(i)));
        w.Double(m_config.rates[i]);
    }
    w.EndObject();
    w.Key("once");
    w.StartObject();
    for (int i = 0; i < kFaultModes; ++i) {
        w.Key(FaultName(static_cast<FaultMode>(i)));
        w.Int64(m_config.once[i]);
    }
    w.EndObject();
    w.Key("applied");
    w.StartObject();
    for (int i = 0; i < kFaultModes; ++i) {
        w.Key(FaultName(static_cast<FaultMode>(i)));
        w.Int64(m_applied[i]);
    }
    w.EndObject();
    w.EndObject();
    return b.GetString();
}

}  // namespace kav::sandbox
