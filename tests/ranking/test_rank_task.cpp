// The rank query against kavsandbox: one query with its tries, the area choices, and the
// background task over many keywords.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "e2e_bidding/SandboxAccount.h"
#include "ranking/RankQuery.h"
#include "ranking/RankingCore.h"

namespace {

using kav::test::SandboxAccount;

std::string Enc(const std::string& text) {
    std::string enc;
    for (unsigned char c : text) {
        char b[4];
        std::snprintf(b, sizeof b, "%%%02X", c);
        enc += b;
    }
    return enc;
}

// The rank text the sandbox's auction implies for a keyword (its control view of the same query).
std::string ExpectedText(const SandboxAccount& a, const std::string& word, const std::string& region, int device) {
    auto r = a.sb.controlGet("/rank?word=" + Enc(word) + "&region=" + Enc(region) +
                             "&device=" + (device == 1 ? "computer" : "mobile"));
    rapidjson::Document d;
    d.Parse(r.body.c_str());
    if (d.HasParseError() || !d.HasMember("area")) return "?";
    const std::string area = d["area"].GetString();
    const int pos = d["ranking"].GetInt();
    if (pos < 1 || area.empty()) return "不在首页";
    const char* side = area == "left"    ? (device == 1 ? "左侧" : "顶部")
                       : area == "right" ? (device == 1 ? "右侧" : "底部")
                                         : (device == 1 ? "左侧" : "底部");
    return std::string(side) + "[" + std::to_string(pos) + "]";
}

std::string RegionCode(const std::string& name) { return CApiManager::Instance().GetAreaCode(name); }

// Records what the page would show.
class RecordingView : public kav::ITaskListener {
public:
    void OnListItem(const STRUCT_UPDATE_LISTITEM& item) override {
        std::lock_guard<std::mutex> g(lock);
        if (item.rankText != "查询中...") cells[item.wordId].push_back({item.rankDevice, item.rankText});
    }
    void OnProgress(const kav::TaskProgress& p) override {
        {
            std::lock_guard<std::mutex> g(lock);
            queried.push_back(p.wordId);
        }
        cv.notify_all();
    }
    std::mutex lock;
    std::condition_variable cv;
    std::map<std::string, std::vector<std::pair<int, std::string>>> cells;
    std::vector<std::string> queried;
};

TEST(RankQuery, TriesUntilAUsableReply) {
    SandboxAccount a({"--plans", "1", "--groups", "1", "--keywords", "5"});
    ASSERT_TRUE(a.ready()) << a.sb.error();
    auto kws = a.Keywords(1, true);
    ASSERT_EQ(kws.size(), 1u);
    const int beijing = std::stoi(RegionCode("北京市"));
    const std::string path = "/dianjing/tool/realTimeQueryResult";

    // Two malformed replies, then a good one: three requests and the auction's rank.
    ASSERT_TRUE(a.sb.setFaults(R"({"path":"realTimeQueryResult","once":{"malformed":2}})"));
    CErrorText err;
    RankResultMap m;
    int64_t before = a.Requests(path);
    EXPECT_TRUE(QueryKeywordRank(m, 1, beijing, kws[0].word, err));
    EXPECT_EQ(a.Requests(path) - before, 3);
    EXPECT_EQ(RankTextOf(m), ExpectedText(a, kws[0].word, "北京市", 1));

    // Unusable every time: five tries, then no rank.
    ASSERT_TRUE(a.sb.setFaults(R"({"path":"realTimeQueryResult","once":{"malformed":5}})"));
    before = a.Requests(path);
    EXPECT_FALSE(QueryKeywordRank(m, 1, beijing, kws[0].word, err));
    EXPECT_EQ(a.Requests(path) - before, 5);
    EXPECT_EQ(RankTextOf(m), "不在首页");
    a.sb.clearFaults();

    // Checks before sending: no request at all.
    before = a.Requests(path);
    for (int region : {-1, 0}) {
        EXPECT_EQ(QueryRankReply(region, 1, kws[0].word, err), "");
        EXPECT_EQ(err.Get(), "查询排名的地域参数错误");
    }
    EXPECT_EQ(QueryRankReply(beijing, 3, kws[0].word, err), "");
    EXPECT_EQ(err.Get(), "查询排名的设备参数错误");
    EXPECT_EQ(QueryRankReply(beijing, 1, "", err), "");
    EXPECT_EQ(err.Get(), "关键词为空");
    EXPECT_EQ(a.Requests(path), before);
}

TEST(RankQuery, AreaChoices) {
    SandboxAccount a({"--plans", "1", "--groups", "1", "--keywords", "1"});
    ASSERT_TRUE(a.ready()) << a.sb.error();
    auto provinces = kav::RankProvinceChoices("");
    ASSERT_FALSE(provinces.empty());
    for (const auto& p : provinces) EXPECT_NE(p.first, "当前地域");
    auto withCurrent = kav::RankProvinceChoices("上海市");
    ASSERT_FALSE(withCurrent.empty());
    EXPECT_EQ(withCurrent.front().first, "当前地域");
    EXPECT_EQ(withCurrent.size(), provinces.size() + 1);
    // An unknown location is not offered either.
    EXPECT_EQ(kav::RankProvinceChoices("火星").size(), provinces.size());

    auto beijing = kav::RankCityChoices("北京市", RegionCode("北京市"));
    ASSERT_EQ(beijing.size(), 1u);
    EXPECT_EQ(beijing[0].first, "北京市");
    const std::string gd = RegionCode("广东省");
    ASSERT_FALSE(gd.empty());
    auto cities = kav::RankCityChoices("广东省", gd);
    EXPECT_GT(cities.size(), 1u);
    for (const auto& c : cities) EXPECT_EQ(CApiManager::Instance().GetParentAreaCode(c.second), gd);

    STRUCT_RANKING_PARAM p;
    std::string msg;
    EXPECT_FALSE(kav::ResolveRankArea("", "北京市", "", &p, &msg));
    EXPECT_EQ(msg, "请选择投放设备！");
    EXPECT_FALSE(kav::ResolveRankArea("计算机", "", "", &p, &msg));
    EXPECT_EQ(msg, "请选择城市地域！");
    EXPECT_FALSE(kav::ResolveRankArea("计算机", "当前地域", "", &p, &msg));
    EXPECT_EQ(msg, "匹配地域时发生错误，请重试！");
    ASSERT_TRUE(kav::ResolveRankArea("全部设备", "当前地域", "上海市", &p, &msg)) << msg;
    EXPECT_EQ(p.device, 0);
    EXPECT_EQ(std::to_string(p.regionCode), RegionCode("上海市"));
    ASSERT_TRUE(kav::ResolveRankArea("移动", cities.front().first, "", &p, &msg)) << msg;
    EXPECT_EQ(p.device, 2);
}

// 50 keywords: every one is queried once and gets the rank text the auction gives. While the feeder
// is held up (the database locked) the query threads drain the queue and must wait, not end.
TEST(RankingCore, FiftyKeywordsAllQueriedAndWritten) {
    SandboxAccount a({"--plans", "3", "--groups", "5", "--keywords", "20"});
    ASSERT_TRUE(a.ready()) << a.sb.error();
    kav::Settings::Instance().SetInt("rank_poll_ms", 100);
    auto kws = a.Keywords(50, true);
    ASSERT_EQ(kws.size(), 50u);
    a.Store(kws);
    std::vector<std::string> ids;
    for (const auto& k : kws) ids.push_back(k.id);
    std::string err;
    ASSERT_TRUE(CRankingCore::PrepareRankQuery(a.db(), ids, 1, &err)) << err;

    RecordingView view;
    // Holds the database while the first 20 keywords are worked off, so the next refill waits.
    std::thread locker([&] {
        {
            std::unique_lock<std::mutex> g(view.lock);
            view.cv.wait(g, [&] { return !view.queried.empty(); });
        }
        CppSQLite3DB d;
        d.Open(a.db());
        d.execDML("BEGIN EXCLUSIVE;");
        // Everything taken so far gets queried; then the queue is empty while the feeder still has
        // keywords. Give the threads a few periods to look at the empty queue before letting go.
        const size_t taken = 50 - static_cast<size_t>(d.execScalar("SELECT COUNT(*) FROM `word` WHERE `bRead`=1;"));
        {
            std::unique_lock<std::mutex> g(view.lock);
            view.cv.wait(g, [&] { return view.queried.size() >= taken; });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        d.execDML("COMMIT;");
    });
    const int64_t before = a.Requests("/dianjing/tool/realTimeQueryResult");
    {
        CRankingCore core(a.engine);
        kav::ScopedListener listening_core(core.Events(), view);
        STRUCT_RANKING_PARAM p{1, std::stoi(RegionCode("北京市"))};
        EXPECT_EQ(a.engine.CheckQueryRanks(), "");
        ASSERT_TRUE(core.StartRankQuery(p));
        EXPECT_EQ(a.engine.CheckChangeBids(), "正在查询排名，请停止任务后再操作！");
        ASSERT_TRUE(core.WaitFinished(120000));
        EXPECT_EQ(core.GetRankState(), RANK_FINISHED);
        EXPECT_EQ(core.GetLastError(), "查询排名完成！");
        EXPECT_EQ(a.engine.CheckChangeBids(), "");
    }
    locker.join();
    ASSERT_TRUE(a.engine.WaitForQueuedWrites(30000));
    std::set<std::string> unique(view.queried.begin(), view.queried.end());
    EXPECT_EQ(view.queried.size(), 50u);
    EXPECT_EQ(unique.size(), 50u);
    EXPECT_EQ(a.Requests("/dianjing/tool/realTimeQueryResult") - before, 50);
    for (const auto& k : kws) {
        SCOPED_TRACE(k.id);
        const std::string text = a.Column("pcranking", k.id);
        EXPECT_EQ(text, ExpectedText(a, k.word, "北京市", 1));
        EXPECT_EQ(a.Column("mranking", k.id), "");
        EXPECT_EQ(a.Column("bRead", k.id), "0");
        ASSERT_EQ(view.cells[k.id].size(), 1u);
        EXPECT_EQ(view.cells[k.id][0].second, text);
    }
}

TEST(RankingCore, BothDevicesWriteBothColumnsComputerFirst) {
    SandboxAccount a({"--plans", "1", "--groups", "2", "--keywords", "10"});
    ASSERT_TRUE(a.ready()) << a.sb.error();
    auto kws = a.Keywords(6, true);
    ASSERT_FALSE(kws.empty());
    a.Store(kws);
    std::vector<std::string> ids;
    for (const auto& k : kws) ids.push_back(k.id);
    {
        // Old ranks are cleared by the preparation.
        CppSQLite3DB d;
        d.Open(a.db());
        d.execDML("UPDATE `word` SET `pcranking`='old', `mranking`='old', `tjorgranking`='old';");
    }
    std::string err;
    ASSERT_TRUE(CRankingCore::PrepareRankQuery(a.db(), ids, 0, &err)) << err;
    EXPECT_EQ(a.Column("mranking", ids[0]), "");
    EXPECT_EQ(a.Column("tjorgranking", ids[0]), "");
    RecordingView view;
    CRankingCore core(a.engine);
    kav::ScopedListener listening_core(core.Events(), view);
    ASSERT_TRUE(core.StartRankQuery({0, std::stoi(RegionCode("上海市"))}));
    ASSERT_TRUE(core.WaitFinished(60000));
    ASSERT_TRUE(a.engine.WaitForQueuedWrites(30000));
    for (const auto& k : kws) {
        SCOPED_TRACE(k.id);
        EXPECT_EQ(a.Column("pcranking", k.id), ExpectedText(a, k.word, "上海市", 1));
        EXPECT_EQ(a.Column("mranking", k.id), ExpectedText(a, k.word, "上海市", 2));
        ASSERT_EQ(view.cells[k.id].size(), 2u);
        EXPECT_EQ(view.cells[k.id][0].first, 1);
        EXPECT_EQ(view.cells[k.id][1].first, 2);
    }
}

TEST(RankingCore, StopEndsWithStoppedText) {
    SandboxAccount a({"--plans", "1", "--groups", "3", "--keywords", "10"});
    ASSERT_TRUE(a.ready()) << a.sb.error();
    kav::Settings::Instance().SetInt("rank_poll_ms", 60000);  // long pauses: the stop must cut them
    auto kws = a.Keywords(30, false);
    a.Store(kws);
    std::vector<std::string> ids;
    for (const auto& k : kws) ids.push_back(k.id);
    std::string err;
    ASSERT_TRUE(CRankingCore::PrepareRankQuery(a.db(), ids, 1, &err));
    RecordingView view;
    CRankingCore core(a.engine);
    kav::ScopedListener listening_core(core.Events(), view);
    ASSERT_TRUE(core.StartRankQuery({1, std::stoi(RegionCode("北京市"))}));
    {
        std::unique_lock<std::mutex> g(view.lock);
        view.cv.wait(g, [&] { return !view.queried.empty(); });
    }
    core.StopRankQuery();
    ASSERT_TRUE(core.WaitFinished(60000));
    EXPECT_EQ(core.GetLastError(), "查询排名已经停止！");
    EXPECT_LT(view.queried.size(), ids.size());
    // A finished task starts again.
    kav::Settings::Instance().SetInt("rank_poll_ms", 5);
    ASSERT_TRUE(CRankingCore::PrepareRankQuery(a.db(), {ids[0]}, 1, &err));
    ASSERT_TRUE(core.StartRankQuery({1, std::stoi(RegionCode("北京市"))}));
    ASSERT_TRUE(core.WaitFinished(60000));
    EXPECT_EQ(core.GetLastError(), "查询排名完成！");
}

}  // namespace
