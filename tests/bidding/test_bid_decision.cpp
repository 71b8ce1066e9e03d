// The bid decision: the documented seven-pass example, then one table row per branch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bidding/BidDecision.h"

namespace {

// Four decimals let fractional bids such as 1 + 17/18 × 4 compare as the fixed string 4.7778, not
// as exact doubles.
std::string Four(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

// kOff, the default rank, means no page position; CompareRank ranks it below the sided ranks it is
// compared with.
const STRUCT_RANK kOff{};
// A rank on the named side at position p. For device 1, ClassifyRank maps range 1 to the left side
// and range 2 to the right; for device 2 it maps them to top and bottom.
STRUCT_RANK L(int p) { return {kSideLeft, p}; }
STRUCT_RANK R(int p) { return {kSideRight, p}; }
STRUCT_RANK T(int p) { return {kSideTop, p}; }
STRUCT_RANK B(int p) { return {kSideBottom, p}; }

// Computer, left 1 to 3, rank first, 0.30 to 5.00, best rank when not reached, bid 1.00.
STRUCT_TIAOJIA Base() {
    STRUCT_TIAOJIA r;
    r.wordId = "5001";
    r.name = "kw";
    r.device = 1;
    r.regionId = 1;
    r.heightpm1 = 1;
    r.lowpm1 = 3;
    r.prioritytype = 1;
    r.minprice = 0.30;
    r.maxprice = 5.00;
    r.notReached = 1;
    // loadBid is the bid a restore goes back to. When it equals the current bid, the restore rows
    // finish instead of submitting.
    r.bid = r.loadBid = 1.00;
    return r;
}

// What the engine does after a successful submission.
void Submitted(STRUCT_TIAOJIA& r) {
    // prevBid must be taken before bid is overwritten, or the bid that was in force before the
    // change is lost.
    r.prevBid = r.bid;
    r.bid = r.newBid;
}

// One keyword goes through seven decision passes with the ranks the platform reported. It is
// submitted after each continuing pass, so the next pass starts from the new bid.
TEST(BidDecision, WorkedExamplePassByPass) {
    struct Pass {
        STRUCT_RANK rank;
        int cls;
        const char* remark;
        const char* newBid;  // nullptr: no bid this pass
        const char* vmax;
    };
    // Pass 1 is off the page, 17 from the benchmark L(1), with ceiling 5, so the bid becomes 1 +
    // 17/18 × (5 − 1) = 4.7778. Pass 2 moves up 0.20. Passes 3 to 6 sit at L(1) and cut 0.20 each,
    // and the ceiling becomes the bid in force when each cut was decided. Pass 7 drops to L(2)
    // after a cut and finishes.
    const std::vector<Pass> passes = {
        {kOff, RANK_BELOW, "低于目标排名，加价找最优排名", "4.7778", "5.0000"},
        {L(2), RANK_WITHIN, "符合目标排名，加价找最优排名", "4.9778", "5.0000"},
        {L(1), RANK_WITHIN, "符合目标排名，降价找最优价格", "4.7778", "4.9778"},
        {L(1), RANK_WITHIN, "符合目标排名，降价找最优价格", "4.5778", "4.7778"},
        {L(1), RANK_WITHIN, "符合目标排名，降价找最优价格", "4.3778", "4.5778"},
        {L(1), RANK_WITHIN, "符合目标排名，降价找最优价格", "4.1778", "4.3778"},
        {L(2), RANK_WITHIN, "符合目标排名，找最优结果", nullptr, nullptr},
    };
    STRUCT_TIAOJIA r = Base();
    for (size_t i = 0; i < passes.size(); ++i) {
        SCOPED_TRACE("pass " + std::to_string(i + 1));
        const Pass& p = passes[i];
        r.rank = p.rank;
        // CheckBidBounds returns true when the bid lies within minprice and maxprice. Every bid of
        // this example does, so DecideBid always runs.
        ASSERT_TRUE(CheckBidBounds(r));
        EXPECT_EQ(ClassifyRank(r, r.rank), p.cls);
        DecideBid(r);
        EXPECT_EQ(r.remark, p.remark);
        if (p.newBid) {
            EXPECT_EQ(r.state, TJ_CONTINUE);
            EXPECT_EQ(Four(r.newBid), p.newBid);
            EXPECT_EQ(Four(r.virtualMaxBid), p.vmax);
            Submitted(r);
        } else {
            EXPECT_EQ(r.state, TJ_FINISHED);
        }
    }
    // Six moves, one per continuing pass; the finishing pass adds none.
    EXPECT_EQ(r.moveCount, 6);
    // The best rank is left 1 at the bid of pass 6; the last bid 4.1778 lost it.
    EXPECT_EQ(r.bestRank, L(1));
    EXPECT_EQ(Four(r.bestBid), "4.3778");
    // Settling fails while the bid in force (4.1778) differs from the best bid. Instead it queues
    // the best bid as a last submission and resets rank and benchmark to the best rank.
    EXPECT_FALSE(SettleOnBestBid(r));
    EXPECT_EQ(r.state, TJ_LAST);
    EXPECT_EQ(r.remark, "发现最优出价");
    EXPECT_EQ(r.newBid, r.bestBid);
    EXPECT_EQ(r.rank, L(1));
    EXPECT_EQ(r.benchmark, L(1));
    // After the best bid went out the keyword settles.
    Submitted(r);
    // With stepBid equal to the best bid just submitted, nothing better is left to move to, so
    // settling returns true.
    r.stepBid = r.bid;
    EXPECT_TRUE(SettleOnBestBid(r));
}

// CompareRank returns 1 when the first rank is better, −1 when worse and 0 when equal. On one side
// the lower position wins. Across sides the rows put top above left, left above right and top
// above bottom. An empty side counts below a sided rank whatever its position.
TEST(BidDecision, CompareRankCases) {
    struct Case {
        STRUCT_RANK a, b;
        int expect;
    };
    const std::vector<Case> cases = {
        {kOff, kOff, 0}, {kOff, L(3), -1}, {L(9), kOff, 1},  {L(2), L(2), 0},  {L(1), L(2), 1},  {L(3), L(2), -1},
        {L(9), R(1), 1}, {T(5), B(1), 1},  {R(1), L(9), -1}, {B(1), T(5), -1}, {L(1), T(1), -1}, {{"", 3}, L(1), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.side + std::to_string(c.a.position) + " vs " + c.b.side + std::to_string(c.b.position));
        EXPECT_EQ(CompareRank(c.a, c.b), c.expect);
    }
}

// In the row comments, a is the rank's position and p the benchmark's; for example, right 3 to
// left 2 is |10 − 2| + 3 = 11.
TEST(BidDecision, RankDistanceEveryCase) {
    struct Case {
        STRUCT_RANK r, b;
        int expect;
    };
    const std::vector<Case> cases = {
        {L(5), L(2), 3},      // same side: a - p
        {L(1), L(4), 3},      // absolute value
        {kOff, kOff, 0},      // both empty
        {kOff, L(1), 17},     // empty vs left: max(7, |10-p|+8)
        {kOff, L(10), 8},     //   floor not hit
        {kOff, R(1), 7},      // empty vs right: max(7, 8-p)
        {kOff, T(1), 9},      // empty vs top: max(7, |5-p|+5)
        {kOff, T(5), 7},      //   floor
        {kOff, B(1), 7},      // empty vs bottom: max(7, 5-p)
        {kOff, {"x", 1}, 7},  // empty vs any other side
        {L(4), R(2), 8},      // left vs other: |10-a| + p
        {T(2), B(3), 6},      // top vs other: |5-a| + p
        {R(3), L(2), 11},     // right vs other: |10-p| + a
        {B(2), T(1), 6},      // bottom vs other: |5-p| + a
        {{"x", 2}, L(1), 0},  // unknown side
        {L(2), kOff, 16},     // benchmark without side: left adds 8
        {R(3), kOff, 7},      //   right: 8 - a raised to 7
        {B(1), kOff, 7},      //   bottom: 5 - a raised to 7
        {T(1), kOff, 9},      //   top adds 5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.r.side + std::to_string(c.r.position) + " to " + c.b.side + std::to_string(c.b.position));
        EXPECT_EQ(RankDistance(c.r, c.b), c.expect);
    }
}

// ClassifyRank returns RANK_WITHIN inside the target, RANK_ABOVE on a better position and
// RANK_BELOW on a worse one or off the page. It returns RANK_UNDETERMINED for an unknown side or
// when neither a fixed position nor a range is set.
TEST(BidDecision, ClassifyRankCases) {
    // Range 1 is cleared so that only the fixed position and side define the target.
    auto fixed = [](int pos, const char* side) {
        STRUCT_TIAOJIA r = Base();
        r.heightpm1 = r.lowpm1 = 0;
        r.fixedpm = pos;
        r.fixedpmpos = side;
        return r;
    };
    // Both ranges are set explicitly. A zero pair leaves that range unset, as the last rows show.
    auto ranges = [](int device, int h1, int l1, int h2, int l2) {
        STRUCT_TIAOJIA r = Base();
        r.device = device;
        r.heightpm1 = h1;
        r.lowpm1 = l1;
        r.heightpm2 = h2;
        r.lowpm2 = l2;
        return r;
    };
    struct Case {
        STRUCT_TIAOJIA rec;
        STRUCT_RANK rank;
        int expect;
    };
    const std::vector<Case> cases = {
        {Base(), kOff, RANK_BELOW},
        {Base(), {"", 2}, RANK_BELOW},
        {fixed(3, kSideLeft), L(2), RANK_ABOVE},
        {fixed(3, kSideLeft), L(3), RANK_WITHIN},
        {fixed(3, kSideLeft), L(4), RANK_BELOW},
        {fixed(2, kSideBottom), T(5), RANK_ABOVE},
        {fixed(1, kSideTop), B(1), RANK_BELOW},
        {ranges(2, 1, 2, 1, 3), T(3), RANK_BELOW},
        {ranges(2, 1, 2, 1, 3), B(3), RANK_WITHIN},
        {ranges(1, 2, 3, 1, 3), L(1), RANK_ABOVE},
        {ranges(1, 2, 3, 1, 3), {"x", 1}, RANK_UNDETERMINED},
        {ranges(1, 1, 3, 0, 0), R(1), RANK_BELOW},
        {ranges(1, 1, 3, 0, 0), L(2), RANK_WITHIN},
        {ranges(1, 1, 3, 0, 0), {"x", 1}, RANK_UNDETERMINED},
        {ranges(1, 0, 0, 2, 4), L(7), RANK_ABOVE},
        {ranges(1, 0, 0, 2, 4), R(5), RANK_BELOW},
        {ranges(1, 0, 0, 2, 4), {"x", 1}, RANK_UNDETERMINED},
        {ranges(1, 0, 0, 0, 0), L(1), RANK_UNDETERMINED},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(ClassifyRank(cases[i].rec, cases[i].rank), cases[i].expect);
    }
}

// InitBenchmark picks the target rank and InitVirtualMaxBid the ceiling for raises. The ceiling
// rows measure distance to the benchmark, so InitBenchmark runs first.
TEST(BidDecision, BenchmarkAndCeilingInitialisation) {
    struct Case {
        std::function<void(STRUCT_TIAOJIA&)> setup;
        STRUCT_RANK benchmark;
        double vmax;
    };
    const std::vector<Case> cases = {
        // rank first aims at the top of range 1
        {[](STRUCT_TIAOJIA&) {}, L(1), 5.0},
        // cost first aims at the bottom of range 2, else of range 1
        {[](STRUCT_TIAOJIA& r) { r.prioritytype = 2, r.heightpm2 = 2, r.lowpm2 = 4; }, R(4), 5.0},
        {[](STRUCT_TIAOJIA& r) { r.prioritytype = 2; }, L(3), 5.0},
        // rank first without range 1 takes range 2's top; mobile sides
        {[](STRUCT_TIAOJIA& r) { r.heightpm1 = r.lowpm1 = 0, r.heightpm2 = 2, r.lowpm2 = 4, r.device = 2; }, B(2), 5.0},
        // a fixed position wins over the ranges
        {[](STRUCT_TIAOJIA& r) { r.fixedpm = 2, r.fixedpmpos = kSideLeft; }, L(2), 5.0},
        // already at the benchmark: the ceiling is the bid
        {[](STRUCT_TIAOJIA& r) { r.rank = L(1); }, L(1), 1.0},
        // below it: distance times the bid on top of the bid (left 4 -> left 1: 3), under the limit
        {[](STRUCT_TIAOJIA& r) { r.rank = L(4), r.maxprice = 50; }, L(1), 4.0},
        // a distance beyond the page span counts as the span (right 10 -> left 1 is 19)
        {[](STRUCT_TIAOJIA& r) { r.rank = R(10), r.maxprice = 50; }, L(1), 19.0},
        // a bid at the limit takes the limit
        {[](STRUCT_TIAOJIA& r) { r.bid = 5.0; }, L(1), 5.0},
        // an earlier ceiling and benchmark stay
        {[](STRUCT_TIAOJIA& r) { r.virtualMaxBid = 2.5, r.benchmark = L(2); }, L(2), 2.5},
    };
    // Base starts off the page, so in the first row the ceiling works out as 1 + 17 × 1 = 18,
    // which is cut to the limit 5.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        STRUCT_TIAOJIA r = Base();
        cases[i].setup(r);
        ASSERT_TRUE(InitBenchmark(r));
        ASSERT_TRUE(InitVirtualMaxBid(r));
        EXPECT_EQ(r.benchmark, cases[i].benchmark);
        EXPECT_DOUBLE_EQ(r.virtualMaxBid, cases[i].vmax);
    }
}

// Every row of the main decision, the ceiling adjustment, the move ratios and the move limit.
TEST(BidDecision, MainDecisionTable) {
    struct Case {
        const char* what;
        std::function<void(STRUCT_TIAOJIA&)> setup;
        int state;
        const char* remark;
        double newBid;  // checked when state is 2 or 3
    };
    // A benchmark preset below range 1 gives class 3 on the upper side of it; one above gives class 2.
    const std::vector<Case> cases = {
        {"v>=0 K1 lowers", [](STRUCT_TIAOJIA& r) { r.rank = L(1), r.bid = 2.0; }, 2, "符合目标排名，降价找最优价格",
         1.8},
        {"v>=0 K2 lowers",
         [](STRUCT_TIAOJIA& r) { r.heightpm1 = 0, r.fixedpm = 3, r.fixedpmpos = kSideLeft, r.rank = L(2), r.bid = 4; },
         2, "高于目标排名，降价找最优排名", 4 - 4.0 / 18},
        {"v>=0 K3 lowers", [](STRUCT_TIAOJIA& r) { r.benchmark = L(5), r.rank = L(4), r.bid = 3.0; }, 2,
         "低于目标排名，降价", 2.8},
        {"v>=0 at min K1", [](STRUCT_TIAOJIA& r) { r.rank = L(1), r.bid = 0.3; }, 4, "符合目标排名，达到最低限价", 0},
        {"v>=0 at min K2",
         [](STRUCT_TIAOJIA& r) {
             // DecideBid is called here without CheckBidBounds, so a bid of 0.2 under the 0.3
             // limit reaches the at-minimum branch directly.
             r.heightpm1 = 0, r.fixedpm = 3, r.fixedpmpos = kSideLeft, r.rank = L(1), r.bid = 0.2, r.minprice = 0.3;
         },
         4, "高于目标排名，达到最低限价", 0},
        {"v>=0 at min K3", [](STRUCT_TIAOJIA& r) { r.benchmark = L(5), r.rank = L(4), r.bid = 0.3; }, 4,
         "低于目标排名，达到最低限价", 0},
        {"after lowering K1", [](STRUCT_TIAOJIA& r) { r.rank = L(2), r.lastMove = 2; }, 4, "符合目标排名，找最优结果",
         0},
        {"after lowering K2",
         [](STRUCT_TIAOJIA& r) {
             // The fixed target is left 3 and the benchmark is preset to L(1). L(2) lies above the
             // target, and the last move was a cut (lastMove 2), so the keyword finishes.
             r.heightpm1 = 0, r.fixedpm = 3, r.fixedpmpos = kSideLeft, r.benchmark = L(1), r.rank = L(2),
             r.lastMove = 2;
         },
         4, "高于目标排名，找最优结果", 0},
        {"after lowering K3", [](STRUCT_TIAOJIA& r) { r.rank = kOff, r.lastMove = 2; }, 4, "低于目标排名，找最优结果",
         0},
        {"at max K1", [](STRUCT_TIAOJIA& r) { r.rank = L(2), r.bid = 5.0; }, 4, "符合目标排名，达到最高限价", 0},
        {"at max K2",
         [](STRUCT_TIAOJIA& r) {
             r.heightpm1 = 0, r.fixedpm = 3, r.fixedpmpos = kSideLeft, r.benchmark = L(1), r.rank = L(2), r.bid = 5;
         },
         4, "高于目标排名，达到最高限价", 0},
        {"at max K3 best rank, no best: restore", [](STRUCT_TIAOJIA& r) { r.rank = kOff, r.bid = 5.0; }, 3,
         "低于目标排名，达到最高限价，无最优排名，还原出价", 1.0},
        {"at max K3 best rank, no best, load = bid", [](STRUCT_TIAOJIA& r) { r.rank = kOff, r.bid = r.loadBid = 5.0; },
         4, "低于目标排名，达到最高限价，无最优排名，还原出价", 0},
        {"at max K3 best rank, no best, no load bid",
         [](STRUCT_TIAOJIA& r) { r.rank = kOff, r.bid = 5, r.loadBid = 0; }, 1, "", 0},
        {"at max K3 best rank, best known",
         [](STRUCT_TIAOJIA& r) { r.rank = L(7), r.bid = 5.0, r.bestBid = 3.2, r.bestRank = L(5); }, 3,
         "低于目标排名，达到最高限价，取最优排名", 3.2},
        {"at max K3 best rank, best is the bid",
         [](STRUCT_TIAOJIA& r) { r.rank = kOff, r.bid = 5.0, r.bestBid = 5.0, r.bestRank = L(5); }, 4,
         "低于目标排名，达到最高限价，取最优排名", 0},
        {"at max K3 restore", [](STRUCT_TIAOJIA& r) { r.rank = kOff, r.bid = 5.0, r.notReached = 2; }, 3,
         "低于目标排名，达到最高限价，还原出价", 1.0},
        {"at max K3 restore, load = bid",
         [](STRUCT_TIAOJIA& r) { r.rank = kOff, r.bid = r.loadBid = 5.0, r.notReached = 2; }, 4,
         "低于目标排名，达到最高限价，还原出价", 0},
        {"at max K3 keep", [](STRUCT_TIAOJIA& r) { r.rank = kOff, r.bid = 5.0, r.notReached = 3; }, 4,
         "低于目标排名，达到最高限价，保持最高价", 0},
        {"at max K3 unknown notReached", [](STRUCT_TIAOJIA& r) { r.rank = kOff, r.bid = 5.0, r.notReached = 4; }, 1, "",
         0},
        {"raise K1", [](STRUCT_TIAOJIA& r) { r.rank = L(3), r.bid = 1.0, r.virtualMaxBid = 5.0; }, 2,
         "符合目标排名，加价找最优排名", 1.0 + 2.0 / 18 * 4.0},
        {"raise K2",
         [](STRUCT_TIAOJIA& r) {
             // The distance from L(2) to L(1) is 1. Over 18, times the gap 5 − 1 = 4, it gives a
             // raise of 4/18.
             r.heightpm1 = 0, r.fixedpm = 3, r.fixedpmpos = kSideLeft, r.benchmark = L(1), r.rank = L(2),
             r.virtualMaxBid = 5.0;
         },
         2, "高于目标排名，加价", 1.0 + 4.0 / 18},
        {"raise K3 off page", [](STRUCT_TIAOJIA& r) { r.rank = kOff; }, 2, "低于目标排名，加价找最优排名",
         1.0 + 17.0 / 18 * 4.0},
        {"raise: gap within 0.2 takes the ceiling",
         [](STRUCT_TIAOJIA& r) { r.rank = L(2), r.bid = 4.85, r.virtualMaxBid = 5.0; }, 2,
         "符合目标排名，加价找最优排名", 5.0},
        {"raise: ratio 1 at the limit falls back to 0.52",
         [](STRUCT_TIAOJIA& r) { r.rank = R(9), r.maxprice = 10.0, r.virtualMaxBid = 10.0; }, 2,
         "低于目标排名，加价找最优排名", 1.0 + 0.52 * 9.0},
        {"raise: ratio above 1 falls back to 0.52",
         [](STRUCT_TIAOJIA& r) { r.rank = R(10), r.maxprice = 10.0, r.virtualMaxBid = 10.0; }, 2,
         "低于目标排名，加价找最优排名", 1.0 + 0.52 * 9.0},
        {"ceiling: near the limit jumps to it",
         [](STRUCT_TIAOJIA& r) { r.rank = L(2), r.bid = 2.0, r.virtualMaxBid = 2.0, r.lastMove = 1; }, 2,
         "符合目标排名，加价找最优排名", 2.2},
        {"ceiling: far from the limit rises by distance x bid (at least 3.6)",
         [](STRUCT_TIAOJIA& r) { r.rank = L(2), r.bid = 2.0, r.virtualMaxBid = 2.0, r.maxprice = 20.0; }, 2,
         "符合目标排名，加价找最优排名", 2.0 + 3.6 / 18},
        {"lower: 0.45 goes straight to the minimum", [](STRUCT_TIAOJIA& r) { r.rank = L(1), r.bid = 0.45; }, 2,
         "符合目标排名，降价找最优价格", 0.30},
        {"lower: ratio 1 becomes 0.16", [](STRUCT_TIAOJIA& r) { r.benchmark = R(18), r.rank = L(10), r.bid = 3.0; }, 2,
         "低于目标排名，降价", 3.0 - 0.16 * 3.0},
        {"lower: ratio above 1 becomes 0.48",
         [](STRUCT_TIAOJIA& r) { r.benchmark = R(18), r.rank = L(11), r.bid = 3.0; }, 2, "低于目标排名，降价",
         3.0 - 0.48 * 3.0},
        {"lower: not below the minimum",
         [](STRUCT_TIAOJIA& r) { r.benchmark = R(18), r.rank = L(11), r.bid = 1.0, r.minprice = 0.7; }, 2,
         "低于目标排名，降价", 0.7},
        {"prioritytype 2 lowers inside the range",
         [](STRUCT_TIAOJIA& r) { r.prioritytype = 2, r.rank = L(2), r.bid = 2.0; }, 2, "符合目标排名，降价找最优价格",
         1.8},
        {"move limit raising, best known",
         [](STRUCT_TIAOJIA& r) { r.rank = L(3), r.moveCount = 6, r.bestBid = 2, r.bestRank = L(3); }, 4,
         "达到最大调价次数，取最优排名", 0},
        {"move limit raising, no best", [](STRUCT_TIAOJIA& r) { r.rank = kOff, r.moveCount = 6, r.bid = 2.0; }, 3,
         "达到最大调价次数，还原出价", 1.0},
        {"move limit lowering, no best (the current rank becomes it)",
         [](STRUCT_TIAOJIA& r) { r.rank = L(1), r.moveCount = 6, r.bid = 2.0; }, 4, "达到最大调价次数，取最优排名", 0},
    };
    // In "lower: ratio 1 becomes 0.16", L(10) to R(18) is |10 − 10| + 18 = 18, a ratio of 18/18 =
    // 1, so the cut is 0.16 × 3. L(11) gives 19/18, above 1, so the cut becomes 0.48 × 3.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        STRUCT_TIAOJIA r = Base();
        c.setup(r);
        // The move count is taken before the decision, so a continuing decision can be checked to
        // have added exactly one move.
        const int moves = r.moveCount;
        DecideBid(r);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.remark, c.remark);
        if (c.state == TJ_CONTINUE || c.state == TJ_LAST) {
            // The tolerance allows for expected values written as expressions that may round
            // differently from the decision's own arithmetic.
            EXPECT_NEAR(r.newBid, c.newBid, 1e-12);
        }
        if (c.state == TJ_CONTINUE) {
            EXPECT_EQ(r.moveCount, moves + 1);
            EXPECT_TRUE(r.lastMove == 1 || r.lastMove == 2);
        }
    }
}

// At the move limit with no best rank, the keyword goes back to loadBid. That restore is counted
// as a move too (6 → 7), with lastMove 1.
TEST(BidDecision, MoveLimitRestoreCountsTheMove) {
    STRUCT_TIAOJIA r = Base();
    r.rank = kOff;
    r.moveCount = 6;
    r.bid = 2.0;
    DecideBid(r);
    EXPECT_EQ(r.moveCount, 7);
    EXPECT_EQ(r.lastMove, 1);
    EXPECT_EQ(r.newBid, r.loadBid);
}

// The first pass at L(3), within range 1, records L(3) at bid 2.0 as the best.
TEST(BidDecision, BestRankTakesTheBestPositionAndTheCheaperBid) {
    STRUCT_TIAOJIA r = Base();
    r.rank = L(3);
    r.bid = 2.0;
    DecideBid(r);
    EXPECT_EQ(r.bestRank, L(3));
    EXPECT_EQ(r.bestBid, 2.0);
    // class 2 never replaces a class-1 best
    r.heightpm1 = 2;
    r.rank = L(1);
    r.bid = 2.5;
    ASSERT_TRUE(UpdateBestRank(r, ClassifyRank(r, r.rank)));
    EXPECT_EQ(r.bestRank, L(3));
    // same position at a cheaper bid replaces; a dearer one does not
    r.rank = L(3);
    r.stepBid = 1.5;
    // UpdateBestRank compares stepBid, not bid, with bestBid. At the same L(3), 1.5 beats 2.0,
    // then 1.7 loses to 1.5.
    ASSERT_TRUE(UpdateBestRank(r, RANK_WITHIN));
    EXPECT_EQ(r.bestBid, 1.5);
    r.stepBid = 1.7;
    ASSERT_TRUE(UpdateBestRank(r, RANK_WITHIN));
    EXPECT_EQ(r.bestBid, 1.5);
    // below the target: a better position replaces
    STRUCT_TIAOJIA b = Base();
    b.bestRank = L(8);
    b.bestBid = 3;
    b.rank = L(6);
    b.stepBid = 4;
    ASSERT_TRUE(UpdateBestRank(b, RANK_BELOW));
    EXPECT_EQ(b.bestRank, L(6));
    EXPECT_EQ(b.bestBid, 4);
    // class 2: the lower of two above-target positions is the better one
    STRUCT_TIAOJIA a = Base();
    a.bestRank = {kSideRight, 1};
    a.bestBid = 3;
    a.rank = L(2);
    a.stepBid = 4;
    ASSERT_TRUE(UpdateBestRank(a, RANK_ABOVE));
    EXPECT_EQ(a.bestRank, L(2));
    // undetermined class fails
    EXPECT_FALSE(UpdateBestRank(a, RANK_UNDETERMINED));
}

// Each row fails at a different step of DecideBid. The checks prove the fields the decision would
// otherwise set keep their earlier values.
TEST(BidDecision, FailuresChangeOnlyTheState) {
    const std::vector<std::pair<const char*, std::function<void(STRUCT_TIAOJIA&)>>> cases = {
        {"no rank setting", [](STRUCT_TIAOJIA& r) { r.heightpm1 = 0; }},
        {"no price limit", [](STRUCT_TIAOJIA& r) { r.minprice = r.maxprice = 0; }},
        {"no benchmark without a priority", [](STRUCT_TIAOJIA& r) { r.prioritytype = 0; }},
        {"range with no end: benchmark position 0", [](STRUCT_TIAOJIA& r) { r.prioritytype = 2, r.lowpm1 = 0; }},
        {"unlisted priority in the best-rank step",
         [](STRUCT_TIAOJIA& r) {
             // A fixed left 1 target with rank L(1) and a known best reaches the best-rank update,
             // where prioritytype 7 matches no branch.
             r.heightpm1 = 0, r.fixedpm = 1, r.fixedpmpos = kSideLeft, r.prioritytype = 7, r.rank = L(1),
             r.bestRank = L(1), r.bestBid = 2;
         }},
        {"undetermined class",
         [](STRUCT_TIAOJIA& r) {
             r.rank = {"x", 1};
         }},
    };
    for (const auto& [what, setup] : cases) {
        SCOPED_TRACE(what);
        STRUCT_TIAOJIA r = Base();
        setup(r);
        r.remark = "before";
        // The copy is taken after setup and remark, so it holds exactly the values the failure
        // must leave alone.
        STRUCT_TIAOJIA before = r;
        DecideBid(r);
        EXPECT_EQ(r.state, TJ_FAILED);
        EXPECT_EQ(r.remark, "before");
        EXPECT_EQ(r.stepBid, before.stepBid);
        EXPECT_EQ(r.benchmark, before.benchmark);
        EXPECT_EQ(r.virtualMaxBid, before.virtualMaxBid);
        EXPECT_EQ(r.bestBid, before.bestBid);
        EXPECT_EQ(r.moveCount, before.moveCount);
    }
}

// Outside the limits, CheckBidBounds returns false, sets newBid to the nearer limit with
// TJ_CONTINUE and adds a remark. Inside, state stays TJ_NONE and remark stays empty.
TEST(BidDecision, CheckBidBounds) {
    struct Case {
        double bid;
        bool ok;
        double newBid;
        const char* remark;
    };
    const std::vector<Case> cases = {
        {5.01, false, 5.0, "现出价高于最高价，修改出价"},
        {0.29, false, 0.3, "现出价低于最低价，修改出价"},
        {5.0, true, 0, ""},
        {0.3, true, 0, ""},
        {2.0, true, 0, ""},
        // Limits worked out in binary sit a hair beside the fen they mean: the bid at that fen is
        // inside them (moving it would submit the same fen for ever).
        {1.36, true, 0, ""},
        {0.43, true, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bid);
        STRUCT_TIAOJIA r = Base();
        r.bid = c.bid;
        if (c.bid == 1.36) r.maxprice = std::floor(0.43 * 200) / 100 + 0.5;  // 1.3599999999999999
        if (c.bid == 0.43) r.minprice = 0.1 + 0.33;                          // 0.43000000000000005
        EXPECT_EQ(CheckBidBounds(r), c.ok);
        EXPECT_EQ(r.remark, c.remark);
        if (!c.ok) {
            EXPECT_EQ(r.state, TJ_CONTINUE);
            EXPECT_EQ(r.newBid, c.newBid);
        } else {
            EXPECT_EQ(r.state, TJ_NONE);
        }
    }
}

// Settling succeeds and leaves TJ_FINISHED both when no best bid was ever recorded and when
// stepBid already equals the best bid.
TEST(BidDecision, SettleKeepsWhenNoBetterBid) {
    STRUCT_TIAOJIA r = Base();
    r.state = TJ_FINISHED;
    EXPECT_TRUE(SettleOnBestBid(r));  // no best bid
    r.bestBid = 2.0;
    r.stepBid = 2.0;
    EXPECT_TRUE(SettleOnBestBid(r));
    EXPECT_EQ(r.state, TJ_FINISHED);
}

}  // namespace
