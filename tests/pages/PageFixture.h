// A small account database for the keyword list pages: two plans (one with a mobile rate of 120 %,
// one without), three groups, keywords with and without their own and original bids, tags, ranks,
// result texts, names with commas and LIKE wildcards, and monitored keywords.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bidding/KeywordPage.h"
#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"
#include "test_support/TempDir.h"

namespace kav::test {

struct FixtureWord {
    const char* id;
    const char* name;
    const char* groupId;
    const char* bid;
    const char* orgbid;
    const char* tag;
    const char* pcranking;
    const char* mranking;
    const char* showdetails;
};

inline const std::vector<FixtureWord>& FixtureWords() {
    static const std::vector<FixtureWord> w = {
        {"1001", "鲜花", "1101", "9.50", "9.00", "A", "左侧[2]", "顶部[1]", ""},
        {"1002", "鲜花速递", "1101", "10.00", "", "", "右侧[1]", "", ""},
        {"1003", "送花,上门", "1102", "0", "0", "B", "不在首页", "", ""},
        {"1004", "100%玫瑰", "1201", "2.00", "3.00", "A", "左侧[10]", "底部[2]", ""},
        {"1005", "玫瑰_花", "1201", "5.00", "5.00", "", "左侧[9]", "", ""},
        {"1006", "花店", "1102", "9.50", "9.50", "", "", "", "符合目标"},
        {"1007", "花_店", "1101", "3.00", "3.00", "", "左侧[9]", "", "调价失败"},
        {"1010", "鲜花批发", "1201", "4.00", "4.00", "", "", "", ""},
    };
    return w;
}

// Monitored keywords of the fixture.
inline const std::vector<std::string>& FixtureMonitored() {
    static const std::vector<std::string> m = {"1005", "1010"};
    return m;
}

inline void WriteFixtureAccount(const std::string& path) {
    UpgradeSchema(path, kav::ddl::kAccountDdl);
    CppSQLite3DB db;
    db.Open(path);
    kav::SqlTransaction tx(db);
    const char* planSql = "insert into `plan` (`id`,`name`,`status`,`mobilePriceRate`) values (?,?,?,?);";
    db.execDML(planSql, "101", "品牌计划", "enable", "120");
    db.execDML(planSql, "102", "通用计划", "pause", "");
    const char* groupSql =
        "insert into `group` (`id`,`name`,`planId`,`planName`,`status`,`price`) values (?,?,?,?,?,?);";
    db.execDML(groupSql, "1101", "品牌组", "101", "品牌计划", "enable", "2.50");
    db.execDML(groupSql, "1102", "活动组", "101", "品牌计划", "pause", "1.00");
    db.execDML(groupSql, "1201", "通用组", "102", "通用计划", "enable", "3.00");
    for (const FixtureWord& w : FixtureWords()) {
        std::string plan = std::string(w.groupId).substr(0, 2) == "11" ? "101" : "102";
        std::string planName = plan == "101" ? "品牌计划" : "通用计划";
        std::string groupName = std::string(w.groupId) == "1101"   ? "品牌组"
                                : std::string(w.groupId) == "1102" ? "活动组"
                                                                   : "通用组";
        db.execDML(
            "insert into `word` (`id`,`name`,`planId`,`planName`,`groupId`,`groupName`,`wordtag`,`orgbid`,`bid`,"
            "`showdetails`,`bidcelv`,`matchType`,`destinationUrl`,`mobileDestinationUrl`,`optStatus`,`mobileStatus`,"
            "`status`,`pcLowestPrice`,`pcLeft3Price`,`pcLeftPrice`,`pcranking`,`mranking`) values "
            "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);",
            w.id, w.name, plan, planName, w.groupId, groupName, w.tag, w.orgbid, w.bid, w.showdetails,
            std::string(w.id) == "1001" ? "左1-左3 ¥0.3-¥9" : "", std::string(w.id) == "1002" ? "broad" : "exact",
            "https://www.example.com/p/landing-1234567", std::string("https://m.example.com/") + w.id,
            std::string(w.id) == "1006" ? "paused" : "enabled", "pass",
            std::string(w.id) == "1007" ? "pending" : "enable", std::string(w.id) == "1002" ? "12.5" : "0.300000", "8",
            std::string(w.id) == "1002" ? "" : "4.250000", w.pcranking, w.mranking);
        if (w.tag[0]) db.execDML("insert into `wordtag` (`wordId`,`tagName`) values (?,?);", w.id, w.tag);
    }
    for (const std::string& id : FixtureMonitored()) db.execDML("insert into `monitor` (`wordId`) values (?);", id);
    tx.Commit();
}

// A larger account: more rows than the loader reads per step, three plans, twelve groups, keywords
// with repeating names, bids, ranks, results and price texts (ties in every sort; "0.30" and
// "0.300000" are one price), a tag on a quarter of the keywords and another on more than the page
// walks the id index for; a few monitored keywords that the smart page leaves out. Ids are
// 30000000000 + 0 .. kLargeAccountWords - 1, not in insertion order.
constexpr int kLargeAccountWords = 9000;

inline void WriteLargeAccount(const std::string& path) {
    UpgradeSchema(path, kav::ddl::kAccountDdl);
    CppSQLite3DB db;
    db.Open(path);
    kav::SqlTransaction tx(db);
    const char* names[] = {"鲜花", "Flowers", "送花上门", "玫瑰_100%", "花店"};
    const char* details[] = {"", "符合目标", "调价失败", "未达目标"};
    const char* ranks[] = {"", "左侧[1]", "右侧[3]", "不在首页", "左侧[10]"};
    const char* prices[] = {"", "0.300000", "12.5", "0.30", "1.25", "abc"};
    for (int p = 0; p < 3; ++p)
        db.execDML("insert into `plan` (`id`,`name`,`mobilePriceRate`) values (?,?,?);", std::to_string(100 + p),
                   "计划" + std::to_string(p), p == 0 ? "120" : "");
    for (int g = 0; g < 12; ++g)
        db.execDML("insert into `group` (`id`,`name`,`planId`,`planName`,`price`) values (?,?,?,?,?);",
                   std::to_string(1000 + g), "组" + std::to_string(g % 5), std::to_string(100 + g % 3),
                   "计划" + std::to_string(g % 3), "1.50");
    CppSQLite3Statement st = db.CompileStatement(
        "insert into `word` (`id`,`name`,`planId`,`planName`,`groupId`,`groupName`,`wordtag`,`bid`,`orgbid`,"
        "`showdetails`,`pcranking`,`mranking`,`pcLowestPrice`,`optStatus`) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?);");
    for (int i = 0; i < kLargeAccountWords; ++i) {
        const int g = (i * 7) % 12;
        const char* tag = i % 4 == 0 ? "重点" : i % 5 ? "常用" : "";
        st.bindAll(std::to_string(30000000000LL + (i * 7919) % kLargeAccountWords),
                   std::string(names[i % 5]) + (i % 3 ? "" : "词"), std::to_string(100 + g % 3),
                   "计划" + std::to_string(g % 3), std::to_string(1000 + g), "组" + std::to_string(g % 5), tag,
                   std::to_string(i % 13) + ".50", i % 6 ? "2.00" : "", details[i % 4], ranks[i % 5],
                   ranks[(i / 5) % 5], prices[i % 6], i % 7 ? "enabled" : "paused");
        st.ExecuteUpdate();
    }
    st.Finalize();
    for (int i = 0; i < 30; ++i)
        db.execDML("insert into `monitor` (`wordId`) values (?);", std::to_string(30000000000LL + i * 397));
    tx.Commit();
}

// Tests that share one larger account: the pages only read it.
class LargeAccountTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        WriteLargeAccount(dir->path() + "/data.sqlite");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static inline TempDir* dir = nullptr;
    const std::string db = dir->path() + "/data.sqlite";
};

inline kav::KeywordFilter Whole() {
    kav::KeywordFilter f;
    f.allPlans = true;
    return f;
}

// Every shown row as its id and the cells the filters and sorts look at.
inline std::vector<std::string> Rows(const kav::CKeywordPageLogic& page) {
    static const int columns[] = {
        kav::FindKeywordColumn(kav::KeywordPageKind::Smart, "no"),
        kav::FindKeywordColumn(kav::KeywordPageKind::Smart, "name"),
        kav::FindKeywordColumn(kav::KeywordPageKind::Smart, "pcBid"),
        kav::FindKeywordColumn(kav::KeywordPageKind::Smart, "details"),
        kav::FindKeywordColumn(kav::KeywordPageKind::Smart, "planName"),
        kav::FindKeywordColumn(kav::KeywordPageKind::Smart, "groupName"),
        kav::FindKeywordColumn(kav::KeywordPageKind::Smart, "tag"),
    };
    std::vector<std::string> rows;
    for (int row = 0; row < page.RowCount(); ++row) {
        kav::STRUCT_SMARTLIST r;
        page.RowAt(row, &r);
        std::string line = std::to_string(r.id);
        for (int col : columns) line += "|" + page.CellText(row, col);
        rows.push_back(line);
    }
    return rows;
}

}  // namespace kav::test
