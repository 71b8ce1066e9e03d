// Reads of an account database that the front ends share: which of the chosen keyword ids exist
// or are monitored, their ranks and results after a task, the structure counts. Each opens its own
// connection and throws CppSQLite3Exception when the database fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kav {

// Every keyword that is not monitored (the keyword list page's "all"), by id.
std::vector<std::string> UnmonitoredKeywordIds(const std::string& dbPath);

// The chosen ids split by what the account knows of them (order kept, duplicates dropped).
struct KeywordIdSort {
    std::vector<std::string> usable;     // known and not monitored
    std::vector<std::string> monitored;  // known, but the monitoring engine owns them
    std::vector<std::string> unknown;    // not in `word`
};
KeywordIdSort SortKeywordIds(const std::string& dbPath, const std::vector<std::string>& ids);
// "关键词不存在：12, 34" for UNKNOWN ("" when empty); at most 10 ids are named.
std::string UnknownKeywordsText(const std::vector<std::string>& unknown);
// "关键词正在监控中，不能修改出价：12" style, for the monitored ids of a price change.
std::string MonitoredKeywordsText(const std::vector<std::string>& monitored);

struct KeywordRow {
    std::string id;
    std::string name;
    double bid = 0;
    std::string pcRank;
    std::string mobileRank;
    std::string status;  // `showdetails`
    int device = 0;      // the strategy's device, 0 without a strategy
    int tjresult = 0;    // the strategy's last result, 0 without a strategy
    // The rank on the strategy's device (computer without a strategy).
    const std::string& rank() const { return device == 2 ? mobileRank : pcRank; }
};
// The rows of IDS that exist, in the order of IDS.
std::vector<KeywordRow> LoadKeywordRows(const std::string& dbPath, const std::vector<std::string>& ids);

// The keyword's `bidcelv` summary ("" without a strategy or when the keyword is unknown).
std::string KeywordStrategyText(const std::string& dbPath, const std::string& wordId);

struct StructureCounts {
    int64_t plans = 0;
    int64_t groups = 0;
    int64_t keywords = 0;
    int64_t monitored = 0;
};
StructureCounts CountStructure(const std::string& dbPath);

// Time (seconds since 1970) of the last complete structure download, 0 when there was none.
int64_t LastDownloadTime(const std::string& dbPath);
// The `account` key the download writes it under.
inline constexpr const char* kLastDownloadKey = "last_download";
// Time (seconds since 1970) the account facts (name, status, budgets, balance) were last
// downloaded, 0 when never; and the key they are stored under.
int64_t AccountFactsTime(const std::string& dbPath);
inline constexpr const char* kFactsTimeKey = "facts_time";

}  // namespace kav
