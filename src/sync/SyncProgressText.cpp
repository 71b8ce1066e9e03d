/*
 * Turns the progress record polled from a download into the progress window's texts and
 * percentage. The caller keeps one SyncProgressFlags across repeated SyncStatusText calls. A
 * stage's running text appears on every call while it counts, but its done text appears only once.
 * Within one call, later stages overwrite the text of earlier ones.
 */
#include "sync/SyncProgressText.h"

#include <cstdio>

namespace {

std::string Format(const char* fmt, int done, int total, const std::string& name) {
    char buf[160];
    // The counts are formatted first and the name is appended afterwards, so a '%' in a plan or
    // keyword name is never read as a format directive.
    std::snprintf(buf, sizeof buf, fmt, done, total);
    return buf + name;
}

// One stage: its running text while counting, its done text once.
void Stage(std::string& text, SyncStage stage, const SyncProgress& p, bool& shown) {
    int done = 0, total = 0;
    std::string current;
    SyncStageCounts(p, stage, &done, &total, &current);
    // A stage with no total yet says nothing, which leaves the earlier stage's text in place.
    if (total <= 0) return;
    if (done != total) {
        text = SyncStageText(stage, done, total, current);
    } else if (!shown) {
        text = SyncStageText(stage, done, total, current);
        shown = true;
    }
}

int Part(int done, int total, int weight) {
    if (total < 1) return 0;
    if (done == total) return weight;
    // This is the integer share of WEIGHT: 3 of 9 plans at weight 20 gives 6. Only a finished
    // stage gives the whole weight.
    return done * weight / total;
}

}  // namespace

std::string SyncStageText(SyncStage stage, int done, int total, const std::string& current) {
    const char* title = stage == SyncStage::Plans ? "推广计划" : stage == SyncStage::Groups ? "推广组" : "关键词";
    const char* next = stage == SyncStage::Plans    ? "，正在同步推广组..."
                       : stage == SyncStage::Groups ? "，正在同步关键词..."
                                                    : "";
    if (done != total)
        return Format((std::string(title) + " [%d / %d] - [").c_str(), done, total, current) + "] 同步中...";
    return Format((std::string(title) + " [%d / %d] - 同步完成").c_str(), done, total, next);
}

void SyncStageCounts(const SyncProgress& p, SyncStage stage, int* done, int* total, std::string* current) {
    switch (stage) {
        case SyncStage::Plans:
            *done = p.planDone, *total = p.planTotal, *current = p.currentPlan;
            break;
        case SyncStage::Groups:
            *done = p.groupDone, *total = p.groupTotal, *current = p.currentGroup;
            break;
        case SyncStage::Keywords:
            *done = p.keywordDone, *total = p.keywordTotal, *current = p.currentKeyword;
            break;
    }
}

std::string SyncStatusText(const SyncProgress& p, SyncProgressFlags& flags) {
    std::string text;
    if (p.accountDone && !flags.account) {
        text = "推广账户基本信息同步完成";
        flags.account = true;
    }
    Stage(text, SyncStage::Plans, p, flags.plans);
    Stage(text, SyncStage::Groups, p, flags.groups);
    Stage(text, SyncStage::Keywords, p, flags.keywords);
    return text;
}

int SyncPercent(const SyncProgress& p, int state) {
    if (state == 3) return 100;
    if (state == 2) return 0;  // a failed download shows no progress
    // For example, with the account done, 9/9 plans, 5/10 groups and no keywords yet, the result
    // is 10+20+15+0 = 45.
    return (p.accountDone ? 10 : 0) + Part(p.planDone, p.planTotal, 20) + Part(p.groupDone, p.groupTotal, 30) +
           Part(p.keywordDone, p.keywordTotal, 40);
}

std::string SyncElapsedText(int seconds) {
    if (seconds < 0) seconds = 0;
    // 3725 seconds gives "用时 1 时 2 分 5 秒". Zero hours and zero minutes are each left out on their
    // own, so 3605 gives "用时 1 时 5 秒".
    const int h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
    std::string text = "用时 ";
    if (h > 0) text += std::to_string(h) + " 时 ";
    if (m > 0) text += std::to_string(m) + " 分 ";
    return text + std::to_string(s) + " 秒";
}
