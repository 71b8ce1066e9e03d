// history: the bid history of the last three days (sort by a column, search a text).
#include <cstdlib>
#include <string>

#include "cli/AccountCommand.h"
#include "records/BidRecords.h"

namespace {

using kav::cli::Context;

int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    auto sort = args.Option("--sort");
    const bool asc = args.Flag("--asc");
    auto search = args.Option("--search");
    // A stray positional argument gives usage with the parser's error text, which may be empty.
    if (!args.Positional().empty() || !args.Error().empty()) return ctx.Usage(args.Error());
    std::string column;
    if (sort) {
        // Columns with an empty sortColumn cannot be sorted and are skipped. --sort matches either
        // the column's sort name or its caption, and if several match, the last match wins.
        for (const auto& c : kav::HistoryColumns())
            if (*c.sortColumn && (*sort == c.sortColumn || *sort == c.caption)) column = c.sortColumn;
        if (column.empty())
            return ctx.Usage("--sort 取 tctime word celv orgbid newbid ranking device region plan group 之一");
    }
    // The records are read offline, because starting the account would clear the last run's
    // results that this command shows.
    const auto accountDb = kav::cli::AccountDbOffline(ctx, account);
    if (!accountDb) return kav::cli::kExitFailure;
    const std::string& dbPath = accountDb->dbPath;
    const std::string& name = accountDb->name;

    CPricingHistoryLogic page;
    // Without --sort, both the column and the direction are empty and Load uses its own default
    // order. --asc given without --sort has no effect.
    if (!page.Load(dbPath, column, sort ? (asc ? "ASC" : "DESC") : "")) return ctx.Fail("读取调价历史时发生错误！");
    if (search && !search->empty()) page.Search(dbPath, *search);
    const auto rows = page.Rows();
    const auto& cols = kav::HistoryColumns();
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "account", name);
            kav::cli::WriteMember(w, "sort", page.SortColumn());
            kav::cli::WriteMember(w, "direction", page.SortDirection());
            w.Key("count");
            w.Int(page.RowCount());
            w.Key("rows");
            w.StartArray();
            // Each row becomes an object keyed by the columns' sort names. Column 0 is left out of
            // the JSON, although the text output prints it.
            for (size_t i = 0; i < rows.size(); ++i) {
                w.StartObject();
                for (size_t c = 1; c < cols.size(); ++c) {
                    const std::string key = cols[c].sortColumn;
                    const std::string text =
                        CPricingHistoryLogic::CellText(rows[i], static_cast<int>(i), static_cast<int>(c));
                    // The two bid columns are parsed from their cell text with strtod; text that
                    // does not start with a number becomes 0.
                    if (key == "orgbid" || key == "newbid")
                        kav::cli::WriteMoney(w, key.c_str(), std::strtod(text.c_str(), nullptr));
                    else
                        kav::cli::WriteMember(w, key.c_str(), text);
                }
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
        });
        return kav::cli::kExitOk;
    }
    // Text output: a tab-separated header of every caption, including column 0, then one line per
    // row, then the page's own row-count text.
    for (size_t c = 0; c < cols.size(); ++c) ctx.out << (c ? "\t" : "") << cols[c].caption;
    ctx.out << "\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t c = 0; c < cols.size(); ++c)
            ctx.out << (c ? "\t" : "")
                    << CPricingHistoryLogic::CellText(rows[i], static_cast<int>(i), static_cast<int>(c));
        ctx.out << "\n";
    }
    ctx.out << page.RowCountText() << "\n";
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND_HELP(history, "history", "显示最近三天的调价历史",
                     "history [--account NAME] [--sort COLUMN [--asc]] [--search TEXT]",
                     "  --sort COLUMN     按列排序：tctime word celv orgbid newbid ranking device region plan group\n"
                     "                    （也可写列标题）；默认按时间倒序\n"
                     "  --asc             升序（默认降序）\n"
                     "  --search TEXT     只显示包含 TEXT 的行\n"
                     "  --account NAME    使用的账户（默认最近登录的账户）\n"
                     "--json 中 orgbid、newbid 为数值（元，保留到分）。",
                     Run);
