// Bid submission against kavsandbox: the batch modify/restore engines and the engines' submission
// pass, and the guarantee that no bid outside 0.3 <= bid < 1000 ever reaches the platform.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "bidding/BidDecision.h"
#include "bidding/PriceSubmit.h"
#include "bidding/Strategy.h"
#include "e2e_bidding/SandboxAccount.h"
#include "records/BidRecords.h"

namespace {

using kav::test::SandboxAccount;

// Counts the sizes of the keyword-update requests that go out.
struct CountingSender {
    // Guarded because an engine can have more than one batch in flight at once, as the stop test
    // shows with two.
    std::mutex lock;
    std::vector<size_t> sizes;
    kav::KeywordUpdateFn Fn() {
        // Only the batch size is recorded. The batch goes on unchanged to CApiManager, so the
        // sandbox still receives every request.
        return [this](std::vector<KeywordUpdateFields>& k, std::string& reply) {
            {
                std::lock_guard<std::mutex> g(lock);
                sizes.push_back(k.size());
            }
            return CApiManager::Instance().UpdateKeywords(k, reply);
        };
    }
    std::vector<size_t> Sorted() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<size_t> s = sizes;
        // Descending order makes the comparison independent of which batch was sent first.
        std::sort(s.rbegin(), s.rend());
        return s;
    }
};

std::string Money(double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.2f", v);
    return buf;
}

class RecordingView : public kav::ITaskListener {
public:
    // Only the latest status and bid text per keyword are kept. An item without the matching flag
    // leaves the earlier value in place.
    void OnListItem(const STRUCT_UPDATE_LISTITEM& item) override {
        std::lock_guard<std::mutex> g(lock);
        if (item.hasStatus) status[item.wordId] = item.status;
        // Bid texts are kept as bid, mobile bid and change. The change is empty when it is exactly
        // 0, which several tests use to prove an unchanged bid shows no change.
        if (item.hasBid)
            bids[item.wordId] = {Money(item.bid), Money(item.mobileBid), item.change != 0 ? Money(item.change) : ""};
    }
    void OnProgress(const kav::TaskProgress& p) override {
        std::lock_guard<std::mutex> g(lock);
        lastDone = p.done;
        lastTotal = p.total;
    }
    void OnFinished(const kav::TaskFinished& f) override {
        std::lock_guard<std::mutex> g(lock);
        message = f.message;
    }
    // One lock covers all three callbacks, since the engines may call them from worker threads.
    std::mutex lock;
    std::map<std::string, std::string> status;
    std::map<std::string, std::vector<std::string>> bids;
    size_t lastDone = 0, lastTotal = 0;
    std::string message;
};

// Every priced keyword update the sandbox received, from its control log.
std::vector<double> ReceivedPrices(const SandboxAccount& a, size_t* records) {
    auto r = a.sb.controlGet("/updates?since=0");
    rapidjson::Document d;
    d.Parse(r.body.c_str());
    std::vector<double> prices;
    *records = 0;
    // A parse error or a missing entries member yields no prices and zero records rather than
    // failing here.
    if (d.HasParseError() || !d.HasMember("entries")) return prices;
    for (const auto& e : d["entries"].GetArray()) {
        // Every entry counts as a record, priced or not, so callers can tell a missing price from
        // a missing request.
        ++*records;
        if (e["price"].IsNumber()) prices.push_back(e["price"].GetDouble());
    }
    return prices;
}

std::set<std::string> ReceivedIds(const SandboxAccount& a) {
    auto r = a.sb.controlGet("/updates?since=0");
    rapidjson::Document d;
    d.Parse(r.body.c_str());
    std::set<std::string> ids;
    if (d.HasParseError() || !d.HasMember("entries")) return ids;
    // Ids come back as numbers and are turned into decimal strings to match the keyword ids, which
    // are held as text.
    for (const auto& e : d["entries"].GetArray()) ids.insert(std::to_string(e["id"].GetUint64()));
    return ids;
}

// 1200 keywords go out as three update requests of 499, 499 and 202. Each keyword's bid ends equal
// to its orgbid.
TEST(PriceEngines, RestoreOf1200KeywordsGoesOutAs499_499_202) {
    SandboxAccount a({"--plans", "4", "--groups", "10", "--keywords", "30"});
    ASSERT_TRUE(a.ready()) << a.sb.error();
    auto kws = a.Keywords(1200, false);
    ASSERT_EQ(kws.size(), 1200u);
    a.Store(kws);
    {
        // Every keyword had a different bid before the run: its orgbid.
        CppSQLite3DB d;
        d.Open(a.db());
        // orgbid is set 0.37 above each bid, so every restore is a real change that the platform
        // must receive.
        d.execDML("UPDATE `word` SET `orgbid`=printf('%.2f', `bid`+0.37);");
    }
    std::vector<std::string> ids;
    for (const auto& k : kws) ids.push_back(k.id);
    // Counters are reset after setup, so the request count covers only the restore.
    a.sb.controlPost("/counters/reset");

    CountingSender sender;
    RecordingView view;
    CRestorePrice core(a.engine);
    core.SetKeywordUpdate(sender.Fn());
    kav::ScopedListener listening_core(core.Events(), view);
    ASSERT_TRUE(core.RunForKeywords(ids));
    EXPECT_EQ(core.GetState(), PRICE_FINISHED);
    EXPECT_EQ(view.message, "还原出价完成！");
    EXPECT_EQ(sender.Sorted(), (std::vector<size_t>{499, 499, 202}));
    EXPECT_EQ(a.Requests("/dianjing/keyword/update"), 3);
    size_t records = 0;
    EXPECT_EQ(ReceivedPrices(a, &records).size(), 1200u);
    EXPECT_EQ(records, 1200u);
    EXPECT_EQ(view.lastDone, 1200u);
    EXPECT_EQ(view.lastTotal, 1200u);
    // Database writes are queued. Waiting for them lets bid and orgbid be compared from the
    // database itself.
    ASSERT_TRUE(a.engine.WaitForQueuedWrites(60000));
    // Every 97th keyword is checked, a sample that reaches into all three batches.
    for (size_t i = 0; i < kws.size(); i += 97) {
        SCOPED_TRACE(kws[i].id);
        EXPECT_EQ(view.status[kws[i].id], "还原出价成功");
        EXPECT_EQ(a.Column("bid", kws[i].id), a.Column("orgbid", kws[i].id));
        EXPECT_EQ(view.bids[kws[i].id][2], "");  // back at the original bid: no change shown
    }
    EXPECT_EQ(a.Column("bRead", kws[0].id), "0");
}

// A stop while the first two batches are on their way: the rest is left alone and shown as stopped.
TEST(PriceEngines, StopLeavesTheRestUntouched) {
    SandboxAccount a({"--plans", "4", "--groups", "10", "--keywords", "30"});
    ASSERT_TRUE(a.ready()) << a.sb.error();
    auto kws = a.Keywords(1200, false);
    ASSERT_EQ(kws.size(), 1200u);
    a.Store(kws);
    std::vector<std::string> ids;
    for (const auto& k : kws) ids.push_back(k.id);
    std::mutex m;
    std::condition_variable cv;
    int inFlight = 0;
    bool stopped = false;
    RecordingView view;
    CModifyPrice core(a.engine);
    core.SetChange(CModifyPrice::SET, 2.5);
    kav::ScopedListener listening_core(core.Events(), view);
    // Each batch raises inFlight and then blocks until stopped is set. This keeps the first two
    // batches held in flight when the stop arrives.
    core.SetKeywordUpdate([&](std::vector<KeywordUpdateFields>& k, std::string& reply) {
        std::unique_lock<std::mutex> g(m);
        ++inFlight;
        cv.notify_all();
        cv.wait(g, [&] { return stopped; });
        g.unlock();
        return CApiManager::Instance().UpdateKeywords(k, reply);
    });
    // The run blocks inside the update function, so it runs on its own thread while the main
    // thread issues the stop.
    std::thread page([&] { core.RunForKeywords(ids); });
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return inFlight == 2; });
    }
    // While a submission is under way, a restore is refused with a message instead of the empty
    // string.
    EXPECT_EQ(a.engine.CheckRestoreBids(), "正在提交出价，请任务完成后再操作！");
    // The stop is only requested here. The engine reaches PRICE_FINISHED after the held batches
    // return and the thread joins.
    kav::StopPriceEngines({&core});
    EXPECT_EQ(core.GetState(), PRICE_STOP_REQUESTED);
    {
        std::lock_guard<std::mutex> g(m);
        stopped = true;
    }
    cv.notify_all();
    page.join();
    EXPECT_EQ(core.GetState(), PRICE_FINISHED);
    EXPECT_EQ(view.message, "修改出价已停止！");
    EXPECT_EQ(a.engine.CheckRestoreBids(), "");
    size_t done = 0, manual = 0;
    for (const auto& id : ids) {
        const std::string& st = view.status[id];
        if (st == "修改出价成功") ++done;
        if (st == "手动停止") ++manual;
    }
    // The 998 are the two held batches of 499 that completed. The 202 keywords never sent are
    // shown as manually stopped.
    EXPECT_EQ(done, 998u);
    EXPECT_EQ(manual, 202u);
}

TEST(PriceEngines, OutOfRangeResultsAreLeftUnchanged) {
    SandboxAccount a({"--plans", "1", "--groups", "2", "--keywords", "10"});
    ASSERT_TRUE(a.ready()) << a.sb.error();
    auto kws = a.Keywords(6, false);
    ASSERT_EQ(kws.size(), 6u);
    kws[0].price = 0.40;  // lowered by 0.20: 0.20
    kws[1].price = 0.50;  // lowered by 0.20: 0.30, the lowest valid bid
    kws[2].price = 2.00;
    a.Store(kws);
    std::vector<std::string> ids = {kws[0].id, kws[1].id, kws[2].id};
    a.sb.controlPost("/counters/reset");

    RecordingView view;
    CModifyPrice core(a.engine);
    kav::ScopedListener listening_core(core.Events(), view);
    core.SetChange(CModifyPrice::LOWER, 0.20);
    EXPECT_EQ(a.engine.CheckChangeBids(), "");
    ASSERT_TRUE(core.RunForKeywords(ids));
    EXPECT_EQ(view.message, "修改出价完成！");
    ASSERT_TRUE(a.engine.WaitForQueuedWrites(30000));
    // A result outside the valid range leaves the keyword unprocessed with its bid unchanged, and
    // nothing is sent for it.
    EXPECT_EQ(view.status[kws[0].id], "未处理出价");
    EXPECT_EQ(a.Column("bid", kws[0].id), "0.40");
    EXPECT_EQ(view.status[kws[1].id], "修改出价成功");
    EXPECT_EQ(a.Column("bid", kws[1].id), "0.30");
    EXPECT_EQ(view.status[kws[2].id], "修改出价成功");
    EXPECT_EQ(a.Column("bid", kws[2].id), "1.80");
    // The change is the new bid minus orgbid. Store left orgbid equal to the bid here, so 1.80 −
    // 2.00 gives −0.20.
    EXPECT_EQ(view.bids[kws[2].id][2], "-0.20");
    EXPECT_EQ(ReceivedIds(a), (std::set<std::string>{kws[1].id, kws[2].id}));
    // Keywords that were not chosen keep their bids.
    EXPECT_EQ(a.Column("bid", kws[3].id), a.Column("orgbid", kws[3].id));

    // Raising past the limit and setting a value: the same rule.
    core.SetChange(CModifyPrice::RAISE, 998.5);
    // 1.80 + 998.5 = 1000.30 is not below 1000, so kws[2] is left unprocessed and keeps 1.80.
    ASSERT_TRUE(core.RunForKeywords({kws[2].id, kws[3].id}));
    ASSERT_TRUE(a.engine.WaitForQueuedWrites(30000));
    EXPECT_EQ(view.status[kws[2].id], "未处理出价");
    EXPECT_EQ(a.Column("bid", kws[2].id), "1.80");
    core.SetChange(CModifyPrice::SET, 3.5);
    ASSERT_TRUE(core.RunForKeywords({kws[4].id}));
    ASSERT_TRUE(a.engine.WaitForQueuedWrites(30000));
    EXPECT_EQ(a.Column("bid", kws[4].id), "3.50");
    char mobile[32];
    // The expected mobile bid is the set bid scaled by the keyword's mobilePriceRate as a
    // percentage: 3.5 × rate / 100.
    std::snprintf(mobile, sizeof mobile, "%.2f", 3.5 * kws[4].mobilePriceRate / 100);
    EXPECT_EQ(view.bids[kws[4].id][0], "3.50");
    EXPECT_EQ(view.bids[kws[4].id][1], mobile);

    // Restore: an empty orgbid is not a bid.
    {
        CppSQLite3DB d;
        d.Open(a.db());
        // An empty orgbid must not be read as a bid to restore to. The keyword stays unprocessed
        // and its id never reaches the platform.
        d.execDML("UPDATE `word` SET `orgbid`='' WHERE `id`=?;", kws[5].id);
    }
    const std::string kept = a.Column("bid", kws[5].id);
    CRestorePrice restore(a.engine);
    kav::ScopedListener listening_restore(restore.Events(), view);
    ASSERT_TRUE(restore.RunForKeywords({kws[4].id, kws[5].id}));
    ASSERT_TRUE(a.engine.WaitForQueuedWrites(30000));
    EXPECT_EQ(view.status[kws[5].id], "未处理出价");
    EXPECT_EQ(a.Column("bid", kws[5].id), kept);
    EXPECT_EQ(view.status[kws[4].id], "还原出价成功");
    EXPECT_EQ(a.Column("bid", kws[4].id), a.Column("orgbid", kws[4].id));
    EXPECT_EQ(ReceivedIds(a).count(kws[5].id), 0u);
}

// Changes are worked out in whole fen: a result that reads as the lowest bid is one, what goes out
// is the bid the list shows, and an unchanged bid leaves the change column empty.
TEST(PriceEngines, ChangesAreWorkedOutInWholeFen) {
    SandboxAccount a({"--plans", "1", "--groups", "1", "--keywords", "5"});
    ASSERT_TRUE(a.ready()) << a.sb.error();
    auto kws = a.Keywords(3, false);
    ASSERT_EQ(kws.size(), 3u);
    struct Case {
        double bid, orgbid, lowerBy;
        const char* newBid;
        const char* change;
    };
    const Case cases[] = {
        {0.70, 0.70, 0.40, "0.30", "-0.40"},
        {2.30, 2.30, 2.00, "0.30", "-2.00"},
        {1.20, 1.10, 0.10, "1.10", ""},
    };
    // In row 1, 0.70 − 0.40 lands in binary just beside 0.30, yet it is taken as the lowest valid
    // bid. Row 3 lands on its orgbid 1.10, so its change text is empty.
    for (size_t i = 0; i < 3; ++i) kws[i].price = cases[i].bid;
    a.Store(kws);
    {
        CppSQLite3DB d;
        d.Open(a.db());
        for (size_t i = 0; i < 3; ++i) {
            char org[32];
            std::snprintf(org, sizeof org, "%.2f", cases[i].orgbid);
            d.execDML("UPDATE `word` SET `orgbid`=? WHERE `id`=?;", std::string(org), kws[i].id);
        }
    }
    a.sb.controlPost("/counters/reset");

    RecordingView view;
    CModifyPrice core(a.engine);
    kav::ScopedListener listening_core(core.Events(), view);
    for (size_t i = 0; i < 3; ++i) {
        // All three keywords reuse one engine. SetChange before each run proves a new change
        // amount takes effect between runs.
        SCOPED_TRACE(cases[i].newBid + std::string(" from ") + std::to_string(cases[i].bid));
        core.SetChange(CModifyPrice::LOWER, cases[i].lowerBy);
        ASSERT_TRUE(core.RunForKeywords({kws[i].id}));
        ASSERT_TRUE(a.engine.WaitForQueuedWrites(30000));
        EXPECT_EQ(view.status[kws[i].id], "修改出价成功");
        EXPECT_EQ(a.Column("bid", kws[i].id), cases[i].newBid);
        ASSERT_EQ(view.bids[kws[i].id].size(), 3u);
        EXPECT_EQ(view.bids[kws[i].id][0], cases[i].newBid);
        EXPECT_EQ(view.bids[kws[i].id][2], cases[i].change);
    }
    size_t records = 0;
    const auto prices = ReceivedPrices(a, &records);
    ASSERT_EQ(prices.size(), 3u);
    // Each received price must equal itself rounded to the fen exactly, so a price merely near a
    // whole fen fails.
    for (double p : prices) EXPECT_EQ(p, std::round(p * 100) / 100) << p;
}

// "指定地域" of the strategy window offers the provinces of the plan's region list.
TEST(StrategyRegions, ProvincesOfAPlanRegion) {
    SandboxAccount a({"--plans", "1", "--groups", "1", "--keywords", "1"});
    ASSERT_TRUE(a.ready()) << a.sb.error();
    CApiManager& api = CApiManager::Instance();
    // An empty region list offers every province, followed by two trailing entries.
    const auto all = kav::SpecifiedRegionProvinces("");
    ASSERT_EQ(all.size(), api.GetProvinces().size() + 2);
    EXPECT_EQ(all[all.size() - 2].second, "当前地域");
    EXPECT_EQ(all.back().second, "全部地域");
    const std::string gd = api.GetAreaCode("广东省");
    const auto cities = api.GetCities(gd);
    ASSERT_FALSE(cities.empty());
    const std::string sh = api.GetAreaCode("上海市");
    // A Guangdong city, Shanghai and Guangdong give Guangdong once, in first-seen order, then
    // Shanghai. With the two trailing entries that makes four.
    const auto some = kav::SpecifiedRegionProvinces(cities.begin()->first + "," + sh + "," + gd);
    ASSERT_EQ(some.size(), 4u);
    EXPECT_EQ(some[0].second, "广东省");
    EXPECT_EQ(some[1].second, "上海市");
}

// ValidateModifyPrice returns true exactly when it leaves no message. Mode 1 is a bid checked
// against 0.3 and 1000. Modes 2 and 3 are changes that only need to be above 0. A blank text
// counts as empty, and ".5" is accepted.
TEST(PriceEngines, ModifyWindowChecks) {
    struct Case {
        int mode;
        const char* text;
        const char* message;
    };
    const std::vector<Case> cases = {
        {1, " ", "请填写出价！"},
        {2, "", "请填写出价增幅！"},
        {3, "", "请填写出价增幅！"},
        {1, "1元", "请填写正确的出价！"},
        {1, "0.29", "出价须大于等于0.3元并小于1000元！"},
        {1, "1000", "出价须大于等于0.3元并小于1000元！"},
        {2, "1000", ""},  // changes are checked per keyword
        {2, "-1", "出价增幅须大于0元！"},
        {3, "0", "出价增幅须大于0元！"},
        {3, "10", ""},
        {1, ".5", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double v = 0;
        std::string msg;
        EXPECT_EQ(kav::ValidateModifyPrice(c.mode, c.text, &v, &msg), std::string(c.message).empty());
        EXPECT_EQ(msg, c.message);
    }
}

// A bidding engine's side of the submission, recording what the pass hands back.
struct Host : IBidSubmitHost {
    // Each callback only records what the submission pass handed it, keyed by keyword id, so the
    // test can inspect the outcome per keyword.
    void FinishKeyword(STRUCT_TIAOJIA& rec, const std::string& message) override {
        finished.emplace_back(rec.wordId, message);
    }
    void ShowStatus(const std::string& id, const std::string& text) override { status[id] = text; }
    void WriteBid(const STRUCT_TIAOJIA& rec) override { written[rec.wordId] = rec.bid; }
    void Log(const std::string& line) override { log.push_back(line); }
    void ReturnToWork(STRUCT_TIAOJIA&& rec) override { work.push_back(std::move(rec)); }
    std::vector<std::pair<std::string, std::string>> finished;
    std::map<std::string, std::string> status;
    std::map<std::string, double> written;
    std::vector<std::string> log;
    std::vector<STRUCT_TIAOJIA> work;
};

// 45 decided bids go out in update requests of at most 20 keywords: 20, 20 and 5.
TEST(EngineSubmission, BatchesOfTwentyAndTheRecordAfterwards) {
    SandboxAccount a({"--plans", "1", "--groups", "3", "--keywords", "20"});
    ASSERT_TRUE(a.ready()) << a.sb.error();
    auto kws = a.Keywords(45, false);
    ASSERT_EQ(kws.size(), 45u);
    XList<STRUCT_TIAOJIA> submissions;
    for (size_t i = 0; i < kws.size(); ++i) {
        STRUCT_TIAOJIA r;
        r.wordId = kws[i].id;
        r.name = kws[i].word;
        r.bid = r.loadBid = kws[i].price;
        r.newBid = 1.0 + i / 100.0;
        r.mobileRate = 1.0;
        // Odd indexes are TJ_LAST and even ones TJ_CONTINUE, so both submitting states pass
        // through the same batches.
        r.state = i % 2 ? TJ_LAST : TJ_CONTINUE;
        submissions.Add(r);
    }
    CountingSender sender;
    Host host;
    // The count returned is the number submitted. The list is drained, and every accepted record
    // goes back to work rather than being finished.
    EXPECT_EQ(SubmitPendingBids(submissions, host, sender.Fn()), 45u);
    EXPECT_TRUE(submissions.Empty());
    EXPECT_EQ(sender.Sorted(), (std::vector<size_t>{20, 20, 5}));
    ASSERT_EQ(host.work.size(), 45u);
    EXPECT_TRUE(host.finished.empty());
    for (const auto& r : host.work) {
        SCOPED_TRACE(r.wordId);
        // The stored bid is the whole-fen price, not the decision's raw newBid.
        EXPECT_EQ(r.bid, std::round(r.newBid * 100) / 100);  // the whole-fen price that went out
        EXPECT_EQ(r.prevBid, r.loadBid);
        EXPECT_GT(r.changeTime, 0);
        EXPECT_TRUE(r.changeUnrecorded);
        EXPECT_NE(r.state, TJ_LAST);  // 3 became 4
        EXPECT_EQ(host.written[r.wordId], r.bid);
        char expect[64];
        std::snprintf(expect, sizeof expect, "出价 %.2f...", r.newBid);
        EXPECT_EQ(host.status[r.wordId], expect);
    }
    EXPECT_EQ(host.log.size(), 45u);

    // Refused changes end their keywords: a bid the client never sends, and an id the platform refuses.
    STRUCT_TIAOJIA bad;
    bad.wordId = kws[0].id;
    bad.name = "x";
    bad.newBid = 1000;
    STRUCT_TIAOJIA unknown = bad;
    unknown.wordId = "999999999999";
    unknown.newBid = 2;
    STRUCT_TIAOJIA good = bad;
    good.wordId = kws[1].id;
    good.newBid = 2;
    submissions.Add(bad);
    submissions.Add(unknown);
    submissions.Add(good);
    Host h2;
    SubmitPendingBids(submissions, h2, sender.Fn());
    // Only the good record returns to work. The two refused ones are finished with the failure
    // message.
    EXPECT_EQ(h2.work.size(), 1u);
    std::set<std::string> failed;
    for (const auto& [id, msg] : h2.finished) {
        EXPECT_EQ(msg, "修改出价失败");
        failed.insert(id);
    }
    EXPECT_EQ(failed, (std::set<std::string>{kws[0].id, "999999999999"}));
}

// The platform takes a change and its reply is lost (a dropped connection after every attempt):
// what the platform then holds decides, so the bid is recorded like any other, by a bidding engine's
// submission and by a batch change alike.
TEST(EngineSubmission, BidsThePlatformTookAreRecordedWhenTheirRepliesAreLost) {
    SandboxAccount a({"--plans", "1", "--groups", "2", "--keywords", "10"});
    ASSERT_TRUE(a.ready()) << a.sb.error();
    auto kws = a.Keywords(8, false);
    ASSERT_EQ(kws.size(), 8u);
    a.Store(kws);
    // The drop count comes from the api_attempts setting, so the drops cover every retry the
    // client makes for one request.
    const std::string dropAll = R"({"path":"/dianjing/keyword/update","once":{"drop":)" +
                                std::to_string(kav::Settings::Instance().Int("api_attempts")) + "}}";

    ASSERT_TRUE(a.sb.setFaults(dropAll));
    XList<STRUCT_TIAOJIA> submissions;
    for (size_t i = 0; i < 4; ++i) {
        STRUCT_TIAOJIA r;
        r.wordId = kws[i].id;
        r.name = kws[i].word;
        r.bid = r.loadBid = kws[i].price;
        r.newBid = 3.0 + i / 100.0;
        r.mobileRate = 1.0;
        r.state = TJ_LAST;
        submissions.Add(r);
    }
    Host host;
    // All four count as submitted despite the lost replies, and each bid is written as sent.
    EXPECT_EQ(SubmitPendingBids(submissions, host, kav::DefaultKeywordUpdate()), 4u);
    // The streamed message is evaluated only when the expectation fails, that is when finished is
    // non-empty, so front() is never called on an empty list.
    EXPECT_TRUE(host.finished.empty()) << host.finished.front().second;
    ASSERT_EQ(host.written.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(host.written[kws[i].id], 3.0 + i / 100.0) << i;

    // The faults are armed again for the batch change, because the first submission used up the
    // drops.
    ASSERT_TRUE(a.sb.setFaults(dropAll));
    RecordingView view;
    CModifyPrice modify(a.engine);
    modify.SetChange(CModifyPrice::SET, 2.5);
    kav::ScopedListener listening(modify.Events(), view);
    std::vector<std::string> ids;
    for (size_t i = 4; i < 8; ++i) ids.push_back(kws[i].id);
    ASSERT_TRUE(modify.RunForKeywords(ids));
    EXPECT_EQ(view.message, "修改出价完成！");
    ASSERT_TRUE(a.engine.WaitForQueuedWrites(30000));
    for (const auto& id : ids) {
        EXPECT_EQ(view.status[id], "修改出价成功") << id;
        EXPECT_EQ(a.Column("bid", id), "2.50") << id;
    }
    // Every request of both really was lost: the platform took each change once per attempt.
    EXPECT_EQ(a.Requests("/dianjing/keyword/update"), 2 * kav::Settings::Instance().Int("api_attempts"));
}

// Random strategies, bids and ranks through the decision and the submission: whatever the decision
// asks for, every price the platform receives lies in 0.3 <= bid < 1000.
TEST(EngineSubmission, NoBidOutsideTheValidRangeReachesThePlatform) {
    SandboxAccount a({"--plans", "1", "--groups", "2", "--keywords", "20"});
    ASSERT_TRUE(a.ready()) << a.sb.error();
    auto kws = a.Keywords(40, false);
    ASSERT_EQ(kws.size(), 40u);
    a.sb.controlPost("/counters/reset");
    // A fixed seed makes every run draw the same strategies, bids and ranks.
    std::mt19937 rng(20261213);
    auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // The sides include empty and an unknown value, so the off-page and undetermined branches are
    // drawn too.
    const char* sides[] = {"", "左侧", "右侧", "顶部", "底部", "x"};
    size_t decided = 0, outOfRangeAsked = 0;
    Host host;
    for (int round = 0; round < 6; ++round) {
        XList<STRUCT_TIAOJIA> submissions;
        for (const auto& k : kws) {
            STRUCT_TIAOJIA r;
            r.wordId = k.id;
            r.name = k.word;
            r.device = pick(0, 2);
            r.fixedpm = pick(0, 1) ? pick(-1, 6) : 0;
            r.fixedpmpos = sides[pick(0, 5)];
            r.heightpm1 = pick(-1, 5), r.lowpm1 = pick(-1, 8), r.heightpm2 = pick(-1, 5), r.lowpm2 = pick(-1, 8);
            // Occasionally limits and bids come from wide ranges, negative or beyond 1000, so
            // decisions ask for invalid bids.
            r.minprice = pick(0, 3) ? uni(0, 2) : uni(-5, 1500);
            r.maxprice = pick(0, 3) ? uni(0, 50) : uni(-5, 5000);
            r.notReached = pick(0, 4);
            r.prioritytype = pick(0, 3);
            r.bid = r.loadBid = pick(0, 4) ? uni(0, 10) : uni(-1, 3000);
            // Up to eight passes replay the engine loop. A finished keyword is settled; otherwise
            // the decision runs only when the bid is within its limits, and when it is not, the
            // bounds check's own newBid goes out. The loop stops at the first state that submits
            // nothing.
            for (int pass = 0; pass < 8; ++pass) {
                r.rank = {sides[pick(0, 5)], pick(-1, 12)};
                if (r.state == TJ_FINISHED) {
                    if (SettleOnBestBid(r)) break;
                } else if (CheckBidBounds(r)) {
                    DecideBid(r);
                }
                if (r.state != TJ_CONTINUE && r.state != TJ_LAST) break;
                ++decided;
                // This counts decisions that ask for an invalid bid, which the submission must
                // drop before the platform sees them.
                if (!kav::IsValidBid(r.newBid)) ++outOfRangeAsked;
                // What the submission would set after a change.
                r.prevBid = r.bid;
                r.bid = r.newBid;
                if (r.state == TJ_LAST) r.state = TJ_FINISHED;
                submissions.Add(r);
            }
        }
        // Each round's records go out in one pass through the default update function.
        SubmitPendingBids(submissions, host);
    }
    ASSERT_GT(decided, 200u);
    ASSERT_GT(outOfRangeAsked, 0u);  // the decision did ask for such bids
    size_t records = 0;
    auto prices = ReceivedPrices(a, &records);
    EXPECT_GT(prices.size(), 0u);
    for (double p : prices) {
        EXPECT_GE(p, 0.3);
        EXPECT_LT(p, 1000.0);
    }
    auto r = a.sb.controlGet("/counters");
    rapidjson::Document d;
    d.Parse(r.body.c_str());
    ASSERT_TRUE(d.HasMember("updates"));
    // The sandbox's own out-of-range count confirms that none arrived, independently of the log
    // read above.
    EXPECT_EQ(d["updates"]["outOfRange"].GetInt64(), 0);
}

// The price an engine submits: whole fen, rounded the way the decision moves, inside the limits.
TEST(EngineSubmission, SubmittedBidRoundsToTheFenInTheMovesDirection) {
    // SubmittedBid makes the wanted bid a whole fen: rounded up when raising above current, down
    // when cutting. It is then kept inside minprice and maxprice by taking the fen inside each
    // limit; zero limits mean none.
    struct Case {
        double current, wanted, minprice, maxprice, sent;
    };
    const Case cases[] = {
        {4.14, 4.344444444444445, 0.3, 5, 4.35},    // a raise rounds up
        {4.34, 4.144444444444445, 0.3, 5, 4.14},    // a cut rounds down
        {4.14, 3.9444444444444448, 0.3, 5, 3.94},   //
        {4.00, 4.349, 0.3, 4.345, 4.34},            // ... but never above the maximum
        {1.00, 0.5051, 0.505, 5, 0.51},             // ... nor below the minimum
        {0.70, 0.29999999999999993, 0.3, 5, 0.30},  // whole fen held inexactly stays that fen
        {1.00, 1.0700000000000001, 0, 0, 1.07},     // no limits given
        {1.20, 1.0999999999999999, 0, 0, 1.10},
        {2.00, 2.0, 0.3, 5, 2.00},
        {2.00, 5.0, 0.3, 5, 5.00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " -> " + std::to_string(c.wanted));
        const double sent = kav::SubmittedBid(c.current, c.wanted, c.minprice, c.maxprice);
        EXPECT_NEAR(sent, c.sent, 1e-9);
        // The exact comparison proves the result is the double nearest a whole fen, not merely
        // close to one.
        EXPECT_EQ(sent, std::round(sent * 100) / 100);
    }
}

// Against a platform that holds prices exactly as sent: the engines' sub-fen decisions go out as
// whole fen, and what the client stores and shows is exactly what the platform holds.
TEST(EngineSubmission, SubFenDecisionsReachThePlatformAsWholeFen) {
    SandboxAccount a({"--plans", "1", "--groups", "1", "--keywords", "5", "--exact-prices"});
    ASSERT_TRUE(a.ready()) << a.sb.error();
    auto kws = a.Keywords(3, false);
    ASSERT_EQ(kws.size(), 3u);
    a.sb.controlPost("/counters/reset");
    const double current[] = {4.14, 4.34, 4.14};
    const double wanted[] = {4.344444444444445, 4.144444444444445, 3.9444444444444448};
    const char* expect[] = {"4.35", "4.14", "3.94"};
    XList<STRUCT_TIAOJIA> submissions;
    for (size_t i = 0; i < 3; ++i) {
        STRUCT_TIAOJIA r;
        r.wordId = kws[i].id;
        r.name = kws[i].word;
        r.bid = r.loadBid = current[i];
        r.newBid = wanted[i];
        r.minprice = 0.3;
        r.maxprice = 5;
        r.state = TJ_CONTINUE;
        submissions.Add(r);
    }
    Host host;
    SubmitPendingBids(submissions, host);
    ASSERT_EQ(host.work.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expect[i]);
        const STRUCT_TIAOJIA& r = host.work[i];
        // Both the text and the exact double are compared, so a value that prints as the fen but
        // differs in its last bits fails.
        EXPECT_EQ(Money(r.bid), expect[i]);
        EXPECT_EQ(r.bid, std::strtod(expect[i], nullptr));
        EXPECT_EQ(host.written[r.wordId], r.bid);
        auto k = a.sb.controlGet("/keyword?id=" + r.wordId);
        rapidjson::Document d;
        d.Parse(k.body.c_str());
        ASSERT_TRUE(d.HasMember("price"));
        EXPECT_EQ(d["price"].GetDouble(), r.bid) << "the platform holds what the client stored";
    }
    size_t records = 0;
    for (double p : ReceivedPrices(a, &records)) EXPECT_EQ(p, std::round(p * 100) / 100) << p;
    EXPECT_EQ(records, 3u);
    auto c = a.sb.controlGet("/counters");
    rapidjson::Document d;
    d.Parse(c.body.c_str());
    ASSERT_TRUE(d.HasMember("updates"));
    // The sandbox counts received prices that are not whole fen. Zero confirms the rounding
    // happened before sending.
    EXPECT_EQ(d["updates"]["subFen"].GetInt64(), 0);
}

// "修改出价" and "还原出价" are bid changes of the account: each accepted change is a history row
// of its own kind, with the old and the new bid.
TEST(PriceEngines, ModifyAndRestoreChangesReachTheHistory) {
    SandboxAccount a({"--plans", "1", "--groups", "1", "--keywords", "5"});
    ASSERT_TRUE(a.ready()) << a.sb.error();
    auto kws = a.Keywords(2, false);
    ASSERT_EQ(kws.size(), 2u);
    kws[0].price = 1.20;
    kws[1].price = 0.80;
    a.Store(kws);
    {
        CppSQLite3DB d;
        d.Open(a.db());
        d.execDML("UPDATE `word` SET `planName`='计划甲', `groupName`='组乙';");
    }
    // Reads history rows of one kind, keyed by word, as old bid, new bid, plan, group and ranking.
    // A later row for the same word replaces an earlier one.
    const auto history = [&](const char* kind) {
        CppSQLite3DB d;
        d.Open(a.db());
        std::map<std::string, std::vector<std::string>> rows;
        for (auto q = d.execQuery(
                 "SELECT `word`,printf('%.2f',`orgbid`),printf('%.2f',`newbid`),`plan`,`group`,`ranking` FROM "
                 "`tchistory` "
                 "WHERE `kind`=? ORDER BY `rowid`;",
                 std::string(kind));
             !q.eof(); q.nextRow())
            rows[q.getStringField(0)] = {q.getStringField(1), q.getStringField(2), q.getStringField(3),
                                         q.getStringField(4), q.getStringField(5)};
        return rows;
    };
    CModifyPrice modify(a.engine);
    modify.SetChange(CModifyPrice::SET, 2.5);
    ASSERT_TRUE(modify.RunForKeywords({kws[0].id, kws[1].id}));
    ASSERT_TRUE(a.engine.WaitForQueuedWrites(30000));
    // Both keywords were set to 2.50, so each row goes from its stored bid to 2.50 and carries the
    // plan and group names written before the run.
    auto rows = history(kav::kHistoryModify);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[kws[0].word], (std::vector<std::string>{"1.20", "2.50", "计划甲", "组乙", ""}));
    EXPECT_EQ(rows[kws[1].word], (std::vector<std::string>{"0.80", "2.50", "计划甲", "组乙", ""}));

    CRestorePrice restore(a.engine);
    ASSERT_TRUE(restore.RunForKeywords({kws[0].id}));
    ASSERT_TRUE(a.engine.WaitForQueuedWrites(30000));
    // The restore of kws[0] goes from 2.50 back to its orgbid 1.20 and is recorded under the
    // restore kind, apart from the modify rows.
    rows = history(kav::kHistoryRestore);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[kws[0].word], (std::vector<std::string>{"2.50", "1.20", "计划甲", "组乙", ""}));

    // The history page lists them with their kind.
    CPricingHistoryLogic page;
    ASSERT_TRUE(page.Load(a.db()));
    std::multiset<std::string> kinds;
    // Three rows in all: two modify changes and one restore.
    for (const auto& r : page.Rows()) kinds.insert(CPricingHistoryLogic::CellText(r, 0, 11));
    EXPECT_EQ(kinds, (std::multiset<std::string>{"修改出价", "修改出价", "还原出价"}));
}

}  // namespace
