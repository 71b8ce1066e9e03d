/*
 * Turns what the account saw of a keyword's results page into bounds on the sorted competitor
 * bids, and draws random competitor fields inside them. PlaceOfRank and RankOfPlace convert
 * between rank texts and page places. FieldBounds::Add takes in observations one at a time and
 * refuses any that would leave no possible field. DrawFields feeds observations into one
 * FieldBounds newest first, then samples fields with a seeded generator, so equal inputs and seed
 * give equal fields. EstimateDrift measures how far dated observations contradict each other, and
 * PlaceOf and ClickPrice score a bid against one drawn field.
 */
#include "rehearsal/Market.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kav::rehearsal {

namespace {

// Scrambles a 64-bit value with add, xor-shift and multiply steps, so that consecutive inputs give
// unrelated-looking outputs.
uint64_t Mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Counter-based generator: each draw mixes the current counter and then increments it, so the
// stream depends only on the seed and the number of draws taken.
class Rng {
public:
    explicit Rng(uint64_t seed) : m_s(seed) {}
    // Keeps the top 53 bits of one mixed value and scales them into [0, 1); the result never
    // reaches 1.
    double Unit() { return static_cast<double>(Mix(m_s++) >> 11) * (1.0 / 9007199254740992.0); }
    // Uniform in [lo, hi] (integers).
    int64_t Between(int64_t lo, int64_t hi) {
        // An empty or reversed range returns LO without using up a draw, so later draws are not
        // shifted.
        if (hi <= lo) return lo;
        return lo + static_cast<int64_t>(Mix(m_s++) % static_cast<uint64_t>(hi - lo + 1));
    }

private:
    uint64_t m_s;
};

}  // namespace

// Device 2 is mobile with 10 places; any other value is treated as computer with 18.
int PageSpan(int device) { return device == 2 ? 10 : 18; }

int PlaceOfRank(const std::string& rankText, int device) {
    if (rankText.empty() || rankText == "不在首页") return 0;
    const size_t open = rankText.find('[');
    const size_t close = rankText.find(']', open == std::string::npos ? 0 : open);
    // The ']' must close the whole text, so a missing bracket or text after it gives -1.
    if (open == std::string::npos || close == std::string::npos || close != rankText.size() - 1) return -1;
    const std::string side = rankText.substr(0, open);
    const std::string digits = rankText.substr(open + 1, close - open - 1);
    // At most three plain digits, so atoi cannot overflow; a sign or a space makes the text
    // invalid.
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    const int pos = std::atoi(digits.c_str());
    // A zero place such as "左侧[0]" counts as off the page, not as invalid.
    if (pos <= 0) return 0;
    if (device == 2) {
        if (side == "顶部" && pos <= 5) return pos;
        if (side == "底部" && pos <= 5) return 5 + pos;
        return -1;
    }
    if (side == "左侧" && pos <= 10) return pos;
    // Right-side places follow the ten left ones, so 右侧[3] gives 13; a place past a side's length,
    // or a side of the other device, gives -1.
    if (side == "右侧" && pos <= 8) return 10 + pos;
    return -1;
}

std::string RankOfPlace(int place, int device) {
    // 0, negative places and places past PageSpan all give the not-on-page text.
    if (place < 1 || place > PageSpan(device)) return "不在首页";
    char buf[32];
    if (device == 2)
        std::snprintf(buf, sizeof(buf), "%s[%d]", place <= 5 ? "顶部" : "底部", place <= 5 ? place : place - 5);
    else
        std::snprintf(buf, sizeof(buf), "%s[%d]", place <= 10 ? "左侧" : "右侧", place <= 10 ? place : place - 10);
    return buf;
}

// Rounds to the nearest fen instead of truncating, so a yuan value held slightly below 0.29 in
// binary still gives 29.
int64_t Fen(double yuan) { return static_cast<int64_t>(std::llround(yuan * 100.0)); }

FieldBounds::FieldBounds(int device, int64_t lowest)
    : m_device(device), m_lowest(lowest), m_lower(kSlots, 0), m_upper(kSlots, -1) {}

int64_t FieldBounds::Lower(int k) const { return k >= 1 && k <= kSlots ? m_lower[static_cast<size_t>(k - 1)] : 0; }
int64_t FieldBounds::Upper(int k) const { return k >= 1 && k <= kSlots ? m_upper[static_cast<size_t>(k - 1)] : -1; }

// Works on copies of the bounds and counts and swaps them in only when the result stays
// consistent, so a rejected observation leaves the object unchanged.
bool FieldBounds::Add(const Observation& obs) {
    if (obs.bid <= 0) return false;
    std::vector<int64_t> lower = m_lower, upper = m_upper;
    int minCount = m_minCount, maxCount = m_maxCount;
    auto atLeast = [&](int n) {  // at least N competitors bid >= obs.bid
        n = std::min(n, kSlots);
        for (int k = 1; k <= n; ++k)
            lower[static_cast<size_t>(k - 1)] = std::max(lower[static_cast<size_t>(k - 1)], obs.bid);
        minCount = std::max(minCount, n);
    };
    auto fewerThan = [&](int n) {  // fewer than N competitors bid >= obs.bid
        // Every slot from N on must bid below obs.bid; an N of 1 or less constrains every slot.
        for (int k = std::max(n, 1); k <= kSlots; ++k) {
            int64_t& u = upper[static_cast<size_t>(k - 1)];
            // Upper bounds only tighten: the smallest exclusive bound seen is kept.
            u = u < 0 ? obs.bid : std::min(u, obs.bid);
        }
    };
    const int span = PageSpan(m_device);
    int place = obs.place;
    // Off the page means the whole page, span competitors, bid at least obs.bid.
    if (obs.kind == Observation::Exact && (place <= 0 || place > span)) {
        atLeast(span);
    } else if (obs.kind == Observation::Exact) {
        // Exact place p: p - 1 competitors at or above the bid, and the p-th strictly below. E.g.
        // place 3 at 150 fen sets c1, c2 >= 150 and c3 onward < 150.
        atLeast(place - 1);
        fewerThan(place);
    } else if (obs.kind == Observation::AtBest) {
        // AtBest place p: the ad beat the p-th competitor, so c_p and every later slot are below
        // the bid.
        fewerThan(std::max(1, place));
    } else {
        atLeast(std::max(1, place));
    }
    // A competitor bids at least the lowest price, so a bound at or below it means no competitor there.
    for (int k = 1; k <= kSlots; ++k) {
        const int64_t u = upper[static_cast<size_t>(k - 1)];
        // E.g. lowest 30 fen and an upper bound of 30 on slot 4: c4 < 30 is impossible, so at most
        // 3 competitors exist.
        if (u >= 0 && u <= m_lowest) {
            maxCount = std::min(maxCount, k - 1);
            break;
        }
    }
    if (minCount > maxCount) return false;
    for (int k = 1; k <= minCount; ++k) {
        // A slot's floor is at least the lowest price; if it meets the exclusive ceiling, e.g.
        // floor 200 and ceiling 200, no bid fits.
        const int64_t lo = std::max(lower[static_cast<size_t>(k - 1)], m_lowest);
        const int64_t u = upper[static_cast<size_t>(k - 1)];
        if (u >= 0 && lo >= u) return false;
    }
    m_lower.swap(lower);
    m_upper.swap(upper);
    m_minCount = minCount;
    m_maxCount = maxCount;
    // Only accepted bids raise the highest bid, which DrawFields uses to widen its price cap.
    m_highest = std::max(m_highest, obs.bid);
    return true;
}

double EstimateDrift(const std::vector<Observation>& obs, int device) {
    // At bid b and place p exactly p-1 competitors bid at least b: c_k >= b for k < p and c_k < b
    // for k >= p. Across times, the highest "at least" above the lowest "below" for one k means
    // that competitor moved at least that far.
    const int span = PageSpan(device);
    // Indexed by slot k from 1 to span (index 0 unused); 0 and -1 mean no claim yet.
    std::vector<int64_t> atLeast(static_cast<size_t>(span + 1), 0), below(static_cast<size_t>(span + 1), -1);
    for (const auto& o : obs) {
        // Time 1 marks the undated rank column, and a bid of 1 fen or less would make hi - 1 zero
        // below.
        if (o.kind != Observation::Exact || o.time <= 1 || o.bid <= 1) continue;
        const int place = o.place <= 0 || o.place > span ? span + 1 : o.place;
        for (int k = 1; k <= span; ++k) {
            if (k < place) {
                atLeast[static_cast<size_t>(k)] = std::max(atLeast[static_cast<size_t>(k)], o.bid);
            } else {
                int64_t& b = below[static_cast<size_t>(k)];
                b = b < 0 ? o.bid : std::min(b, o.bid);
            }
        }
    }
    double drift = 0;
    for (int k = 1; k <= span; ++k) {
        const int64_t lo = atLeast[static_cast<size_t>(k)], hi = below[static_cast<size_t>(k)];
        // Some competitor bid at least lo at one time and below hi <= lo at another, so it moved
        // by at least lo / (hi - 1). E.g. lo 120, hi 100 gives log(120 / 99) ≈ 0.19.
        if (hi > 1 && lo >= hi)
            drift = std::max(drift, std::log(static_cast<double>(lo) / static_cast<double>(hi - 1)));
    }
    // The cap keeps one wild contradiction from spreading draws by more than a factor of about
    // 1.65 either way.
    return std::min(drift, 0.5);
}

std::vector<std::vector<int64_t>> DrawFields(const std::vector<Observation>& obs, int device, int64_t lowest,
                                             int64_t cap, int count, uint64_t seed, int* used, double drift) {
    // The log below needs a positive lowest price, so anything less is lifted to 1 fen.
    lowest = std::max<int64_t>(lowest, 1);
    std::vector<Observation> sorted = obs;
    // Stable sort: equal times keep their input order, and Add keeps a newer observation over
    // older ones that contradict it.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Observation& a, const Observation& b) { return a.time > b.time; });
    FieldBounds bounds(device, lowest);
    int kept = 0;
    for (const auto& o : sorted) kept += bounds.Add(o) ? 1 : 0;
    if (used) *used = kept;
    // The cap is at least 1.5 times the highest accepted bid and 4 times the lowest price: lowest
    // 30 and highest 200 give at least 300.
    cap = std::max({cap, bounds.HighestBid() * 3 / 2, lowest * 4});
    const int span = PageSpan(device);
    const int minN = bounds.MinCount();
    // At most six competitors past the page or past the required count, and never more than the
    // bounds allow.
    const int maxN = std::min(bounds.MaxCount(), std::max(minN, span) + 6);
    std::vector<std::vector<int64_t>> fields;
    fields.reserve(static_cast<size_t>(std::max(count, 0)));
    Rng rng(Mix(seed ^ 0x5eed));
    const double logLo = std::log(static_cast<double>(lowest)), logHi = std::log(static_cast<double>(cap));
    for (int m = 0; m < count; ++m) {
        // If maxN is below minN, the count is minN.
        const int n = static_cast<int>(rng.Between(std::max(minN, 0), std::max(minN, maxN)));
        std::vector<int64_t> f(static_cast<size_t>(n));
        // Log-uniform between lowest and cap, so each doubling of price is equally likely.
        for (auto& v : f) v = static_cast<int64_t>(std::llround(std::exp(logLo + (logHi - logLo) * rng.Unit())));
        std::sort(f.begin(), f.end(), std::greater<int64_t>());
        // Top down, every bid inside its bounds and not above the one before it.
        for (int k = 1; k <= n; ++k) {
            int64_t lo = std::max(bounds.Lower(k), lowest);
            // The upper bound is exclusive, hence the -1; an unbounded slot may go up to the cap,
            // or to its floor if that is higher.
            int64_t hi = bounds.Upper(k) >= 0 ? bounds.Upper(k) - 1 : std::max(cap, lo);
            if (k > 1) hi = std::min(hi, f[static_cast<size_t>(k - 2)]);
            int64_t& v = f[static_cast<size_t>(k - 1)];
            // No room between floor and ceiling: the floor is used.
            if (hi < lo) {
                v = lo;
            } else if (v < lo || v > hi) {
                // A drawn bid already inside its interval is kept; one outside is redrawn
                // uniformly within it.
                v = rng.Between(lo, hi);
            }
        }
        if (drift > 0) {
            for (auto& v : f) {
                // Each bid is scaled by exp(u) with u uniform in [-drift, drift]: drift 0.2 gives
                // factors from about 0.82 to 1.22.
                const double moved = static_cast<double>(v) * std::exp(drift * (2 * rng.Unit() - 1));
                v = std::max(lowest, static_cast<int64_t>(std::llround(moved)));
            }
            // Independent moves can reorder bids, so the field is sorted again.
            std::sort(f.begin(), f.end(), std::greater<int64_t>());
        }
        fields.push_back(std::move(f));
    }
    return fields;
}

int PlaceOf(int64_t bid, const std::vector<int64_t>& field) {
    int place = 1;
    for (int64_t c : field)
        if (c >= bid) ++place;
    return place;
}

int64_t ClickPrice(int64_t bid, int64_t lowest, const std::vector<int64_t>& field) {
    int64_t next = -1;
    for (int64_t c : field)
        if (c < bid && c > next) next = c;
    // One fen above the highest competitor strictly below the bid, or the lowest price if there is
    // none: bid 150 against 200, 120 and 90 pays 121.
    const int64_t price = std::max(next < 0 ? lowest : next + 1, lowest);
    return std::min(price, bid);
}

}  // namespace kav::rehearsal
