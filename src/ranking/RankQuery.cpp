/*
 * Measures a keyword's live rank. QueryKeywordRank repeats QueryRankReply, which turns the region
 * code into an area name and asks the API, and ParseRankReply, which stores the first ranked area
 * in the result map. It stops early when the stop signal fires. ChooseRank picks one entry,
 * RankTextOf and ChosenRank format it, and WriteRankResult queues its text for the word table and
 * passes it to the display callback.
 */
#include "ranking/RankQuery.h"

#include <rapidjson/document.h>

#include <chrono>
#include <cstdlib>

#include "api/ApiManager.h"
#include "api/StopSignal.h"
#include "app/MainEngine.h"
#include "common/Json.h"
#include "common/Settings.h"
#include "common/Utils.h"

namespace {

// "ranking" of one area: a number or a text of digits; 0 when absent or unreadable.
int AreaRanking(const rapidjson::Value& reply, const char* area) {
    auto it = reply.FindMember(area);
    if (it == reply.MemberEnd() || !it->value.IsObject()) return 0;
    auto r = it->value.FindMember("ranking");
    if (r == it->value.MemberEnd()) return 0;
    const rapidjson::Value& v = r->value;
    if (v.IsInt()) return v.GetInt();
    if (v.IsNumber()) {
        double d = v.GetDouble();
        // Doubles outside 1 to 1e9 give 0, which keeps the int cast in range; 2.7 gives 2.
        return (d >= 1 && d < 1e9) ? static_cast<int>(d) : 0;
    }
    if (v.IsString()) {
        std::string s(v.GetString(), v.GetStringLength());
        for (char c : s)
            if (c < '0' || c > '9') return 0;
        // Only texts of 1 to 9 digits are read, which keeps strtol within int range: "12" gives
        // 12, while "1a" and "" give 0.
        return s.empty() || s.size() > 9 ? 0 : static_cast<int>(std::strtol(s.c_str(), nullptr, 10));
    }
    return 0;
}

}  // namespace

std::string QueryRankReply(int regionCode, int device, const std::string& keyword, CErrorText& lastError) {
    if (keyword.empty()) {
        lastError.Set("关键词为空");
        return {};
    }
    if (device != 1 && device != 2) {
        lastError.Set("查询排名的设备参数错误");
        return {};
    }
    CApiManager& api = CApiManager::Instance();
    std::string name = api.GetAreaName(std::to_string(regionCode));
    // A directory whose build failed is built again on its next use.
    if (name.empty() && api.EnsureRegionDirectory()) name = api.GetAreaName(std::to_string(regionCode));
    if (name.empty()) {
        lastError.Set("查询排名的地域参数错误");
        return {};
    }
    std::string reply;
    if (!api.RealTimeQueryResult(name, keyword, device == 1 ? "computer" : "mobile", reply)) {
        lastError.Set(api.GetLastError());
        return {};
    }
    return reply;
}

bool ParseRankReply(RankResultMap& results, const std::string& reply, int device, const std::string& /*keyword*/) {
    if (reply.empty() || (device != 1 && device != 2)) return false;
    rapidjson::Document doc;
    kav::ParseJson(doc, reply);
    // Unreadable JSON or a non-object reply returns false, which QueryKeywordRank counts as a
    // failed try.
    if (doc.HasParseError() || !doc.IsObject()) return false;
    const int left = AreaRanking(doc, "left");
    const int right = AreaRanking(doc, "right");
    const int bottom = AreaRanking(doc, "bottom");
    STRUCT_RANKING_INFO info;
    // Areas are checked left, then right, then bottom, and the first with a position of 1 or more
    // wins. For example, left 0, right 3 and bottom 1 on device 1 give the right side at position
    // 3.
    if (left >= 1) {
        info.side = device == 1 ? kSideLeft : kSideTop;
        info.position = left;
    } else if (right >= 1) {
        info.side = device == 1 ? kSideRight : kSideBottom;
        info.position = right;
    } else if (bottom >= 1) {
        // The computer page reports its bottom area as part of the left side.
        info.side = device == 1 ? kSideLeft : kSideBottom;
        info.position = bottom;
    } else {
        // No area is ranked, so the ad is absent. The reply still counts as usable and the map
        // stays empty, which RankTextOf turns into the not-on-first-page text.
        return true;
    }
    results.Add(NowMillisText(), info);
    return true;
}

bool QueryKeywordRank(RankResultMap& results, int device, int regionCode, const std::string& keyword,
                      CErrorText& lastError) {
    results.Clear();
    // With api_attempts of 0 or less the loop never runs and false is returned with the map empty.
    // The sleep follows every failed try, including the last, and a stop signal during it ends the
    // retries.
    const int64_t tries = kav::Settings::Instance().Int("api_attempts");
    const int64_t sleepMs = kav::Settings::Instance().Int("api_retry_sleep_ms");
    for (int64_t i = 0; i < tries; ++i) {
        std::string reply = QueryRankReply(regionCode, device, keyword, lastError);
        if (ParseRankReply(results, reply, device, keyword)) return true;
        if (kav::StopSignal::WaitFor(std::chrono::milliseconds(sleepMs))) break;
    }
    return false;
}

bool ChooseRank(const RankResultMap& results, STRUCT_RANKING_INFO* chosen) {
    bool have = false;
    // The first entry is taken. A later entry replaces it only when the held position is 1 or more
    // and smaller, so positions 2 then 5 give 5. A first entry at position 0 is never replaced.
    for (const auto& [key, info] : results.Snapshot()) {
        if (!have) {
            *chosen = info;
            have = true;
        } else if (chosen->position >= 1 && chosen->position < info.position) {
            *chosen = info;
        }
    }
    return have;
}

std::string RankTextOf(const RankResultMap& results) {
    STRUCT_RANKING_INFO info;
    if (!ChooseRank(results, &info)) return kNotOnFirstPage;
    std::string text = info.side + "[" + std::to_string(info.position) + "]";
    // A chosen position of 0 gives the not-on-first-page text instead of "side[0]".
    if (text.find("[0]") != std::string::npos) return kNotOnFirstPage;
    return text;
}

STRUCT_RANK ChosenRank(const RankResultMap& results) {
    STRUCT_RANKING_INFO info;
    if (!ChooseRank(results, &info) || info.side.empty() || info.position <= 0) return {};
    return {info.side, info.position};
}

bool WriteRankResult(CMainEngine& engine, const RankResultMap& results, int device, const std::string& wordId,
                     const RankShownFn& shown) {
    if (wordId.empty()) return false;
    const std::string text = RankTextOf(results);
    const char* sql = nullptr;
    if (device == 1)
        sql = "UPDATE `word` SET `pcranking`=? WHERE `id`=?;";
    else if (device == 2)
        sql = "UPDATE `word` SET `mranking`=? WHERE `id`=?;";
    else
        return false;
    // The text and the id are bound as parameters. The display callback runs only once the queue
    // has accepted the statement.
    if (!engine.EnqueueSql(sql, {kav::SqlValue(text), kav::SqlValue(wordId)})) return false;
    if (shown) shown(wordId, device, text);
    return true;
}
