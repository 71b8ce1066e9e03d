/*
 * Turns each keyword's id, add time, price and the day into deterministic traffic figures.
 * ProfileRaw hashes these into views, clicks, cost and a mobile share, Split divides them by
 * device, and KeywordDay, KeywordToday and DailyCache all build on that one function. Day numbers
 * count days since 1970-01-01; DaysFromCivil produces them and FormatDay prints them, while Today
 * and KeywordToday shift the clock by eight hours. The shared state is the global traffic scale
 * and each DailyCache's map, which sits under its own mutex.
 */
#include "Reports.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "Rng.h"

namespace kav::sandbox {

// Leaves *out untouched when it returns false.
bool ParseReportType(const std::string& t, ReportType* out) {
    if (t.empty() || t == "all")
        *out = ReportType::All;
    else if (t == "computer")
        *out = ReportType::Computer;
    else if (t == "mobile")
        *out = ReportType::Mobile;
    else
        return false;
    return true;
}

namespace {

// Days from civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Traced for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and
    // 4*146097+135080-719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

double Round2(double v) { return std::round(v * 100.0) / 100.0; }

// Computer takes whatever mobile does not, so the two device figures always add up to the All
// figures. With views 1000, clicks 50, cost 30.00 and share 0.4, mobile gets 400/20/12.00 and
// computer gets 600/30/18.00. With zero clicks the mobile cost is 0.
Figures Split(int64_t views, int64_t clicks, double cost, double mobileShare, ReportType type) {
    Figures f;
    if (type == ReportType::All) {
        f.views = views;
        f.clicks = clicks;
        f.cost = cost;
        return f;
    }
    int64_t vm = std::llround(static_cast<double>(views) * mobileShare);
    int64_t cm = std::llround(static_cast<double>(clicks) * mobileShare);
    double costM = clicks > 0 ? Round2(cost * static_cast<double>(cm) / static_cast<double>(clicks)) : 0;
    if (type == ReportType::Mobile) {
        f.views = vm;
        f.clicks = cm;
        f.cost = costM;
    } else {
        f.views = views - vm;
        f.clicks = clicks - cm;
        f.cost = Round2(cost - costM);
    }
    return f;
}

// Multiplies every keyword's traffic (--traffic-scale): report figures of a large advertiser.
double g_trafficScale = 1.0;

struct Raw {
    int64_t views = 0, clicks = 0;
    double cost = 0, mobileShare = 0;
};

// The seeded traffic of keyword K on DAY; views 0 = none.
Raw ProfileRaw(const Keyword& k, int64_t day, double scale) {
    Raw r;
    const uint64_t id = k.id;
    if (Unit(Mix64(id ^ 0x77)) > 0.3) return r;  // most keywords get no traffic at all
    // Gives no traffic to days that end more than a day before the keyword's addTime, since
    // day*86400 is the start of the day in seconds.
    if (day * 86400 < k.addTime - 86400) return r;
    const uint64_t h = Combine(id, static_cast<uint64_t>(day));
    double u = Unit(Mix64(id + 9));
    // The cubed uniform gives base views between 3 and just under 803, with most keywords near the
    // low end.
    double base = 3 + 800 * u * u * u;
    r.views = static_cast<int64_t>(base * (0.6 + 0.8 * Unit(h)) * scale * g_trafficScale);
    if (r.views <= 0) return Raw{};
    double ctr = 0.005 + 0.06 * Unit(Mix64(id + 11));
    // Adding a uniform draw before truncating rounds views*ctr up with a probability equal to its
    // fraction: 12.3 expected clicks gives 13 about 30% of the time.
    r.clicks = static_cast<int64_t>(static_cast<double>(r.views) * ctr + Unit(Mix64(h + 1)));
    double cpc = k.price * (0.45 + 0.4 * Unit(Mix64(h + 2)));
    r.cost = Round2(static_cast<double>(r.clicks) * cpc);
    r.mobileShare = 0.3 + 0.45 * Unit(Mix64(id + 10));
    return r;
}

Figures Profile(const Keyword& k, int64_t day, double scale, ReportType type) {
    Raw r = ProfileRaw(k, day, scale);
    if (r.views <= 0) return {};
    return Split(r.views, r.clicks, r.cost, r.mobileShare, type);
}

}  // namespace

// Zero, negative and NaN scales all fall back to 1.
void SetTrafficScale(double scale) { g_trafficScale = scale > 0 ? scale : 1.0; }

bool ParseDay(const std::string& t, int64_t* day) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // The %c must stay unmatched (exactly three fields), so any text after the day fails.
    if (t.size() != 10 || std::sscanf(t.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
    if (y < 2000 || y > 2100 || m < 1 || m > 12 || d < 1 || d > 31) return false;
    int64_t v = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
    // The round trip rejects dates that the range check lets through but that do not exist,
    // because FormatDay prints the normalised date instead.
    if (FormatDay(v) != t) return false;  // 2024-02-30 and the like
    *day = v;
    return true;
}

// Uses gmtime_r because day counts are UTC midnights, so the printed date is the day that was
// counted.
std::string FormatDay(int64_t day) {
    time_t s = static_cast<time_t>(day * 86400);
    tm v{};
    gmtime_r(&s, &v);
    char b[48];
    std::snprintf(b, sizeof(b), "%04d-%02d-%02d", v.tm_year + 1900, v.tm_mon + 1, v.tm_mday);
    return b;
}

int64_t Today() { return (static_cast<int64_t>(std::time(nullptr)) + 8 * 3600) / 86400; }

Figures KeywordDay(const Account&, const Keyword& k, int64_t day, ReportType type) {
    return Profile(k, day, 1.0, type);
}

bool KeywordShown(const Account& a, const Keyword& k) {
    const Group& g = a.groups[k.group];
    return k.status == KwStatus::Enable && g.enabled && a.plans[g.plan].enabled;
}

Figures KeywordToday(const Account& a, const Keyword& k, ReportType type) {
    if (!KeywordShown(a, k)) return {};
    // Steps every ten minutes so that a count and the pages after it agree.
    int64_t secs = (static_cast<int64_t>(std::time(nullptr)) + 8 * 3600) % 86400;
    // At 12:05 in the eight-hour-shifted clock, secs is 43500, giving step 72 of 144, elapsed 0.5
    // and a scale of 0.6.
    double elapsed = static_cast<double>(secs / 600) / 144.0;
    return Profile(k, Today(), 0.2 + 0.8 * elapsed, type);
}

// The map is checked under the lock, but the totals are built outside it. Two threads can compute
// the same day at once; because ProfileRaw is deterministic, they store identical arrays.
Figures DailyCache::Get(const Account& a, int64_t day, ReportType type) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_days.find(day);
        if (it != m_days.end()) return it->second[static_cast<int>(type)];
    }
    // Filled in the order of ReportType, All, Computer, Mobile, so the cast of type indexes the
    // right total.
    std::array<Figures, 3> sums{};
    for (const auto& k : a.keywords) {
        Raw r = ProfileRaw(k, day, 1.0);
        if (r.views <= 0) continue;
        sums[0].Add(Split(r.views, r.clicks, r.cost, r.mobileShare, ReportType::All));
        sums[1].Add(Split(r.views, r.clicks, r.cost, r.mobileShare, ReportType::Computer));
        sums[2].Add(Split(r.views, r.clicks, r.cost, r.mobileShare, ReportType::Mobile));
    }
    // Rounds only after summing, so the day's cost is cents-exact even though each keyword's share
    // was rounded on its own.
    for (auto& s : sums) s.cost = Round2(s.cost);
    std::lock_guard<std::mutex> g(m_lock);
    m_days[day] = sums;
    return sums[static_cast<int>(type)];
}

}  // namespace kav::sandbox
