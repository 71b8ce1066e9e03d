// A small account database for the keyword list pages: two plans (one with a mobile rate of 120 %,
// one without), three groups, keywords with and without their own and original bids, tags, ranks,
// result texts, names with commas and LIKE wildcards, and monitored keywords.
#pragma once

#include <string>
#include <vector>

#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"
#include "storage/UpgradeSchema.h"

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

}  // namespace kav::test
