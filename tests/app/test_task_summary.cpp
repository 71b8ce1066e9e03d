/*
 * Checks the task-summary helpers: tally lines built from total, succeeded and failed counts,
 * money text rounded to the fen, and database advice built from a path and an error message. The
 * advice names the file or its directory, and it is empty for a locked database.
 */
#include <gtest/gtest.h>

#include "app/Startup.h"
#include "app/TaskSummary.h"

namespace {

// A short count shows the unprocessed remainder (5 − 3 − 0 = 2) in the tally line. The price line
// counts total minus succeeded in every row (240 − 212 = 28).
TEST(TaskSummary, CountLines) {
    struct Case {
        size_t total, ok, failed;
        const char* line;
        const char* price;
    } cases[] = {
        {240, 212, 28, "240 个关键词：212 个成功，28 个失败", "成功 212 / 未处理 28"},
        {5, 3, 0, "5 个关键词：3 个成功，0 个失败，2 个未处理", "成功 3 / 未处理 2"},
        {0, 0, 0, "0 个关键词：0 个成功，0 个失败", "成功 0 / 未处理 0"},
    };
    for (const auto& c : cases) {
        kav::TaskTally t{c.total, c.ok, c.failed};
        EXPECT_EQ(kav::TallyLine(t), c.line);
        EXPECT_EQ(kav::PriceTallyLine(t), c.price);
        EXPECT_EQ(t.allSucceeded(), c.ok == c.total);
    }
}

TEST(TaskSummary, MoneyIsRoundedToTheFen) {
    EXPECT_EQ(kav::MoneyText(1.005000001), "1.01");
    EXPECT_EQ(kav::MoneyText(2), "2.00");
    EXPECT_DOUBLE_EQ(kav::RoundFen(0.1 + 0.2), 0.3);
    EXPECT_DOUBLE_EQ(kav::RoundFen(12.344), 12.34);
}

TEST(DatabaseAdvice, NamesTheFileAndWhatToDo) {
    EXPECT_NE(kav::DatabaseAdvice("/d/app.sqlite", "UNKNOWN_ERROR[26]: file is not a database")
                  .find("文件 /d/app.sqlite 不是有效的数据库"),
              std::string::npos);
    EXPECT_NE(kav::DatabaseAdvice("/d/app.sqlite", "attempt to write a readonly database[8]").find("/d 的写权限"),
              std::string::npos);
    EXPECT_EQ(kav::DatabaseAdvice("/d/app.sqlite", "database is locked[5]"), "");
}

}  // namespace
