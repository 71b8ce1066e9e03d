// Rehearsal (演练): what a strategy would cost before it spends money. The account's keywords are
// copied, once per candidate strategy and drawn market, into a throwaway account in a temporary
// data folder; a kavsandbox started for it on loopback serves the drawn markets; the real smart
// bidding engine (kavbid-cli bid, settle time 0) runs against it; the settled bids, reached ranks
// and click prices are summed up per keyword and strategy. The user's database, strategies and
// the platform take no part: the work happens in other processes with other folders.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bidding/Strategy.h"
#include "rehearsal/Market.h"

namespace kav::rehearsal {

inline constexpr int kMaxCandidates = 3;
inline constexpr const char* kCostRuleText =
    "点击价格按广义第二价格计算：排在您下方的下一位出价再加 0.01 元，不高于您的出价，不低于最低出价。";
inline constexpr const char* kNothingSentText = "演练在本机模拟的市场上进行，不会向推广平台提交任何出价。";

// A strategy to rehearse.
struct Candidate {
    std::string label;
    STRUCT_CELV celv;  // regionId 0: the keyword's own strategy region
    bool own = false;  // each keyword's own strategy
};
// "左[1~3]|右[1~5]|￥[0.50~5.00]" (computer), "顶[1~3]|底[1~5]|￥[..]" (mobile), "固定左侧[2]|￥[..]";
// "|成本优先" makes it cost first (default rank first). False with the reason.
bool ParseCandidate(const std::string& text, Candidate* out, std::string* err);
// The text ParseCandidate reads, for a strategy.
std::string CandidateText(const STRUCT_CELV& c);

struct Spread {
    double low = 0, median = 0, high = 0;  // 10 %, 50 %, 90 %
};
Spread SpreadOf(std::vector<double> values);

// One keyword under one candidate, over the drawn markets.
struct Estimate {
    std::string wordId, name, planName;
    int candidate = 0;
    int device = 1;
    std::string guessedFrom;  // "" own observations; "计划" or "账户" when borrowed
    int observations = 0;     // real rank observations the market was built from
    int64_t newest = 0;       // Unix time of the newest of them (0: none dated)
    int markets = 0, reached = 0, failed = 0;
    Spread bid, place, cpc, spend;
    double clicksPerDay = -1;  // -1: no report data
    std::string failure;       // why the engine gave up (the most common message)
    std::vector<double> spendByMarket;
    std::string RankText() const;   // median rank, or "未达目标" when most markets missed the target
    std::string RankRange() const;  // "左侧[1]～左侧[3]"
};

struct Totals {
    Spread spend, cpc;
    int keywords = 0, reached = 0, withClicks = 0;
};

struct Report {
    std::vector<Candidate> candidates;
    std::vector<Estimate> estimates;  // keyword by keyword, candidates in order
    std::vector<Totals> totals;       // per candidate
    int markets = 0;
    int observations = 0;
    int64_t newest = 0;
    int guessed = 0;  // keywords with a borrowed market
    double seconds = 0;
};

struct Request {
    std::string dbPath;                 // the user's account database (read only)
    std::vector<std::string> wordIds;   // keywords to rehearse
    std::vector<Candidate> candidates;  // empty: each keyword's own strategy
    int markets = 50;
    uint64_t seed = 1;
    int workers = 3;             // engine processes
    std::string tempRoot;        // folder for the throwaway data folders
    std::string sandboxProgram;  // "" = beside this program
    std::string cliProgram;
};

struct Callbacks {
    std::function<void(size_t done, size_t total)> progress;
    std::function<void(const Estimate&)> estimate;  // as each keyword x candidate completes
};

// Checks a request against the database (known keywords, strategies where needed); "" when usable.
std::string CheckRequest(const Request& req);

// Runs a rehearsal on the calling thread; Stop() from another thread ends it early (false,
// "演练已停止"). Callbacks come on the calling thread.
class CRehearsal {
public:
    bool Run(const Request& req, const Callbacks& cb, Report* out, std::string* err);
    void Stop() { m_stop = true; }
    bool Stopping() const { return m_stop.load(); }

private:
    std::atomic<bool> m_stop{false};
};

// The report as JSON (numbers as numbers).
std::string ReportJson(const Report& r);

}  // namespace kav::rehearsal
