// Saving, loading and deleting strategies in a real account database.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bidding/Strategy.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"
#include "test_support/TempDir.h"

namespace {

// A fixed directory of five regions: codeOf scans every pair for a matching name and nameOf looks
// up the code, and both give an empty string for anything unknown. The save treats an empty answer
// as a region it cannot resolve.
kav::RegionLookup Regions() {
    static const std::map<std::string, std::string> names = {
        {"1", "北京市"}, {"2", "上海市"}, {"19", "广东省"}, {"1901", "广州市"}, {"1902", "深圳市"}};
    kav::RegionLookup r;
    // The scan runs in map key order and returns the first code whose name matches.
    r.codeOf = [](const std::string& name) {
        for (const auto& [c, n] : names)
            if (n == name) return c;
        return std::string();
    };
    r.nameOf = [](const std::string& code) {
        auto it = names.find(code);
        return it == names.end() ? std::string() : it->second;
    };
    return r;
}

// Each test gets its own temporary directory and a fresh account database, so no saved strategy
// leaks from one test into the next.
class StrategyStore : public ::testing::Test {
protected:
    // Three plans are seeded: P1 with region list "1901,1902", P2 with "2" and P3 with an empty
    // list. Keywords w1 and w2 belong to P1, w3 to P2 and w4 to P3, which lets each test choose
    // its region case by picking the keyword.
    void SetUp() override {
        db = dir.path() + "/data.sqlite";
        std::string err;
        // A fatal failure here makes gtest skip the test body, so no test runs against a database
        // without the schema.
        ASSERT_TRUE(UpgradeSchema(db, kav::ddl::kAccountDdl, &err)) << err;
        CppSQLite3DB d;
        d.Open(db);
        // Plan names and keyword texts carry quotes: they reach SQL only as bound values.
        d.execDML("INSERT INTO `plan` (`id`,`name`,`region`) VALUES ('P1','it''s',?),('P2','b',?),('P3','c','');",
                  std::string("1901,1902"), std::string("2"));
        // w1 and w2 get the same hostile name and differ only in the bound id.
        for (const char* w : {"w1", "w2"})
            d.execDML(
                "INSERT INTO `word` (`id`,`name`,`planId`,`bRead`) VALUES (?, 'a''; DROP TABLE `word`;--', 'P1', 0);",
                std::string(w));
        d.execDML("INSERT INTO `word` (`id`,`name`,`planId`) VALUES ('w3','x','P2'),('w4','y','P3');");
    }

    std::string Column(const std::string& sql, const std::string& id) {
        CppSQLite3DB d;
        d.Open(db);
        auto q = d.execQuery(sql, id);
        return q.eof() ? std::string("<none>") : q.getStringField(0);
    }

    // A computer-device strategy with one range of 1~3, prices 0.5~5, no loop and bautoarea 1,
    // which takes the region from the keyword's plan.
    STRUCT_CELV Computer() {
        STRUCT_CELV c;
        c.device = 1;
        c.heightpm1 = 1, c.lowpm1 = 3;
        c.minprice = 0.5, c.maxprice = 5;
        c.notReached = 1, c.prioritytype = 1;
        c.bautoarea = 1;
        return c;
    }

    kav::test::TempDir dir;
    std::string db;
};

// Worked summary for w1 in P1: device 1 gives 计算机, range 1~3 gives 左[1~3], the prices print with
// two decimals as ￥[0.50~5.00], no loop gives 单次, and bautoarea 1 takes the first code of the plan
// list "1901,1902", which nameOf turns into 广州市.
TEST_F(StrategyStore, SavesComputerStrategyWithPlanRegion) {
    // The callback runs once per saved keyword with its id and summary text; the pairs are
    // collected here to check count and text.
    std::vector<std::pair<std::string, std::string>> shown;
    std::string err;
    ASSERT_TRUE(kav::SaveStrategies(db, {{"w1", "P1"}, {"w2", "P1"}}, Computer(), Regions(), false, &err,
                                    [&](const std::string& id, const std::string& t) { shown.emplace_back(id, t); }))
        << err;
    const std::string text = "计算机|左[1~3]|￥[0.50~5.00]|单次|广州市";
    // The same summary is written to both the word row and the celv row.
    EXPECT_EQ(Column("SELECT `bidcelv` FROM `word` WHERE `id`=?;", "w2"), text);
    EXPECT_EQ(Column("SELECT `bidcelv` FROM `celv` WHERE `wordId`=?;", "w1"), text);
    EXPECT_EQ(Column("SELECT `regionId` FROM `celv` WHERE `wordId`=?;", "w1"), "1901");
    // With the fifth argument false, tjresult is 0 and bRead stays 0; the mobile test passes true
    // and reads 1 in both columns.
    EXPECT_EQ(Column("SELECT `tjresult` FROM `celv` WHERE `wordId`=?;", "w1"), "0");
    EXPECT_EQ(Column("SELECT `bRead` FROM `word` WHERE `id`=?;", "w1"), "0");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].second, text);

    // Reading the row back shows that the ranges, the price and the region mode survive the round
    // trip.
    STRUCT_CELV back;
    ASSERT_TRUE(kav::LoadStrategy(db, "w1", &back, &err));
    EXPECT_EQ(back.heightpm1, 1);
    EXPECT_EQ(back.lowpm1, 3);
    EXPECT_EQ(back.maxprice, 5.0);
    EXPECT_EQ(back.bautoarea, 1);
}

// A mobile strategy has two ranges, shown as 顶[1~2]底[2~4]; bloop 1 shows as 循环, and bautoarea 0
// uses regionId 2, which names 上海市.
TEST_F(StrategyStore, SavesMobileStrategyForRunningAdjustment) {
    STRUCT_CELV m;
    m.device = 2;
    m.heightpm1 = 1, m.lowpm1 = 2, m.heightpm2 = 2, m.lowpm2 = 4;
    m.minprice = 0.3, m.maxprice = 8;
    m.bloop = 1, m.loopminute = 60;
    m.notReached = 2, m.prioritytype = 2;
    m.bautoarea = 0;
    m.regionId = 2;
    std::string err;
    ASSERT_TRUE(kav::SaveStrategies(db, {{"w3", "P2"}}, m, Regions(), true, &err)) << err;
    EXPECT_EQ(Column("SELECT `bidcelv` FROM `word` WHERE `id`=?;", "w3"),
              "移动|顶[1~2]底[2~4]|￥[0.30~8.00]|循环|上海市");
    EXPECT_EQ(Column("SELECT `tjresult` FROM `celv` WHERE `wordId`=?;", "w3"), "1");
    EXPECT_EQ(Column("SELECT `bRead` FROM `word` WHERE `id`=?;", "w3"), "1");
    EXPECT_EQ(Column("SELECT `loopminute` FROM `celv` WHERE `wordId`=?;", "w3"), "60");
    // Saving again replaces the row.
    ASSERT_TRUE(kav::SaveStrategies(db, {{"w3", "P2"}}, Computer(), Regions(), false, &err)) << err;
    EXPECT_EQ(Column("SELECT COUNT(*) FROM `celv` WHERE `wordId`=?;", "w3"), "1");
    EXPECT_EQ(Column("SELECT `bidcelv` FROM `celv` WHERE `wordId`=?;", "w3"),
              "计算机|左[1~3]|￥[0.50~5.00]|单次|上海市");
}

// bautoarea 2 stores regionId 1 and the text 全部地域. It works even for w4, whose plan P3 has no
// region list.
TEST_F(StrategyStore, AllRegionsAndPlanWithoutRegion) {
    STRUCT_CELV c = Computer();
    c.bautoarea = 2;
    std::string err;
    ASSERT_TRUE(kav::SaveStrategies(db, {{"w4", "P3"}}, c, Regions(), false, &err)) << err;
    EXPECT_EQ(Column("SELECT `regionId` FROM `celv` WHERE `wordId`=?;", "w4"), "1");
    EXPECT_EQ(Column("SELECT `bidcelv` FROM `celv` WHERE `wordId`=?;", "w4"),
              "计算机|左[1~3]|￥[0.50~5.00]|单次|全部地域");
}

// The first save stores maxprice 5 for w1. The second save sets 9 for w1 and w2, but the trigger
// aborts it at w2, and w1 still reading 5.0 shows that the whole batch is rolled back together.
TEST_F(StrategyStore, FailedSaveCommitsNothing) {
    std::string err;
    ASSERT_TRUE(kav::SaveStrategies(db, {{"w1", "P1"}}, Computer(), Regions(), false, &err));
    {
        // The inner scope closes this connection before the save opens its own.
        CppSQLite3DB d;
        d.Open(db);
        // A trigger that refuses the second keyword makes the save fail half-way.
        d.execDML(
            "CREATE TRIGGER t_refuse BEFORE UPDATE ON `word` WHEN NEW.`id`='w2' BEGIN SELECT RAISE(ABORT,'no'); END;");
    }
    STRUCT_CELV c = Computer();
    c.maxprice = 9;
    EXPECT_FALSE(kav::SaveStrategies(db, {{"w1", "P1"}, {"w2", "P1"}}, c, Regions(), false, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(Column("SELECT `maxprice` FROM `celv` WHERE `wordId`=?;", "w1"), "5.0");
    EXPECT_EQ(Column("SELECT COUNT(*) FROM `celv` WHERE `wordId`=?;", "w2"), "0");
}

// A region the directory cannot name (a failed directory build, an unknown code) is refused: saved
// with an empty region the run would query no rank and raise the bid.
TEST_F(StrategyStore, UnresolvableRegionIsRefused) {
    // Which lookup matters depends on bautoarea: 1 resolves the plan's first code, 0 resolves
    // regionId, and 2 needs no lookup at all.
    kav::RegionLookup none;  // the directory of a failed build: knows nothing
    none.codeOf = [](const std::string&) { return std::string(); };
    none.nameOf = [](const std::string&) { return std::string(); };
    struct Case {
        const char* what;
        std::string wordId, planId;
        int bautoarea, regionId;
        kav::RegionLookup regions;
        bool saved;
    };
    const Case cases[] = {
        {"plan region, empty directory", "w1", "P1", 1, 0, none, false},
        {"plan without region, empty directory", "w4", "P3", 1, 0, none, false},
        {"specified region unknown", "w3", "P2", 0, 99, Regions(), false},
        {"specified region, empty directory", "w3", "P2", 0, 1, none, false},
        {"all regions need no directory", "w3", "P2", 2, 0, none, true},
        {"plan region known", "w1", "P1", 1, 0, Regions(), true},
    };
    // Cases reuse the same keywords (w3 three times), so each case ends by deleting its strategy
    // and the next one starts with no row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        STRUCT_CELV celv = Computer();
        celv.bautoarea = c.bautoarea;
        celv.regionId = c.regionId;
        std::string err;
        EXPECT_EQ(kav::SaveStrategies(db, {{c.wordId, c.planId}}, celv, c.regions, false, &err), c.saved);
        EXPECT_EQ(Column("SELECT COUNT(*) FROM `celv` WHERE `wordId`=?;", c.wordId), c.saved ? "1" : "0");
        if (!c.saved) {
            EXPECT_EQ(err, kav::kMsgRegionMatchFailed);
            // A refused save also leaves the keyword's summary text empty.
            EXPECT_EQ(Column("SELECT `bidcelv` FROM `word` WHERE `id`=?;", c.wordId), "");
        }
        ASSERT_TRUE(kav::DeleteStrategies(db, {c.wordId}, &err)) << err;
    }
}

// Deleting w1 removes its celv row and clears its summary but leaves w2, which was saved in the
// same call, untouched; LoadStrategy then fails because no row is left.
TEST_F(StrategyStore, DeleteRemovesStrategyAndSummary) {
    std::string err;
    ASSERT_TRUE(kav::SaveStrategies(db, {{"w1", "P1"}, {"w2", "P1"}}, Computer(), Regions(), false, &err));
    ASSERT_TRUE(kav::DeleteStrategies(db, {"w1"}, &err)) << err;
    EXPECT_EQ(Column("SELECT COUNT(*) FROM `celv` WHERE `wordId`=?;", "w1"), "0");
    EXPECT_EQ(Column("SELECT `bidcelv` FROM `word` WHERE `id`=?;", "w1"), "");
    EXPECT_NE(Column("SELECT `bidcelv` FROM `word` WHERE `id`=?;", "w2"), "");
    STRUCT_CELV none;
    EXPECT_FALSE(kav::LoadStrategy(db, "w1", &none, &err));
}

// w1 (P1, "1901,1902") and w3 (P2, "2") have different lists and are refused. w1 and w2 share P1
// and are allowed, with the region set to that list. Once P1 also holds "2", the two plans differ
// but their lists match, and the pair is allowed.
TEST_F(StrategyStore, SpecifiedRegionNeedsOnePlanRegion) {
    std::string region, message;
    EXPECT_FALSE(kav::SpecifiedRegionAllowed(db, {"w1", "w3"}, &region, &message));
    EXPECT_EQ(message, kav::kMsgPlanRegionsDiffer);
    message.clear();
    EXPECT_TRUE(kav::SpecifiedRegionAllowed(db, {"w1", "w2"}, &region, &message)) << message;
    EXPECT_EQ(region, "1901,1902");
    // Two plans with the same region list are fine too.
    CppSQLite3DB d;
    d.Open(db);
    d.execDML("UPDATE `plan` SET `region`='2' WHERE `id`='P1';");
    EXPECT_TRUE(kav::SpecifiedRegionAllowed(db, {"w1", "w3"}, &region, &message));
    EXPECT_EQ(region, "2");
}

// The unknown id "nope" is left out without failing the call, so three ids give two targets, each
// carrying its keyword's plan.
TEST_F(StrategyStore, TargetsFollowTheirPlans) {
    std::vector<kav::StrategyTarget> t;
    std::string err;
    ASSERT_TRUE(kav::LoadStrategyTargets(db, {"w1", "w3", "nope"}, &t, &err));
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].planId, "P1");
    EXPECT_EQ(t[1].planId, "P2");
}

}  // namespace
