// The competitor field of one keyword on one device, drawn from what the account has seen of it:
// every rank observed at a bid says how many competitors bid at least that much. Money is in fen
// (integers) throughout, so that "at least" and "below" stay exact; a competitor's bid is what the
// own ad would have to bid to tie it (the own quality folded in), and ties go to the competitor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kav::rehearsal {

// Places of a results page: computer left 1-10 then right 11-18, mobile top 1-5 then bottom 6-10.
int PageSpan(int device);
// "左侧[2]" -> 2, "右侧[3]" -> 13 (computer); "顶部[1]" -> 1, "底部[2]" -> 7 (mobile);
// "不在首页" or "" -> 0; a text that is no rank of DEVICE -> -1.
int PlaceOfRank(const std::string& rankText, int device);
// The rank text of PLACE on DEVICE ("不在首页" for 0 or beyond the page).
std::string RankOfPlace(int place, int device);

struct Observation {
    enum Kind {
        Exact,     // at BID the ad stood at PLACE (0: not on the page)
        AtBest,    // at BID the ad reached PLACE or better (the platform's suggested prices)
        WorseThan  // at BID the ad stood below PLACE
    };
    int64_t bid = 0;  // fen
    int place = 0;
    Kind kind = Exact;
    int64_t time = 0;  // Unix seconds; newer observations win over older ones they contradict
};

// What the observations say about the sorted competitor bids c1 >= c2 >= ...
class FieldBounds {
public:
    FieldBounds(int device, int64_t lowest);
    // Adds OBS unless it contradicts what is there already; false when it was left out.
    bool Add(const Observation& obs);
    int MinCount() const { return m_minCount; }
    int MaxCount() const { return m_maxCount; }
    // Bounds of the K-th bid (from 1): lower inclusive, upper exclusive (-1 = none).
    int64_t Lower(int k) const;
    int64_t Upper(int k) const;
    int64_t HighestBid() const { return m_highest; }

private:
    static constexpr int kSlots = 64;
    int m_device;
    int64_t m_lowest;
    int m_minCount = 0;
    int m_maxCount = kSlots;
    int64_t m_highest = 0;
    std::vector<int64_t> m_lower, m_upper;  // index k-1
};

// How far the competitor field has moved while OBS were taken (dated Exact ones only): the least
// relative change of some competitor's bid that explains two observations which contradict each
// other, as a logarithm (0 when they all agree; at most 0.5).
double EstimateDrift(const std::vector<Observation>& obs, int device);

// COUNT competitor fields (bids in fen, highest first) consistent with OBS: the newest are taken
// first, an older one that contradicts them is left out (*USED tells how many were kept). Bids
// nothing constrains come from a spread between LOWEST and CAP (a price above every bid seen).
// With DRIFT > 0 every competitor's bid then moves by a factor between exp(-DRIFT) and exp(DRIFT):
// the market goes on moving as it did while it was watched.
std::vector<std::vector<int64_t>> DrawFields(const std::vector<Observation>& obs, int device, int64_t lowest,
                                             int64_t cap, int count, uint64_t seed, int* used = nullptr,
                                             double drift = 0);

// 1 + the number of competitors bidding at least BID.
int PlaceOf(int64_t bid, const std::vector<int64_t>& field);
// The price of a click at the place BID reaches (generalised second price): the next competitor's
// bid below plus one fen, never above BID and never below LOWEST.
int64_t ClickPrice(int64_t bid, int64_t lowest, const std::vector<int64_t>& field);

// Yuan <-> fen.
int64_t Fen(double yuan);
inline double Yuan(int64_t fen) { return static_cast<double>(fen) / 100.0; }

}  // namespace kav::rehearsal
