// log: the bid log of one keyword in the current run.
#include <string>

#include "cli/AccountCommand.h"
#include "records/BidRecords.h"
#include "storage/CppSQLite3.h"

namespace {

using kav::cli::Context;

int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    auto positional = args.Positional();
    if (positional.size() != 1 || !args.Error().empty()) return ctx.Usage(args.Error());
    const std::string wordId = positional[0];
    const auto accountDb = kav::cli::AccountDbOffline(ctx, account);
    if (!accountDb) return kav::cli::kExitFailure;
    const std::string& dbPath = accountDb->dbPath;

    std::vector<STRUCT_TCLOG_ROW> rows;
    std::string word, strategy;
    try {
        rows = kav::LoadTcLog(dbPath, wordId);
        CppSQLite3DB db;
        db.Open(dbPath);
        auto q = db.execQuery("SELECT `name`, `bidcelv` FROM `word` WHERE `id`=?;", wordId);
        if (!q.eof()) {
            word = q.getStringField(0);
            strategy = q.getStringField(1);
        }
    } catch (const CppSQLite3Exception& e) {
        return ctx.Fail(e.what());
    }
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "wordId", wordId);
            kav::cli::WriteMember(w, "word", word);
            kav::cli::WriteMember(w, "strategy", strategy);
            w.Key("rows");
            w.StartArray();
            for (const auto& r : rows) {
                w.StartObject();
                kav::cli::WriteMember(w, "time", kav::RecordTimeText(r.tctime));
                kav::cli::WriteMember(w, "bid", r.bid);
                kav::cli::WriteMember(w, "ranking", r.ranking);
                kav::cli::WriteMember(w, "remark", r.remark);
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
        });
        return kav::cli::kExitOk;
    }
    ctx.out << kav::TcLogWindowTitle(word, strategy) << "\n";
    for (const auto& r : rows)
        ctx.out << kav::RecordTimeText(r.tctime) << "\t" << r.bid << "\t" << r.ranking << "\t" << r.remark << "\n";
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND(log, "log", "show the bid log of one keyword", "log [--account NAME] WORDID", Run);
