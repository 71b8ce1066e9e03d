// strategy set|show|delete: the strategy window of the smart pricing page, as a command.
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bidding/Strategy.h"
#include "cli/AccountCommand.h"
#include "cli/RegionChoice.h"
#include "common/Settings.h"

namespace {

using kav::cli::Context;

// Keyword ids from what is left of the arguments; false after printing the usage.
bool KeywordIds(Context& ctx, kav::cli::Args& args, std::vector<std::string>* ids) {
    // `Set` takes every option before calling this, so what remains positional is treated as ids.
    // An empty list still returns true, and each caller decides how to handle it.
    const std::vector<std::string> pos = args.Positional();
    if (!args.Error().empty()) {
        ctx.Usage(args.Error());
        return false;
    }
    if (!kav::cli::ParseIdList(pos, ids)) {
        ctx.Usage(kav::cli::kMsgBadIds);
        return false;
    }
    return true;
}

// "A~B" into the two edit texts of a range; false when it is not two whole numbers.
bool RangeTexts(const std::string& text, std::string* start, std::string* end) {
    // Splits at the first `~`: `"2~6"` gives start `"2"` and end `"6"`. Both outputs are written
    // even when the number check then fails, but the caller stops with usage in that case.
    const size_t tilde = text.find('~');
    if (tilde == std::string::npos) return false;
    *start = text.substr(0, tilde);
    *end = text.substr(tilde + 1);
    return kav::cli::ParseInt(*start).has_value() && kav::cli::ParseInt(*end).has_value();
}

// Reads every option into a `StrategyForm`, checks the keyword ids against the database and loads
// their targets. It then runs the region checks, validates the form into a strategy, and saves
// that strategy for all targets together.
int Set(Context& ctx, CMainEngine& engine, kav::cli::Args& args) {
    auto device = args.Option("--device");
    auto fixed = args.Option("--fixed");
    auto side = args.Option("--side");
    auto range1 = args.Option("--range1");
    auto range2 = args.Option("--range2");
    auto minPrice = args.Option("--min");
    auto maxPrice = args.Option("--max");
    auto region = args.Option("--region");
    auto loop = args.Option("--loop");
    auto priority = args.Option("--priority");
    auto notReached = args.Option("--not-reached");
    bool joinRun = args.Flag("--join-run");
    std::vector<std::string> ids;
    if (!KeywordIds(ctx, args, &ids)) return kav::cli::kExitUsage;
    // An empty id list is reported as a failure with the window's message, not as a usage error.
    if (ids.empty()) return ctx.Fail("请先选择要设置策略的关键词！");

    kav::StrategyForm form;
    if (device) {
        if (*device != "pc" && *device != "mobile") return ctx.Usage("--device 取 pc 或 mobile");
        // `mobile` maps to 2 and `pc` to 1. Without `--device` the form's own device value is
        // kept, and the fixed-side default below reads that value.
        form.device = *device == "mobile" ? 2 : 1;
    }
    if (fixed) {
        auto n = kav::cli::ParseInt(*fixed);
        if (!n || *n < 1 || *n > 5) return ctx.Usage("--fixed 取 1 到 5 的名次");
        form.fixedMode = true;
        // The position is 1-based on the command line and 0-based in the form: `--fixed 3` stores
        // index 2.
        form.fixedIndex = static_cast<int>(*n) - 1;
        // The default side follows the device, top for mobile and left otherwise, so the device
        // must be parsed before this line.
        form.fixedSide = side.value_or(form.device == 2 ? "顶部" : "左侧");
        // Mobile accepts the top or bottom side; any other device accepts only the left side.
        const bool sideOk =
            form.device == 2 ? (form.fixedSide == "顶部" || form.fixedSide == "底部") : form.fixedSide == "左侧";
        if (!sideOk) return ctx.Usage("--side 取 左侧（计算机）、顶部 或 底部（移动）");
    }
    // A range not given is absent (0~0): the window's 1~3 preset is not what a command asked for.
    form.heightpm1 = form.lowpm1 = form.heightpm2 = form.lowpm2 = "";
    if (range1 && !RangeTexts(*range1, &form.heightpm1, &form.lowpm1))
        return ctx.Usage("--range1 取“开始~结束”两个整数，例如 1~3");
    if (range2 && !RangeTexts(*range2, &form.heightpm2, &form.lowpm2))
        return ctx.Usage("--range2 取“开始~结束”两个整数，例如 1~3");
    // This check runs after both ranges are parsed, so a malformed range reports its own usage
    // message first.
    if (fixed && (range1 || range2)) return ctx.Usage("--fixed 与 --range1/--range2 不能同时使用");
    if (minPrice) form.minprice = *minPrice;
    // The maximum is always overwritten and is empty when absent, while `--min` leaves the form's
    // minimum untouched when not given.
    form.maxprice = maxPrice.value_or("");
    if (region) {
        form.regionMode = 2;
        form.cityText = *region;
    }
    if (loop) {
        // `LoopMinutes` returning 0 marks a text that is not one of the offered intervals.
        if (kav::LoopMinutes(*loop) == 0) return ctx.Usage("--loop 取 15分钟、30分钟 或 1小时 到 8小时");
        form.loop = true;
        form.loopText = *loop;
    }
    if (priority) {
        if (*priority != "rank" && *priority != "cost") return ctx.Usage("--priority 取 rank 或 cost");
        // `cost` maps to 2 and `rank` to 1; without the option, the form's value is kept.
        form.prioritytype = *priority == "cost" ? 2 : 1;
    }
    if (notReached) {
        // `best` maps to 1, `restore` to 2 and `keep` to 3.
        static const std::map<std::string, int> values = {{"best", 1}, {"restore", 2}, {"keep", 3}};
        auto it = values.find(*notReached);
        if (it == values.end()) return ctx.Usage("--not-reached 取 best、restore 或 keep");
        form.notReached = it->second;
    }

    const std::string dbPath = engine.AccountDbPath();
    std::string err;
    // Unknown ids stop the command here, before any target is loaded or anything is saved.
    if (!kav::cli::KnownKeywordIds(ctx, dbPath, &ids, true)) return kav::cli::kExitFailure;
    std::vector<kav::StrategyTarget> targets;
    if (!kav::LoadStrategyTargets(dbPath, ids, &targets, &err)) return ctx.Fail(kav::kMsgStrategySaveFailed);
    // Fewer targets than ids means at least one keyword row is missing from the database.
    if (targets.size() != ids.size()) return ctx.Fail("所选关键词不存在，请先同步账户数据！");
    if (form.regionMode == 2) {
        // The window refuses "指定地域" before anything else is checked.
        std::string planRegion, message;
        // The "specified region" refusal is checked before the region name itself, matching the
        // window's order.
        if (!kav::SpecifiedRegionAllowed(dbPath, ids, &planRegion, &message)) return ctx.Fail(message);
    }
    const std::string current = kav::Settings::Instance().Str("current_location");
    if (form.regionMode == 2 && !kav::cli::CheckRegionName(ctx, form.cityText, current, true))
        return kav::cli::kExitFailure;
    // The same lookup object is used for validation and for saving, so a region is resolved the
    // same way in both steps.
    kav::RegionLookup regions = kav::RegionLookup::FromApi(current);
    kav::StrategyCheck check = kav::ValidateStrategyForm(form, regions);
    if (!check.ok) return ctx.Fail(check.message);
    // `--join-run` has an effect only while a bidding task is running; otherwise it is ignored
    // without a message.
    const bool addToRun = joinRun && engine.IsTaskRunning(TaskKind::Bidding);
    std::vector<std::pair<std::string, std::string>> saved;
    // The callback records each saved keyword id with its strategy text, and these pairs are what
    // get printed.
    if (!kav::SaveStrategies(dbPath, targets, check.celv, regions, addToRun, &err,
                             [&](const std::string& id, const std::string& text) { saved.emplace_back(id, text); }))
        return ctx.Fail(err == kav::kMsgRegionMatchFailed ? err : std::string(kav::kMsgStrategySaveFailed));
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "result", kav::kMsgStrategySaved);
            w.Key("keywords");
            w.StartArray();
            for (const auto& [id, text] : saved) {
                w.StartObject();
                kav::cli::WriteMember(w, "id", id);
                kav::cli::WriteMember(w, "bidcelv", text);
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
        });
    } else {
        for (const auto& [id, text] : saved) ctx.out << id << "\t" << text << "\n";
        ctx.out << kav::kMsgStrategySaved << "\n";
    }
    return kav::cli::kExitOk;
}

// Works on the offline database path given by `Run`, with no session. It requires at least one
// known id.
int Show(Context& ctx, const std::string& dbPath, kav::cli::Args& args) {
    std::vector<std::string> ids;
    if (!KeywordIds(ctx, args, &ids)) return kav::cli::kExitUsage;
    if (ids.empty()) return ctx.Usage("请指定关键词编号");
    if (!kav::cli::KnownKeywordIds(ctx, dbPath, &ids, true)) return kav::cli::kExitFailure;
    std::vector<STRUCT_CELV> found;
    for (const auto& id : ids) {
        STRUCT_CELV c;
        std::string err;
        // A false result with an empty error means the keyword has no strategy and is skipped. A
        // non-empty error aborts the whole command.
        if (kav::LoadStrategy(dbPath, id, &c, &err))
            found.push_back(c);
        else if (!err.empty())
            return ctx.Fail(err);
    }
    // Both ranges as stored, whatever the summary text leaves out ("0~0": no range).
    auto ranges = [](const STRUCT_CELV& c) {
        // A fixed position takes precedence: position 2 on the top side prints `固定第2名(顶部)`.
        // Otherwise, a PC strategy with ranges 1~3 and 0~0 prints `左侧[1~3] 右侧[0~0]`.
        if (c.fixedpm > 0) return "固定第" + std::to_string(c.fixedpm) + "名(" + c.fixedpmpos + ")";
        const char* first = c.device == 2 ? "顶部" : "左侧";
        const char* second = c.device == 2 ? "底部" : "右侧";
        return std::string(first) + "[" + std::to_string(c.heightpm1) + "~" + std::to_string(c.lowpm1) + "] " + second +
               "[" + std::to_string(c.heightpm2) + "~" + std::to_string(c.lowpm2) + "]";
    };
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartArray();
            for (const auto& c : found) {
                w.StartObject();
                kav::cli::WriteMember(w, "wordId", c.wordId);
                kav::cli::WriteMember(w, "summary", c.bidcelv);
                // These are the raw stored integers under English keys. `regionMode`, `loop` and
                // `result` come from `bautoarea`, `bloop` and `tjresult`.
                const std::pair<const char*, int> ints[] = {{"device", c.device},          {"regionCode", c.regionId},
                                                            {"regionMode", c.bautoarea},   {"fixedPosition", c.fixedpm},
                                                            {"range1Start", c.heightpm1},  {"range1End", c.lowpm1},
                                                            {"range2Start", c.heightpm2},  {"range2End", c.lowpm2},
                                                            {"notReached", c.notReached},  {"loop", c.bloop},
                                                            {"loopMinutes", c.loopminute}, {"priority", c.prioritytype},
                                                            {"result", c.tjresult}};
                for (const auto& [k, v] : ints) {
                    w.Key(k);
                    w.Int(v);
                }
                kav::cli::WriteMember(w, "fixedSide", c.fixedpmpos);
                kav::cli::WriteMoney(w, "minPrice", c.minprice);
                kav::cli::WriteMoney(w, "maxPrice", c.maxprice);
                w.EndObject();
            }
            w.EndArray();
        });
    } else {
        for (const auto& c : found) ctx.out << c.wordId << "\t" << c.bidcelv << "\t" << ranges(c) << "\n";
        // This message appears only in text mode; in JSON mode no strategies gives an empty array.
        if (found.empty()) ctx.out << "所选关键词没有设置策略\n";
    }
    return kav::cli::kExitOk;
}

int Delete(Context& ctx, CMainEngine& engine, kav::cli::Args& args) {
    std::vector<std::string> ids;
    if (!KeywordIds(ctx, args, &ids)) return kav::cli::kExitUsage;
    // The guard is taken before the id checks, so a refusal is reported even for an empty list. It
    // lives until `Delete` returns and covers the deletion.
    const CMainEngine::ActionGuard guard = engine.GuardAction(engine.AccountDbPath(), TaskAction::DeleteStrategies);
    if (!guard) return ctx.Fail(guard.Refusal());
    if (ids.empty()) return ctx.Fail("请先选择要删除策略的关键词！");
    if (!kav::cli::KnownKeywordIds(ctx, engine.AccountDbPath(), &ids, true)) return kav::cli::kExitFailure;
    std::string err;
    if (!kav::DeleteStrategies(engine.AccountDbPath(), ids, &err)) return ctx.Fail(kav::kMsgStrategyDeleteFailed);
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "result", kav::kMsgStrategyDeleted);
            w.Key("count");
            // `count` is the number of requested ids that passed the check, not a count of rows
            // actually deleted.
            w.Uint64(ids.size());
            w.EndObject();
        });
    } else {
        ctx.out << kav::kMsgStrategyDeleted << "\n";
    }
    return kav::cli::kExitOk;
}

// The first argument is the subcommand, and the rest is parsed as options and ids. `--account` is
// removed before the subcommand handlers see the arguments.
int Run(Context& ctx) {
    if (ctx.args.empty()) return ctx.Usage("请指定 set、show 或 delete");
    const std::string sub = ctx.args[0];
    kav::cli::Args args(std::vector<std::string>(ctx.args.begin() + 1, ctx.args.end()));
    auto account = args.Option("--account");
    if (sub != "set" && sub != "show" && sub != "delete") return ctx.Usage("请指定 set、show 或 delete");
    if (sub == "show") {
        // Reading needs no sign-in (a second sign-in may end another process's token).
        const auto accountDb = kav::cli::AccountDbOffline(ctx, account);
        if (!accountDb) return kav::cli::kExitFailure;
        return Show(ctx, accountDb->dbPath, args);
    }
    // Region names need the platform's area list, so the account is signed in as in the client.
    kav::cli::StartedAccount session;
    if (!session.Open(ctx, account)) return kav::cli::kExitFailure;
    CMainEngine& engine = session.engine();
    if (sub == "set") return Set(ctx, engine, args);
    return Delete(ctx, engine, args);
}

}  // namespace

KAV_CLI_COMMAND_HELP(
    strategy, "strategy", "设置、查看或删除关键词的调价策略",
    "strategy set [--account NAME] [--device pc|mobile] [--fixed 1-5 --side SIDE] [--range1 A~B] "
    "[--range2 A~B] [--min P] --max P [--region 地域|当前地域|全部地域] [--loop 30分钟|1小时..] "
    "[--priority rank|cost] [--not-reached best|restore|keep] [--join-run] ID[,ID...] | "
    "strategy show ID... | strategy delete ID...",
    "  set ID...           为关键词设置策略（与“设置策略”窗口的检查相同）\n"
    "    --device D        pc（计算机，默认）或 mobile（移动设备）\n"
    "    --fixed N         固定第 N 名（1-5）；--side 左侧（计算机）、顶部 或 底部（移动）\n"
    "    --range1 A~B      区间位置 1：计算机左侧 1~10，移动顶部 1~5；不给出则没有区间 1\n"
    "    --range2 A~B      区间位置 2：计算机右侧 1~8，移动底部 1~5；不给出则没有区间 2\n"
    "    --min P           最低出价（元，默认 0.5，至少 0.3）\n"
    "    --max P           最高出价（元，必填，须小于 1000 且不小于最低出价）\n"
    "    --region 地域     指定查询排名的地域（kavbid-cli regions 列出名称）；当前地域 为 config 中的\n"
    "                      current_location；全部地域；不给出时使用推广计划的地域\n"
    "    --loop 时间       循环调价的间隔：15分钟、30分钟、1小时 .. 8小时；不给出为单次调价\n"
    "    --priority P      rank（抢占排名，默认）或 cost（节约成本）\n"
    "    --not-reached W   最高价未达标时：best（最优排名，默认）、restore（还原出价）、keep（保持最高价）\n"
    "    --join-run        调价正在运行时，把这些关键词加入本次调价\n"
    "  show ID...          显示策略（两个区间都显示，0~0 表示没有该区间）\n"
    "  delete ID...        删除策略\n"
    "  --account NAME      使用的账户（默认最近登录的账户）\n"
    "不存在的关键词被拒绝，什么都不保存。",
    Run);
