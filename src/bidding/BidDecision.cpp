/*
 * Decides one bidding step for a keyword record. DecideBid works on a copy: it sets stepBid and
 * the benchmark, sets the virtual ceiling once, classifies the observed rank and records the best
 * rank seen. Only when all of these succeed does it adopt the copy and let MainDecision choose to
 * lower, raise, restore or finish. A raise moves part of the gap toward virtualMaxBid, and a lower
 * takes a share of the bid itself. After kMoveLimit moves the search ends on the best bid seen or
 * goes back to the loaded bid.
 */
#include "bidding/BidDecision.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kav::bid {

// The span is the denominator of the move ratio and the cap on distance multipliers.
int PageSpan(int device) { return device == 1 ? 18 : 10; }
const char* FirstSide(int device) { return device == 2 ? kSideTop : kSideLeft; }
const char* SecondSide(int device) { return device == 2 ? kSideBottom : kSideRight; }

}  // namespace kav::bid

namespace {

using namespace kav::bid;

bool IsUpperSide(const std::string& s) { return s == kSideLeft || s == kSideTop; }
bool IsLowerSide(const std::string& s) { return s == kSideRight || s == kSideBottom; }
bool BenchmarkSet(const STRUCT_RANK& r) { return !r.side.empty() && r.position > 0; }

// Smaller positions are higher on the page, so a position before the range's start counts as above
// it.
int RangeTest(int x, int start, int end) {
    if (x < start) return RANK_ABOVE;
    if (x > end) return RANK_BELOW;
    return RANK_WITHIN;
}

void RecordBest(STRUCT_TIAOJIA& rec) {
    rec.bestRank = rec.rank;
    rec.bestBid = rec.stepBid;
    rec.bestBenchmark = rec.benchmark;
}

void PriceTest(STRUCT_TIAOJIA& rec) {
    // For the same position, only a cheaper bid replaces the recorded best.
    if (rec.stepBid < rec.bestBid) RecordBest(rec);
}

// Basic move ratio before the direction's own corrections.
double MoveRatio(int d, int span) {
    // A distance below 1 gives a half-position step: span 10 gives 0.05, and a span of 1 is
    // treated as 2. Otherwise the ratio is the distance over the span; distance 3 with span 10
    // gives 0.3.
    int n = span;
    if (d < 1) {
        if (n == 1) n = 2;
        return 0.5 / n;
    }
    return static_cast<double>(d) / n;
}

// With no best rank recorded, the loaded bid is submitted as the last step (state 3). Otherwise
// the search finishes (state 4) and SettleOnBestBid submits the best bid.
void MoveLimit(STRUCT_TIAOJIA& rec) {
    if (rec.bestRank.position < 1) {
        rec.remark = "达到最大调价次数，还原出价";
        rec.moveCount += 1;
        rec.newBid = rec.loadBid;
        rec.state = TJ_LAST;
    } else {
        rec.remark = "达到最大调价次数，取最优排名";
        rec.state = TJ_FINISHED;
    }
}

void RaiseMove(STRUCT_TIAOJIA& rec, int d) {
    rec.lastMove = 1;
    if (rec.moveCount >= kMoveLimit) {
        MoveLimit(rec);
        return;
    }
    // g is the gap to the ceiling; within kMinMove the bid jumps straight to it. Example: stepBid
    // 1.0, ceiling 3.0, mobile span 10, distance 3 gives ratio 0.3, step 0.6 and newBid 1.6.
    double g = std::fabs(rec.stepBid - rec.virtualMaxBid);
    if (g <= kMinMove) {
        rec.newBid = rec.virtualMaxBid;
    } else {
        double ratio = MoveRatio(d, PageSpan(rec.device));
        // A ratio of 1 would land exactly on the ceiling; when that ceiling has already reached
        // maxprice, the fallback ratio is used instead.
        if (ratio > 1 || ratio <= 0 || (ratio == 1 && rec.virtualMaxBid >= rec.maxprice)) ratio = kRaiseFallbackRatio;
        double e = ratio * g;
        if (e <= kMinMove) e = kMinMove;
        rec.newBid = rec.stepBid + e;
        if (rec.newBid > rec.virtualMaxBid) rec.newBid = rec.virtualMaxBid;
    }
    rec.moveCount += 1;
    rec.state = TJ_CONTINUE;
}

void LowerMove(STRUCT_TIAOJIA& rec, int d) {
    rec.lastMove = 2;
    if (rec.moveCount >= kMoveLimit) {
        MoveLimit(rec);
        return;
    }
    // The gap to minprice only decides the jump to the floor; the step itself is a share of
    // stepBid.
    double g = std::fabs(rec.stepBid - rec.minprice);
    if (g <= kMinMove) {
        rec.newBid = rec.minprice;
    } else {
        double ratio = MoveRatio(d, PageSpan(rec.device));
        if (ratio == 1)
            ratio = kLowerRatioAtOne;
        else if (ratio > 1 || ratio <= 0)
            ratio = kLowerFallbackRatio;
        // Example: stepBid 2.0 on computer (span 18) at distance 2 gives ratio 0.111 and step
        // 0.222, so newBid is about 1.778, floored at minprice.
        double e = ratio * rec.stepBid;
        if (e <= kMinMove) e = kMinMove;
        rec.newBid = rec.stepBid - e;
        if (rec.newBid < rec.minprice) rec.newBid = rec.minprice;
    }
    rec.moveCount += 1;
    rec.state = TJ_CONTINUE;
}

// Pulls the ceiling up when the bid has caught up with it but the limit is still higher.
void AdjustCeiling(STRUCT_TIAOJIA& rec, int d) {
    const int t = PageSpan(rec.device);
    // s is a fifth of the span (3.6 on computer, 2.0 otherwise) and is compared directly with bid
    // differences.
    const double s = t * 0.2;
    if (!(std::fabs(rec.stepBid - rec.virtualMaxBid) < s && rec.virtualMaxBid < rec.maxprice)) return;
    if (std::fabs(rec.virtualMaxBid - rec.maxprice) <= s) {
        rec.virtualMaxBid = rec.maxprice;
        return;
    }
    // The new ceiling is bid times (distance + 1), with the distance capped to the span and the
    // raise at least s. Example: bid 1.0 at distance 4 gives 5.0, capped at maxprice.
    int k = (d >= 1 && d <= t) ? d : t;
    double e = k * rec.bid;
    if (e < s) e = s;
    rec.virtualMaxBid = rec.bid + e;
    if (rec.virtualMaxBid > rec.maxprice) rec.virtualMaxBid = rec.maxprice;
}

// state 4 when nothing changes, 3 when there is a bid to send, otherwise a failure.
void ClosingRule(STRUCT_TIAOJIA& rec) {
    // The comparison is exact: an unchanged bid finishes without a submission.
    if (rec.newBid == rec.stepBid) {
        rec.state = TJ_FINISHED;
    } else if (rec.newBid > 0) {
        rec.state = TJ_LAST;
    } else {
        rec.remark.clear();
        rec.state = TJ_FAILED;
    }
}

const char* ByClass(int k, const char* within, const char* above, const char* below) {
    switch (k) {
        case RANK_WITHIN:
            return within;
        case RANK_ABOVE:
            return above;
        case RANK_BELOW:
            return below;
        default:
            return nullptr;
    }
}

// Ends the pass with the class's remark and `state` 4, or fails for an undetermined class.
void FinishByClass(STRUCT_TIAOJIA& rec, const char* text) {
    if (text) {
        rec.remark = text;
        rec.state = TJ_FINISHED;
    } else {
        rec.remark.clear();
        rec.state = TJ_FAILED;
    }
}

void MainDecision(STRUCT_TIAOJIA& rec, int k) {
    const int v = CompareRank(rec.rank, rec.benchmark);
    const int d = RankDistance(rec.rank, rec.benchmark);
    // The rank equals or beats the benchmark. Lowering sets the ceiling to the current bid, so
    // later raises in this run stop at a bid that already reached the benchmark.
    if (v >= 0) {
        if (rec.stepBid > rec.minprice) {
            const char* t =
                ByClass(k, "符合目标排名，降价找最优价格", "高于目标排名，降价找最优排名", "低于目标排名，降价");
            rec.remark = t ? t : "";
            rec.virtualMaxBid = rec.stepBid;
            LowerMove(rec, d);
        } else {
            FinishByClass(rec, ByClass(k, "符合目标排名，达到最低限价", "高于目标排名，达到最低限价",
                                       "低于目标排名，达到最低限价"));
        }
        return;
    }
    // A rank that fell behind the benchmark after a lower ends the search; SettleOnBestBid then
    // goes back to the best bid recorded.
    if (rec.lastMove == 2) {
        FinishByClass(rec,
                      ByClass(k, "符合目标排名，找最优结果", "高于目标排名，找最优结果", "低于目标排名，找最优结果"));
        return;
    }
    if (rec.stepBid >= rec.maxprice) {
        if (k == RANK_WITHIN || k == RANK_ABOVE) {
            FinishByClass(rec, ByClass(k, "符合目标排名，达到最高限价", "高于目标排名，达到最高限价", nullptr));
            return;
        }
        // Only an undetermined class reaches this test, and it fails the step.
        if (k != RANK_BELOW) {
            rec.remark.clear();
            rec.state = TJ_FAILED;
            return;
        }
        // notReached picks what a below-target keyword at the ceiling does: 1 takes the best bid
        // (or the loaded bid if none), 2 restores the loaded bid, 3 keeps the maximum.
        switch (rec.notReached) {
            case 1:
                if (rec.bestBid <= 0) {
                    rec.remark = "低于目标排名，达到最高限价，无最优排名，还原出价";
                    rec.newBid = rec.loadBid;
                } else {
                    rec.remark = "低于目标排名，达到最高限价，取最优排名";
                    rec.newBid = rec.bestBid;
                    rec.rank = rec.bestRank;
                }
                ClosingRule(rec);
                return;
            case 2:
                rec.remark = "低于目标排名，达到最高限价，还原出价";
                rec.newBid = rec.loadBid;
                rec.state = rec.newBid == rec.stepBid ? TJ_FINISHED : TJ_LAST;
                return;
            case 3:
                rec.remark = "低于目标排名，达到最高限价，保持最高价";
                rec.state = TJ_FINISHED;
                return;
            default:
                rec.remark.clear();
                rec.state = TJ_FAILED;
                return;
        }
    }
    const char* t = ByClass(k, "符合目标排名，加价找最优排名", "高于目标排名，加价", "低于目标排名，加价找最优排名");
    rec.remark = t ? t : "";
    // The ceiling is lifted first so that the raise measures its gap against the new ceiling.
    AdjustCeiling(rec, d);
    RaiseMove(rec, d);
}

}  // namespace

int CompareRank(const STRUCT_RANK& a, const STRUCT_RANK& b) {
    // An unranked position equals another unranked one and is worse than any ranked one.
    if (a.position <= 0) return b.position <= 0 ? 0 : -1;
    if (b.position <= 0) return 1;
    if (a.side == b.side) {
        if (a.position == b.position) return 0;
        return a.position < b.position ? 1 : -1;
    }
    // Between different sides, only an upper side against a lower side counts as better; any other
    // pair, including left against top, returns -1.
    return (IsUpperSide(a.side) && IsLowerSide(b.side)) ? 1 : -1;
}

int RankDistance(const STRUCT_RANK& r, const STRUCT_RANK& b) {
    const int a = r.position;
    const int p = b.position;
    int value = 0;
    if (r.side == b.side) {
        value = a - p;
    } else if (r.side.empty()) {
        if (b.side == kSideLeft)
            value = std::max(kDistanceFloor, std::abs(10 - p) + 8);
        else if (b.side == kSideRight)
            value = std::max(kDistanceFloor, 8 - p);
        else if (b.side == kSideTop)
            value = std::max(kDistanceFloor, std::abs(5 - p) + 5);
        else if (b.side == kSideBottom)
            value = std::max(kDistanceFloor, 5 - p);
        else
            value = kDistanceFloor;
    } else if (b.side.empty()) {
        // Never reached from the decision (the benchmark always has a side).
        if (r.side == kSideLeft)
            value = std::max(kDistanceFloor, std::abs(10 - a) + 8);
        else if (r.side == kSideTop)
            value = std::max(kDistanceFloor, std::abs(5 - a) + 5);
        else if (r.side == kSideRight)
            value = std::max(kDistanceFloor, 8 - a);
        else if (r.side == kSideBottom)
            value = std::max(kDistanceFloor, 5 - a);
        else
            value = 0;
    } else if (r.side == kSideLeft) {
        // Different sides add the positions left on one side to the position on the other.
        // Example: current right 3 against benchmark left 2 gives 8 + 3 = 11.
        value = std::abs(10 - a) + p;
    } else if (r.side == kSideTop) {
        value = std::abs(5 - a) + p;
    } else if (r.side == kSideRight) {
        value = std::abs(10 - p) + a;
    } else if (r.side == kSideBottom) {
        value = std::abs(5 - p) + a;
    }
    // Same-side results can be negative: current 2 against benchmark 5 gives -3, returned as 3.
    return std::abs(value);
}

int ClassifyRank(const STRUCT_TIAOJIA& rec, const STRUCT_RANK& r) {
    const std::string& s = r.side;
    const int x = r.position;
    // A missing side or a position of 0 or less always counts as below target.
    if (s.empty() || x <= 0) return RANK_BELOW;
    // With a fixed position, only that exact spot on its side is within. On another side, upper
    // sides count as above and lower sides as below.
    if (rec.fixedpm > 0) {
        if (s == rec.fixedpmpos) {
            if (x < rec.fixedpm) return RANK_ABOVE;
            return x == rec.fixedpm ? RANK_WITHIN : RANK_BELOW;
        }
        return IsUpperSide(s) ? RANK_ABOVE : RANK_BELOW;
    }
    const bool upper = IsUpperSide(s);
    const bool lower = IsLowerSide(s);
    // heightpm is the range's top position and lowpm its bottom. Each side is tested only against
    // its own range when both are set.
    if (rec.heightpm1 > 0 && rec.heightpm2 > 0) {
        if (upper) return RangeTest(x, rec.heightpm1, rec.lowpm1);
        if (lower) return RangeTest(x, rec.heightpm2, rec.lowpm2);
        return RANK_UNDETERMINED;
    }
    if (rec.heightpm1 > 0) {
        if (upper) return RangeTest(x, rec.heightpm1, rec.lowpm1);
        if (lower) return RANK_BELOW;
        return RANK_UNDETERMINED;
    }
    if (rec.heightpm2 > 0) {
        if (upper) return RANK_ABOVE;
        if (lower) return RangeTest(x, rec.heightpm2, rec.lowpm2);
        return RANK_UNDETERMINED;
    }
    return RANK_UNDETERMINED;
}

bool InitBenchmark(STRUCT_TIAOJIA& rec) {
    // The benchmark is kept once set, so it holds for the whole run.
    if (BenchmarkSet(rec.benchmark)) return true;
    if (rec.fixedpm > 0) {
        rec.benchmark = {rec.fixedpmpos, rec.fixedpm};
        return true;
    }
    // Priority 1 aims at the top of the first side's range; priority 2 aims at the bottom of the
    // second side's range. Any other priority with no fixed position fails.
    if (rec.prioritytype == 1) {
        if (rec.heightpm1 > 0) {
            rec.benchmark = {FirstSide(rec.device), rec.heightpm1};
            return true;
        }
        if (rec.heightpm2 > 0) {
            rec.benchmark = {SecondSide(rec.device), rec.heightpm2};
            return true;
        }
    } else if (rec.prioritytype == 2) {
        if (rec.heightpm2 > 0) {
            rec.benchmark = {SecondSide(rec.device), rec.lowpm2};
            return true;
        }
        if (rec.heightpm1 > 0) {
            rec.benchmark = {FirstSide(rec.device), rec.lowpm1};
            return true;
        }
    }
    return false;
}

bool InitVirtualMaxBid(STRUCT_TIAOJIA& rec) {
    // Set once per run: at maxprice when the bid already reaches it, at the bid when the rank
    // already meets the benchmark, otherwise the bid times (distance + 1). Example: bid 0.8 at
    // distance 4 on mobile gives 4.0, capped at maxprice.
    if (rec.virtualMaxBid > 0) return true;
    if (!BenchmarkSet(rec.benchmark)) return false;
    if (rec.bid >= rec.maxprice) {
        rec.virtualMaxBid = rec.maxprice;
    } else if (CompareRank(rec.rank, rec.benchmark) >= 0) {
        rec.virtualMaxBid = rec.bid;
    } else {
        const int t = PageSpan(rec.device);
        int k = RankDistance(rec.rank, rec.benchmark);
        if (k <= 0 || k > t) k = t;
        rec.virtualMaxBid = k * rec.bid + rec.bid;
    }
    if (rec.virtualMaxBid > rec.maxprice) rec.virtualMaxBid = rec.maxprice;
    return true;
}

bool UpdateBestRank(STRUCT_TIAOJIA& rec, int k) {
    if (k != RANK_WITHIN && k != RANK_ABOVE && k != RANK_BELOW) return false;
    // An unranked observation changes nothing but still lets the decision go on.
    if (rec.rank.position <= 0) return true;
    const int bestClass = ClassifyRank(rec, rec.bestRank);
    const int b = rec.bestRank.position;
    const int x = rec.rank.position;
    // Within the range, any within rank replaces a best rank that was not within. Priority 2 then
    // keeps only a cheaper bid, while priority 1 prefers a smaller position and keeps a cheaper
    // bid at the same one.
    if (k == RANK_WITHIN) {
        if (bestClass != RANK_WITHIN) {
            RecordBest(rec);
        } else if (rec.prioritytype == 2) {
            if (b <= 0)
                RecordBest(rec);
            else
                PriceTest(rec);
        } else if (rec.prioritytype == 1) {
            if (b <= 0 || b > x)
                RecordBest(rec);
            else if (b == x)
                PriceTest(rec);
        } else {
            return false;
        }
    } else if (k == RANK_BELOW) {
        if (b <= 0 || b > x)
            RecordBest(rec);
        else if (b == x)
            PriceTest(rec);
    } else {
        // Above the range, a within best is never replaced; a larger position, which is closer to
        // the range, is recorded.
        if (bestClass == RANK_WITHIN) return true;
        if (b <= 0 || b < x)
            RecordBest(rec);
        else if (b == x)
            PriceTest(rec);
    }
    return true;
}

bool CheckBidBounds(STRUCT_TIAOJIA& rec) {
    // Bids are whole fen: a limit one binary hair below the bid it allows is no reason to move
    // (the move would submit the same fen again, pass after pass).
    constexpr double kHair = 1e-6;
    // Returning false sends the engine straight to submitting the bound as newBid, with no rank
    // query and no decision.
    if (rec.bid > rec.maxprice + kHair) {
        rec.newBid = rec.maxprice;
        rec.remark = "现出价高于最高价，修改出价";
        rec.state = TJ_CONTINUE;
        return false;
    }
    if (rec.bid < rec.minprice - kHair) {
        rec.newBid = rec.minprice;
        rec.remark = "现出价低于最低价，修改出价";
        rec.state = TJ_CONTINUE;
        return false;
    }
    return true;
}

void DecideBid(STRUCT_TIAOJIA& rec) {
    // The set-up steps work on a copy so that a failure changes nothing but the state.
    STRUCT_TIAOJIA w = rec;
    w.stepBid = w.bid;
    // A strategy needs at least one target position and at least one price limit; otherwise the
    // step fails before any set-up.
    bool ok = !((w.heightpm1 <= 0 && w.heightpm2 <= 0 && w.fixedpm <= 0) || (w.maxprice <= 0 && w.minprice <= 0));
    ok = ok && InitBenchmark(w) && InitVirtualMaxBid(w);
    int k = RANK_UNDETERMINED;
    if (ok) {
        k = ClassifyRank(w, w.rank);
        ok = UpdateBestRank(w, k);
    }
    if (!ok) {
        rec.state = TJ_FAILED;
        return;
    }
    // The copy is adopted only here, after every set-up step has succeeded.
    rec = std::move(w);
    MainDecision(rec, k);
}

bool SettleOnBestBid(STRUCT_TIAOJIA& rec) {
    // Nothing to settle when no best bid was recorded or the current bid already is the best one.
    if (rec.bestBid <= 0 || rec.stepBid == rec.bestBid) return true;
    // The best bid is submitted together with the rank and benchmark recorded with it, so the row
    // shows the rank that bid achieved.
    rec.rank = rec.bestRank;
    rec.benchmark = rec.bestBenchmark;
    rec.newBid = rec.bestBid;
    rec.remark = "发现最优出价";
    rec.state = TJ_LAST;
    return false;
}
