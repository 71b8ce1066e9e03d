// Live rank of one keyword: the platform's real-time query turned into a side and a position, the
// choice of one rank from a result map and the writing of its rank text.
#pragma once

#include <functional>
#include <string>

#include "api/ErrorText.h"
#include "common/XMap.h"
#include "ranking/RankText.h"

class CMainEngine;

// Results of one query, keyed by the time of the observation (ordered by insertion time).
using RankResultMap = XMap<std::string, STRUCT_RANKING_INFO>;

// Asks the platform for the keyword's live result page in the region (area code) on the device
// (1 computer, 2 mobile). Returns the reply body, or "" with the message in lastError.
std::string QueryRankReply(int regionCode, int device, const std::string& keyword, CErrorText& lastError);

// Reads a reply into the map (at most one entry). True when the reply was usable JSON, whether or
// not the ad was shown.
bool ParseRankReply(RankResultMap& results, const std::string& reply, int device, const std::string& keyword);

// The whole query with its tries (api_attempts tries, api_retry_sleep_ms apart). The map is
// cleared first; true when a usable reply arrived.
bool QueryKeywordRank(RankResultMap& results, int device, int regionCode, const std::string& keyword,
                      CErrorText& lastError);

// The chosen rank of a result map; false (rank left empty) when the map is empty.
bool ChooseRank(const RankResultMap& results, STRUCT_RANKING_INFO* chosen);
// Rank text of a result map: "%s[%d]" of the choice, or "不在首页".
std::string RankTextOf(const RankResultMap& results);
// The chosen entry as the decision's rank (empty when not on the first page).
STRUCT_RANK ChosenRank(const RankResultMap& results);

// Where a written rank text is shown (the smart page's rank columns; the CLI prints).
using RankShownFn = std::function<void(const std::string& wordId, int device, const std::string& text)>;

// Queues the rank text for `word`.`pcranking` (device 1) or `mranking` (device 2) on the engine's
// statement queue and shows it. False for an empty id, another device, or a refused queue.
bool WriteRankResult(CMainEngine& engine, const RankResultMap& results, int device, const std::string& wordId,
                     const RankShownFn& shown = nullptr);
