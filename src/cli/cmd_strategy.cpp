// strategy set|show|delete: the strategy window of the smart pricing page, as a command.
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bidding/Strategy.h"
#include "cli/AccountCommand.h"
#include "common/Settings.h"

namespace {

using kav::cli::Context;

// Keyword ids from what is left of the arguments; false after printing the usage.
bool KeywordIds(Context& ctx, kav::cli::Args& args, std::vector<std::string>* ids) {
    const std::vector<std::string> pos = args.Positional();
    if (!args.Error().empty()) {
        ctx.Usage(args.Error());
        return false;
    }
    if (!kav::cli::ParseIdList(pos, ids)) {
        ctx.Usage("keyword ids are decimal numbers");
        return false;
    }
    return true;
}

// "A~B" into the two edit texts of a range ("" leaves the range out, "2~" has no end).
void RangeTexts(const std::string& text, std::string* start, std::string* end) {
    size_t tilde = text.find('~');
    *start = text.substr(0, tilde);
    *end = tilde == std::string::npos ? std::string() : text.substr(tilde + 1);
}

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
    if (ids.empty()) return ctx.Fail("请先选择要设置策略的关键词！");

    kav::StrategyForm form;
    if (device) {
        if (*device != "pc" && *device != "mobile") return ctx.Usage("--device takes pc or mobile");
        form.device = *device == "mobile" ? 2 : 1;
    }
    if (fixed) {
        auto n = kav::cli::ParseInt(*fixed);
        if (!n || *n < 1 || *n > 5) return ctx.Usage("--fixed takes a position from 1 to 5");
        form.fixedMode = true;
        form.fixedIndex = static_cast<int>(*n) - 1;
        form.fixedSide = side.value_or(form.device == 2 ? "顶部" : "左侧");
        const bool sideOk =
            form.device == 2 ? (form.fixedSide == "顶部" || form.fixedSide == "底部") : form.fixedSide == "左侧";
        if (!sideOk) return ctx.Usage("--side takes 左侧 (pc), 顶部 or 底部 (mobile)");
    }
    if (range1) RangeTexts(*range1, &form.heightpm1, &form.lowpm1);
    if (range2) RangeTexts(*range2, &form.heightpm2, &form.lowpm2);
    if (minPrice) form.minprice = *minPrice;
    form.maxprice = maxPrice.value_or("");
    if (region) {
        form.regionMode = 2;
        form.cityText = *region;
    }
    if (loop) {
        if (kav::LoopMinutes(*loop) == 0) return ctx.Usage("--loop takes 15分钟, 30分钟 or 1小时 .. 8小时");
        form.loop = true;
        form.loopText = *loop;
    }
    if (priority) {
        if (*priority != "rank" && *priority != "cost") return ctx.Usage("--priority takes rank or cost");
        form.prioritytype = *priority == "cost" ? 2 : 1;
    }
    if (notReached) {
        static const std::map<std::string, int> values = {{"best", 1}, {"restore", 2}, {"keep", 3}};
        auto it = values.find(*notReached);
        if (it == values.end()) return ctx.Usage("--not-reached takes best, restore or keep");
        form.notReached = it->second;
    }

    const std::string dbPath = engine.AccountDbPath();
    std::string err;
    std::vector<kav::StrategyTarget> targets;
    if (!kav::LoadStrategyTargets(dbPath, ids, &targets, &err)) return ctx.Fail(kav::kMsgStrategySaveFailed);
    if (targets.size() != ids.size()) return ctx.Fail("所选关键词不存在，请先同步账户数据！");
    if (form.regionMode == 2) {
        // The window refuses "指定地域" before anything else is checked.
        std::string planRegion, message;
        if (!kav::SpecifiedRegionAllowed(dbPath, ids, &planRegion, &message)) return ctx.Fail(message);
    }
    kav::RegionLookup regions = kav::RegionLookup::FromApi(kav::Settings::Instance().Str("current_location"));
    kav::StrategyCheck check = kav::ValidateStrategyForm(form, regions);
    if (!check.ok) return ctx.Fail(check.message);
    const bool addToRun = joinRun && engine.IsTaskRunning(TaskKind::Bidding);
    std::vector<std::pair<std::string, std::string>> saved;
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

int Show(Context& ctx, const std::string& dbPath, kav::cli::Args& args) {
    std::vector<std::string> ids;
    if (!KeywordIds(ctx, args, &ids)) return kav::cli::kExitUsage;
    if (ids.empty()) return ctx.Usage("");
    std::vector<STRUCT_CELV> found;
    for (const auto& id : ids) {
        STRUCT_CELV c;
        std::string err;
        if (kav::LoadStrategy(dbPath, id, &c, &err))
            found.push_back(c);
        else if (!err.empty())
            return ctx.Fail(err);
    }
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartArray();
            for (const auto& c : found) {
                w.StartObject();
                kav::cli::WriteMember(w, "wordId", c.wordId);
                kav::cli::WriteMember(w, "bidcelv", c.bidcelv);
                const std::pair<const char*, int> ints[] = {
                    {"device", c.device},       {"regionId", c.regionId},     {"bautoarea", c.bautoarea},
                    {"fixedpm", c.fixedpm},     {"heightpm1", c.heightpm1},   {"lowpm1", c.lowpm1},
                    {"heightpm2", c.heightpm2}, {"lowpm2", c.lowpm2},         {"notReached", c.notReached},
                    {"bloop", c.bloop},         {"loopminute", c.loopminute}, {"prioritytype", c.prioritytype},
                    {"tjresult", c.tjresult}};
                for (const auto& [k, v] : ints) {
                    w.Key(k);
                    w.Int(v);
                }
                kav::cli::WriteMember(w, "fixedpmpos", c.fixedpmpos);
                w.Key("minprice");
                w.Double(c.minprice);
                w.Key("maxprice");
                w.Double(c.maxprice);
                w.EndObject();
            }
            w.EndArray();
        });
    } else {
        for (const auto& c : found) ctx.out << c.wordId << "\t" << c.bidcelv << "\n";
        if (found.empty()) ctx.out << "所选关键词没有设置策略\n";
    }
    return kav::cli::kExitOk;
}

int Delete(Context& ctx, CMainEngine& engine, kav::cli::Args& args) {
    std::vector<std::string> ids;
    if (!KeywordIds(ctx, args, &ids)) return kav::cli::kExitUsage;
    if (std::string refusal = engine.CheckDeleteStrategies(); !refusal.empty()) return ctx.Fail(refusal);
    if (ids.empty()) return ctx.Fail("请先选择要删除策略的关键词！");
    std::string err;
    if (!kav::DeleteStrategies(engine.AccountDbPath(), ids, &err)) return ctx.Fail(kav::kMsgStrategyDeleteFailed);
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "result", kav::kMsgStrategyDeleted);
            w.Key("count");
            w.Uint64(ids.size());
            w.EndObject();
        });
    } else {
        ctx.out << kav::kMsgStrategyDeleted << "\n";
    }
    return kav::cli::kExitOk;
}

int Run(Context& ctx) {
    if (ctx.args.empty()) return ctx.Usage("set, show or delete");
    const std::string sub = ctx.args[0];
    kav::cli::Args args(std::vector<std::string>(ctx.args.begin() + 1, ctx.args.end()));
    auto account = args.Option("--account");
    if (sub != "set" && sub != "show" && sub != "delete") return ctx.Usage("set, show or delete");
    // Showing only reads the database: no sign-in, which could end the token another process uses.
    if (sub == "show") {
        auto db = kav::cli::AccountDbOffline(ctx, account);
        return db ? Show(ctx, db->dbPath, args) : kav::cli::kExitFailure;
    }
    // Region names need the platform's area list, so the account is signed in as in the client.
    kav::cli::StartedAccount session;
    if (!session.Open(ctx, account)) return kav::cli::kExitFailure;
    CMainEngine& engine = session.engine();
    if (sub == "set") return Set(ctx, engine, args);
    return Delete(ctx, engine, args);
}

}  // namespace

KAV_CLI_COMMAND(strategy, "strategy", "set, show or delete the bidding strategies of keywords",
                "strategy set [--account NAME] [--device pc|mobile] [--fixed 1-5 --side SIDE] [--range1 A~B] "
                "[--range2 A~B] [--min P] --max P [--region NAME|当前地域|全部地域] [--loop 30分钟|1小时..] "
                "[--priority rank|cost] [--not-reached best|restore|keep] [--join-run] ID[,ID...] | "
                "strategy show ID... | strategy delete ID...",
                Run);
