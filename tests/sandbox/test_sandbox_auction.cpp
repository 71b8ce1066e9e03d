// The rank auction behind realTimeQueryResult: fixed fields give exact places, a higher bid never
// ranks lower, and keywords that are not shown get no rank.
#include <gtest/gtest.h>

#include <cmath>

#include "SandboxClient.h"

using namespace kav::test;

namespace {

// Drives the rank auction: keywords and competitors are set through the control endpoints, bids go
// through the API update call, and the page place is read back from realTimeQueryResult.
// EligibleKeywords asks the control side for keywords that can be shown, and each Pick carries the
// id, plan and word the tests need. Market bundles one sandbox with one client; Ready must succeed
// before SetBid or Place, since it makes the login that supplies the token. PlaceOf folds the
// reply's ranking areas into a single place number per device.
struct Pick {
    uint64_t id = 0;
    uint64_t planId = 0;
    std::string word;
    double lowest = 0.3;
};

std::vector<Pick> EligibleKeywords(const SandboxProcess& sb, int n, const std::string& device = "computer") {
    // May return fewer than n keywords, and returns none if the reply is not a JSON object.
    HttpReply r = sb.controlGet("/keywords?eligible=1&device=" + device + "&limit=" + std::to_string(n));
    rapidjson::Document d;
    d.Parse(r.body.c_str());
    std::vector<Pick> out;
    if (!d.IsObject()) return out;
    for (const auto& k : d["keywords"].GetArray())
        out.push_back(
            {k["id"].GetUint64(), k["planId"].GetUint64(), k["word"].GetString(), k["lowestPrice"].GetDouble()});
    return out;
}

// Place on the page from a reply: computer left 1-10, right 11-18; mobile top 1-5, bottom 6-10;
// 0 = not shown.
int PlaceOf(const ApiReply& r, const std::string& device) {
    // -1 marks a non-JSON reply, so tests asserting a place of at least 0 catch it.
    if (!r.isJson || !r.json.IsObject()) return -1;
    auto rank = [&](const char* area) {
        // A missing area or ranking counts as 0, meaning not shown there.
        if (!r.json.HasMember(area) || !r.json[area].HasMember("ranking")) return 0;
        return static_cast<int>(Num(r.json[area]["ranking"]));
    };
    int left = rank("left"), right = rank("right"), bottom = rank("bottom");
    // left is checked first for both devices. A computer right rank of 3 gives place 13, and a
    // mobile bottom rank of 2 gives place 7.
    if (left > 0) return left;
    if (device == "computer") return right > 0 ? 10 + right : 0;
    return bottom > 0 ? 5 + bottom : 0;
}

// sb is declared before api, and api is built from sb, so this member order must stay.
class Market {
public:
    explicit Market(std::vector<std::string> args) : sb(std::move(args)), api(sb) {}
    bool Ready() { return sb.ok() && !api.Login(sb.user(), sb.password()).failed(); }
    bool SetBid(uint64_t id, double bid) {
        char buf[128];
        // The price is written with two decimals, so a bid of 20.5 goes out as 20.50.
        std::snprintf(buf, sizeof(buf), "[{\"id\":%llu,\"price\":%.2f}]", static_cast<unsigned long long>(id), bid);
        ApiReply r = api.Post("/dianjing/keyword/update", {{"keywords", buf}});
        // A bid counts as set only when no record failed, that is, when failKeywordIds is exactly
        // "[]".
        return r.isJson && !r.failed() && std::string(r.json["failKeywordIds"].GetString()) == "[]";
    }
    int Place(const std::string& word, const std::string& device, const std::string& region = "北京市") {
        return PlaceOf(
            api.Post("/dianjing/tool/realTimeQueryResult", {{"region", region}, {"queryInfo", word}, {"type", device}}),
            device);
    }
    SandboxProcess sb;
    ApiClient api;
};

}  // namespace

TEST(SandboxAuction, FixedCompetitorsGiveExactPlaces) {
    Market m({"--plans", "2", "--groups", "2", "--keywords", "20"});
    ASSERT_TRUE(m.Ready()) << m.sb.error();
    auto picks = EligibleKeywords(m.sb, 1, "mobile");
    ASSERT_EQ(picks.size(), 1u);
    const Pick k = picks[0];
    // 20 competitors bidding 20, 19, ..., 1 with quality 1; our quality 1, lowest price 0.3.
    std::string bids;
    // Builds the text "20,19,...,1".
    for (int b = 20; b >= 1; --b) bids += (bids.empty() ? "" : ",") + std::to_string(b);
    ASSERT_EQ(m.sb.controlPost("/competitors", "{\"word\":\"" + k.word + "\",\"bids\":[" + bids + "]}").status, 200);
    ASSERT_EQ(
        m.sb.controlPost("/keyword", "{\"id\":" + std::to_string(k.id) + ",\"quality\":1,\"lowestPrice\":0.3}").status,
        200);
    // mobilePriceRate 50 makes the mobile bid half the keyword bid; the mobile cases below only
    // fit that.
    ASSERT_EQ(m.sb.controlPost("/plan", "{\"id\":" + std::to_string(k.planId) + ",\"mobilePriceRate\":50}").status,
              200);

    struct Case {
        double bid;
        const char* device;
        int place;  // 0 = not on the page
    } cases[] = {
        {20.5, "computer", 1}, {19.5, "computer", 2}, {10.5, "computer", 11}, {11.0, "computer", 11},
        {3.5, "computer", 18}, {2.5, "computer", 0},  {41.5, "mobile", 1},    {31.0, "mobile", 6},
        {23.0, "mobile", 10},  {21.0, "mobile", 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(m.SetBid(k.id, c.bid));
        EXPECT_EQ(m.Place(k.word, c.device), c.place) << c.device << " bid " << c.bid;
    }

    // Below the keyword's lowest price the ad is not shown, however empty the market.
    ASSERT_EQ(m.sb.controlPost("/competitors", "{\"word\":\"" + k.word + "\",\"bids\":[]}").status, 200);
    ASSERT_EQ(m.sb.controlPost("/keyword", "{\"id\":" + std::to_string(k.id) + ",\"lowestPrice\":5}").status, 200);
    ASSERT_TRUE(m.SetBid(k.id, 4.99));
    EXPECT_EQ(m.Place(k.word, "computer"), 0);
    // A bid equal to the lowest price is enough to be shown.
    ASSERT_TRUE(m.SetBid(k.id, 5.0));
    EXPECT_EQ(m.Place(k.word, "computer"), 1);
}

TEST(SandboxAuction, AHigherBidNeverRanksLower) {
    Market m({"--seed", "7", "--plans", "3", "--groups", "3", "--keywords", "20"});
    ASSERT_TRUE(m.Ready()) << m.sb.error();
    auto picks = EligibleKeywords(m.sb, 4, "mobile");
    ASSERT_GE(picks.size(), 3u);
    int shownSomewhere = 0;
    for (const auto& k : picks) {
        for (const std::string device : {"computer", "mobile"}) {
            for (const std::string region : {"北京市", "深圳市"}) {
                int prev = 1000;
                // Each step raises the bid by about 30% and rounds it up to a whole cent, from the
                // lowest allowed price up to 300.
                for (double bid = std::max(0.3, k.lowest); bid < 300; bid = std::ceil(bid * 130) / 100) {
                    ASSERT_TRUE(m.SetBid(k.id, bid));
                    int place = m.Place(k.word, device, region);
                    ASSERT_GE(place, 0);
                    // Not shown counts as 999 and prev starts at 1000, so a keyword may move from
                    // hidden to shown but never back.
                    int effective = place == 0 ? 999 : place;
                    EXPECT_LE(effective, prev) << k.word << " " << device << " " << region << " bid " << bid;
                    prev = effective;
                    shownSomewhere += place > 0;
                }
                // The last bid checked is near 300, far above any market, so it must end in place
                // 1.
                EXPECT_EQ(prev, 1) << "a bid far above the market takes the first place";
            }
        }
    }
    EXPECT_GT(shownSomewhere, 0);
}

TEST(SandboxAuction, PausedOffScheduleAndOutOfRegionKeywordsAreNotShown) {
    Market m({"--plans", "2", "--groups", "2", "--keywords", "10"});
    ASSERT_TRUE(m.Ready()) << m.sb.error();
    auto picks = EligibleKeywords(m.sb, 1);
    ASSERT_EQ(picks.size(), 1u);
    const Pick k = picks[0];
    const std::string plan = std::to_string(k.planId);
    // A bid of 900 makes place 1 the baseline, so each later 0 comes from the rule under test.
    ASSERT_TRUE(m.SetBid(k.id, 900));
    ASSERT_EQ(m.Place(k.word, "computer"), 1);

    ApiReply r = m.api.Post("/dianjing/keyword/update",
                            {{"keywords", "[{\"id\":" + std::to_string(k.id) + ",\"status\":\"pause\"}]"}});
    ASSERT_FALSE(r.failed());
    EXPECT_EQ(m.Place(k.word, "computer"), 0);
    r = m.api.Post("/dianjing/keyword/update",
                   {{"keywords", "[{\"id\":" + std::to_string(k.id) + ",\"status\":\"enable\"}]"}});
    // The reply to enable is not checked; the place shows whether it took effect.
    EXPECT_EQ(m.Place(k.word, "computer"), 1);

    // Disabling the plan hides the ad, and enabling it restores the baseline for the checks below.
    m.sb.controlPost("/plan", "{\"id\":" + plan + ",\"enabled\":false}");
    EXPECT_EQ(m.Place(k.word, "computer"), 0);
    m.sb.controlPost("/plan", "{\"id\":" + plan + ",\"enabled\":true}");

    // Working hours only: 8:00 to 21:59.
    std::string hours;
    for (int h = 0; h < 24; ++h) hours += std::string(h ? "," : "") + (h >= 8 && h < 22 ? "1" : "0");
    m.sb.controlPost("/plan", "{\"id\":" + plan + ",\"hours\":[" + hours + "]}");
    // The sandbox clock is set through the control side; hour 3 lies outside the 8-to-21 schedule,
    // and it stays at hour 10 for the checks that follow.
    m.sb.controlPost("/clock", "{\"week\":3,\"hour\":3}");
    EXPECT_EQ(m.Place(k.word, "computer"), 0);
    m.sb.controlPost("/clock", "{\"week\":3,\"hour\":10}");
    EXPECT_EQ(m.Place(k.word, "computer"), 1);

    // Shown in Guangdong (province and its cities) only.
    m.sb.controlPost("/plan", "{\"id\":" + plan + ",\"regions\":[\"440000\"]}");
    EXPECT_EQ(m.Place(k.word, "computer", "北京市"), 0);
    EXPECT_EQ(m.Place(k.word, "computer", "深圳市"), 1);
    EXPECT_EQ(m.Place(k.word, "computer", "广东省"), 1);

    // A text the account does not buy has no rank; bad parameters are refused.
    EXPECT_EQ(m.Place("完全不存在的关键词", "computer"), 0);
    // An unknown device type is refused.
    EXPECT_TRUE(
        m.api.Post("/dianjing/tool/realTimeQueryResult", {{"region", "北京市"}, {"queryInfo", k.word}, {"type", "tv"}})
            .failed());
    // A region missing from the area directory is refused.
    EXPECT_TRUE(
        m.api
            .Post("/dianjing/tool/realTimeQueryResult", {{"region", "火星"}, {"queryInfo", k.word}, {"type", "mobile"}})
            .failed());
}

TEST(SandboxAuction, HostileTextsAreFoundAfterFormDecoding) {
    // With hostile share 1, every generated word may hold special characters; only words with
    // form-sensitive ones are checked.
    Market m({"--plans", "2", "--groups", "2", "--keywords", "50", "--hostile-share", "1"});
    ASSERT_TRUE(m.Ready()) << m.sb.error();
    auto picks = EligibleKeywords(m.sb, 20);
    int checked = 0;
    for (const auto& k : picks) {
        if (k.word.find_first_of("&%=+'\"") == std::string::npos) continue;
        ASSERT_TRUE(m.SetBid(k.id, 950));
        // Bid 950 must give place 1, which proves the query text matched after form decoding.
        EXPECT_EQ(m.Place(k.word, "computer"), 1) << k.word;
        ++checked;
    }
    EXPECT_GT(checked, 3);
}

TEST(SandboxAuction, DriftMovesTheCompetitorsOverTime) {
    Market m({"--plans", "1", "--groups", "1", "--keywords", "5", "--drift", "0.3", "--drift-period", "2"});
    ASSERT_TRUE(m.Ready()) << m.sb.error();
    auto picks = EligibleKeywords(m.sb, 1);
    ASSERT_EQ(picks.size(), 1u);
    // The region is passed already percent-encoded, and the word goes through FormEncode.
    std::string q = "/rank?device=computer&region=%E5%8C%97%E4%BA%AC%E5%B8%82&word=" + FormEncode(picks[0].word);
    std::string before = m.sb.controlGet(q).body;
    // The two reads are 600 ms apart, and the drift settings are expected to change the competitor
    // data within that time.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::string after = m.sb.controlGet(q).body;
    ASSERT_NE(before.find("competitors"), std::string::npos) << before;
    EXPECT_NE(before, after);
}
