// bid: a smart bidding run over keywords with a strategy, with the run's log lines as they come.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bidding/SmartEngine.h"
#include "cli/AccountCommand.h"
#include "storage/CppSQLite3.h"

namespace {

using kav::cli::Context;

struct Outcome {
    std::string id, name, bid, status, rank;
    int tjresult = 0;
};

std::vector<Outcome> Outcomes(const std::string& dbPath, const std::vector<std::string>& ids) {
    std::vector<Outcome> out;
    CppSQLite3DB db;
    db.Open(dbPath);
    for (const auto& id : ids) {
        auto q = db.execQuery(
            "SELECT w.`name`, w.`bid`, w.`showdetails`, w.`pcranking`, w.`mranking`, c.`tjresult`, c.`device` FROM "
            "`word` AS w LEFT JOIN `celv` AS c ON c.`wordId`=w.`id` WHERE w.`id`=?;",
            id);
        if (q.eof()) continue;
        Outcome o;
        o.id = id;
        o.name = q.getStringField(0);
        o.bid = q.getStringField(1);
        o.status = q.getStringField(2);
        o.rank = q.getIntField(6) == 2 ? q.getStringField(4) : q.getStringField(3);
        o.tjresult = q.getIntField(5);
        out.push_back(o);
    }
    return out;
}

int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    auto words = args.Option("--words");
    const bool untilDone = args.Flag("--until-done");
    if (!args.Positional().empty() || !args.Error().empty()) return ctx.Usage(args.Error());
    std::vector<std::string> chosen;
    if (words && (!kav::cli::ParseIdList({*words}, &chosen) || chosen.empty()))
        return ctx.Usage("--words takes keyword ids separated by commas");
    kav::cli::StartedAccount session;
    if (!session.Open(ctx, account)) return kav::cli::kExitFailure;
    CMainEngine& engine = session.engine();
    const std::string& name = session.name();
    std::string err;
    // Owned across processes before the marks are set, until the run has ended.
    TaskClaim claim = engine.ClaimTask(TaskKind::Bidding);
    if (!claim) return ctx.Fail(claim.Refusal());
    const std::string dbPath = engine.AccountDbPath();

    std::vector<std::string> ids;
    try {
        const std::vector<std::string> withStrategy = kav::StrategyKeywordIds(dbPath);
        if (chosen.empty()) {
            ids = withStrategy;
        } else {
            for (const auto& id : chosen)
                if (std::find(withStrategy.begin(), withStrategy.end(), id) != withStrategy.end()) ids.push_back(id);
            if (ids.empty()) return ctx.Fail("您还没有为所选词设置调价策略，请先设置策略（kavbid-cli strategy set）");
            if (ids.size() < chosen.size() && !ctx.json())
                ctx.err << "您所选的关键词中有部分词没有设置策略，这些词将不参与调价\n";
        }
    } catch (const CppSQLite3Exception& e) {
        return ctx.Fail(e.what());
    }
    if (ids.empty()) return ctx.Fail("请先选择要调价的关键词！");
    if (!kav::PrepareSmartRun(dbPath, ids, &err)) return ctx.Fail(err);

    CSmartTiaoJia& smart = CSmartTiaoJia::Instance();
    kav::cli::RunLogView view(ctx, true);
    const std::optional<int> ended = kav::cli::RunUntilStopped(
        engine, smart, view, [&] { return untilDone && kav::SmartRunFinished(engine, smart); });
    if (!ended) return ctx.Fail("正在执行调价任务，请停止调价后再操作！");
    const int final = *ended;

    std::string message = final == TJENGINE_LOAD_ERROR ? kav::kMsgBidLoadError : kav::kMsgBidStopped;
    std::vector<Outcome> outcomes;
    try {
        outcomes = Outcomes(dbPath, ids);
    } catch (const CppSQLite3Exception& e) {
        return ctx.Fail(e.what());
    }
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "account", name);
            w.Key("state");
            w.Int(final);
            kav::cli::WriteMember(w, "message", message);
            kav::cli::WriteMember(w, "pageMessage", smart.PageMessage());
            w.Key("keywords");
            w.StartArray();
            for (const auto& o : outcomes) {
                w.StartObject();
                kav::cli::WriteMember(w, "id", o.id);
                kav::cli::WriteMember(w, "name", o.name);
                kav::cli::WriteMember(w, "bid", o.bid);
                kav::cli::WriteMember(w, "rank", o.rank);
                kav::cli::WriteMember(w, "status", o.status);
                w.Key("tjresult");
                w.Int(o.tjresult);
                w.EndObject();
            }
            w.EndArray();
            w.Key("log");
            w.StartArray();
            for (const auto& l : view.Lines()) kav::cli::WriteString(w, l);
            w.EndArray();
            w.EndObject();
        });
    } else {
        ctx.out << message << "\n";
        for (const auto& o : outcomes)
            ctx.out << o.id << "\t" << o.name << "\t" << o.bid << "\t" << o.rank << "\t" << o.status << "\n";
    }
    return final == TJENGINE_LOAD_ERROR ? kav::cli::kExitFailure : kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND(bid, "bid", "run smart bidding over the keywords with a strategy (Ctrl-C stops)",
                "bid [--account NAME] [--words ID,ID...] [--until-done]", Run);
