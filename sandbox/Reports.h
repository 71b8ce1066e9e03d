// Report figures derived from an account: every keyword has a seeded daily traffic profile; the
// account, plan and keyword reports add those up, so all reports agree with each other.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Account.h"

namespace kav::sandbox {

enum class ReportType { All, Computer, Mobile };
bool ParseReportType(const std::string& text, ReportType* out);  // "" = all

struct Figures {
    int64_t views = 0;
    int64_t clicks = 0;
    double cost = 0;
    void Add(const Figures& o) {
        views += o.views;
        clicks += o.clicks;
        cost += o.cost;
    }
};

// Days since 1970-01-01 of a "YYYY-MM-DD" text; false when it is not a valid date.
bool ParseDay(const std::string& text, int64_t* day);
std::string FormatDay(int64_t day);
// Today in China time (the platform's report day).
int64_t Today();

// Multiplies the traffic of every keyword (set once at start; default 1).
void SetTrafficScale(double scale);
// Figures of keyword K on DAY (history) for TYPE. Caller holds the account lock.
Figures KeywordDay(const Account& a, const Keyword& k, int64_t day, ReportType type);
// Today's figures so far; only keywords that are shown get traffic today.
Figures KeywordToday(const Account& a, const Keyword& k, ReportType type);
bool KeywordShown(const Account& a, const Keyword& k);

// Whole-account daily totals, cached per day (history does not change).
class DailyCache {
public:
    Figures Get(const Account& a, int64_t day, ReportType type);

private:
    std::mutex m_lock;
    std::map<int64_t, std::array<Figures, 3>> m_days;
};

}  // namespace kav::sandbox
