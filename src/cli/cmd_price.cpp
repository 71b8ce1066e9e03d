// price set|raise|lower|restore: change or restore the bids of many keywords at once.
#include <array>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bidding/PriceSubmit.h"
#include "cli/AccountCommand.h"

namespace {

using kav::cli::Context;

std::string Money(double v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.2f", v);
    return buf;
}

// Prints each keyword's result and draws the progress bar.
class PrintView : public kav::ITaskListener {
public:
    PrintView(Context& ctx, size_t total) : m_ctx(ctx), m_bar(ctx, "提交出价", static_cast<int64_t>(total)) {}
    void OnListItem(const STRUCT_UPDATE_LISTITEM& item) override {
        std::lock_guard<std::mutex> g(m_lock);
        if (item.hasStatus && item.status != "等待中...") m_status[item.wordId] = item.status;
        if (item.hasBid)
            m_bids[item.wordId] = {Money(item.bid), Money(item.mobileBid), item.change != 0 ? Money(item.change) : ""};
    }
    void OnProgress(const kav::TaskProgress& p) override { m_bar.Update(static_cast<int64_t>(p.done)); }
    void OnFinished(const kav::TaskFinished& end) override {
        m_bar.Finish();
        std::lock_guard<std::mutex> g(m_lock);
        m_message = end.message;
    }

    void Print(const std::vector<std::string>& ids) {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_ctx.json()) {
            kav::cli::PrintJson(m_ctx, [&](kav::cli::JsonWriter& w) {
                w.StartObject();
                kav::cli::WriteMember(w, "result", m_message);
                w.Key("keywords");
                w.StartArray();
                for (const auto& id : ids) {
                    w.StartObject();
                    kav::cli::WriteMember(w, "id", id);
                    kav::cli::WriteMember(w, "status", m_status[id]);
                    auto b = m_bids.find(id);
                    if (b != m_bids.end()) {
                        kav::cli::WriteMember(w, "bid", b->second[0]);
                        kav::cli::WriteMember(w, "mobileBid", b->second[1]);
                        kav::cli::WriteMember(w, "change", b->second[2]);
                    }
                    w.EndObject();
                }
                w.EndArray();
                w.EndObject();
            });
            return;
        }
        for (const auto& id : ids) {
            m_ctx.out << id << "\t" << m_status[id];
            auto b = m_bids.find(id);
            if (b != m_bids.end()) m_ctx.out << "\t" << b->second[0];
            m_ctx.out << "\n";
        }
        m_ctx.out << m_message << "\n";
    }
    const std::string& Message() const { return m_message; }

private:
    Context& m_ctx;
    std::mutex m_lock;
    kav::cli::ProgressBar m_bar;
    std::map<std::string, std::string> m_status;
    std::map<std::string, std::array<std::string, 3>> m_bids;
    std::string m_message;
};

int Run(Context& ctx) {
    if (ctx.args.empty()) return ctx.Usage("set, raise, lower or restore");
    const std::string sub = ctx.args[0];
    if (sub != "set" && sub != "raise" && sub != "lower" && sub != "restore")
        return ctx.Usage("set, raise, lower or restore");
    kav::cli::Args args(std::vector<std::string>(ctx.args.begin() + 1, ctx.args.end()));
    auto account = args.Option("--account");
    bool all = args.Flag("--all");
    std::vector<std::string> pos = args.Positional();
    if (!args.Error().empty()) return ctx.Usage(args.Error());
    int mode = 0;
    double value = 0;
    if (sub != "restore") {
        mode = sub == "set" ? CModifyPrice::SET : sub == "raise" ? CModifyPrice::RAISE : CModifyPrice::LOWER;
        std::string message;
        if (!kav::ValidateModifyPrice(mode, pos.empty() ? std::string() : pos.front(), &value, &message))
            return ctx.Fail(message);
        pos.erase(pos.begin());
    }
    std::vector<std::string> ids;
    if (!kav::cli::ParseIdList(pos, &ids)) return ctx.Usage("keyword ids are decimal numbers");

    kav::cli::StartedAccount session;
    if (!session.Open(ctx, account)) return kav::cli::kExitFailure;
    CMainEngine& engine = session.engine();
    std::string err;
    // Owned across processes before the marks are set, until the submission has ended.
    TaskClaim claim = engine.ClaimTask(TaskKind::PriceSubmission);
    if (!claim) return ctx.Fail(claim.Refusal());
    if (all && !kav::cli::UnmonitoredKeywordIds(engine.AccountDbPath(), &ids, &err)) return ctx.Fail(err);
    if (ids.empty()) return ctx.Fail(mode == 0 ? "请先选择要还原出价的关键词！" : "请先选择要修改出价的关键词！");

    PrintView view(ctx, ids.size());
    bool prepared;
    if (mode == 0) {
        CRestorePrice& core = CRestorePrice::Instance();
        kav::ScopedListener listening(core.Events(), view);
        prepared = core.RunForKeywords(ids);
    } else {
        CModifyPrice& core = CModifyPrice::Instance();
        core.SetChange(mode, value);
        kav::ScopedListener listening(core.Events(), view);
        prepared = core.RunForKeywords(ids);
    }
    engine.WaitForQueuedWrites(30000);
    view.Print(ids);
    return prepared ? kav::cli::kExitOk : ctx.Fail(view.Message());
}

}  // namespace

KAV_CLI_COMMAND(price, "price", "set, raise, lower or restore the bids of keywords",
                "price set|raise|lower VALUE [--account NAME] (--all | ID[,ID...]...) | price restore [--account NAME] "
                "(--all | ID[,ID...]...)",
                Run);
