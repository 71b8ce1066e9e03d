// The rank auction of the sandbox's results page (described in sandbox/README.md).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace kav::sandbox {

struct Competitor {
    double bid = 0;
    double quality = 1;
};

enum class Device { Computer = 1, Mobile = 2 };

// Where an ad lands on the page for a given place (1 = best).
struct PagePosition {
    std::string area;  // "left", "right", "bottom"; empty = not on the page
    int ranking = 0;
};
PagePosition PositionForPlace(Device d, int place);

class Auction {
public:
    // DRIFT: relative amplitude of the slow competitor bid drift (0 = a still market),
    // PERIOD_S: mean period of one drift cycle.
    Auction(uint64_t seed, double drift = 0, double periodS = 600);

    // The competitors for WORD in REGION (area code, "" = the whole country) on device D.
    std::vector<Competitor> Field(const std::string& word, const std::string& region, Device d, double lowest) const;
    // 1 + the number of competitors whose bid x quality is at least the own score.
    static int Place(double ownScore, const std::vector<Competitor>& field);
    // Least bid (cents, at least LOWEST) that reaches PLACE with quality Q.
    static double PriceForPlace(int place, double q, double lowest, const std::vector<Competitor>& field);

    // Price of one click at the place that OWN_SCORE reaches (generalised second price): the
    // score of the next competitor below, divided by Q, plus one fen; never above OWN_BID and
    // never below LOWEST.
    static double ClickPrice(double ownBid, double q, double lowest, const std::vector<Competitor>& field);

    // Fixed competitors for a word (tests and demos). REGION "" and DEVICE 0 match any.
    void SetOverride(const std::string& word, const std::string& region, int device, std::vector<Competitor> field);
    void ClearOverrides();
    void SetDrift(double drift, double periodS);
    double Drift() const;

private:
    uint64_t m_seed;
    mutable std::mutex m_lock;
    double m_drift;
    double m_period;
    std::chrono::steady_clock::time_point m_start;
    std::map<std::tuple<std::string, std::string, int>, std::vector<Competitor>> m_overrides;
};

}  // namespace kav::sandbox
