// The texts and percentage that a download's progress record turns into (progress window, CLI).
#pragma once

#include <string>

#include "sync/SyncAccountCore.h"

// Which "done" texts were shown already; each is shown once.
struct SyncProgressFlags {
    bool account = false;
    bool plans = false;
    bool groups = false;
    bool keywords = false;
};

enum class SyncStage { Plans, Groups, Keywords };
// "推广计划 [3 / 9] - [name] 同步中..." while DONE < TOTAL, else the stage's "同步完成" text.
std::string SyncStageText(SyncStage stage, int done, int total, const std::string& current);
// Counts of STAGE in P.
void SyncStageCounts(const SyncProgress& p, SyncStage stage, int* done, int* total, std::string* current);

// The status text for a download in state 1 or 3 ("" when there is nothing new to say). A later
// stage's text replaces an earlier one's.
std::string SyncStatusText(const SyncProgress& p, SyncProgressFlags& flags);

// 10 for the account, up to 20 for plans, 30 for groups, 40 for keywords; 100 in state 3, 0 in
// state 2.
int SyncPercent(const SyncProgress& p, int state);

// The progress window's clock: "用时 " with "%d 时 " and "%d 分 " when above 0, then "%d 秒".
std::string SyncElapsedText(int seconds);
