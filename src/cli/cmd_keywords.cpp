// keywords: the keyword list page (or the monitor page with --monitored) as the client shows it:
// the tree, tag, name and advanced-search filters, the page's sorting and its computed cells.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bidding/KeywordPage.h"
#include "cli/AccountCommand.h"
#include "records/AccountTree.h"
#include "records/BidRecords.h"
#include "records/WordTags.h"

namespace {

using kav::KeywordField;
using kav::KeywordPageKind;
using kav::cli::Context;

// Every value of a repeatable option, taken out of ARGS.
std::vector<std::string> TakeAll(std::vector<std::string>& args, const std::string& name) {
    // Pulls every "NAME VALUE" pair and every "NAME=VALUE" entry out of args, in order, so Args
    // below never sees the repeated option. Scanning stops at "--", and a bare NAME with no value
    // after it is left in place. For example, {--tag, a, --tag=b, --x} gives {a, b} and leaves
    // {--x}.
    std::vector<std::string> values;
    for (size_t i = 0; i < args.size();) {
        if (args[i] == "--") break;
        if (args[i] == name && i + 1 < args.size()) {
            values.push_back(args[i + 1]);
            // After an erase, i stays where it is, so the element that shifted into position i is
            // examined next.
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        } else if (args[i].rfind(name + "=", 0) == 0) {
            values.push_back(args[i].substr(name.size() + 1));
            args.erase(args.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    return values;
}

// The English aliases pick the first four kGaojiTypes entries by index; otherwise the text must
// equal one entry exactly. Any other text returns an empty string, which the caller refuses.
std::string SearchType(const std::string& text) {
    static const std::pair<const char*, int> aliases[] = {{"word", 0}, {"plan", 1}, {"group", 2}, {"result", 3}};
    for (const auto& [alias, index] : aliases)
        if (text == alias) return kav::kGaojiTypes[index];
    for (const char* t : kav::kGaojiTypes)
        if (text == t) return t;
    return {};
}

// Accepts an English alias or the action word itself, and returns the action word. Unknown text
// returns an empty string, which then fails the GaojiActions check in Run.
std::string SearchAction(const std::string& text) {
    static const std::pair<const char*, const char*> aliases[] = {
        {"contains", "包含"}, {"excludes", "不包含"}, {"equals", "等于"}, {"not-equals", "不等于"}};
    for (const auto& [alias, action] : aliases)
        if (text == alias || text == action) return action;
    return {};
}

// Splits on commas and drops empty items. For example, ",a,,b," gives {a, b} and empty text gives
// nothing; pos may equal size so the piece after a final comma is still read, and it is dropped
// because it is empty.
std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (!item.empty()) out.push_back(item);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return out;
}

// Rounds to whole fen, e.g. 3.14159 gives 3.14.
double Fen(double v) { return std::round(v * 100.0) / 100.0; }

// One cell as a JSON value: money and ratios as numbers, row number and ids as integers.
void WriteCell(kav::cli::JsonWriter& w, const kav::CKeywordPageLogic& page, const kav::STRUCT_SMARTLIST& r, int row,
               int col) {
    // Col indexes page.Columns(), the same index that CellText uses, so the field and the text
    // always describe the same cell.
    const kav::KeywordColumn& c = page.Columns()[static_cast<size_t>(col)];
    switch (c.field) {
        case KeywordField::RowNumber:
            w.Int(row + 1);
            return;
        case KeywordField::OrgPcBid:
            w.Double(Fen(r.orgBid));
            return;
        case KeywordField::CurPcBid:
            w.Double(Fen(r.curBid));
            return;
        case KeywordField::OrgMobileBid:
            // The mobile bids are computed as the PC bid times the rate, e.g. rate 1.5 and orgBid
            // 2.00 give 3.00.
            w.Double(Fen(r.rate * r.orgBid));
            return;
        case KeywordField::CurMobileBid:
            w.Double(Fen(r.rate * r.curBid));
            return;
        case KeywordField::Change:
            // Whole fen, as the cell computes it.
            w.Double(static_cast<double>(std::llround(r.curBid * 100.0) - std::llround(r.orgBid * 100.0)) / 100.0);
            return;
        case KeywordField::MobileRatio:
            w.Double(Fen(r.rate));
            return;
        case KeywordField::LowestPrice:
        case KeywordField::LeftPrice:
        case KeywordField::Left3Price: {
            // These prices are read back from the page's cell text. Empty text, or text with
            // anything left after the number (e.g. "abc" or "-"), is written as null instead of 0.
            std::string text = page.CellText(row, col);
            char* end = nullptr;
            double v = std::strtod(text.c_str(), &end);
            if (text.empty() || (end && *end))
                w.Null();
            else
                w.Double(Fen(v));
            return;
        }
        default:
            // Every other field is written as its display text.
            kav::cli::WriteString(w, page.CellText(row, col));
    }
}

int Run(Context& ctx) {
    // A copy is taken because TakeAll erases the --tag entries from the vector it is given.
    std::vector<std::string> rest = ctx.args;
    std::vector<std::string> tagOptions = TakeAll(rest, "--tag");
    kav::cli::Args args(rest);
    auto account = args.Option("--account");
    auto plan = args.Option("--plan");
    auto group = args.Option("--group");
    auto name = args.Option("--name");
    const bool exact = args.Flag("--exact");
    auto searchType = args.Option("--search-type");
    auto searchAction = args.Option("--search-action");
    auto searchText = args.Option("--search-text");
    auto sort = args.Option("--sort");
    const bool monitored = args.Flag("--monitored");
    auto limitText = args.Option("--limit");
    auto offsetText = args.Option("--offset");
    if (!args.Positional().empty() || !args.Error().empty())
        return ctx.Usage(args.Error().empty() ? "多余的参数" : args.Error());

    const KeywordPageKind kind = monitored ? KeywordPageKind::Monitor : KeywordPageKind::Smart;
    kav::KeywordFilter filter;
    filter.tags = tagOptions;
    // --exact has no meaning without a name to compare, so it is refused on its own.
    if (exact && !name) return ctx.Usage("--exact 需要和 --name 一起使用");
    if (name) {
        filter.name = *name;
        filter.exact = exact;
    }
    // Any one of the three search options turns on advanced search. Type and action are both
    // required; the text may be omitted and then counts as empty.
    if (searchType || searchAction || searchText) {
        if (!searchType || !searchAction) return ctx.Usage("高级搜索需要 --search-type 和 --search-action");
        filter.searchType = SearchType(*searchType);
        if (filter.searchType.empty())
            return ctx.Usage("查找的类型选择有误，请重新选择！（关键词名称、推广计划名称、推广组名称、调价结果）");
        filter.searchAction = SearchAction(*searchAction);
        // Only the adjustment-result type (index 3) has its own action list; the three name types
        // all use index 0's list.
        const int typeIndex = filter.searchType == kav::kGaojiTypes[3] ? 3 : 0;
        auto actions = kav::GaojiActions(typeIndex);
        if (std::find(actions.begin(), actions.end(), filter.searchAction) == actions.end())
            return ctx.Usage("高级搜索的条件有误：" + *searchAction);
        std::vector<std::string> checked;
        std::string text = searchText.value_or("");
        // For results, the text is a list of result captions, each checked against
        // kGaojiResultOptions and passed as the checked list. The text is then cleared, so only
        // that list carries the choice.
        if (typeIndex == 3) {
            for (const std::string& caption : SplitCommas(text)) {
                auto& opts = kav::kGaojiResultOptions;
                if (std::find(std::begin(opts), std::end(opts), caption) == std::end(opts))
                    return ctx.Usage("未知的调价结果：" + caption);
                checked.push_back(caption);
            }
            text.clear();
        }
        std::string error;
        // GaojiBuildValue combines type, text and checked results into filter.searchValue; its
        // error message goes straight to usage.
        if (!kav::GaojiBuildValue(filter.searchType, text, checked, &filter.searchValue, &error))
            return ctx.Usage(error);
    }
    if (monitored && (plan || group || !filter.tags.empty() || filter.HasSearch()))
        return ctx.Usage("监控页只能按关键词名称查找（--name）");
    // AllPlans is set only on the smart page, and only when nothing is ticked and no tag is given.
    filter.allPlans = !monitored && !plan && !group && filter.tags.empty();

    int sortColumn = -1;
    bool descending = false;
    if (sort) {
        std::string column = *sort;
        // The direction is whatever follows the last colon. For example, "pcBid:desc" sorts pcBid
        // descending, and a column without a colon sorts ascending.
        if (size_t colon = column.rfind(':'); colon != std::string::npos) {
            std::string dir = column.substr(colon + 1);
            if (dir != "desc" && dir != "asc") return ctx.Usage("排序方向只能是 asc 或 desc：" + dir);
            descending = dir == "desc";
            column = column.substr(0, colon);
        }
        sortColumn = kav::FindKeywordColumn(kind, column);
        // The column must exist for this page kind and must allow sorting.
        if (sortColumn < 0 || kav::KeywordColumns(kind)[static_cast<size_t>(sortColumn)].sort == kav::ColumnSort::None)
            return ctx.Usage("不能按此列排序：" + column);
    }
    // The limit defaults to 1000 rows. A limit of 0 is accepted and prints only the summary.
    int64_t limit = 1000, offset = 0;
    if (limitText) {
        auto n = kav::cli::ParseInt(*limitText);
        if (!n || *n < 0) return ctx.Usage("--limit 需要一个不小于 0 的整数");
        limit = *n;
    }
    if (offsetText) {
        auto n = kav::cli::ParseInt(*offsetText);
        if (!n || *n < 0) return ctx.Usage("--offset 需要一个不小于 0 的整数");
        offset = *n;
    }

    if (!ctx.Start()) return kav::cli::kExitFailure;
    kav::cli::NoteSandbox(ctx);
    // The keyword list is read from the account database without signing in.
    const auto accountDb = kav::cli::AccountDbOffline(ctx, account);
    if (!accountDb) return kav::cli::kExitFailure;

    // Plans and groups are ticked as in the tree: by id, or every node whose name contains the text.
    // Ids, names and tags that the account does not have are refused rather than shown as an empty list.
    try {
        if (plan || group) {
            std::vector<kav::AccountTreeNode> plans, groups;
            // The tree is flattened into one list of all plans and one of all groups to match
            // against.
            for (const auto& p : kav::LoadAccountTree(accountDb->dbPath)) {
                plans.push_back(p.plan);
                groups.insert(groups.end(), p.groups.begin(), p.groups.end());
            }
            auto tick = [&](const std::optional<std::string>& option, const std::vector<kav::AccountTreeNode>& nodes,
                            std::vector<std::string>* ids, const char* what) -> std::string {
                if (!option) return {};
                for (const std::string& item : SplitCommas(*option)) {
                    // An all-digit item matches an id exactly; any other item matches names by
                    // substring. So "brand" ticks both "brand A" and "brand B".
                    const bool isId = item.find_first_not_of("0123456789") == std::string::npos;
                    size_t before = ids->size();
                    for (const auto& n : nodes)
                        if (isId ? n.id == item : n.name.find(item) != std::string::npos) ids->push_back(n.id);
                    // Each item has to tick at least one node, otherwise the command fails naming
                    // that item.
                    if (ids->size() == before) return std::string(what) + "不存在：" + item;
                }
                // Options holding only commas, such as "--plan ,", split into no items and are
                // refused here.
                if (ids->empty()) return std::string(what) + "不能为空";
                return {};
            };
            if (std::string e = tick(plan, plans, &filter.planIds, "推广计划"); !e.empty()) return ctx.Fail(e);
            if (std::string e = tick(group, groups, &filter.groupIds, "推广组"); !e.empty()) return ctx.Fail(e);
            filter.allPlans = false;
        }
        if (!filter.tags.empty()) {
            auto known = kav::ListWordTags(accountDb->dbPath);
            for (const auto& t : filter.tags)
                if (std::find(known.begin(), known.end(), t) == known.end())
                    return ctx.Fail("分组【" + t + "】不存在！");
        }
    } catch (const CppSQLite3Exception& e) {
        return ctx.Fail("读取账户数据失败：" + e.ErrorMessage());
    }

    kav::CSmartLogic smart;
    kav::CMonitorLogic monitor;
    // Both page objects are constructed, and the filter and loading go through the base-class
    // reference to the chosen one.
    kav::CKeywordPageLogic& page = monitored ? static_cast<kav::CKeywordPageLogic&>(monitor) : smart;
    page.SetFilter(filter);
    std::string error;
    bool ok = true;
    int64_t counted = -1;
    // The default order and the database-sortable columns are read in database order. Any other
    // sortable column needs a full load and is then sorted by HeaderClick, the same way as
    // clicking the column header.
    if (sortColumn < 0 || page.Columns()[static_cast<size_t>(sortColumn)].sort == kav::ColumnSort::Database) {
        // A database order: only the rows up to the last one printed are read, the total is counted.
        const std::string column = sortColumn < 0 ? "id" : page.Columns()[static_cast<size_t>(sortColumn)].dbColumn;
        const std::string direction = sortColumn < 0 || descending ? "DESC" : "ASC";
        // Reads only offset + limit rows, e.g. offset 20 and limit 10 read 30 rows.
        ok = page.LoadFirstRows(accountDb->dbPath, column, direction, static_cast<size_t>(offset + limit), &error);
        // If fewer rows came back than were asked for, that count is already the total. Only a
        // full read needs a separate count.
        if (ok && page.RowCount() >= offset + limit) {
            counted = page.CountRows(accountDb->dbPath, &error);
            ok = counted >= 0;
        }
    } else {
        ok = page.Load(accountDb->dbPath, "", "", &error) &&
             page.HeaderClick(accountDb->dbPath, sortColumn, descending, nullptr, &error);
    }
    if (!ok) return ctx.Fail("读取关键词失败：" + error);

    const int total = counted >= 0 ? static_cast<int>(counted) : page.RowCount();
    // Both ends are clamped to the total. For example, total 25, offset 20 and limit 10 give rows
    // 20 to 25, and offset 30 gives first = last = 25, so no rows.
    const int first = static_cast<int>(std::min<int64_t>(offset, total));
    const int last = static_cast<int>(std::min<int64_t>(total, first + limit));
    const auto& cols = page.Columns();

    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            w.Key("page");
            kav::cli::WriteString(w, monitored ? "monitor" : "smart");
            w.Key("total");
            w.Int(total);
            w.Key("offset");
            w.Int(first);
            w.Key("shown");
            w.Int(last - first);
            w.Key("rows");
            w.StartArray();
            for (int row = first; row < last; ++row) {
                kav::STRUCT_SMARTLIST r;
                page.RowAt(row, &r);
                w.StartObject();
                w.Key("id");
                w.Int64(r.id);
                for (int col = 0; col < static_cast<int>(cols.size()); ++col) {
                    // The check-box column is skipped. The id is written first and planId last,
                    // and the other cells are keyed by their column key.
                    if (cols[static_cast<size_t>(col)].field == KeywordField::Check) continue;
                    w.Key(cols[static_cast<size_t>(col)].key);
                    WriteCell(w, page, r, row, col);
                }
                w.Key("planId");
                w.Int64(r.planId);
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
        });
        return kav::cli::kExitOk;
    }

    // The page's columns (without the check box), the keyword id after the row number.
    for (size_t col = 0; col < cols.size(); ++col) {
        if (cols[col].field == KeywordField::Check) continue;
        // The row-number column's caption is followed by an extra keyword-id header, matching the
        // id printed after each row number below.
        ctx.out << cols[col].caption << (cols[col].field == KeywordField::RowNumber ? "\t关键词ID" : "")
                << (col + 1 < cols.size() ? "\t" : "\n");
    }
    for (int row = first; row < last; ++row) {
        kav::STRUCT_SMARTLIST r;
        page.RowAt(row, &r);
        for (size_t col = 0; col < cols.size(); ++col) {
            if (cols[col].field == KeywordField::Check) continue;
            ctx.out << page.CellText(row, static_cast<int>(col));
            if (cols[col].field == KeywordField::RowNumber) ctx.out << "\t" << r.id;
            ctx.out << (col + 1 < cols.size() ? "\t" : "\n");
        }
    }
    // The summary says whether all rows were shown, the first rows, or a middle range with a
    // 1-based start. For example, first 20 and last 25 of 40 print "第 21–25 个".
    if (last - first == total)
        ctx.out << "共 " << total << " 个关键词\n";
    else if (first == 0)
        ctx.out << "显示前 " << last << " 个，共 " << total << " 个\n";
    else
        ctx.out << "显示第 " << (first + 1) << "–" << last << " 个，共 " << total << " 个\n";
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND(keywords, "keywords", "关键词列表（调价页或监控页）：筛选、排序，与客户端列表一致",
                "keywords [--account NAME] [--monitored] [--plan ID|名称,...] [--group ID|名称,...] [--tag NAME]... "
                "[--name TEXT [--exact]] [--search-type 关键词名称|推广计划名称|推广组名称|调价结果 "
                "--search-action 包含|不包含|等于|不等于 --search-text TEXT] [--sort COLUMN[:desc]] "
                "[--limit N] [--offset N]\n"
                "  --plan/--group  左侧账户树勾选的推广计划/推广组：编号或名称中的文字，逗号分隔（两者都给时为“或”）\n"
                "  --tag           关键词分组，可重复\n"
                "  --name          关键词名称包含 TEXT；--exact 为完全相同\n"
                "  --search-*      高级搜索；调价结果的 TEXT 为逗号分隔的 符合目标,超出目标,未达目标,调价失败,"
                "修改出价失败,手动停止\n"
                "  --sort          列名（如 name、pcBid、pcRank、planName）或列标题，:desc 为降序\n"
                "  --monitored     监控页（只列监控中的关键词）\n"
                "  --limit         最多显示的行数（默认 1000），--offset 跳过的行数",
                Run);
