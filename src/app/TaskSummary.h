// The counts a long task ends with, as every front end shows them: "240 个关键词：212 个成功，28 个
// 失败" and, for the batch price changes, "成功 N / 未处理 M".
#pragma once

#include <cstddef>
#include <string>

namespace kav {

struct TaskTally {
    size_t total = 0;
    size_t succeeded = 0;
    size_t failed = 0;
    // Keywords the task did not reach (stopped before them, or left unchanged).
    size_t untouched() const { return total > succeeded + failed ? total - succeeded - failed : 0; }
    bool allSucceeded() const { return failed == 0 && succeeded == total; }
};

// "240 个关键词：212 个成功，28 个失败", with "，5 个未处理" when some were not reached.
std::string TallyLine(const TaskTally& t);
// "成功 212 / 未处理 28": every keyword that did not get its new bid counts as not handled.
std::string PriceTallyLine(const TaskTally& t);

// Money as the lists show it ("12.30") and as a number rounded to the fen.
std::string MoneyText(double yuan);
double RoundFen(double yuan);

}  // namespace kav
