// When a smart or monitoring run may start, and the marks a run leaves on its keywords' rows: the
// same rules for the desktop client's pages and kavbid-cli, with the texts both show.
#pragma once

#include <string>
#include <vector>

#include "app/TaskEvents.h"

class CMainEngine;

namespace kav {

class CKeywordPageLogic;

// The status a keyword of a run shows until the run reaches it.
inline constexpr const char* kMsgWaiting = "等待中...";
inline constexpr const char* kMsgChooseBidWords = "请先选择要调价的关键词！";
inline constexpr const char* kAskSetStrategy =
    "您还没有为所选词设置调价策略，现在去设置吗？\r\n点击确定按钮立刻开始设置策略。";
inline constexpr const char* kAskSomeWithoutStrategy =
    "您所选的关键词中有部分词没有设置策略，这些词将不参与调价，确定继续调价吗？";
inline constexpr const char* kAskAddMonitorWords =
    "您还没有添加要监控的关键词，现在去添加吗？\r\n点击确定按钮立刻开始添加。";
inline constexpr const char* kMsgBidStartFailed = "开始调价时发生错误[0x001]！";
// kavbid-cli cannot ask: it says what to do instead.
inline constexpr const char* kCliNoStrategy = "您还没有为所选词设置调价策略，请先设置策略（kavbid-cli strategy set）";
inline constexpr const char* kCliSomeWithoutStrategy = "您所选的关键词中有部分词没有设置策略，这些词将不参与调价";
inline constexpr const char* kCliNoMonitorWords =
    "您还没有添加要监控的关键词，请先添加（kavbid-cli monitor add ID...）";

// What a start request comes to, in the order the rules are asked.
enum class RunStart {
    NoAccount,            // no account started (the engine's "not started" text)
    Refused,              // another task stands in the way (its text)
    Resume,               // the paused run goes on
    AlreadyRunning,       // nothing to do
    NothingChosen,        // no keyword ticked / none to monitor
    NoStrategy,           // smart: none of the chosen keywords has a strategy
    SomeWithoutStrategy,  // smart: ask whether to go on with those that have one
    Ready,
};

// The state of the engines a start request reads.
struct RunConditions {
    bool accountStarted = false;
    bool running = false;  // this process's run of the kind is running or paused
    bool paused = false;
    std::string refusal;  // CMainEngine::CheckAction of the start, "" when nothing stands in the way
};
// Read from ENGINE for a smart (MONITOR false) or monitoring run.
RunConditions ReadRunConditions(const CMainEngine& engine, bool monitor);

struct RunStartPlan {
    RunStart verdict = RunStart::NothingChosen;
    std::string message;           // the refusal or the client's question / message, "" for Resume and Ready
    std::vector<std::string> ids;  // the keywords the run takes (smart: the chosen ones with a strategy)
};

// The rules every run start shares: account, other tasks, a paused or running run. Ready when none
// of them stops the start.
RunStartPlan CheckRunGate(const RunConditions& conditions);
// A smart run over CHOSEN (ticked keyword ids in row order); HAS_STRATEGY[i] tells whether CHOSEN[i]
// has a strategy. A refusal comes before a resume: the other task blocks the run's work either way.
RunStartPlan PlanSmartStart(const RunConditions& conditions, const std::vector<std::string>& chosen,
                            const std::vector<bool>& hasStrategy);
// A monitoring run over the account's MONITORED keywords (a count: the engine reads them itself).
RunStartPlan PlanMonitorStart(const RunConditions& conditions, long long monitored);

// The rows of IDS marked as waiting for the run, and cleared again (a start that failed).
std::vector<STRUCT_UPDATE_LISTITEM> WaitingMarks(const std::vector<std::string>& ids);
std::vector<STRUCT_UPDATE_LISTITEM> ClearedMarks(const std::vector<std::string>& ids);
// At a run's end: the keywords of IDS whose rows on PAGE still wait (never reached a pass) lose the
// mark.
std::vector<STRUCT_UPDATE_LISTITEM> UnreachedMarks(const CKeywordPageLogic& page, const std::vector<std::string>& ids);

}  // namespace kav
