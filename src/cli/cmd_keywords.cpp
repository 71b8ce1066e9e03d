// keywords: the downloaded keywords of an account, filtered by plan, group and keyword text.
#include <string>
#include <vector>

#include "cli/AccountCommand.h"
#include "storage/CppSQLite3.h"
#include "sync/SyncAccountCore.h"

namespace {

using kav::cli::Context;

struct Row {
    std::string id, name, planId, planName, groupId, groupName, bid, matchType, status, mobileStatus, optStatus,
        pcranking, mranking, bidcelv, wordtag;
};

int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    auto plan = args.Option("--plan");
    auto group = args.Option("--group");
    auto name = args.Option("--name");
    auto limitText = args.Option("--limit");
    if (!args.Positional().empty() || !args.Error().empty()) return ctx.Usage(args.Error());
    int64_t limit = 1000;
    if (limitText) {
        auto n = kav::cli::ParseInt(*limitText);
        if (!n || *n < 0) return ctx.Usage("--limit takes a number");
        limit = *n;
    }
    if (!ctx.Start()) return kav::cli::kExitFailure;
    kav::cli::NoteSandbox(ctx);
    const auto accountDb = kav::cli::AccountDbOffline(ctx, account);
    if (!accountDb) return kav::cli::kExitFailure;

    // Every filter is a bound value; LIKE patterns have their wildcards escaped.
    std::string sql =
        "select `id`,`name`,`planId`,`planName`,`groupId`,`groupName`,`bid`,`matchType`,`status`,`mobileStatus`,"
        "`optStatus`,`pcranking`,`mranking`,`bidcelv`,`wordtag` from `word` where 1";
    std::vector<kav::SqlValue> values;
    auto filter = [&](const std::optional<std::string>& v, const char* idColumn, const char* nameColumn) {
        if (!v) return;
        sql += std::string(" and (`") + idColumn + "`=? or `" + nameColumn + "` like ?" + kav::kLikeEscape + ")";
        values.emplace_back(*v);
        values.emplace_back(kav::LikeContains(*v));
    };
    filter(plan, "planId", "planName");
    filter(group, "groupId", "groupName");
    if (name) {
        sql += std::string(" and `name` like ?") + kav::kLikeEscape;
        values.emplace_back(kav::LikeContains(*name));
    }
    sql += " order by `planName`, `groupName`, `name` limit ?;";
    values.emplace_back(limit);

    std::vector<Row> rows;
    try {
        CppSQLite3DB db;
        db.Open(accountDb->dbPath);
        CppSQLite3Statement st = db.CompileStatement(sql);
        st.BindValues(values);
        for (CppSQLite3Query q = st.ExecuteQuery(); !q.eof(); q.nextRow()) {
            Row r;
            std::string* fields[] = {&r.id,        &r.name,      &r.planId,    &r.planName, &r.groupId,
                                     &r.groupName, &r.bid,       &r.matchType, &r.status,   &r.mobileStatus,
                                     &r.optStatus, &r.pcranking, &r.mranking,  &r.bidcelv,  &r.wordtag};
            for (int i = 0; i < 15; ++i) *fields[i] = q.getStringField(i);
            rows.push_back(std::move(r));
        }
    } catch (CppSQLite3Exception& e) {
        return ctx.Fail(e.ErrorMessage());
    }

    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartArray();
            for (const Row& r : rows) {
                w.StartObject();
                kav::cli::WriteMember(w, "id", r.id);
                kav::cli::WriteMember(w, "name", r.name);
                kav::cli::WriteMember(w, "planId", r.planId);
                kav::cli::WriteMember(w, "planName", r.planName);
                kav::cli::WriteMember(w, "groupId", r.groupId);
                kav::cli::WriteMember(w, "groupName", r.groupName);
                kav::cli::WriteMember(w, "bid", r.bid);
                kav::cli::WriteMember(w, "matchType", r.matchType);
                kav::cli::WriteMember(w, "matchTypeText", MatchTypeText(r.matchType));
                kav::cli::WriteMember(w, "status", r.status);
                kav::cli::WriteMember(w, "statusText", KeywordStatusText(r.status));
                kav::cli::WriteMember(w, "mobileStatus", r.mobileStatus);
                kav::cli::WriteMember(w, "mobileStatusText", MobileStatusText(r.mobileStatus));
                kav::cli::WriteMember(w, "optStatus", r.optStatus);
                kav::cli::WriteMember(w, "pcranking", r.pcranking);
                kav::cli::WriteMember(w, "mranking", r.mranking);
                kav::cli::WriteMember(w, "bidcelv", r.bidcelv);
                kav::cli::WriteMember(w, "wordtag", r.wordtag);
                w.EndObject();
            }
            w.EndArray();
        });
        return kav::cli::kExitOk;
    }
    ctx.out << "关键词\t出价\t匹配方式\t状态\t推广计划\t推广组\t策略\t标签\n";
    for (const Row& r : rows) {
        double bid = std::atof(r.bid.c_str());
        char bidText[32];
        std::snprintf(bidText, sizeof bidText, "%.2f", bid);
        ctx.out << r.name << "\t" << bidText << "\t" << MatchTypeText(r.matchType) << "\t"
                << KeywordStatusText(r.status) << "\t" << r.planName << "\t" << r.groupName << "\t" << r.bidcelv << "\t"
                << r.wordtag << "\n";
    }
    ctx.out << "共 " << rows.size() << " 个关键词\n";
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND(keywords, "keywords", "list the downloaded keywords (filters: plan, group, keyword text)",
                "keywords [--account NAME] [--plan ID|TEXT] [--group ID|TEXT] [--name TEXT] [--limit N]", Run);
