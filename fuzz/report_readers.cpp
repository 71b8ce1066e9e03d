// The readers of the 360 report replies: counts, daily trend, today's plan pages, keyword report
// pages and invalid clicks, with the rows and charts built from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "records/AccountReports.h"

// Every reader gets the same bytes, and a reader that rejects them skips its builders. Most
// results are only computed, so a run catches crashes and the two order checks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    int64_t total = 0, pages = 0;
    kav::ReadReportCount(reply, &total, &pages);

    std::map<std::string, ACCOUNT_INFO> daily;
    if (kav::ReadAccountDaily(reply, &daily)) {
        const kav::TrendResult t = kav::BuildTrend(daily);
        // BuildTrend must give rows in strictly rising date order, so two rows with the same date
        // also abort.
        for (size_t i = 1; i < t.rows.size(); ++i)
            if (!(t.rows[i - 1].date < t.rows[i].date)) std::abort();
        // Each figure number from 0 to 4 is drawn once.
        for (int figure = 0; figure < 5; ++figure) kav::TrendChart(t, figure);
        kav::TrendSummary(t.totals);
    }

    ACCOUNT_INFO sums;
    if (kav::ReadCampaignNowPage(reply, &sums)) kav::TodaySummary(kav::BuildToday(sums));

    std::vector<kav::KeywordReportRow> rows;
    if (kav::ReadKeywordNowPage(reply, &rows)) {
        kav::OrderKeywordReport(&rows);
        // After OrderKeywordReport, costValue must never rise from one row to the next; equal
        // values are allowed.
        for (size_t i = 1; i < rows.size(); ++i)
            if (rows[i - 1].costValue < rows[i].costValue) std::abort();
    }

    std::map<std::string, INVALID_CLICK> invalid;
    if (kav::ReadInvalidClickPage(reply, &invalid)) kav::InvalidClickChart(kav::BuildInvalidClicks(invalid));

    int64_t a = 0, b = 0;
    kav::SplitAmount(reply, &a, &b);
    // The whole reply fills both label values, so any text at all reaches the label builder.
    kav::AccountInfoLabels({{"site_url_all", reply}, {"name", reply}});
    return 0;
}
