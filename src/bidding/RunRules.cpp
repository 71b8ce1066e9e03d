/*
 * Decides whether a smart or monitoring run may start, and builds the keyword-row updates that
 * such a run shows. ReadRunConditions takes a snapshot of the account, the engine state and any
 * refusal. CheckRunGate applies the shared rules to that snapshot, and PlanSmartStart and
 * PlanMonitorStart add their own checks only when the gate returns Ready. The mark helpers turn
 * keyword ids into STRUCT_UPDATE_LISTITEM lists: waiting marks at a start, and cleared marks after
 * a failed start or at a run's end.
 */
#include "bidding/RunRules.h"

#include "app/MainEngine.h"
#include "bidding/KeywordPage.h"
#include "bidding/MonitorEngine.h"
#include "bidding/SmartEngine.h"

namespace kav {

RunConditions ReadRunConditions(const CMainEngine& engine, bool monitor) {
    RunConditions c;
    c.accountStarted = engine.IsAccountStarted();
    // The monitor flag decides which engine is asked for its state: the monitoring one or the
    // smart one.
    const int state = monitor ? CMonitorTiaoJia::Instance().GetState() : CSmartTiaoJia::Instance().GetState();
    // Paused also counts as running, so CheckRunGate must test paused before running, or a paused
    // run would come out as AlreadyRunning instead of Resume.
    c.running = state == TJENGINE_RUNNING || state == TJENGINE_PAUSED;
    c.paused = state == TJENGINE_PAUSED;
    c.refusal = engine.CheckAction(monitor ? TaskAction::StartMonitoring : TaskAction::StartBidding);
    return c;
}

RunStartPlan CheckRunGate(const RunConditions& c) {
    RunStartPlan plan;
    plan.verdict = RunStart::Ready;
    // The first rule that holds wins, in this order: account, refusal, paused, running. For
    // example, with no account started and a refusal present, the verdict is NoAccount with the
    // engine's not-started text.
    if (!c.accountStarted) {
        plan.verdict = RunStart::NoAccount;
        plan.message = CMainEngine::kNotStartedText;
    } else if (!c.refusal.empty()) {
        plan.verdict = RunStart::Refused;
        plan.message = c.refusal;
    } else if (c.paused) {
        plan.verdict = RunStart::Resume;
    } else if (c.running) {
        plan.verdict = RunStart::AlreadyRunning;
    }
    return plan;
}

RunStartPlan PlanSmartStart(const RunConditions& conditions, const std::vector<std::string>& chosen,
                            const std::vector<bool>& hasStrategy) {
    RunStartPlan plan = CheckRunGate(conditions);
    if (plan.verdict != RunStart::Ready) return plan;
    if (chosen.empty()) {
        plan.verdict = RunStart::NothingChosen;
        plan.message = kMsgChooseBidWords;
        return plan;
    }
    // Chosen ids with a strategy are kept in their given order. A hasStrategy shorter than chosen
    // treats the missing entries as having no strategy. For example, chosen {a,b,c} with
    // hasStrategy {true,false} gives ids {a} and SomeWithoutStrategy.
    for (size_t i = 0; i < chosen.size(); ++i)
        if (i < hasStrategy.size() && hasStrategy[i]) plan.ids.push_back(chosen[i]);
    if (plan.ids.empty()) {
        plan.verdict = RunStart::NoStrategy;
        plan.message = kAskSetStrategy;
    } else if (plan.ids.size() < chosen.size()) {
        plan.verdict = RunStart::SomeWithoutStrategy;
        plan.message = kAskSomeWithoutStrategy;
    } else {
        plan.verdict = RunStart::Ready;
    }
    return plan;
}

RunStartPlan PlanMonitorStart(const RunConditions& conditions, long long monitored) {
    RunStartPlan plan = CheckRunGate(conditions);
    if (plan.verdict != RunStart::Ready) return plan;
    // A zero or negative count means there is nothing to monitor.
    if (monitored <= 0) {
        plan.verdict = RunStart::NothingChosen;
        plan.message = kAskAddMonitorWords;
        return plan;
    }
    plan.verdict = RunStart::Ready;
    return plan;
}

std::vector<STRUCT_UPDATE_LISTITEM> WaitingMarks(const std::vector<std::string>& ids) {
    std::vector<STRUCT_UPDATE_LISTITEM> items;
    items.reserve(ids.size());
    for (const std::string& id : ids) items.push_back(StatusItem(id, kMsgWaiting));
    return items;
}

std::vector<STRUCT_UPDATE_LISTITEM> ClearedMarks(const std::vector<std::string>& ids) {
    std::vector<STRUCT_UPDATE_LISTITEM> items;
    items.reserve(ids.size());
    for (const std::string& id : ids) items.push_back(StatusItem(id, ""));
    return items;
}

std::vector<STRUCT_UPDATE_LISTITEM> UnreachedMarks(const CKeywordPageLogic& page, const std::vector<std::string>& ids) {
    int details = -1;
    for (size_t i = 0; i < page.Columns().size(); ++i)
        if (page.Columns()[i].field == KeywordField::Details) details = static_cast<int>(i);
    std::vector<STRUCT_UPDATE_LISTITEM> items;
    // Without a Details column no status cell can be read, so nothing is cleared.
    if (details < 0) return items;
    for (const std::string& id : ids) {
        const int row = page.FindRow(id);
        // A row is cleared only if it still shows exactly kMsgWaiting. Ids not on the page, where
        // FindRow is below zero, and rows that a pass has already rewritten are left alone.
        if (row >= 0 && page.CellText(row, details) == kMsgWaiting) items.push_back(StatusItem(id, ""));
    }
    return items;
}

}  // namespace kav
