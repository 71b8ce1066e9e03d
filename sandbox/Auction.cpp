/*
 * Computes the simulated rank auction that sits behind the results page. Field builds the
 * competitor list for a word, region and device: from a fixed override when one matches, otherwise
 * deterministically from the seed and hashes of the text. Sine drift can be added to that list
 * over elapsed time. Place, PriceForPlace and ClickPrice are stateless scoring helpers over such a
 * list, each comparing bid times quality. Only the drift settings and the overrides are shared,
 * guarded by m_lock.
 */
#include "Auction.h"

#include <algorithm>
#include <cmath>

#include "Rng.h"

namespace kav::sandbox {

// Computer pages have ten left slots and then eight right slots, so place 13 maps to right 3 and
// place 19 to no position.
PagePosition PositionForPlace(Device d, int place) {
    if (place < 1) return {};
    if (d == Device::Computer) {
        if (place <= 10) return {"left", place};
        if (place <= 18) return {"right", place - 10};
        return {};
    }
    // On mobile, places 1 to 5 are on the left and 6 to 10 at the bottom, so place 7 maps to
    // bottom 2.
    if (place <= 5) return {"left", place};
    if (place <= 10) return {"bottom", place - 5};
    return {};
}

// The drift period is clamped to at least one second, so a period of 0.5 becomes 1.
Auction::Auction(uint64_t seed, double drift, double periodS)
    : m_seed(seed), m_drift(drift), m_period(periodS > 1 ? periodS : 1), m_start(std::chrono::steady_clock::now()) {}

void Auction::SetDrift(double drift, double periodS) {
    std::lock_guard<std::mutex> g(m_lock);
    m_drift = drift;
    m_period = periodS > 1 ? periodS : 1;
}

double Auction::Drift() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_drift;
}

void Auction::SetOverride(const std::string& word, const std::string& region, int device,
                          std::vector<Competitor> field) {
    std::lock_guard<std::mutex> g(m_lock);
    m_overrides[{word, region, device}] = std::move(field);
}

void Auction::ClearOverrides() {
    std::lock_guard<std::mutex> g(m_lock);
    m_overrides.clear();
}

// Only the shared state is read under the lock; the hashing and list building run unlocked on
// local copies.
std::vector<Competitor> Auction::Field(const std::string& word, const std::string& region, Device d,
                                       double lowest) const {
    double drift, period, t;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_overrides.empty()) {
            const int dev = static_cast<int>(d);
            // Overrides are tried from most to least specific: exact region and device, then
            // region with any device, then any region with the device, then any region with any
            // device. A matching list is returned as stored, without the lowest-price floor.
            for (const auto& key :
                 {std::make_tuple(word, region, dev), std::make_tuple(word, region, 0),
                  std::make_tuple(word, std::string(), dev), std::make_tuple(word, std::string(), 0)}) {
                auto it = m_overrides.find(key);
                if (it != m_overrides.end()) return it->second;
            }
        }
        drift = m_drift;
        period = m_period;
        t = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }
    // The word's market value sets the price level; region and device shift it a little.
    const uint64_t wordHash = HashText(word, m_seed);
    const double value = 0.5 + 11.5 * std::pow(Unit(wordHash), 2.0);
    const uint64_t h = Combine(Combine(wordHash, HashText(region)), static_cast<uint64_t>(d));
    const double regionFactor = 0.75 + 0.5 * Unit(Mix64(h + 11));
    // The modulo gives between 3 and 24 competitors.
    const int n = 3 + static_cast<int>(Mix64(h + 12) % 22);
    std::vector<Competitor> field(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        uint64_t c = Mix64(h + 100 + static_cast<uint64_t>(i));
        double bid = value * regionFactor * (0.3 + 1.4 * Unit(c));
        if (drift > 0) {
            // Each competitor gets its own period between half and one and a half times the mean,
            // and its own phase. With drift 0.1 a bid swings by up to ten percent either way.
            double p = period * (0.5 + Unit(Mix64(c + 1)));
            double phase = 6.283185307179586 * Unit(Mix64(c + 2));
            bid *= 1.0 + drift * std::sin(6.283185307179586 * t / p + phase);
        }
        // Bids are rounded to the fen and never fall below the keyword's lowest price.
        field[static_cast<size_t>(i)].bid = std::max(lowest, std::round(bid * 100.0) / 100.0);
        field[static_cast<size_t>(i)].quality = 0.6 + 0.8 * Unit(Mix64(c + 3));
    }
    return field;
}

// Ties count against us. With an own score of 2.0 and competitor scores 3, 2 and 1, the place is
// 3.
int Auction::Place(double ownScore, const std::vector<Competitor>& field) {
    int place = 1;
    for (const auto& c : field)
        if (c.bid * c.quality >= ownScore) ++place;
    return place;
}

double Auction::PriceForPlace(int place, double q, double lowest, const std::vector<Competitor>& field) {
    std::vector<double> scores;
    scores.reserve(field.size());
    for (const auto& c : field) scores.push_back(c.bid * c.quality);
    std::sort(scores.begin(), scores.end(), std::greater<double>());
    if (place < 1) place = 1;
    // To be at PLACE, fewer than PLACE competitors may score at least our score.
    if (static_cast<size_t>(place) > scores.size()) return lowest;
    double need = scores[static_cast<size_t>(place) - 1] / (q > 0 ? q : 1);
    // The floor to the fen plus one fen lands strictly above the competitor's score. The 1e-9
    // keeps an exact fen value from flooring one fen too low. For example, q 0.8 and scores 4.0,
    // 2.5, 1.0 at place 2 give need 3.125, so the price is 3.13.
    double price = std::floor(need * 100.0 + 1e-9) / 100.0 + 0.01;
    return std::max(lowest, std::round(price * 100.0) / 100.0);
}

double Auction::ClickPrice(double ownBid, double q, double lowest, const std::vector<Competitor>& field) {
    if (q <= 0) q = 1;
    const double own = ownBid * q;
    double next = -1;
    // Ties go to the competitor, so only scores strictly below ours are beneath us.
    for (const auto& c : field) {
        const double s = c.bid * c.quality;
        if (s < own && s > next) next = s;
    }
    // With no competitor below us, the price is the lowest price. For example, own bid 3 with q 1
    // and scores 3.5, 2.0, 1.0 gives 2.01.
    double price = next < 0 ? lowest : std::round((next / q) * 100.0) / 100.0 + 0.01;
    price = std::max(price, lowest);
    // The cap at the own bid is applied after the lowest-price floor, so a bid below the lowest
    // price returns the bid itself.
    return std::round(std::min(price, ownBid) * 100.0) / 100.0;
}

}  // namespace kav::sandbox
