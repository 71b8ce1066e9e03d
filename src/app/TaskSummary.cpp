/*
 * Formats a task's counts as the summary lines the front ends show, and money as a two-decimal
 * text after rounding to the fen.
 */
#include "app/TaskSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kav {

std::string TallyLine(const TaskTally& t) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%zu 个关键词：%zu 个成功，%zu 个失败", t.total, t.succeeded, t.failed);
    std::string line = buf;
    if (t.untouched() > 0) {
        std::snprintf(buf, sizeof buf, "，%zu 个未处理", t.untouched());
        line += buf;
    }
    return line;
}

std::string PriceTallyLine(const TaskTally& t) {
    char buf[96];
    // min keeps the subtraction from wrapping when succeeded exceeds total. Failed keywords count
    // as not handled here: total 240 with 212 succeeded gives 28.
    std::snprintf(buf, sizeof buf, "成功 %zu / 未处理 %zu", t.succeeded, t.total - std::min(t.total, t.succeeded));
    return buf;
}

std::string MoneyText(double yuan) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", RoundFen(yuan));
    return buf;
}

// Example: 2.004 becomes 200.4, rounds to 200 and comes back as 2.00.
double RoundFen(double yuan) { return std::round(yuan * 100.0) / 100.0; }

}  // namespace kav
