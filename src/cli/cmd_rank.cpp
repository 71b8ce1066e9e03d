// rank: live ranks of chosen keywords for one region and device, written to the keyword list.
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/AccountCommand.h"
#include "common/Settings.h"
#include "ranking/RankingCore.h"
#include "storage/CppSQLite3.h"

namespace {

using kav::cli::Context;

class PrintView : public kav::ITaskListener {
public:
    PrintView(Context& ctx, size_t total) : m_bar(ctx, "查询排名", static_cast<int64_t>(total)) {}
    void OnProgress(const kav::TaskProgress& p) override { m_bar.Update(static_cast<int64_t>(p.done)); }
    void Finish() { m_bar.Finish(); }

private:
    kav::cli::ProgressBar m_bar;
};

int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    auto deviceOpt = args.Option("--device");
    auto region = args.Option("--region");
    bool all = args.Flag("--all");
    std::vector<std::string> pos = args.Positional();
    if (!args.Error().empty()) return ctx.Usage(args.Error());
    if (!all && pos.empty()) return ctx.Usage("请先选择要查询排名的关键词！");
    // Ids from the arguments ("1,2 3"), or every keyword that is not monitored (--all).
    std::vector<std::string> ids;
    if (!all && !kav::cli::ParseIdList(pos, &ids)) return ctx.Usage("keyword ids are decimal numbers");
    std::string deviceText = "计算机";
    if (deviceOpt) {
        static const std::map<std::string, std::string> devices = {
            {"pc", "计算机"}, {"computer", "计算机"}, {"mobile", "移动"}, {"all", "全部设备"}};
        auto it = devices.find(*deviceOpt);
        if (it == devices.end()) return ctx.Usage("--device takes pc, mobile or all");
        deviceText = it->second;
    }
    kav::cli::StartedAccount session;
    if (!session.Open(ctx, account)) return kav::cli::kExitFailure;
    CMainEngine& engine = session.engine();
    // Owned across processes before the marks are set, until the query has ended.
    TaskClaim claim = engine.ClaimTask(TaskKind::RankQuery);
    if (!claim) return ctx.Fail(claim.Refusal());

    std::string err;
    if (all && !kav::cli::UnmonitoredKeywordIds(engine.AccountDbPath(), &ids, &err)) return ctx.Fail(err);
    if (ids.empty()) return ctx.Fail("请先选择要查询排名的关键词！");

    const std::string current = kav::Settings::Instance().Str("current_location");
    STRUCT_RANKING_PARAM param;
    std::string message;
    // Without --region the first choice of the window: the current location when there is one.
    std::string city = region.value_or(current.empty() ? std::string() : "当前地域");
    if (!kav::ResolveRankArea(deviceText, city, current, &param, &message)) return ctx.Fail(message);
    if (!CRankingCore::PrepareRankQuery(engine.AccountDbPath(), ids, param.device, &err)) return ctx.Fail(err);

    CRankingCore& core = engine.Task<CRankingCore>();
    PrintView view(ctx, ids.size());
    {
        kav::ScopedListener listening(core.Events(), view);
        if (!core.StartRankQuery(param)) return ctx.Fail("查询排名时发生错误[0x002]！");
        core.WaitFinished();
    }
    view.Finish();
    engine.WaitForQueuedWrites(30000);

    struct Row {
        std::string id, name, pc, mobile;
    };
    std::vector<Row> rows;
    try {
        CppSQLite3DB db;
        db.Open(engine.AccountDbPath());
        CppSQLite3Statement st =
            db.CompileStatement("SELECT `name`, `pcranking`, `mranking` FROM `word` WHERE `id`=?;");
        for (const auto& id : ids) {
            st.BindText(1, id);
            CppSQLite3Query q = st.ExecuteQuery();
            if (!q.eof()) rows.push_back({id, q.getStringField(0), q.getStringField(1), q.getStringField(2)});
            q.Finalize();
            st.Reset();
        }
    } catch (const CppSQLite3Exception& e) {
        return ctx.Fail(e.what());
    }
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "result", core.GetLastError());
            w.Key("device");
            w.Int(param.device);
            w.Key("region");
            w.Int(param.regionCode);
            w.Key("keywords");
            w.StartArray();
            for (const auto& r : rows) {
                w.StartObject();
                kav::cli::WriteMember(w, "id", r.id);
                kav::cli::WriteMember(w, "name", r.name);
                kav::cli::WriteMember(w, "pcranking", r.pc);
                kav::cli::WriteMember(w, "mranking", r.mobile);
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
        });
    } else {
        for (const auto& r : rows)
            ctx.out << r.id << "\t" << r.name << "\tPC: " << (r.pc.empty() ? "-" : r.pc)
                    << "\t移动: " << (r.mobile.empty() ? "-" : r.mobile) << "\n";
        ctx.out << core.GetLastError() << "\n";
    }
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND(rank, "rank", "query the live ranks of keywords and store them",
                "rank [--account NAME] [--device pc|mobile|all] [--region NAME|当前地域] (--all | ID[,ID...]...)", Run);
