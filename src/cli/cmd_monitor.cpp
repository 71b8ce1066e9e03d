// monitor: the monitored keyword set (up to 200), its strategy and the monitoring run.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/ApiManager.h"
#include "bidding/MonitorEngine.h"
#include "bidding/RunRules.h"
#include "cli/AccountCommand.h"
#include "cli/RegionChoice.h"
#include "common/Settings.h"

namespace {

using kav::cli::Context;

// "A-B" into its two numbers as texts ("3" alone gives "3" and "3").
bool SplitRange(const std::string& text, std::string* from, std::string* to) {
    // Both '-' and '~' separate the two numbers. Only the first separator counts, so "1-2-3" gives
    // "1" and "2-3", and the digit check then rejects "2-3".
    size_t dash = text.find_first_of("-~");
    *from = text.substr(0, dash);
    *to = dash == std::string::npos ? *from : text.substr(dash + 1);
    auto number = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    // An empty half fails, so "-5", "3-" and "" are all rejected.
    return number(*from) && number(*to);
}

// "8-20" or "0,1,5-7".
bool ParseHours(const std::string& text, std::vector<int>* hours) {
    size_t pos = 0;
    // The condition is <= so that a trailing comma produces one more, empty part, which SplitRange
    // rejects. As a result, "1," and an empty text both fail.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string part = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        std::string a, b;
        if (!SplitRange(part, &a, &b)) return false;
        // Whole digit strings of any length reach here: range-checked before any narrowing.
        const auto from = kav::cli::ParseInt(a), to = kav::cli::ParseInt(b);
        // Descending ranges such as "20-8" and hours above 23 fail. Negative hours cannot appear,
        // because '-' is taken as the separator.
        if (!from || !to || *from > *to || *to > 23) return false;
        for (int64_t h = *from; h <= *to; ++h) hours->push_back(static_cast<int>(h));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return true;
}

// The region's name from the directory (signed in), else its code.
std::string RegionName(int code) {
    // When the directory has no name for the code, the decimal code itself is returned.
    const std::string name = CApiManager::Instance().GetAreaName(std::to_string(code));
    return name.empty() ? std::to_string(code) : name;
}

// Copies the ranking bands and price limits into a STRUCT_TIAOJIA so HistoryStrategyText can
// format them. Device, region, mode, not-reached rule and hours are then joined with '|'. Device 2
// reads as mobile and anything else as computer. Priority 1 is rank-grabbing and anything else
// cost-saving. notReached 2 restores, 3 keeps the highest price, and anything else aims for the
// best ranking.
std::string StrategyText(const STRUCT_MONITOR_CELV& s) {
    STRUCT_TIAOJIA r;
    r.device = s.celv.device;
    r.heightpm1 = s.celv.heightpm1;
    r.lowpm1 = s.celv.lowpm1;
    r.heightpm2 = s.celv.heightpm2;
    r.lowpm2 = s.celv.lowpm2;
    r.minprice = s.celv.minprice;
    r.maxprice = s.celv.maxprice;
    return std::string(s.celv.device == 2 ? "移动设备" : "计算机") + "|" + kav::HistoryStrategyText(r) +
           "|地域:" + (s.celv.regionId == 0 ? std::string("计划地域") : RegionName(s.celv.regionId)) +
           "|方式:" + (s.celv.prioritytype == 1 ? "抢占排名" : "节约成本") + "|未达标:" +
           (s.celv.notReached == 2   ? "还原出价"
            : s.celv.notReached == 3 ? "保持最高价"
                                     : "最优排名") +
           "|时段:" + s.monitorTime;
}

// MESSAGE as a line, or with --json an object of the members FIELDS writes and then "message".
int PrintMessage(Context& ctx, const std::string& message,
                 const std::function<void(kav::cli::JsonWriter&)>& fields = {}) {
    if (!ctx.json()) {
        ctx.out << message << "\n";
        return kav::cli::kExitOk;
    }
    kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
        w.StartObject();
        // The caller's members are written first, so "message" is always the last member of the
        // object.
        if (fields) fields(w);
        kav::cli::WriteMember(w, "message", message);
        w.EndObject();
    });
    return kav::cli::kExitOk;
}

// Every option is read before anything else is checked. If any of them is present, the form is
// built, validated and saved; with none, the saved strategy is only shown.
int Strategy(Context& ctx, kav::cli::Args& args, const std::optional<std::string>& account) {
    auto device = args.Option("--device");
    auto region = args.Option("--region");
    auto minp = args.Option("--min");
    auto maxp = args.Option("--max");
    auto first = args.Option("--left");
    // --left is read first. --top is read only when --left is absent, and --range1 only when both
    // are absent; --right, --bottom and --range2 follow the same order below.
    if (!first) first = args.Option("--top");
    if (!first) first = args.Option("--range1");
    auto second = args.Option("--right");
    if (!second) second = args.Option("--bottom");
    if (!second) second = args.Option("--range2");
    auto mode = args.Option("--mode");
    auto notReached = args.Option("--not-reached");
    auto hours = args.Option("--hours");
    // The single positional word is "strategy" itself, because Run passes args with its
    // positionals still unread.
    if (args.Positional().size() != 1 || !args.Error().empty()) return ctx.Usage(args.Error());
    const bool set = device || region || minp || maxp || first || second || mode || notReached || hours;

    kav::MonitorForm form;
    if (set) {
        if (device && *device != "pc" && *device != "mobile") return ctx.Usage("--device 取 pc 或 mobile");
        // When --device is absent the form uses device 1 (computer).
        form.device = device && *device == "mobile" ? 2 : 1;
        // "全部地域" is the default region text. It is also the value tested below to decide whether a
        // sign-in and a region check are needed.
        form.region = region.value_or("全部地域");
        if (minp) form.minprice = *minp;
        // An absent --min leaves the form's own minprice in place, while an absent --max sets
        // maxprice to an empty text.
        form.maxprice = maxp.value_or("");
        if (first && !SplitRange(*first, &form.heightpm1, &form.lowpm1))
            return ctx.Usage("区间取“开始-结束”两个整数，例如 1-3");
        if (second && !SplitRange(*second, &form.heightpm2, &form.lowpm2))
            return ctx.Usage("区间取“开始-结束”两个整数，例如 1-3");
        const std::string m = mode.value_or("rank");
        if (m != "rank" && m != "cost") return ctx.Usage("--mode 取 rank 或 cost");
        form.tiaociType = m == "rank" ? "抢占排名" : "节约成本";
        const std::string n = notReached.value_or("best");
        if (n != "best" && n != "restore" && n != "keep") return ctx.Usage("--not-reached 取 best、restore 或 keep");
        form.notReached = n == "best" ? "最优排名" : n == "restore" ? "还原出价" : "保持最高价";
        // --hours replaces the default list completely. For example, "8-20" gives the 13 hours 8
        // through 20.
        form.hours = kav::DefaultMonitorHours();
        if (hours) {
            form.hours.clear();
            if (!ParseHours(*hours, &form.hours)) return ctx.Usage("--hours 取 8-20 或 0,1,5-7 这样的小时");
        }
    }
    if (!ctx.Start()) return kav::cli::kExitFailure;
    kav::cli::EngineScope scope(ctx);
    const auto accountDb = kav::cli::AccountDbOffline(ctx, account);
    if (!accountDb) return kav::cli::kExitFailure;
    const std::string& dbPath = accountDb->dbPath;
    std::string err;
    // A named region is looked up in the platform's region list, which needs a sign-in.
    if (set && form.region != "全部地域") {
        if (!CMainEngine::Instance().SignInWithStoredPassword(accountDb->name, &err))
            return ctx.Fail("登录失败: " + err);
        if (!kav::cli::CheckRegionName(ctx, form.region, kav::Settings::Instance().Str("current_location"), true))
            return kav::cli::kExitFailure;
    }
    STRUCT_MONITOR_CELV strategy;
    if (set) {
        // Only a strategy that passed validation is saved, and the same validated value is then
        // shown. This means the output reflects what was stored, not the raw options.
        kav::MonitorCheck check = kav::ValidateMonitorForm(
            form, kav::RegionLookup::FromApi(kav::Settings::Instance().Str("current_location")));
        if (!check.ok) return ctx.Fail(check.message);
        if (!kav::SaveMonitorStrategy(dbPath, check.strategy, &err)) return ctx.Fail(err);
        strategy = check.strategy;
    } else if (!kav::LoadMonitorStrategy(dbPath, &strategy)) {
        return ctx.Fail("还没有设置监控策略");
    } else if (strategy.celv.regionId != 0) {
        // The region's name comes from the directory; without a sign-in the code is shown.
        CMainEngine::Instance().SignInWithStoredPassword(accountDb->name, &err);
    }
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            const STRUCT_CELV& c = strategy.celv;
            w.StartObject();
            // The integer settings are written as name/value pairs in a fixed order, followed by
            // the region name, the two prices and the hours text.
            for (auto [k, v] : {std::pair<const char*, int>{"device", c.device},
                                {"regionCode", c.regionId},
                                {"range1Start", c.heightpm1},
                                {"range1End", c.lowpm1},
                                {"range2Start", c.heightpm2},
                                {"range2End", c.lowpm2},
                                {"notReached", c.notReached},
                                {"priority", c.prioritytype},
                                {"loopMinutes", c.loopminute}}) {
                w.Key(k);
                w.Int(v);
            }
            // Region code 0 stands for each plan's own region and is shown as "计划地域".
            kav::cli::WriteMember(w, "region", c.regionId == 0 ? std::string("计划地域") : RegionName(c.regionId));
            kav::cli::WriteMoney(w, "minPrice", c.minprice);
            kav::cli::WriteMoney(w, "maxPrice", c.maxprice);
            kav::cli::WriteMember(w, "hours", strategy.monitorTime);
            w.EndObject();
        });
    } else {
        if (set) ctx.out << "监控策略已保存\n";
        ctx.out << StrategyText(strategy) << "\n";
    }
    return kav::cli::kExitOk;
}

// --for takes a positive number of seconds. Without it, seconds stays -1, the stop test below
// never fires, and only an interrupt ends the run.
int Start(Context& ctx, kav::cli::Args& args, const std::optional<std::string>& account) {
    auto forText = args.Option("--for");
    if (args.Positional().size() != 1 || !args.Error().empty()) return ctx.Usage(args.Error());
    int64_t seconds = -1;
    if (forText) {
        auto n = kav::cli::ParseInt(*forText);
        if (!n || *n < 1) return ctx.Usage("--for 取秒数");
        seconds = *n;
    }
    kav::cli::StartedAccount session;
    if (!session.Open(ctx, account)) return kav::cli::kExitFailure;
    CMainEngine& engine = session.engine();
    std::string err;
    const std::string dbPath = engine.AccountDbPath();
    long long monitored = 0;
    try {
        // The monitored count is read before the run is planned. A database error ends the command
        // with its message.
        monitored = kav::CountStructure(dbPath).monitored;
    } catch (const CppSQLite3Exception& e) {
        return ctx.Fail(e.what());
    }
    kav::RunConditions conditions;
    conditions.accountStarted = true;  // the claim below stands for the other tasks
    // A verdict of NothingChosen, based on the monitored count, fails before the task claim is
    // taken or any strategy is loaded.
    if (kav::PlanMonitorStart(conditions, monitored).verdict == kav::RunStart::NothingChosen)
        return ctx.Fail(kav::kCliNoMonitorWords);
    STRUCT_MONITOR_CELV strategy;
    if (!kav::LoadMonitorStrategy(dbPath, &strategy))
        return ctx.Fail("还没有设置监控策略（kavbid-cli monitor strategy ...）");
    // Owned across processes before the marks are set, until the run has ended.
    TaskClaim claim = engine.ClaimTask(TaskKind::Monitoring);
    if (!claim) return ctx.Fail(claim.Refusal());
    std::vector<std::string> ids;
    // The keyword ids come from PrepareMonitorRun, and their count is the progress bar's total.
    if (!kav::PrepareMonitorRun(dbPath, &ids, &err)) return ctx.Fail(err);

    CMonitorTiaoJia& monitor = CMonitorTiaoJia::Instance();
    kav::cli::RunLogView view(ctx, false);
    monitor.SetStrategy(strategy);
    // When seconds is -1 the deadline is simply "now", but it is never checked because the stop
    // test requires seconds > 0.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds < 0 ? 0 : seconds);
    kav::cli::ProgressBar bar(ctx, "监控", static_cast<int64_t>(ids.size()));
    bar.SetNote("结束");
    // The bar shows how many keywords have ended their pass so far; for example, 3 of 5 prints as
    // "3/5 结束".
    auto tick = [&] {
        const size_t n = view.EndedCount();
        bar.Update(static_cast<int64_t>(n));
    };
    // The stop test, the notice shown while stopping, and the progress tick are all passed in. The
    // stopping notice goes to the error stream in text mode only, which keeps JSON output clean.
    const std::optional<int> ended = kav::cli::RunUntilStopped(
        engine, monitor, view, [&] { return seconds > 0 && std::chrono::steady_clock::now() >= end; },
        [&] {
            if (!ctx.json()) ctx.err << "正在为您停止监控，请稍等....\n";
        },
        tick);
    bar.Finish();
    // An empty result means another monitoring task was running. It is reported as such after the
    // bar has been finished.
    if (!ended) return ctx.Fail("正在执行监控任务，请停止监控后再操作！");
    const int final = *ended;
    const std::string message = final == TJENGINE_LOAD_ERROR ? kav::kMsgMonitorLoadError : kav::kMsgMonitorStopped;
    // Each keyword counts with its latest pass.
    kav::TaskTally tally;
    tally.total = ids.size();
    // Total is the number of prepared ids. Keywords with no result in the view count toward the
    // total but toward neither success nor failure.
    for (const auto& [id, result] : view.Results()) kav::cli::CountBidResult(tally, result);
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            w.Key("state");
            w.Int(final);
            kav::cli::WriteMember(w, "message", message);
            w.Key("finished");
            w.Uint(monitor.FinishedCount());
            kav::cli::WriteTally(w, tally);
            w.EndObject();
        });
    } else {
        ctx.out << message << "\n";
        kav::cli::PrintTally(ctx, tally);
    }
    // The exit status is 1 when the engine reports a load error or any keyword failed, otherwise
    // 0.
    return final == TJENGINE_LOAD_ERROR || tally.failed > 0 ? kav::cli::kExitFailure : kav::cli::kExitOk;
}

// --account is read first. The strategy and start subcommands are dispatched before any other
// positional is consumed, so they parse their own options.
int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    if (!args.Error().empty()) return ctx.Usage(args.Error());
    // Options are taken by the subcommands; peek at the first word that no option took (the
    // account's name after --account is not a subcommand).
    kav::cli::Args peek = args;
    const std::vector<std::string> words = peek.Positional();
    std::string sub = words.empty() ? std::string() : words.front();
    // strategy and start receive the original args, with all their options still unread.
    if (sub == "strategy") return Strategy(ctx, args, account);
    if (sub == "start") return Start(ctx, args, account);
    auto positional = args.Positional();
    if (positional.empty() || !args.Error().empty()) return ctx.Usage(args.Error());
    sub = positional[0];
    std::vector<std::string> ids;
    // Ids after the subcommand word are parsed for every subcommand, but they are required only
    // for add and remove, and list ignores them.
    if (!kav::cli::ParseIdList(std::vector<std::string>(positional.begin() + 1, positional.end()), &ids))
        return ctx.Usage(kav::cli::kMsgBadIds);
    if ((sub == "add" || sub == "remove") && ids.empty()) return ctx.Usage(sub + " 需要关键词编号");
    // The subcommand name is checked after the ids, so a bad id list is reported first even for an
    // unknown word.
    if (sub != "add" && sub != "remove" && sub != "list")
        return ctx.Usage("请指定 add、remove、list、strategy 或 start");
    const auto accountDb = kav::cli::AccountDbOffline(ctx, account);
    if (!accountDb) return kav::cli::kExitFailure;
    const std::string& dbPath = accountDb->dbPath;
    CMainEngine& engine = CMainEngine::Instance();

    // A false return ends the command with failure. The message is left to KnownKeywordIds, which
    // is given ctx.
    if ((sub == "add" || sub == "remove") && !kav::cli::KnownKeywordIds(ctx, dbPath, &ids, true))
        return kav::cli::kExitFailure;
    if (sub == "remove") {
        // Removing a keyword that is not monitored would report success for nothing.
        std::vector<std::string> notMonitored;
        try {
            // Ids that SortKeywordIds places in usable are treated as not monitored. Any such id
            // fails the whole removal, with the ids listed as "12, 34".
            const kav::KeywordIdSort sorted = kav::SortKeywordIds(dbPath, ids);
            notMonitored = sorted.usable;
        } catch (const CppSQLite3Exception& e) {
            return ctx.Fail(e.what());
        }
        if (!notMonitored.empty()) {
            std::string list;
            for (const auto& id : notMonitored) list += (list.empty() ? "" : ", ") + id;
            return ctx.Fail("关键词没有在监控中：" + list);
        }
    }
    if (sub == "add") {
        // The account is not started here: its folder's claims tell what other processes run.
        const CMainEngine::ActionGuard guard = engine.GuardAction(dbPath, TaskAction::OpenAddMonitorWords);
        // The guard is held for the rest of this block, covering the database change below. A
        // refusal is reported with its own text.
        if (!guard) return ctx.Fail(guard.Refusal());
        kav::MonitorAddResult r =
            kav::AddMonitorWords(dbPath, ids, engine.IsTaskRunningIn(kav::AccountDirOf(dbPath), TaskKind::Monitoring));
        if (!r.ok) return ctx.Fail(r.message);
        return PrintMessage(ctx, r.message, [&](kav::cli::JsonWriter& w) {
            w.Key("added");
            w.Uint64(r.added);
            w.Key("limitCut");
            w.Bool(r.limitCut);
        });
    }
    if (sub == "remove") {
        const CMainEngine::ActionGuard guard = engine.GuardAction(dbPath, TaskAction::DeleteMonitorWords);
        if (!guard) return ctx.Fail(guard.Refusal());
        std::string message;
        // Deletion failure and success both carry their text in message, which is printed as is.
        if (!kav::DeleteMonitorWords(dbPath, ids, &message)) return ctx.Fail(message);
        return PrintMessage(ctx, message);
    }
    std::vector<kav::MonitorWordRow> rows;
    try {
        // A database error while listing ends the command with the exception text.
        rows = kav::ListMonitorWords(dbPath);
    } catch (const CppSQLite3Exception& e) {
        return ctx.Fail(e.what());
    }
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartArray();
            for (const auto& r : rows) {
                w.StartObject();
                kav::cli::WriteMember(w, "id", r.wordId);
                kav::cli::WriteMember(w, "name", r.name);
                kav::cli::WriteMember(w, "plan", r.planName);
                kav::cli::WriteMember(w, "group", r.groupName);
                // The bid is stored as text; text that strtod cannot read is written as 0.
                kav::cli::WriteMoney(w, "bid", std::strtod(r.bid.c_str(), nullptr));
                kav::cli::WriteMember(w, "pcRank", r.pcranking);
                kav::cli::WriteMember(w, "mobileRank", r.mranking);
                kav::cli::WriteMember(w, "status", r.showdetails);
                w.EndObject();
            }
            w.EndArray();
        });
    } else {
        for (const auto& r : rows)
            ctx.out << r.wordId << "\t" << r.name << "\t" << r.planName << "\t" << r.groupName << "\t" << r.bid << "\t"
                    << r.pcranking << "\t" << r.mranking << "\t" << r.showdetails << "\n";
        // The last text line gives the number of monitored words listed.
        ctx.out << "共 " << rows.size() << " 个监控词\n";
    }
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND_HELP(monitor, "monitor", "管理监控词并运行监控（Ctrl-C 停止）",
                     "monitor [--account NAME] add ID... | remove ID... | list | strategy [--device pc|mobile] "
                     "[--region 地域] [--min P] [--max P] [--range1 A-B] [--range2 A-B] [--mode rank|cost] "
                     "[--not-reached best|restore|keep] [--hours 8-20] | start [--for SECONDS]",
                     "  add ID...           加入监控（最多200个；不存在的关键词被拒绝）\n"
                     "  remove ID...        移出监控（不存在或没有在监控中的关键词被拒绝）\n"
                     "  list                列出监控词\n"
                     "  strategy            不带选项时显示监控策略（含地域名称），带选项时设置：\n"
                     "    --device D        pc 或 mobile\n"
                     "    --region 地域     查询排名的地域（kavbid-cli regions）；默认 全部地域（各计划的地域）\n"
                     "    --min P, --max P  最低、最高出价（元；最高出价须小于1000）\n"
                     "    --range1 A-B      左侧/顶部区间（计算机 1-10，移动 1-5）；也可写 --left/--top\n"
                     "    --range2 A-B      右侧/底部区间（计算机 1-8，移动 1-5）；也可写 --right/--bottom\n"
                     "    --mode M          rank（抢占排名）或 cost（节约成本）\n"
                     "    --not-reached W   best、restore 或 keep\n"
                     "    --hours H         监控时段，例如 8-20 或 0,1,5-7\n"
                     "  start [--for S]     运行监控 S 秒（默认直到 Ctrl-C）；显示“3/5 结束”式的进度\n"
                     "  --account NAME      使用的账户（默认最近登录的账户）\n"
                     "start 的退出状态：没有关键词调价失败为 0，否则为 1；最后一行是计数。",
                     Run);
