// price set|raise|lower|restore: change or restore the bids of many keywords at once.
#include <array>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bidding/PriceSubmit.h"
#include "bidding/RunRules.h"
#include "cli/AccountCommand.h"

namespace {

using kav::cli::Context;

// Formats with two decimals; for example, 1.5 becomes "1.50".
std::string Money(double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.2f", v);
    return buf;
}

// Collects each keyword's result and draws the progress.
class PrintView : public kav::ITaskListener {
public:
    PrintView(Context& ctx, size_t total, const char* successText, const char* failureText)
        : m_ctx(ctx),
          m_bar(ctx, "提交出价", static_cast<int64_t>(total)),
          m_successText(successText),
          m_failureText(failureText) {}
    void OnListItem(const STRUCT_UPDATE_LISTITEM& item) override {
        std::lock_guard<std::mutex> g(m_lock);
        // "Waiting" updates are ignored, so a keyword keeps its last real status. A later real
        // status overwrites an earlier one.
        if (item.hasStatus && item.status != kav::kMsgWaiting) m_status[item.wordId] = item.status;
        if (item.hasBid)
            m_bids[item.wordId] = {Money(item.bid), Money(item.mobileBid), item.hasChange ? Money(item.change) : ""};
    }
    void OnProgress(const kav::TaskProgress& p) override { m_bar.Update(static_cast<int64_t>(p.done)); }
    // The bar is finished outside the lock. Only the final message is stored under it.
    void OnFinished(const kav::TaskFinished& end) override {
        m_bar.Finish();
        std::lock_guard<std::mutex> g(m_lock);
        m_message = end.message;
    }

    // Counts against the success and failure texts this view was built with. operator[] adds an
    // empty entry for a keyword that never reported, and that keyword then counts only in the
    // total.
    kav::TaskTally Tally(const std::vector<std::string>& ids) {
        std::lock_guard<std::mutex> g(m_lock);
        kav::TaskTally t;
        t.total = ids.size();
        for (const auto& id : ids) {
            const std::string& s = m_status[id];
            if (s == m_successText) ++t.succeeded;
            if (s == m_failureText) ++t.failed;
        }
        return t;
    }

    void Print(const std::vector<std::string>& ids, const kav::TaskTally& tally) {
        std::lock_guard<std::mutex> g(m_lock);
        // Why a keyword kept its bid, next to the page's own status text.
        auto why = [](const std::string& status) {
            // Only the status "未处理出价" gets the extra reason; every other status gets none.
            return status == "未处理出价" ? std::string(kav::kMsgPriceLeftUnchanged) : std::string();
        };
        if (m_ctx.json()) {
            kav::cli::PrintJson(m_ctx, [&](kav::cli::JsonWriter& w) {
                w.StartObject();
                kav::cli::WriteMember(w, "result", m_message);
                kav::cli::WriteTally(w, tally);
                kav::cli::WriteMember(w, "priceSummary", kav::PriceTallyLine(tally));
                w.Key("keywords");
                w.StartArray();
                for (const auto& id : ids) {
                    w.StartObject();
                    kav::cli::WriteMember(w, "id", id);
                    const std::string& status = m_status[id];
                    kav::cli::WriteMember(w, "status", status);
                    w.Key("ok");
                    w.Bool(status == m_successText);
                    if (!why(status).empty()) kav::cli::WriteMember(w, "reason", why(status));
                    auto b = m_bids.find(id);
                    if (b != m_bids.end()) {
                        for (auto [key, text] : {std::pair<const char*, const std::string*>{"bid", &b->second[0]},
                                                 {"mobileBid", &b->second[1]},
                                                 {"change", &b->second[2]}}) {
                            // The stored texts are parsed back and rounded to fen. An empty change
                            // becomes JSON null.
                            auto v = kav::cli::ParseDouble(*text);
                            w.Key(key);
                            if (v)
                                w.Double(kav::RoundFen(*v));
                            else
                                w.Null();
                        }
                    }
                    w.EndObject();
                }
                w.EndArray();
                w.EndObject();
            });
            return;
        }
        for (const auto& id : ids) {
            const std::string& status = m_status[id];
            // In text mode, a keyword with no status is shown as "未处理出价".
            m_ctx.out << id << "\t" << (status.empty() ? "未处理出价" : status);
            auto b = m_bids.find(id);
            if (b != m_bids.end()) m_ctx.out << "\t" << b->second[0];
            if (!why(status).empty()) m_ctx.out << "\t" << why(status);
            m_ctx.out << "\n";
        }
        // The output ends with the task's message and then two tally lines: the success/failure
        // count and the price summary.
        m_ctx.out << m_message << "\n" << kav::TallyLine(tally) << "\n" << kav::PriceTallyLine(tally) << "\n";
    }
    const std::string& Message() const { return m_message; }

private:
    Context& m_ctx;
    std::mutex m_lock;
    kav::cli::ProgressBar m_bar;
    const std::string m_successText;
    const std::string m_failureText;
    std::map<std::string, std::string> m_status;
    std::map<std::string, std::array<std::string, 3>> m_bids;
    std::string m_message;
};

// The first argument must be the subcommand. Only the arguments after it go to Args, so the
// subcommand word is never read as an id.
int Run(Context& ctx) {
    if (ctx.args.empty()) return ctx.Usage("请指定 set、raise、lower 或 restore");
    const std::string sub = ctx.args[0];
    if (sub != "set" && sub != "raise" && sub != "lower" && sub != "restore")
        return ctx.Usage("请指定 set、raise、lower 或 restore");
    kav::cli::Args args(std::vector<std::string>(ctx.args.begin() + 1, ctx.args.end()));
    auto account = args.Option("--account");
    bool all = args.Flag("--all");
    // Both --yes and --confirm skip the confirmation prompt.
    const bool yes = args.Flag("--yes") || args.Flag("--confirm");
    std::vector<std::string> pos = args.Positional();
    if (!args.Error().empty()) return ctx.Usage(args.Error());
    int mode = 0;
    double value = 0;
    // restore keeps mode 0 and needs no amount. The other subcommands validate the first
    // positional into value and then remove it, so the remaining positionals are ids.
    if (sub != "restore") {
        mode = sub == "set" ? CModifyPrice::SET : sub == "raise" ? CModifyPrice::RAISE : CModifyPrice::LOWER;
        std::string message;
        if (!kav::ValidateModifyPrice(mode, pos.empty() ? std::string() : pos.front(), &value, &message))
            return ctx.Fail(message);
        pos.erase(pos.begin());
    }
    std::vector<std::string> ids;
    if (!kav::cli::ParseIdList(pos, &ids)) return ctx.Usage(kav::cli::kMsgBadIds);
    // --all and explicit ids cannot be combined.
    if (all && !ids.empty()) return ctx.Usage("--all 与关键词编号不能同时使用");

    kav::cli::StartedAccount session;
    if (!session.Open(ctx, account)) return kav::cli::kExitFailure;
    CMainEngine& engine = session.engine();
    std::string err;
    // Owned across processes before the marks are set, until the submission has ended.
    TaskClaim claim = engine.ClaimTask(TaskKind::PriceSubmission);
    if (!claim) return ctx.Fail(claim.Refusal());
    // --all fills ids with every keyword that is not monitored.
    if (all && !kav::cli::UnmonitoredKeywordIds(engine.AccountDbPath(), &ids, &err)) return ctx.Fail(err);
    // The empty-selection message depends on the mode: restore or modify.
    if (ids.empty()) return ctx.Fail(mode == 0 ? "请先选择要还原出价的关键词！" : "请先选择要修改出价的关键词！");
    // Monitored keywords belong to the monitoring engine; the page never offers them here.
    if (!all && !kav::cli::KnownKeywordIds(ctx, engine.AccountDbPath(), &ids, false)) return kav::cli::kExitFailure;
    if (all) {
        const std::string what = mode == 0 ? "还原" : "修改";
        // --all needs confirmation unless --yes was given. Declining changes nothing.
        if (!kav::cli::Confirm(
                ctx, "将" + what + "全部 " + std::to_string(ids.size()) + " 个关键词的出价，确定继续吗？", yes))
            return ctx.Fail("已取消，没有修改任何出价");
    }

    // These texts must equal the status strings the core emits, because Tally and the "ok" flag
    // compare against them exactly.
    PrintView view(ctx, ids.size(), mode == 0 ? "还原出价成功" : "修改出价成功",
                   mode == 0 ? "还原出价失败" : "修改出价失败");
    bool prepared;
    if (mode == 0) {
        CRestorePrice& core = CRestorePrice::Instance();
        // The listener is attached only for this block, so it receives the events of this one run.
        kav::ScopedListener listening(core.Events(), view);
        prepared = core.RunForKeywords(ids);
    } else {
        CModifyPrice& core = CModifyPrice::Instance();
        core.SetChange(mode, value);
        kav::ScopedListener listening(core.Events(), view);
        prepared = core.RunForKeywords(ids);
    }
    // Queued writes are waited for before any result is read, even when preparation failed.
    engine.WaitForQueuedWrites(30000);
    if (!prepared) return ctx.Fail(view.Message());
    const kav::TaskTally tally = view.Tally(ids);
    view.Print(ids, tally);
    // The exit status is 0 only when every keyword succeeded.
    return tally.allSucceeded() ? kav::cli::kExitOk : kav::cli::kExitFailure;
}

}  // namespace

KAV_CLI_COMMAND_HELP(price, "price", "修改、提高、降低或还原关键词的出价",
                     "price set|raise|lower 金额 [--account NAME] [--yes] (--all | ID[,ID...]...) | price restore "
                     "[--account NAME] [--yes] (--all | ID[,ID...]...)",
                     "  set 金额          把出价改为该金额（元，0.3 ≤ 金额 < 1000）\n"
                     "  raise 金额        出价提高该金额（元，大于0）\n"
                     "  lower 金额        出价降低该金额（元，大于0）；低于0.3元的关键词不修改\n"
                     "  restore           还原为本次会话（或最近一次调价）开始时的出价\n"
                     "  ID[,ID...]        关键词编号，逗号或空格分隔；不存在或正在监控的关键词被拒绝\n"
                     "  --all             账户中所有未监控的关键词；在终端上会先请求确认\n"
                     "  --yes, --confirm  不询问，直接执行 --all\n"
                     "  --account NAME    使用的账户（默认最近登录的账户）\n"
                     "退出状态：所有关键词都成功时为 0，否则为 1；最后两行是计数，例如\n"
                     "  “240 个关键词：212 个成功，28 个失败”和“成功 212 / 未处理 28”。",
                     Run);
