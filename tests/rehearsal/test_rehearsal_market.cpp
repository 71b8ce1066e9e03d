// The market model: ranks as places, fields drawn from observations, the click price rule and the
// candidate strategy texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "rehearsal/Market.h"
#include "rehearsal/Rehearsal.h"

using namespace kav::rehearsal;

TEST(RehearsalMarket, RankTextsAndPlaces) {
    struct Case {
        const char* text;
        int device, place;
    } cases[] = {
        {"左侧[1]", 1, 1},  {"左侧[10]", 1, 10}, {"右侧[3]", 1, 13}, {"右侧[8]", 1, 18}, {"不在首页", 1, 0},
        {"", 2, 0},         {"顶部[2]", 2, 2},   {"底部[2]", 2, 7},  {"右侧[9]", 1, -1}, {"顶部[1]", 1, -1},
        {"左侧[1]", 2, -1}, {"左侧[x]", 1, -1},  {"左侧[2", 1, -1},  {"底部[6]", 2, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlaceOfRank(c.text, c.device), c.place) << c.text << " on " << c.device;
        if (c.place > 0) {
            EXPECT_EQ(RankOfPlace(c.place, c.device), c.text);
        }
    }
    EXPECT_EQ(RankOfPlace(19, 1), "不在首页");
    EXPECT_EQ(RankOfPlace(11, 2), "不在首页");
}

TEST(RehearsalMarket, ClickPriceIsTheNextBidBelowPlusOneFen) {
    const std::vector<int64_t> field = {500, 300, 100};
    struct Case {
        int64_t bid, lowest, price;
        int place;
    } cases[] = {
        {200, 30, 101, 3},   // next below is 1.00
        {300, 30, 101, 3},   // a tie goes to the competitor: 3.00 is not below us
        {301, 30, 301, 2},   // next below 3.00 + 0.01, exactly our bid
        {900, 30, 501, 1},   // first place pays the second bid + 0.01
        {90, 30, 30, 4},     // nobody below: the lowest price
        {90, 120, 90, 4},    // never above the own bid
        {150, 120, 120, 3},  // ... and never below the lowest price when that is lower than the bid
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClickPrice(c.bid, c.lowest, field), c.price) << c.bid;
        EXPECT_EQ(PlaceOf(c.bid, field), c.place) << c.bid;
    }
}

// Every drawn field must put every kept observation's bid at its observed place.
TEST(RehearsalMarket, DrawnFieldsReproduceTheObservations) {
    std::vector<Observation> obs = {
        {120, 5, Observation::Exact, 100},
        {200, 2, Observation::Exact, 200},
        {80, 0, Observation::Exact, 300},
        {260, 1, Observation::Exact, 50},
    };
    int used = 0;
    const auto fields = DrawFields(obs, 1, 30, 1000, 200, 7, &used);
    ASSERT_EQ(fields.size(), 200u);
    EXPECT_EQ(used, 4);
    bool varied = false;
    for (const auto& f : fields) {
        EXPECT_TRUE(std::is_sorted(f.rbegin(), f.rend()));
        EXPECT_EQ(PlaceOf(120, f), 5);
        EXPECT_EQ(PlaceOf(200, f), 2);
        EXPECT_EQ(PlaceOf(260, f), 1);
        EXPECT_GT(PlaceOf(80, f), 18);  // not on the page: 18 competitors at least 0.80
        for (int64_t b : f) EXPECT_GE(b, 30);
        varied = varied || f != fields.front();
    }
    EXPECT_TRUE(varied) << "the markets are draws, not one answer";
    // The same seed draws the same markets.
    EXPECT_EQ(DrawFields(obs, 1, 30, 1000, 200, 7), fields);
}

TEST(RehearsalMarket, NewerObservationsWinOverOlderOnesTheyContradict) {
    // Yesterday 1.00 stood at left 2; today the same bid stands at left 6 (the market moved up).
    std::vector<Observation> obs = {{100, 2, Observation::Exact, 1000}, {100, 6, Observation::Exact, 2000}};
    int used = 0;
    const auto fields = DrawFields(obs, 1, 30, 500, 50, 3, &used);
    EXPECT_EQ(used, 1);
    for (const auto& f : fields) EXPECT_EQ(PlaceOf(100, f), 6);
}

TEST(RehearsalMarket, DriftIsHowFarContradictingObservationsMoved) {
    using O = Observation;
    const struct {
        const char* what;
        std::vector<Observation> obs;
        double low, high;
    } cases[] = {
        {"agreeing", {{120, 5, O::Exact, 100}, {200, 2, O::Exact, 200}, {80, 0, O::Exact, 300}}, 0, 0},
        // 2.00 stood at left 4 (a third competitor at 2.00 or more), later 1.60 at left 2 (the third
        // below 1.60): that competitor fell by a factor of 2.00 / 1.59 at least.
        {"moved",
         {{200, 4, O::Exact, 100}, {160, 2, O::Exact, 200}},
         std::log(200.0 / 159.0) - 1e-9,
         std::log(200.0 / 159.0) + 1e-9},
        {"undated or suggested only", {{200, 4, O::Exact, 1}, {160, 2, O::Exact, 1}, {150, 3, O::AtBest, 0}}, 0, 0},
        {"capped", {{1000, 5, O::Exact, 100}, {100, 1, O::Exact, 200}}, 0.5, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double d = EstimateDrift(c.obs, 1);
        EXPECT_GE(d, c.low);
        EXPECT_LE(d, c.high);
    }
}

TEST(RehearsalMarket, DriftSpreadsTheMarketsAroundTheObservations) {
    const std::vector<Observation> obs = {{120, 5, Observation::Exact, 100}, {200, 2, Observation::Exact, 200}};
    const auto still = DrawFields(obs, 1, 30, 1000, 200, 7);
    EXPECT_EQ(DrawFields(obs, 1, 30, 1000, 200, 7, nullptr, 0), still);
    const auto moving = DrawFields(obs, 1, 30, 1000, 200, 7, nullptr, 0.2);
    ASSERT_EQ(moving.size(), 200u);
    std::vector<double> places;
    for (size_t m = 0; m < moving.size(); ++m) {
        EXPECT_TRUE(std::is_sorted(moving[m].rbegin(), moving[m].rend()));
        for (int64_t b : moving[m]) EXPECT_GE(b, 30);
        places.push_back(PlaceOf(120, moving[m]));
    }
    // The observed place stays the middle of the spread, which now has width.
    const Spread s = SpreadOf(places);
    EXPECT_NEAR(s.median, 5, 1);
    EXPECT_LT(s.low, s.high);
    EXPECT_GE(s.low, 2);
    EXPECT_LE(s.high, 8);
}

TEST(RehearsalMarket, SuggestedPricesBoundTheField) {
    // Left 3 needs at least 2.00: 1.99 stays below place 3, 2.00 reaches it.
    std::vector<Observation> obs = {{200, 3, Observation::AtBest, 0}, {199, 3, Observation::WorseThan, 0}};
    for (const auto& f : DrawFields(obs, 1, 30, 800, 50, 11)) {
        EXPECT_LE(PlaceOf(200, f), 3);
        EXPECT_GT(PlaceOf(199, f), 3);
    }
    // A mobile page has 10 places.
    std::vector<Observation> gone = {{50, 0, Observation::Exact, 1}};
    for (const auto& f : DrawFields(gone, 2, 30, 800, 20, 11)) EXPECT_GT(PlaceOf(50, f), 10);
}

TEST(RehearsalMarket, Spread) {
    const Spread s = SpreadOf({5, 1, 4, 2, 3, 6, 7, 8, 9, 10, 11});
    EXPECT_DOUBLE_EQ(s.median, 6);
    EXPECT_DOUBLE_EQ(s.low, 2);
    EXPECT_DOUBLE_EQ(s.high, 10);
    const Spread none = SpreadOf({});
    EXPECT_EQ(none.median, 0);
}

TEST(RehearsalCandidate, Texts) {
    struct Good {
        const char* text;
        int device, h1, l1, h2, l2, fixed, priority;
        double min, max;
        const char* label;
    } good[] = {
        {"左[1~3]|￥[0.5~5]", 1, 1, 3, 0, 0, 0, 1, 0.5, 5, "左[1~3]|￥[0.50~5.00]"},
        {"右[1~5]|￥[0.30~2.00]|成本优先", 1, 0, 0, 1, 5, 0, 2, 0.3, 2, "右[1~5]|￥[0.30~2.00]|成本优先"},
        {"顶[1~3]|底[2~4]|￥[1~4]", 2, 1, 3, 2, 4, 0, 1, 1, 4, "顶[1~3]|底[2~4]|￥[1.00~4.00]"},
        {"固定左侧[2]|￥[0.5~8]", 1, 0, 0, 0, 0, 2, 1, 0.5, 8, "固定左侧[2]|￥[0.50~8.00]"},
    };
    for (const auto& g : good) {
        Candidate c;
        std::string err;
        ASSERT_TRUE(ParseCandidate(g.text, &c, &err)) << g.text << ": " << err;
        EXPECT_EQ(c.celv.device, g.device) << g.text;
        EXPECT_EQ(c.celv.heightpm1, g.h1);
        EXPECT_EQ(c.celv.lowpm1, g.l1);
        EXPECT_EQ(c.celv.heightpm2, g.h2);
        EXPECT_EQ(c.celv.lowpm2, g.l2);
        EXPECT_EQ(c.celv.fixedpm, g.fixed);
        EXPECT_EQ(c.celv.prioritytype, g.priority);
        EXPECT_DOUBLE_EQ(c.celv.minprice, g.min);
        EXPECT_DOUBLE_EQ(c.celv.maxprice, g.max);
        EXPECT_EQ(c.label, g.label);
        Candidate again;
        EXPECT_TRUE(ParseCandidate(c.label, &again, &err)) << c.label;
        EXPECT_EQ(again.label, c.label);
    }
    for (const char* bad :
         {"", "左[1~3]", "左[3~1]|￥[0.5~5]", "左[1~11]|￥[0.5~5]", "左[1~3]|￥[0.2~5]", "左[1~3]|￥[5~1]",
          "左[1~3]|顶[1~2]|￥[1~2]", "固定右侧[2]|￥[1~2]", "固定左侧[9]|￥[1~2]", "左[1~3]|固定左侧[2]|￥[1~2]",
          "上[1~3]|￥[1~2]", "左[1.5~3]|￥[1~2]", "左[1~3]|￥[1~1000]"}) {
        Candidate c;
        std::string err;
        EXPECT_FALSE(ParseCandidate(bad, &c, &err)) << bad;
        EXPECT_FALSE(err.empty()) << bad;
    }
}
