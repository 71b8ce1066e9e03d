// Data for the records windows' tests and pictures: keywords of a downloaded sandbox account made
// ready for a smart bidding run against a known field of competitors, their strategies, and the
// run itself through the engine.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/MainEngine.h"
#include "bidding/SmartEngine.h"
#include "common/Settings.h"
#include "storage/CppSQLite3.h"
#include "test_support/Sandbox.h"

namespace kav::test {

struct RecordWord {
    std::string id, word, planId, groupId;
};

// A field in which a bid above 2.00 reaches left 1-3 and 1.00 stands at left 8.
inline const std::vector<double>& RecordField() {
    static const std::vector<double> f = {4.0, 3.0, 2.0, 1.6, 1.4, 1.2, 1.0, 0.9, 0.8, 0.7, 0.6, 0.5, 0.45, 0.4};
    return f;
}

// The port of a sandbox address "http://127.0.0.1:PORT".
inline int SandboxPort(const std::string& url) { return std::atoi(url.c_str() + url.rfind(':') + 1); }

// Shorter engine periods, so that a run takes seconds.
inline void ShortBidTimings() {
    auto& s = Settings::Instance();
    s.SetInt("api_retry_sleep_ms", 20);
    s.SetInt("writer_period_ms", 50);
    s.SetInt("bid_settle_s", 1);
    s.SetInt("bid_loader_ms", 100);
    s.SetInt("bid_submitter_ms", 100);
    s.SetInt("bid_worker_wait_ms", 50);
}

// Keywords whose text is unique in the account, by plan.
inline std::vector<RecordWord> UniqueWords(const std::string& db) {
    CppSQLite3DB d;
    d.Open(db);
    std::vector<RecordWord> words;
    for (auto q = d.execQuery("SELECT `id`,`name`,`planId`,`groupId` FROM `word` WHERE `name` IN (SELECT `name` "
                              "FROM `word` GROUP BY `name` HAVING COUNT(*)=1) ORDER BY `planId`,`groupId`,`id`;");
         !q.eof(); q.nextRow())
        words.push_back({q.getStringField(0), q.getStringField(1), q.getStringField(2), q.getStringField(3)});
    return words;
}

// Gives K the bid PRICE in the sandbox (plan, group and keyword open, the field of competitors) and
// in the account database.
inline bool PrepareForBidding(int port, const std::string& db, const RecordWord& k, double price) {
    auto post = [port](const std::string& path, const std::string& body) {
        return PlainHttp(port, "POST", "/_control" + path, body).status == 200;
    };
    char body[256];
    std::snprintf(body, sizeof(body),
                  "{\"id\":%s,\"price\":%.2f,\"quality\":1,\"lowestPrice\":0.3,\"status\":\"enable\","
                  "\"mobileStatus\":\"pass\"}",
                  k.id.c_str(), price);
    if (!post("/keyword", body)) return false;
    if (!post("/group", "{\"id\":" + k.groupId + ",\"enabled\":true}")) return false;
    if (!post("/plan", "{\"id\":" + k.planId + ",\"enabled\":true,\"allHours\":true,\"regions\":[]}")) return false;
    std::string field = "{\"word\":\"" + k.word + "\",\"bids\":[";
    for (size_t i = 0; i < RecordField().size(); ++i) field += (i ? "," : "") + std::to_string(RecordField()[i]);
    if (!post("/competitors", field + "]}")) return false;
    char bid[32];
    std::snprintf(bid, sizeof(bid), "%.2f", price);
    CppSQLite3DB d;
    d.Open(db);
    d.execDML("UPDATE `group` SET `status`='enable' WHERE `id`=?;", k.groupId);
    d.execDML("UPDATE `plan` SET `status`='enable', `schedule`='', `region`='' WHERE `id`=?;", k.planId);
    d.execDML(
        "UPDATE `word` SET `bid`=?, `orgbid`=?, `optStatus`='enabled', `status`='enable', `mobileStatus`='pass' "
        "WHERE `id`=?;",
        std::string(bid), std::string(bid), k.id);
    return true;
}

// Computer, left HIGH~LOW, 0.30 to MAX_PRICE, rank first; NOT_REACHED 2 restores the bid.
inline void PutLeftStrategy(const std::string& db, const RecordWord& k, int high, int low, double maxPrice,
                            int notReached) {
    char text[96];
    std::snprintf(text, sizeof(text), "计算机|左[%d~%d]|￥[0.30~%.2f]|单次|北京市", high, low, maxPrice);
    CppSQLite3DB d;
    d.Open(db);
    d.execDML(
        "REPLACE INTO `celv` (`wordId`,`device`,`regionId`,`fixedpm`,`fixedpmpos`,`bautoarea`,`lowpm1`,`heightpm1`,"
        "`lowpm2`,`heightpm2`,`minprice`,`maxprice`,`notReached`,`bloop`,`loopminute`,`prioritytype`,`bidcelv`,"
        "`tjresult`,`lasttime`) VALUES(?,1,110000,0,'',0,?,?,0,0,0.3,?,?,0,0,1,?,0,0);",
        k.id, low, high, maxPrice, notReached, std::string(text));
    d.execDML("UPDATE `word` SET `bidcelv`=? WHERE `id`=?;", std::string(text), k.id);
}

// True once every keyword of IDS has a final result of the run.
inline bool RunFinished(const std::string& db, const std::vector<std::string>& ids) {
    CppSQLite3DB d;
    d.Open(db);
    for (const auto& id : ids)
        if (d.execScalar("SELECT `tjresult` FROM `celv` WHERE `wordId`=?;", id) <= kav::TJR_WAITING) return false;
    return true;
}

// Ends the run as the page does once its keywords are done, and waits for its rows.
inline void EndSmartRun() {
    CSmartTiaoJia& smart = CSmartTiaoJia::Instance();
    smart.Stop();
    smart.EndRun();
    CMainEngine::Instance().WaitForQueuedWrites(5000);
}

}  // namespace kav::test
