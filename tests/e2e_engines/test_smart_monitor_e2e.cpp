// The smart bidding and monitoring engines against the sandbox auction, with shortened timings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "bidding/MonitorEngine.h"
#include "bidding/SmartEngine.h"
#include "e2e_engines/EngineSandbox.h"

namespace {

using kav::test::EngineSandbox;
using kav::test::SandboxKeyword;
using kav::test::WaitFor;

class RecordingView : public kav::ITaskListener {
public:
    void OnListItem(const STRUCT_UPDATE_LISTITEM& item) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_items.push_back(item);
    }
    void OnLog(const std::string& line) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.push_back(line);
    }
    void OnRunState(const kav::TaskRunState& s) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_states.push_back(s.engineState);
    }
    std::vector<int> States() const {
        std::lock_guard<std::mutex> g(m_lock);
        return m_states;
    }
    int Count(const std::string& text) const {
        std::lock_guard<std::mutex> g(m_lock);
        return static_cast<int>(
            std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& l) { return l == text; }));
    }
    std::string All() const {
        std::lock_guard<std::mutex> g(m_lock);
        std::string s;
        for (const auto& l : m_lines) s += l + "\n";
        return s;
    }

private:
    mutable std::mutex m_lock;
    std::vector<STRUCT_UPDATE_LISTITEM> m_items;
    std::vector<std::string> m_lines;
    std::vector<int> m_states;
};

// A competitor field in which a bid above 2.00 reaches left 1-3 and 1.00 stands at left 8.
const std::vector<double> kField = {4.0, 3.0, 2.0, 1.6, 1.4, 1.2, 1.0, 0.9, 0.8, 0.7, 0.6, 0.5, 0.45, 0.4};

class EnginesE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_env = new EngineSandbox();
        std::string err;
        // A strict platform: it holds a price as sent, so a sub-fen bid would show there.
        s_ok =
            s_env->Start({"--plans", "4", "--groups", "2", "--keywords", "6", "--seed", "7", "--exact-prices"}, &err);
        s_err = err;
        if (!s_ok) return;
        // Keywords whose text is unique in the account, grouped by plan.
        std::map<std::string, int> words;
        for (const auto& k : s_env->keywords()) ++words[k.word];
        for (const auto& k : s_env->keywords())
            if (words[k.word] == 1 && k.word.size() < 60) s_byPlan[k.planId].push_back(k);
    }
    static void TearDownTestSuite() {
        delete s_env;
        s_env = nullptr;
        s_byPlan.clear();
    }
    void SetUp() override {
        ASSERT_TRUE(s_ok) << s_err;
        EngineSandbox::ShortTimings();
        env().Exec("DELETE FROM `celv`;");
        env().Exec("DELETE FROM `monitor`;");
        env().Exec("UPDATE `word` SET `bRead`=0;");
        env().Exec("UPDATE `plan` SET `status`='enable', `schedule`='', `region`='';");
        env().sandbox().controlPost("/competitors/clear");
    }
    static EngineSandbox& env() { return *s_env; }
    // The Nth plan that has at least N_WORDS usable keywords.
    static std::vector<SandboxKeyword> Plan(size_t index, size_t nWords) {
        size_t seen = 0;
        for (auto& [id, list] : s_byPlan) {
            if (list.size() < nWords) continue;
            if (seen++ == index) return std::vector<SandboxKeyword>(list.begin(), list.begin() + nWords);
        }
        return {};
    }
    std::string Col(const char* col, const std::string& wordId) {
        return env().Text(std::string("SELECT `") + col + "` FROM `word` WHERE `id`=?;", wordId);
    }
    int Result(const std::string& wordId) {
        return env().Int("SELECT `tjresult` FROM `celv` WHERE `wordId`=?;", wordId);
    }
    // Prices with more than two decimals the sandbox has received since its counters were reset.
    int64_t SubFenPrices() {
        auto r = env().sandbox().controlGet("/counters");
        rapidjson::Document d;
        d.Parse(r.body.c_str());
        return d.HasParseError() || !d.HasMember("updates") ? -1 : d["updates"]["subFen"].GetInt64();
    }
    double PlatformPrice(const std::string& wordId) {
        auto r = env().sandbox().controlGet("/keyword?id=" + wordId);
        rapidjson::Document d;
        d.Parse(r.body.c_str());
        return d.HasParseError() || !d.HasMember("price") ? -1 : d["price"].GetDouble();
    }

    static EngineSandbox* s_env;
    static bool s_ok;
    static std::string s_err;
    static std::map<std::string, std::vector<SandboxKeyword>> s_byPlan;
};

EngineSandbox* EnginesE2E::s_env = nullptr;
bool EnginesE2E::s_ok = false;
std::string EnginesE2E::s_err;
std::map<std::string, std::vector<SandboxKeyword>> EnginesE2E::s_byPlan;

TEST_F(EnginesE2E, SmartRunEndsEachKeywordAsItsCaseSays) {
    auto a = Plan(0, 3), b = Plan(1, 1), c = Plan(2, 1), d = Plan(3, 1);
    ASSERT_FALSE(a.empty() || b.empty() || c.empty() || d.empty()) << "sandbox account too small";
    const SandboxKeyword reach = a[0], capped = a[1], looping = a[2], paused = b[0], offHours = c[0], monitored = d[0];
    for (const auto* k : {&reach, &capped, &looping, &paused, &offHours, &monitored})
        ASSERT_TRUE(env().SetKeyword(*k, 1.0));
    ASSERT_TRUE(env().SetCompetitors(reach.word, kField));
    ASSERT_TRUE(env().SetCompetitors(capped.word, kField));
    ASSERT_TRUE(env().SetCompetitors(looping.word, {}));

    EngineSandbox::Strategy s;  // computer, left 1-3, 0.30-5.00, rank first
    env().PutStrategy(reach.id, s);
    EngineSandbox::Strategy cap = s;
    cap.maxprice = 1.5;
    cap.notReached = 2;  // restore the bid
    env().PutStrategy(capped.id, cap);
    EngineSandbox::Strategy loop = s;
    loop.bloop = 1;
    loop.loopminute = 2;  // 2 s with the shortened loop unit
    env().PutStrategy(looping.id, loop);
    env().PutStrategy(paused.id, s);
    env().PutStrategy(offHours.id, s);
    env().PutStrategy(monitored.id, s);
    env().Exec("UPDATE `plan` SET `status`='pause' WHERE `id`=?;", paused.planId);
    // No delivery on any day.
    std::string schedule;
    for (int wd = 1; wd <= 7; ++wd) schedule += (wd > 1 ? "," : "") + std::to_string(wd) + ":" + std::string(24, '0');
    env().Exec("UPDATE `plan` SET `schedule`=? WHERE `id`=?;", schedule, offHours.planId);
    env().Exec("INSERT INTO `monitor` (`wordId`) VALUES(?);", monitored.id);
    env().Exec("INSERT INTO `tclog` (`wordId`,`tctime`) VALUES('old-run', 1);");

    const uint64_t updatesBefore = [&] {
        auto r = env().sandbox().controlGet("/updates?limit=0");
        rapidjson::Document doc;
        doc.Parse(r.body.c_str());
        return doc.HasParseError() ? 0 : doc["last"].GetUint64();
    }();

    CSmartTiaoJia smart(env().engine());
    RecordingView view;
    kav::ScopedListener listening_smart(smart.Events(), view);
    std::string err;
    ASSERT_TRUE(kav::PrepareSmartRun(env().dbPath(),
                                     {reach.id, capped.id, looping.id, paused.id, offHours.id, monitored.id}, &err));
    ASSERT_TRUE(smart.Start());
    EXPECT_TRUE(env().engine().IsTaskRunning(TaskKind::Bidding));
    EXPECT_FALSE(env().engine().CheckRestoreStrategyBackup().empty());

    const std::string loopLoaded = "[" + looping.word + "] 读取完成";
    bool ended = WaitFor(
        [&] {
            if (view.Count(loopLoaded) < 2) return false;
            env().engine().WaitForQueuedWrites(5000);
            for (const auto* k : {&reach, &capped, &paused, &offHours})
                if (Result(k->id) == kav::TJR_WAITING) return false;
            return true;
        },
        120);
    smart.Stop();
    EXPECT_EQ(smart.EndRun(), TJENGINE_STOPPED);
    env().engine().WaitForQueuedWrites(5000);
    ASSERT_TRUE(ended) << view.All();
    EXPECT_FALSE(env().engine().IsTaskRunning(TaskKind::Bidding));

    // Reached: result 2 and the ad stands within left 1-3 at the bid the database holds.
    EXPECT_EQ(Result(reach.id), kav::TJR_REACHED) << view.All();
    EXPECT_EQ(Col("showdetails", reach.id), "符合目标");
    int place = env().Place(reach.word);
    EXPECT_GE(place, 1);
    EXPECT_LE(place, 3);
    auto sbKw = env().sandbox().controlGet("/keyword?id=" + reach.id);
    rapidjson::Document kd;
    kd.Parse(sbKw.body.c_str());
    char bidText[32];
    std::snprintf(bidText, sizeof(bidText), "%.2f", kd["price"].GetDouble());
    EXPECT_EQ(Col("bid", reach.id), bidText);
    // The platform holds exactly the whole-fen bid that the client stored: nothing finer went out.
    EXPECT_EQ(kd["price"].GetDouble(), std::strtod(bidText, nullptr));
    EXPECT_EQ(SubFenPrices(), 0);
    EXPECT_EQ(Col("tjorgranking", reach.id), "左侧[8]");

    // Capped at 1.50 below the target, notReached 2: back at the loaded bid.
    EXPECT_EQ(Result(capped.id), kav::TJR_NOT_REACHED);
    EXPECT_EQ(Col("showdetails", capped.id), "未达目标");
    EXPECT_EQ(Col("bid", capped.id), "1.00");
    bool sentMax = false;
    double lastSent = 0;
    {
        auto r = env().sandbox().controlGet("/updates?since=" + std::to_string(updatesBefore));
        rapidjson::Document doc;
        doc.Parse(r.body.c_str());
        for (const auto& e : doc["entries"].GetArray()) {
            if (std::to_string(e["id"].GetUint64()) != capped.id || !e["price"].IsNumber()) continue;
            lastSent = e["price"].GetDouble();
            sentMax = sentMax || lastSent == 1.5;
            EXPECT_LE(lastSent, 1.5);
        }
    }
    EXPECT_TRUE(sentMax);
    EXPECT_DOUBLE_EQ(lastSent, 1.0);

    // Checks end the keyword with their text, result 7.
    EXPECT_EQ(Result(paused.id), kav::TJR_OTHER);
    EXPECT_EQ(Col("showdetails", paused.id), "暂停");
    EXPECT_EQ(Result(offHours.id), kav::TJR_OTHER);
    EXPECT_EQ(Col("showdetails", offHours.id), "非投放时段");

    // A monitored keyword is never taken by the smart engine.
    EXPECT_EQ(view.Count("[" + monitored.word + "] 读取完成"), 0);
    EXPECT_EQ(env().Int("SELECT COUNT(*) FROM `tclog` WHERE `wordId`=?;", monitored.id), 0);
    EXPECT_EQ(Result(monitored.id), kav::TJR_WAITING);

    // The bid log: lines of keywords outside this run stay, one line per pass of the reached keyword.
    EXPECT_EQ(env().Int("SELECT COUNT(*) FROM `tclog` WHERE `wordId`='old-run';"), 1);
    const std::string reachStarted = "[" + reach.word + "] 开始第 ";
    int passes = 0;
    {
        CppSQLite3DB db;
        db.Open(env().dbPath());
        auto q =
            db.execQuery("SELECT `ranking`,`remark`,`bid` FROM `tclog` WHERE `wordId`=? ORDER BY `rowid`;", reach.id);
        ASSERT_FALSE(q.eof());
        EXPECT_EQ(q.getStringField(0), "左侧[8]");
        EXPECT_EQ(q.getStringField(1), "低于目标排名，加价找最优排名");
        EXPECT_EQ(q.getStringField(2), "1.0");
        for (; !q.eof(); q.nextRow()) ++passes;
    }
    EXPECT_GE(passes, 3);

    // History rows: one per pass, each with the strategy, device and region, and the change chain.
    {
        CppSQLite3DB db;
        db.Open(env().dbPath());
        auto q = db.execQuery(
            "SELECT `orgbid`,`newbid`,`ranking`,`device`,`region`,`celv`,`plan`,`group` FROM `tchistory` WHERE "
            "`word`=? ORDER BY `rowid`;",
            reach.word);
        int rows = 0;
        std::string prevNew;
        for (; !q.eof(); q.nextRow(), ++rows) {
            EXPECT_EQ(q.getStringField(3), "计算机");
            EXPECT_EQ(q.getStringField(4), "北京市");
            EXPECT_EQ(q.getStringField(5), "左[1~3]|￥[0.30~5.00]");
            if (rows == 0) {
                EXPECT_EQ(q.getStringField(0), "");
            } else if (q.getStringField(1) != prevNew) {
                // a change since the previous row: it shows that row's bid as the old one
                EXPECT_EQ(q.getStringField(0), prevNew) << "row " << rows;
            }
            prevNew = q.getStringField(1);
        }
        EXPECT_EQ(rows, passes);  // a log line and a history row per pass
    }
    EXPECT_EQ(env().Int("SELECT COUNT(*) FROM `tchistory` WHERE `word`=? AND `kind`<>'智能调价';", reach.word), 0);

    // The looping keyword came back after its interval.
    EXPECT_GE(view.Count(loopLoaded), 2);
}

TEST_F(EnginesE2E, StopEndsWaitingKeywordsManually) {
    auto a = Plan(1, 2);
    ASSERT_EQ(a.size(), 2u);
    for (const auto& k : a) {
        ASSERT_TRUE(env().SetKeyword(k, 1.0));
        ASSERT_TRUE(env().SetCompetitors(k.word, kField));
        env().PutStrategy(k.id, EngineSandbox::Strategy{});
    }
    // One change each, then they wait far longer than the test.
    kav::Settings::Instance().SetInt("bid_settle_s", 600);
    CSmartTiaoJia smart(env().engine());
    RecordingView view;
    kav::ScopedListener listening_smart(smart.Events(), view);
    std::string err;
    ASSERT_TRUE(kav::PrepareSmartRun(env().dbPath(), {a[0].id, a[1].id}, &err));
    ASSERT_TRUE(smart.Start());
    const auto changed = [&](const SandboxKeyword& k) {
        char from[64];
        std::snprintf(from, sizeof(from), "] 修改出价，从[1.00]改成[");
        const std::string all = view.All();
        return all.find("[" + k.word + from) != std::string::npos;
    };
    ASSERT_TRUE(WaitFor([&] { return changed(a[0]) && changed(a[1]); }, 60)) << view.All();
    smart.Pause();
    EXPECT_EQ(smart.GetState(), TJENGINE_PAUSED);
    // Paused, nothing is taken up even once the keywords may be adjusted again.
    const auto passesOf = [&] {
        const std::string all = view.All();
        int n = 0;
        for (size_t p = all.find("] 开始第 "); p != std::string::npos; p = all.find("] 开始第 ", p + 1)) ++n;
        return n;
    };
    // A pass taken up just before the pause may still begin: the count settles first.
    int pausedAt = passesOf();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int now = passesOf();
        if (now == pausedAt) break;
        pausedAt = now;
    }
    kav::Settings::Instance().SetInt("bid_settle_s", 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(passesOf(), pausedAt);
    EXPECT_EQ(env().engine().CheckRestoreStrategyBackup(), "正在执行调价任务，请停止调价后再操作！");
    smart.Stop();
    EXPECT_EQ(smart.EndRun(), TJENGINE_STOPPED);
    EXPECT_EQ(smart.GetState(), TJENGINE_IDLE);
    // Every change of the run's state was told, in order; a second pause or stop tells nothing.
    smart.Pause();
    smart.Stop();
    EXPECT_EQ(view.States(), (std::vector<int>{TJENGINE_RUNNING, TJENGINE_PAUSED, TJENGINE_STOPPED, TJENGINE_IDLE}));
    env().engine().WaitForQueuedWrites(5000);
    for (const auto& k : a) {
        EXPECT_EQ(Col("showdetails", k.id), "手动停止");
        EXPECT_EQ(Result(k.id), kav::TJR_OTHER);
    }
    EXPECT_EQ(view.Count("[" + a[0].word + "] 调价结束 手动停止，当前出价为-[" + Col("bid", a[0].id) +
                         "]，当前排名是-" + Col("pcranking", a[0].id)),
              1)
        << view.All();
    // The change that no later pass saw is in the history all the same: old bid, new bid, kind.
    for (const auto& k : a) {
        SCOPED_TRACE(k.word);
        EXPECT_EQ(env().Int("SELECT COUNT(*) FROM `tchistory` WHERE `word`=? AND `orgbid`='1.00' AND `newbid`=? AND "
                            "`kind`='智能调价';",
                            k.word, Col("bid", k.id)),
                  1);
        EXPECT_EQ(env().Text("SELECT `newbid` FROM `tchistory` WHERE `word`=? ORDER BY `rowid` DESC LIMIT 1;", k.word),
                  Col("bid", k.id));
    }
}

// A run whose keywords do not loop ends by itself once each has ended: state 4, a finished event
// with its message, the task free again, and no stop needed.
TEST_F(EnginesE2E, RunOfSingleRunKeywordsEndsByItself) {
    auto a = Plan(3, 2);
    ASSERT_EQ(a.size(), 2u);
    const SandboxKeyword reach = a[0], aboveMax = a[1];
    ASSERT_TRUE(env().SetKeyword(reach, 1.0));
    ASSERT_TRUE(env().SetKeyword(aboveMax, 6.0));
    ASSERT_TRUE(env().SetCompetitors(reach.word, kField));
    ASSERT_TRUE(env().SetCompetitors(aboveMax.word, kField));
    env().PutStrategy(reach.id, EngineSandbox::Strategy{});
    env().PutStrategy(aboveMax.id, EngineSandbox::Strategy{});  // maximum 5.00
    struct EndView : RecordingView {
        void OnFinished(const kav::TaskFinished& f) override {
            std::lock_guard<std::mutex> g(lock);
            ends.push_back(f);
        }
        std::mutex lock;
        std::vector<kav::TaskFinished> ends;
    } view;
    CSmartTiaoJia smart(env().engine());
    kav::ScopedListener listening(smart.Events(), view);
    std::string err;
    ASSERT_TRUE(kav::PrepareSmartRun(env().dbPath(), {reach.id, aboveMax.id}, &err));
    ASSERT_TRUE(smart.Start());
    ASSERT_TRUE(smart.WaitDone(120000)) << view.All();
    EXPECT_EQ(smart.EndRun(), TJENGINE_FINISHED);
    EXPECT_EQ(smart.GetState(), TJENGINE_IDLE);
    EXPECT_FALSE(env().engine().IsTaskRunning(TaskKind::Bidding));
    {
        std::lock_guard<std::mutex> g(view.lock);
        ASSERT_EQ(view.ends.size(), 1u);
        EXPECT_EQ(view.ends[0].end, kav::TaskEnd::Done);
        EXPECT_EQ(view.ends[0].engineState, TJENGINE_FINISHED);
        EXPECT_EQ(view.ends[0].message, kav::kMsgBidFinished);
    }
    env().engine().WaitForQueuedWrites(5000);
    for (const auto* k : {&reach, &aboveMax}) {
        EXPECT_NE(Result(k->id), kav::TJR_WAITING) << k->word;
        EXPECT_NE(Col("showdetails", k->id), "手动停止") << k->word;
    }
    // A bid above the maximum is lowered before any rank query: the log says so, not "不在首页".
    EXPECT_EQ(view.Count("[" + aboveMax.word + "] 当前出价为-[6.00]，当前排名是-未查询"), 1) << view.All();
    EXPECT_EQ(view.Count("[" + aboveMax.word + "] 当前出价为-[6.00]，当前排名是-不在首页"), 0);
    EXPECT_EQ(SubFenPrices(), 0);
}

// The other device's rank is display only: switched off, the run queries one device per pass and
// still takes the same passes to the same bid.
TEST_F(EnginesE2E, OtherDeviceRankIsOnlyQueriedWhenWanted) {
    // A keyword no later case looks at: its history rows stay behind.
    auto a = Plan(0, 3);
    ASSERT_EQ(a.size(), 3u);
    const SandboxKeyword k = a[1];
    ASSERT_TRUE(env().SetCompetitors(k.word, kField));
    env().PutStrategy(k.id, EngineSandbox::Strategy{});
    std::vector<std::string> bids;
    std::vector<int64_t> queries;
    for (const bool other : {true, false}) {
        SCOPED_TRACE(other ? "other device queried" : "other device skipped");
        ASSERT_TRUE(env().SetKeyword(k, 1.0));
        kav::Settings::Instance().SetBool("bid_query_other_device", other);
        env().sandbox().controlPost("/counters/reset");
        CSmartTiaoJia smart(env().engine());
        RecordingView view;
        kav::ScopedListener listening(smart.Events(), view);
        std::string err;
        ASSERT_TRUE(kav::PrepareSmartRun(env().dbPath(), {k.id}, &err));
        ASSERT_TRUE(smart.Start());
        ASSERT_TRUE(smart.WaitDone(120000)) << view.All();
        EXPECT_EQ(smart.EndRun(), TJENGINE_FINISHED);
        env().engine().WaitForQueuedWrites(5000);
        EXPECT_EQ(Result(k.id), kav::TJR_REACHED) << view.All();
        EXPECT_FALSE(Col("pcranking", k.id).empty());
        EXPECT_EQ(Col("mranking", k.id).empty(), !other);
        rapidjson::Document d;
        d.Parse(env().sandbox().controlGet("/counters").body.c_str());
        ASSERT_FALSE(d.HasParseError());
        const char* path = "/dianjing/tool/realTimeQueryResult";
        ASSERT_TRUE(d["requests"].HasMember(path));
        queries.push_back(d["requests"][path]["count"].GetInt64());
        bids.push_back(Col("bid", k.id));
    }
    kav::Settings::Instance().SetBool("bid_query_other_device", true);
    ASSERT_EQ(bids.size(), 2u);
    EXPECT_EQ(bids[0], bids[1]);
    EXPECT_GE(queries[1], 2);
    EXPECT_EQ(queries[0], 2 * queries[1]);
}

TEST_F(EnginesE2E, MonitorKeepsHoursAndComesBack) {
    auto a = Plan(2, 2);
    ASSERT_EQ(a.size(), 2u);
    for (const auto& k : a) {
        ASSERT_TRUE(env().SetKeyword(k, 1.0));
        ASSERT_TRUE(env().SetCompetitors(k.word, kField));
    }
    kav::MonitorAddResult added = kav::AddMonitorWords(env().dbPath(), {a[0].id, a[1].id});
    ASSERT_TRUE(added.ok) << added.message;
    EXPECT_EQ(added.message, "添加监控词成功！");

    int weekday = 0, hour = 0;
    kav::LocalWeekdayHour(&weekday, &hour);
    kav::MonitorForm form;
    form.region = "全部地域";  // each keyword is measured in the first region of its plan
    form.maxprice = "5";
    form.heightpm1 = "1";
    form.lowpm1 = "3";
    form.tiaociType = "抢占排名";
    form.notReached = "最优排名";
    for (int h = 0; h < 24; ++h)
        if (h != hour && h != (hour + 1) % 24) form.hours.push_back(h);
    kav::MonitorCheck check = kav::ValidateMonitorForm(form, kav::RegionLookup::FromApi(""));
    ASSERT_TRUE(check.ok) << check.message;
    ASSERT_TRUE(kav::SaveMonitorStrategy(env().dbPath(), check.strategy, nullptr));

    env().Exec("UPDATE `plan` SET `region`='440000,110000' WHERE `id`=?;", a[0].planId);
    // A smart run's bid log of another keyword, and an old line of a monitored one.
    env().Exec("INSERT INTO `tclog` (`wordId`,`tctime`,`remark`) VALUES('smart-word', 1, 'smart');");
    env().Exec("INSERT INTO `tclog` (`wordId`,`tctime`,`remark`) VALUES(?, 1, 'old');", a[1].id);
    CMonitorTiaoJia monitor(env().engine());
    RecordingView view;
    kav::ScopedListener listening_monitor(monitor.Events(), view);
    monitor.SetStrategy(check.strategy);
    std::vector<std::string> ids;
    ASSERT_TRUE(kav::PrepareMonitorRun(env().dbPath(), &ids, nullptr));
    ASSERT_TRUE(monitor.Start());
    env().engine().WaitForQueuedWrites(5000);
    EXPECT_EQ(env().Int("SELECT COUNT(*) FROM `tclog` WHERE `wordId`='smart-word';"), 1);
    EXPECT_EQ(env().Int("SELECT COUNT(*) FROM `tclog` WHERE `wordId`=? AND `remark`='old';", a[1].id), 0);
    EXPECT_TRUE(env().engine().IsTaskRunning(TaskKind::Monitoring));
    EXPECT_FALSE(env().engine().IsTaskRunning(TaskKind::Bidding));
    // Outside the ticked hours the first pass ends; the keyword comes back after the return time.
    const std::string loaded = "[" + a[0].word + "] 读取完成";
    ASSERT_TRUE(WaitFor([&] { return view.Count(loaded) >= 2; }, 60)) << view.All();
    monitor.Stop();
    EXPECT_EQ(monitor.EndRun(), TJENGINE_STOPPED);
    env().engine().WaitForQueuedWrites(5000);
    EXPECT_GE(view.Count("[" + a[0].word + "] 调价结束 不在监控时段，当前出价为-[1.00]，当前排名是-未查询"), 1);
    EXPECT_EQ(env().Int("SELECT COUNT(*) FROM `tchistory` WHERE `word`=?;", a[0].word), 0);

    // With the hour ticked the keyword is adjusted like a smart one.
    form.hours = kav::DefaultMonitorHours();
    for (int h = 0; h < 24; ++h) form.hours.push_back(h);
    check = kav::ValidateMonitorForm(form, kav::RegionLookup::FromApi(""));
    ASSERT_TRUE(check.ok);
    monitor.SetStrategy(check.strategy);
    ASSERT_TRUE(kav::PrepareMonitorRun(env().dbPath(), &ids, nullptr));
    ASSERT_TRUE(monitor.Start());
    const std::string reached = "[" + a[0].word + "] 调价结束 符合目标";
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string all = view.All();
            return all.find(reached) != std::string::npos;
        },
        120))
        << view.All();
    monitor.Stop();
    monitor.EndRun();
    env().engine().WaitForQueuedWrites(5000);
    int place = env().Place(a[0].word);
    EXPECT_GE(place, 1);
    EXPECT_LE(place, 3);
    EXPECT_EQ(env().Text("SELECT `region` FROM `tchistory` WHERE `word`=? LIMIT 1;", a[0].word), "广东省");
    EXPECT_EQ(env().Text("SELECT `kind` FROM `tchistory` WHERE `word`=? LIMIT 1;", a[0].word), "监控调价");
    EXPECT_EQ(env().Int("SELECT COUNT(*) FROM `tclog` WHERE `wordId`='smart-word';"), 1);
    EXPECT_GT(env().Int("SELECT `lasttime` FROM `monitor` WHERE `wordId`=?;", a[0].id), 0);
}

}  // namespace
