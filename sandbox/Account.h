// One simulated 360 ads account: plans, groups and keywords generated from a seed and a size, kept
// in flat vectors (ids map to indices arithmetically, so every lookup is O(1)). The mutable part
// (bids, statuses, match types) changes as the client acts and can be saved to a state file.
#pragma once

#include <array>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kav::sandbox {

enum class KwStatus : uint8_t { Enable, Pause, Pending, Reject, Delete, Ineffective };
enum class MobileStatus : uint8_t { Pass, Pending, Reject, Ineffective };
enum class MatchType : uint8_t { Exact, Broad, Phrase, PhraseIntelligence };

const char* KwStatusText(KwStatus s);
const char* MobileStatusText(MobileStatus s);
const char* MatchTypeText(MatchType m);
bool ParseKwStatus(std::string_view text, KwStatus* out);  // "enable"/"pause" (and "enabled"/"paused")
bool ParseMatchType(std::string_view text, MatchType* out);

struct Plan {
    uint64_t id = 0;
    std::string name;
    bool enabled = true;
    double budget = 0;
    std::vector<std::string> regions;  // province codes; empty = everywhere
    std::array<uint32_t, 8> hours{};   // [week 1..7]: bit h set = shown in hour h
    std::string startDate, endDate;
    int64_t addTime = 0, updateTime = 0;
    int mobilePriceRate = 100;  // percent
    std::vector<std::string> negWords, exactNegWords;
    std::string device;  // "all", "computer", "mobile"
    int isPrecise = 0;
    uint32_t firstGroup = 0, groupCount = 0;
};

struct Group {
    uint64_t id = 0;
    uint32_t plan = 0;
    std::string name;
    bool enabled = true;
    double price = 0;
    std::vector<std::string> negWords, exactNegWords;
    int64_t addTime = 0, updateTime = 0;
    uint32_t firstKeyword = 0, keywordCount = 0;
};

struct Keyword {
    uint64_t id = 0;
    uint32_t group = 0;
    uint32_t nextSameWord = UINT32_MAX;  // next keyword with the same text
    std::string word;
    double price = 0;
    float lowestPrice = 0.3f;
    float quality = 1.0f;     // own quality factor in the auction
    uint16_t mobileRate = 0;  // percent of the price on mobile; 0 = the plan's rate
    KwStatus status = KwStatus::Enable;
    MobileStatus mobileStatus = MobileStatus::Pass;
    MatchType matchType = MatchType::Exact;
    uint8_t wildcard = 0;
    bool changed = false;  // differs from the generated state (saved to the state file)
    int64_t addTime = 0, updateTime = 0;
};

struct AccountParams {
    std::string user = "kav_sandbox";
    std::string password = "Sandbox#360";
    uint64_t seed = 1;
    uint32_t plans = 10;
    uint32_t groupsPerPlan = 10;
    uint32_t keywordsPerGroup = 50;
    double hostileShare = 0.02;  // share of keywords with hostile texts
    bool formulaNames = false;   // hostile texts are spreadsheet formulas
    uint32_t index = 0;          // account number in the server (keeps id ranges apart)
};

// An account read from a market file (--market): its keywords and the competitors of each.
struct MarketKeyword {
    std::string word;
    double price = 0;
    double lowestPrice = 0.3;
    int mobileRate = 100;
    std::vector<double> computer, mobile;  // competitor bids, quality 1
};
struct MarketFile {
    std::string user;
    uint64_t keywordBase = 0;  // keyword i has the id keywordBase + i + 1
    std::vector<MarketKeyword> keywords;
};
// False with *err when PATH is not a market file (see README.md).
bool LoadMarketFile(const std::string& path, MarketFile* out, std::string* err);

class Account {
public:
    explicit Account(const AccountParams& params);
    // One plan, shown everywhere at every hour, with one group holding the file's keywords.
    Account(const AccountParams& params, const MarketFile& market);

    const AccountParams& Params() const { return m_params; }
    // Account information.
    std::string companyName, allowDomain, allowMobileDomain, email;
    int status = 1;
    double budget = 0, appBudget = 0, mvBudget = 0, balance = 0;

    std::vector<Plan> plans;
    std::vector<Group> groups;
    std::vector<Keyword> keywords;

    // Index of the plan/group/keyword with ID, or -1.
    int64_t PlanIndex(uint64_t id) const;
    int64_t GroupIndex(uint64_t id) const;
    int64_t KeywordIndex(uint64_t id) const;
    // First keyword with text WORD, or UINT32_MAX; follow Keyword::nextSameWord for the others.
    uint32_t FirstWithWord(std::string_view word) const;

    std::string DestinationUrl(const Keyword& k) const;
    std::string MobileDestinationUrl(const Keyword& k) const;

    // Readers take it shared, keyword/update and the control interface exclusive.
    mutable std::shared_mutex lock;

    uint64_t PlanBase() const { return m_planBase; }
    uint64_t GroupBase() const { return m_groupBase; }
    uint64_t KeywordBase() const { return m_keywordBase; }

private:
    void Generate();
    void IndexWords();
    AccountParams m_params;
    uint64_t m_planBase = 0, m_groupBase = 0, m_keywordBase = 0;
    std::unordered_map<std::string_view, uint32_t> m_byWord;
};

// "YYYY-MM-DD HH:MM:SS" (China time) of Unix seconds T.
std::string FormatTime(int64_t t);

}  // namespace kav::sandbox
