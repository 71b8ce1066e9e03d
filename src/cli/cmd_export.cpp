// export: the CSV exports of the keyword lists, the bid history and the keyword report.
#include <ctime>
#include <string>
#include <vector>

#include "cli/AccountCommand.h"
#include "records/AccountReports.h"
#include "records/BidRecords.h"
#include "records/CsvExport.h"

namespace {

using kav::cli::Context;

// The flow's success text without its question ("..., 是否现在打开导出的文件？").
std::string DoneText(int kind) {
    // Cuts the text at the first "，是否" and keeps what comes before it. A success text without that
    // question is returned unchanged.
    std::string t = kav::FlowTexts(kind).succeeded;
    const size_t q = t.find("，是否");
    return q == std::string::npos ? t : t.substr(0, q);
}

// Shared tail of every export kind: it asks BeginExport whether the rows can be exported, writes
// the CSV with a progress bar, then reports the path, the row count and the replaced count.
int Write(Context& ctx, int kind, const kav::CExportRows& rows, const std::string& account,
          const std::optional<std::string>& out, kav::CsvEncoding encoding) {
    const kav::ExportStart start = kav::BeginExport(kind, rows.RowCount());
    // A Stop answer ends the export before any path is chosen or any file is written.
    if (start.step == kav::ExportStart::Stop) return ctx.Fail(start.message);
    const std::string path =
        out ? *out : kav::DefaultExportName(kind, account, static_cast<int64_t>(std::time(nullptr))) + ".csv";
    kav::cli::ProgressBar bar(ctx, kav::FlowTexts(kind).dialogTitle, static_cast<int64_t>(rows.RowCount()));
    // The callback's total may differ from the initial row count, so the bar's total is reset on
    // every call before the position is updated.
    const kav::ExportResult r = kav::WriteCsv(kind, path, rows, encoding, [&bar](size_t done, size_t total) {
        bar.SetTotal(static_cast<int64_t>(total));
        bar.Update(static_cast<int64_t>(done));
    });
    // Finish runs before the result is checked, so the progress line is closed even when writing
    // failed.
    bar.Finish();
    if (!r.ok) return ctx.Fail(std::string(kav::FlowTexts(kind).failed) + " " + r.error);
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            w.Key("kind");
            w.Int(kind);
            kav::cli::WriteMember(w, "path", path);
            w.Key("rows");
            w.Uint64(r.rows);
            kav::cli::WriteMember(w, "encoding", encoding == kav::CsvEncoding::Gbk ? "gbk" : "utf8");
            w.Key("replaced");
            w.Uint64(r.replaced);
            w.EndObject();
        });
        return kav::cli::kExitOk;
    }
    ctx.out << DoneText(kind) << "：" << path << "（" << r.rows << " 行）\n";
    // Only printed when some characters were replaced.
    if (r.replaced) ctx.out << "有 " << r.replaced << " 个字符无法用GBK表示，已写为“?”\n";
    return kav::cli::kExitOk;
}

int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    auto out = args.Option("--out");
    auto encodingText = args.Option("--encoding");
    auto idsText = args.Option("--ids");
    const bool all = args.Flag("--all");
    auto search = args.Option("--search");
    const auto pos = args.Positional();
    if (!args.Error().empty()) return ctx.Usage(args.Error());
    if (pos.size() != 1) return ctx.Usage("需要一个子命令：keywords、monitor、history 或 report");
    const std::string& sub = pos[0];
    // Kind stays 0 when no subcommand name matches, and the !kind test below relies on that.
    int kind = 0;
    if (sub == "keywords") kind = kav::kExportSmartKeywords;
    if (sub == "monitor") kind = kav::kExportMonitorKeywords;
    if (sub == "history") kind = kav::kExportBidHistory;
    if (sub == "report") kind = kav::kExportKeywordReport;
    if (!kind) return ctx.Usage("未知的子命令：" + sub);
    const bool list = kind == kav::kExportSmartKeywords || kind == kav::kExportMonitorKeywords;
    // Every option combination is checked before ctx.Start, so misuse exits through Usage without
    // opening any account data.
    if (!list && (idsText || all)) return ctx.Usage("--ids 和 --all 只用于 keywords 和 monitor");
    if (idsText && all) return ctx.Usage("--ids 不能与 --all 同时使用");
    if (search && kind != kav::kExportBidHistory) return ctx.Usage("--search 只用于 history");
    std::vector<std::string> ids;
    // The single --ids value may hold several comma-separated ids. For example, "12,,34" gives ids
    // 12 and 34, while "12a" is refused.
    if (idsText && !kav::cli::ParseIdList({*idsText}, &ids)) return ctx.Usage("关键词编号必须是数字：" + *idsText);
    if (out && out->empty()) return ctx.Usage("导出路径不能为空");
    if (!ctx.Start()) return kav::cli::kExitFailure;
    // The encoding defaults to the stored CSV setting, which is read after Start; --encoding
    // overrides it for this run only.
    kav::CsvEncoding encoding = kav::CsvEncodingSetting();
    if (encodingText) {
        auto e = kav::ParseCsvEncoding(*encodingText);
        if (!e) return ctx.Usage("编码必须是 gbk 或 utf8：" + *encodingText);
        encoding = *e;
    }

    // Only the keyword report signs in, because it is built from the account's live keyword list;
    // the other kinds read the stored account database without starting the account.
    if (kind == kav::kExportKeywordReport) {
        kav::cli::StartedAccount acc;
        if (!acc.Open(ctx, account)) return kav::cli::kExitFailure;
        CAccountInfoLogic page;
        page.SetAccountDb(acc.engine().AccountDbPath());
        std::string err;
        if (!page.DoKeywordList(&err)) return ctx.Fail(std::string(kav::FlowTexts(kind).notBuilt) + " " + err);
        return Write(ctx, kind, kav::CKeywordReportExportRows(page), acc.name(), out, encoding);
    }
    const auto db = kav::cli::AccountDbOffline(ctx, account);
    if (!db) return kav::cli::kExitFailure;
    if (kind == kav::kExportBidHistory) {
        CPricingHistoryLogic page;
        if (!page.Load(db->dbPath)) return ctx.Fail("读取调价历史时发生错误！");
        // An empty --search behaves like no search.
        if (search && !search->empty()) page.Search(db->dbPath, *search);
        return Write(ctx, kind, kav::CHistoryExportRows(page), db->name, out, encoding);
    }
    // For the keyword lists, giving neither --all nor --ids selects nothing. This fails with the
    // flow's own text rather than a usage error, and only after the database has been found.
    if (!all && ids.empty()) return ctx.Fail(kav::FlowTexts(kind).nothing);
    kav::CTableRows rows;
    std::string err;
    // At most one of ids and all is in effect here, because giving both options together was
    // refused above.
    if (!kav::LoadKeywordExportRows(db->dbPath, kind, ids, all, &rows, &err))
        return ctx.Fail(std::string(kav::FlowTexts(kind).failed) + " " + err);
    return Write(ctx, kind, rows, db->name, out, encoding);
}

}  // namespace

KAV_CLI_COMMAND(export_csv, "export", "export a keyword list, the bid history or the keyword report as CSV",
                "export keywords|monitor|history|report [--account NAME] [--ids ID,...|--all] [--search TEXT] "
                "[--out FILE] [--encoding gbk|utf8]",
                Run);
