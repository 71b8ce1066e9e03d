// report: the account report page's panels — today's figures with the account information, the
// daily trend, the keyword report ordered by cost, and the invalid clicks.
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/AccountCommand.h"
#include "records/AccountReports.h"

namespace {

using kav::cli::Context;
using kav::cli::JsonWriter;

// A figure text as a JSON number (null when empty); counts as integers.
void Figure(JsonWriter& w, const char* key, const std::string& text, bool count) {
    w.Key(key);
    std::string t = text;
    // A trailing percent sign is dropped, so "3.5%" is written as 3.5. Empty text is written as
    // null rather than 0.
    if (!t.empty() && t.back() == '%') t.pop_back();
    if (t.empty())
        w.Null();
    else if (count)
        w.Int64(std::strtoll(t.c_str(), nullptr, 10));
    else
        w.Double(std::strtod(t.c_str(), nullptr));
}

// Writes the five trend figures into the JSON object already open on w. Views and clicks are
// written as integers; cost, rate and average price as doubles.
void Figures(JsonWriter& w, const kav::TrendFigures& f) {
    Figure(w, "cost", f.cost, false);
    Figure(w, "views", f.views, true);
    Figure(w, "clicks", f.clicks, true);
    Figure(w, "clickRate", f.clickRate, false);
    Figure(w, "avgPrice", f.avgPrice, false);
}

// Empty figure text prints as "--".
std::string OrDash(const std::string& s) { return s.empty() ? "--" : s; }

// --from/--to, or --days N ending yesterday. Empty texts: the caller's default.
bool DateRange(Context& ctx, kav::cli::Args& args, bool daysAllowed, std::string* start, std::string* end, int* days,
               std::string* error) {
    // Only trend and invalid call this, so --from, --to and --days are read from args only for
    // those sub-commands.
    auto from = args.Option("--from");
    auto to = args.Option("--to");
    // --days is read only when daysAllowed is set, which Run passes for trend.
    auto daysText = daysAllowed ? args.Option("--days") : std::nullopt;
    if (daysText) {
        auto n = kav::cli::ParseInt(*daysText);
        // Days must lie in 1..366; for example, --days 0 or --days 400 fails with an error that
        // quotes the given text.
        if (!n || *n < 1 || *n > 366) {
            *error = "天数必须是1到366之间的整数：" + *daysText;
            return false;
        }
        *days = static_cast<int>(*n);
    }
    // Giving only one of --from and --to is an error.
    if (from.has_value() != to.has_value()) {
        *error = "--from 和 --to 必须同时给出";
        return false;
    }
    if (from && daysText) {
        *error = "--days 不能与 --from/--to 同时使用";
        return false;
    }
    if (from) {
        for (const std::string* d : {&*from, &*to})
            if (!kav::IsReportDate(*d)) {
                *error = "日期格式不正确（应为YYYY-MM-DD）：" + *d;
                return false;
            }
        // Both dates passed IsReportDate, so comparing them as text orders YYYY-MM-DD dates by
        // date.
        if (*from > *to) {
            *error = "开始日期不能晚于结束日期：" + *from + " > " + *to;
            return false;
        }
        *start = *from;
        *end = *to;
    }
    (void)ctx;
    return true;
}

// Reloads the account facts without checking their result, then fetches today's figures; a failure
// there ends the command. The figures are printed with the labels built from the account facts.
int Today(Context& ctx, kav::cli::StartedAccount& acc, CAccountInfoLogic& page) {
    std::string err;
    page.ReloadAccountFacts(&err);
    if (!page.DoToday(&err)) return ctx.Fail(err);
    const kav::TodayFigures t = page.Today();
    const auto labels = kav::AccountInfoLabels(page.AccountFacts());
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "account", acc.name());
            w.Key("today");
            w.StartObject();
            Figure(w, "clicks", t.clicks, true);
            Figure(w, "views", t.views, true);
            Figure(w, "cost", t.cost, false);
            Figure(w, "clickRate", t.clickRate, false);
            w.EndObject();
            w.Key("info");
            w.StartObject();
            // Each label becomes a key of the info object, while the text form prints a caption
            // for each label.
            for (const auto& [label, text] : labels) kav::cli::WriteMember(w, label.c_str(), text);
            w.EndObject();
            w.EndObject();
        });
        return kav::cli::kExitOk;
    }
    ctx.out << "今日累计数据\n";
    for (const auto& f : kav::TodaySummary(t)) ctx.out << "  " << f.caption << "：" << f.value << " " << f.unit << "\n";
    ctx.out << "账户信息\n";
    for (const auto& [label, text] : labels) ctx.out << "  " << kav::AccountInfoCaption(label) << "：" << text << "\n";
    return kav::cli::kExitOk;
}

int Trend(Context& ctx, CAccountInfoLogic& page, const std::string& start, const std::string& end, int days,
          int device) {
    std::string err;
    page.SetDeviceClass(device);
    // An empty start means no range was given, so the trend covers the last days (14 unless --days
    // is set). Otherwise the explicit --from/--to range is used.
    const bool ok = start.empty() ? page.DoTrend(days, &err) : page.DoTrendRange(start, end, &err);
    if (!ok) return ctx.Fail(err);
    const kav::TrendResult t = page.Trend();
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "device", kav::DeviceValue(device));
            if (start.empty()) {
                w.Key("days");
                w.Int(days);
            } else {
                kav::cli::WriteMember(w, "from", start);
                kav::cli::WriteMember(w, "to", end);
            }
            w.Key("totals");
            w.StartObject();
            Figures(w, t.totals);
            w.EndObject();
            w.Key("rows");
            w.StartArray();
            for (const auto& r : t.rows) {
                w.StartObject();
                kav::cli::WriteMember(w, "date", r.date);
                Figures(w, r.figures);
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
        });
        return kav::cli::kExitOk;
    }
    ctx.out << "账户数据整体走势（" << kav::DeviceValue(device) << "）\n";
    for (const auto& f : kav::TrendSummary(t.totals))
        ctx.out << "  " << f.caption << "：" << f.value << " " << f.unit << "\n";
    ctx.out << "日期\t消费\t展现\t点击\t点击率\t平均点击价格\n";
    for (const auto& r : t.rows)
        ctx.out << r.date << "\t" << r.figures.cost << "\t" << r.figures.views << "\t" << r.figures.clicks << "\t"
                << OrDash(r.figures.clickRate) << "\t" << OrDash(r.figures.avgPrice) << "\n";
    // With no rows, the header is followed by a no-data line.
    if (t.rows.empty()) ctx.out << "暂无数据\n";
    return kav::cli::kExitOk;
}

// A limit of 0 shows every row. A positive limit caps the rows shown, while the JSON count and the
// closing total always give the full number.
int Keywords(Context& ctx, CAccountInfoLogic& page, int64_t limit) {
    std::string err;
    kav::cli::ProgressBar bar(ctx, "关键词报告", 0);
    // The total is unknown until the fetch reports it, so each callback resets the bar's total
    // before updating the done count.
    const bool ok = page.DoKeywordList(&err, [&bar](int64_t done, int64_t total) {
        bar.SetTotal(total);
        bar.Update(done);
    });
    bar.Finish();
    if (!ok) return ctx.Fail(err);
    const auto rows = page.KeywordRows();
    // For example, 500 rows with --limit 20 shows 20, and --limit 1000 shows all 500.
    const size_t shown = limit > 0 ? std::min<size_t>(rows.size(), static_cast<size_t>(limit)) : rows.size();
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](JsonWriter& w) {
            w.StartObject();
            w.Key("count");
            w.Uint64(rows.size());
            w.Key("rows");
            w.StartArray();
            for (size_t i = 0; i < shown; ++i) {
                const auto& r = rows[i];
                w.StartObject();
                Figure(w, "number", r.number, true);
                kav::cli::WriteMember(w, "keyword", r.keyword);
                kav::cli::WriteMember(w, "plan", r.plan);
                kav::cli::WriteMember(w, "group", r.group);
                Figure(w, "views", r.views, true);
                Figure(w, "clicks", r.clicks, true);
                Figure(w, "clickRate", r.clickRate, false);
                Figure(w, "cost", r.cost, false);
                Figure(w, "avgPrice", r.avgPrice, false);
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
        });
        return kav::cli::kExitOk;
    }
    const auto& caps = kav::KeywordReportCaptions();
    for (size_t c = 0; c < caps.size(); ++c) ctx.out << (c ? "\t" : "") << caps[c];
    ctx.out << "\n";
    for (size_t i = 0; i < shown; ++i) {
        const auto& r = rows[i];
        ctx.out << r.number << "\t" << r.keyword << "\t" << r.plan << "\t" << r.group << "\t" << r.views << "\t"
                << r.clicks << "\t" << r.clickRate << "\t" << r.cost << "\t" << r.avgPrice << "\n";
    }
    ctx.out << "共 " << rows.size() << " 个关键词\n";
    return kav::cli::kExitOk;
}

// start and end arrive empty when no --from/--to was given, and are passed as they are to
// FetchInvalidClicks.
int Invalid(Context& ctx, const std::string& start, const std::string& end, int device) {
    std::string err;
    std::vector<kav::InvalidClickRow> rows;
    bool collected = false;
    if (!kav::FetchInvalidClicks(start, end, kav::DeviceValue(device), &rows, &collected, &err)) return ctx.Fail(err);
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "device", kav::DeviceValue(device));
            w.Key("rows");
            w.StartArray();
            for (const auto& r : rows) {
                w.StartObject();
                kav::cli::WriteMember(w, "date", r.date);
                Figure(w, "clicks", r.clicks, true);
                Figure(w, "billedClicks", r.billedClicks, true);
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
        });
        return kav::cli::kExitOk;
    }
    ctx.out << "无效点击数据总览\n日期\t虑前总点击\t计费点击\n";
    for (const auto& r : rows) ctx.out << r.date << "\t" << r.clicks << "\t" << r.billedClicks << "\n";
    if (rows.empty()) ctx.out << "暂无数据\n";
    return kav::cli::kExitOk;
}

// Checks the sub-command and its options before opening the account, then sets the account
// database on the page and hands off to one panel function, which writes its own JSON or text.
int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    auto deviceText = args.Option("--device");
    auto limitText = args.Option("--limit");
    std::vector<std::string> pos;
    std::string start, end, error;
    // The trend length used when neither --days nor a date range is given.
    int days = 14;
    // The sub-command decides which options it takes; read it first.
    {
        // peek reads every option, so that only the sub-command is left as a positional argument;
        // args itself stays unread here.
        kav::cli::Args peek(ctx.args);
        peek.Option("--account");
        peek.Option("--device");
        peek.Option("--limit");
        peek.Option("--from");
        peek.Option("--to");
        peek.Option("--days");
        pos = peek.Positional();
    }
    if (pos.size() != 1) return ctx.Usage("需要一个子命令：today、trend、keywords 或 invalid");
    const std::string sub = pos[0];
    if (sub != "today" && sub != "trend" && sub != "keywords" && sub != "invalid")
        return ctx.Usage("未知的子命令：" + sub);
    if ((sub == "trend" || sub == "invalid") && !DateRange(ctx, args, sub == "trend", &start, &end, &days, &error))
        return ctx.Usage(error);
    // Read from args for its effect before Error is checked; the sub-command itself was taken from
    // peek.
    args.Positional();
    if (!args.Error().empty()) return ctx.Usage(args.Error());
    int device = 0;
    if (deviceText) {
        if (sub != "trend" && sub != "invalid") return ctx.Usage("--device 只用于 trend 和 invalid");
        // DeviceClassOf returns a negative value for an unknown name; without --device the device
        // stays 0.
        device = kav::DeviceClassOf(*deviceText);
        if (device < 0) return ctx.Usage("设备必须是 all、computer 或 mobile：" + *deviceText);
    }
    int64_t limit = 0;
    if (limitText) {
        // Parsed before the sub-command check, but --limit on any sub-command other than keywords
        // is rejected before the value is judged.
        auto n = kav::cli::ParseInt(*limitText);
        if (sub != "keywords") return ctx.Usage("--limit 只用于 keywords");
        if (!n || *n < 1) return ctx.Usage("--limit 必须是正整数：" + *limitText);
        limit = *n;
    }

    kav::cli::StartedAccount acc;
    if (!acc.Open(ctx, account)) return kav::cli::kExitFailure;
    // Given this account's database path before the panel runs, so each panel reads this account's
    // data.
    CAccountInfoLogic page;
    page.SetAccountDb(acc.engine().AccountDbPath());
    if (sub == "today") return Today(ctx, acc, page);
    if (sub == "trend") return Trend(ctx, page, start, end, days, device);
    if (sub == "keywords") return Keywords(ctx, page, limit);
    // Every other sub-command has already been handled or rejected above, so only invalid reaches
    // this line.
    return Invalid(ctx, start, end, device);
}

}  // namespace

// Registers the command name report with its summary and usage line, with Run as the entry point.
KAV_CLI_COMMAND(report, "report", "account reports: today's figures, trend, keyword report, invalid clicks",
                "report today|trend|keywords|invalid [--account NAME] [--days N | --from YYYY-MM-DD --to YYYY-MM-DD] "
                "[--device all|computer|mobile] [--limit N]",
                Run);
