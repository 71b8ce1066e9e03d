// One bidding step for one keyword: from its strategy, its current bid and the rank just observed,
// decide whether to raise, lower, restore, settle on the best bid seen, or stop.
//
// How an engine drives a keyword (smart bidding, monitoring):
//   rec = fresh STRUCT_TIAOJIA per keyword and run (search fields zero), bid = loadBid = stored bid,
//         strategy fields copied from `celv`.
//   each pass:
//     if (!CheckBidBounds(rec))  -> submit rec.newBid (state 2), no rank query, next pass
//     else query the rank into rec.rank, DecideBid(rec), then by rec.state:
//       2  submit rec.newBid, wait, next pass
//       3  submit rec.newBid; a successful submission turns it into 4
//       4  if (!SettleOnBestBid(rec)) submit rec.newBid (state is 3 again); else finished
//       1/0 failed ("调价失败")
//   SubmitPendingBids (bidding/PriceSubmit.h) sets prevBid, bid and changeTime after a change.
//
// All values are doubles kept unrounded; comparisons are exact. Nothing here touches the database,
// the network or a lock: the record belongs to the calling thread.
#pragma once

#include <cstdint>
#include <string>

#include "ranking/RankText.h"

// Per-keyword bidding record shared by the decision, the engines and the submission.
struct STRUCT_TIAOJIA {
    int state = 0;                  // see TiaoJiaState
    int passCount = 0;              // engine passes in this run (the engine counts)
    int moveCount = 0;              // raise/lower moves decided in this run
    int64_t changeTime = 0;         // Unix seconds of the last successful change, 0 before the first
    bool changeUnrecorded = false;  // the last accepted change has no history row yet
    bool bidUnlogged = false;       // a bid was submitted that no bid log row shows yet
    int rankFailures = 0;           // failed rank queries in a row (the engine counts)
    int64_t retryAt = 0;            // Unix seconds before which a pass after a failed query waits
    bool rankSeen = false;          // a rank query of this run has succeeded
    double newBid = 0;              // bid the decision wants submitted
    std::string remark;             // the decision's message for this pass
    int lastMove = 0;               // 0 none yet, 1 raised, 2 lowered
    double prevBid = 0;             // bid before the last successful change
    double virtualMaxBid = 0;       // ceiling of upward moves, 0 until initialised
    double stepBid = 0;             // copy of bid at the start of the current decision
    STRUCT_RANK rank;               // current rank
    double bestBid = 0;             // bid that achieved bestRank, 0 while none
    STRUCT_RANK bestRank;
    STRUCT_RANK bestBenchmark;  // benchmark in force when bestRank was recorded
    STRUCT_RANK benchmark;      // reference position, set once per run
    std::string wordId;
    std::string name;
    std::string planName;
    std::string groupName;
    double loadBid = 0;     // bid when loaded for this run ("还原出价" goes back to it)
    double bid = 0;         // current bid
    double mobileRate = 0;  // plan's mobilePriceRate / 100
    std::string optStatus;
    std::string status;
    std::string mobileStatus;
    std::string groupStatus;
    std::string planStatus;
    std::string schedule;
    std::string startDate;
    std::string endDate;
    // Copy of the keyword's strategy (see bidding/Strategy.h for the meaning of each field).
    int device = 0;
    int regionId = 0;
    int fixedpm = 0;
    std::string fixedpmpos;
    int heightpm1 = 0;
    int lowpm1 = 0;
    int heightpm2 = 0;
    int lowpm2 = 0;
    double minprice = 0;
    double maxprice = 0;
    int notReached = 0;
    int prioritytype = 0;
    int bloop = 0;
};

enum TiaoJiaState {
    TJ_NONE = 0,      // nothing decided (treated as failure)
    TJ_FAILED = 1,    // the decision failed
    TJ_CONTINUE = 2,  // submit newBid, then another pass
    TJ_LAST = 3,      // submit newBid, then finish
    TJ_FINISHED = 4,  // settle on the best bid, then end
};

// Target class of a rank against the strategy.
enum RankClass {
    RANK_UNDETERMINED = 0,
    RANK_WITHIN = 1,  // "符合目标排名"
    RANK_ABOVE = 2,   // "高于目标排名"
    RANK_BELOW = 3,   // "低于目标排名"
};

namespace kav::bid {
inline constexpr int kMoveLimit = 6;
inline constexpr double kMinMove = 0.2;
inline constexpr double kRaiseFallbackRatio = 0.52;
inline constexpr double kLowerRatioAtOne = 0.16;
inline constexpr double kLowerFallbackRatio = 0.48;
inline constexpr int kDistanceFloor = 7;

// Page span: 18 positions for computer (device 1), 10 otherwise.
int PageSpan(int device);
// Sides of the two ranges: left/right on computer, top/bottom on mobile (device 2).
const char* FirstSide(int device);
const char* SecondSide(int device);
}  // namespace kav::bid

// Is a better (higher on the page) than b: 1 better, 0 same, -1 worse.
int CompareRank(const STRUCT_RANK& a, const STRUCT_RANK& b);
// Positions between the current rank and the benchmark (non-negative).
int RankDistance(const STRUCT_RANK& current, const STRUCT_RANK& benchmark);
// Target class (RankClass) of a rank against the record's strategy.
int ClassifyRank(const STRUCT_TIAOJIA& rec, const STRUCT_RANK& rank);

// Before the rank query: a bid outside [minprice, maxprice] is first moved to the bound
// (state 2, newBid = bound) and false is returned; the engine submits without deciding.
bool CheckBidBounds(STRUCT_TIAOJIA& rec);
// The decision for the rank in rec.rank. Fills state, newBid, remark and the search fields.
// On a failure of the set-up steps only state changes (to 1).
void DecideBid(STRUCT_TIAOJIA& rec);
// When state is 4: false when the best bid seen must be submitted first (state 3, newBid =
// bestBid, "发现最优出价"); true when the keyword can end as it is.
bool SettleOnBestBid(STRUCT_TIAOJIA& rec);

// Steps of DecideBid, exposed for the engines and tests. Each returns false on failure.
bool InitBenchmark(STRUCT_TIAOJIA& rec);
bool InitVirtualMaxBid(STRUCT_TIAOJIA& rec);
bool UpdateBestRank(STRUCT_TIAOJIA& rec, int rankClass);
