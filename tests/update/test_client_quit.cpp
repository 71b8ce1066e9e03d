// The lines the updater and a client exchange: versioned by their first word, unknown ones ignored.
#include <gtest/gtest.h>

#include "update/ClientQuit.h"

namespace up = kav::update;

// The version must be exactly the first word "kav1": "kav10" and "kav1quit" fail, only "now" may
// follow "quit", and the unversioned "show" is still accepted.
TEST(ClientQuit, RequestsAreReadByTheirFirstWord) {
    // Built lines end in a newline, but the parser is given lines without one.
    EXPECT_EQ(up::QuitRequestLine(false), "kav1 quit\n");
    EXPECT_EQ(up::QuitRequestLine(true), "kav1 quit now\n");
    struct {
        const char* line;
        up::ClientRequest want;
    } cases[] = {
        {"kav1 quit", up::ClientRequest::Quit},     {"kav1 quit now", up::ClientRequest::QuitNow},
        {"show", up::ClientRequest::Show},  // the older hand-over request, without a version
        {"kav2 quit", up::ClientRequest::Unknown},  {"kav1 quit later", up::ClientRequest::Unknown},
        {"kav1quit", up::ClientRequest::Unknown},   {"kav1", up::ClientRequest::Unknown},
        {"kav10 quit", up::ClientRequest::Unknown}, {"quit", up::ClientRequest::Unknown},
        {"", up::ClientRequest::Unknown},
    };
    // Each failure message names the line that was parsed.
    for (const auto& c : cases) EXPECT_EQ(up::ParseClientRequest(c.line), c.want) << c.line;
}

TEST(ClientQuit, AnswersCarryTheBusyAccountAndItsTasks) {
    EXPECT_EQ(up::QuittingAnswerLine(), "kav1 quitting\n");
    const std::string busy = up::BusyAnswerLine("账户 一\t二\n", {"智能调价", "监控"});
    // The tab and newline in the account name become spaces, so the name cannot add a field or end
    // the line, and the tasks follow, each after a tab.
    EXPECT_EQ(busy, "kav1 busy 账户 一 二 \t智能调价\t监控\n");  // a name cannot break the line
    // The newline is cut off before parsing, as a reader of lines would receive it.
    up::QuitAnswer a = up::ParseQuitAnswer(busy.substr(0, busy.size() - 1));
    EXPECT_EQ(a.kind, up::QuitAnswer::Busy);
    EXPECT_EQ(a.account, "账户 一 二 ");
    EXPECT_EQ(a.tasks, (std::vector<std::string>{"智能调价", "监控"}));
    // Task names are joined with the Chinese list comma.
    EXPECT_EQ(up::TaskListText(a.tasks), "智能调价、监控");

    EXPECT_EQ(up::ParseQuitAnswer("kav1 quitting").kind, up::QuitAnswer::Quitting);
    EXPECT_EQ(up::ParseQuitAnswer("kav1 busy").kind, up::QuitAnswer::Busy);
    // "kav1 busybody" shows that the answer word must match whole, and extra words after
    // "quitting" are not accepted.
    for (const char* unknown : {"ok", "kav2 quitting", "kav1 busybody", "kav1 quitting now", "", "kav1"})
        EXPECT_EQ(up::ParseQuitAnswer(unknown).kind, up::QuitAnswer::Unknown) << unknown;
}
