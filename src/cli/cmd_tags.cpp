// tags: the keyword tags ("关键词分组") of an account: list, create, assign, remove, rename, delete.
#include <string>
#include <vector>

#include "cli/AccountCommand.h"
#include "records/WordTags.h"

namespace {

using kav::cli::Context;

// Shared ending of the writing sub-commands. A failure goes to ctx.Fail with the store's message
// alone; a success prints the message with a keyword count, as one JSON object or as one line of
// text.
int Done(Context& ctx, bool ok, const std::string& message, int keywords) {
    if (!ok) return ctx.Fail(message);
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "message", message);
            w.Key("keywords");
            w.Int(keywords);
            w.EndObject();
        });
    } else {
        ctx.out << message << "（" << keywords << " 个关键词）\n";
    }
    return kav::cli::kExitOk;
}

// Checks the whole command line before ctx.Start, so a usage error never opens the account
// database, then makes exactly one store call for the chosen sub-command.
int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    auto account = args.Option("--account");
    std::vector<std::string> words = args.Positional();
    if (!args.Error().empty()) return ctx.Usage(args.Error());
    if (words.empty()) return ctx.Usage("缺少子命令（list、create、assign、remove、rename、delete）");
    // The first positional word is the sub-command and is removed, so WORDS holds only its
    // arguments. For "tags assign A 12 34", sub is "assign", the tag is A and the ids are 12 and
    // 34.
    const std::string sub = words[0];
    words.erase(words.begin());

    std::vector<std::string> ids;
    std::string tag, to;
    if (sub == "list") {
        if (!words.empty()) return ctx.Usage("tags list 不需要参数");
    } else if (sub == "create" || sub == "assign" || sub == "set") {
        if (words.size() < 2) return ctx.Usage("用法：tags " + sub + " 分组名称 关键词ID...");
        tag = words[0];
        if (!kav::cli::ParseIdList({words.begin() + 1, words.end()}, &ids)) return ctx.Usage("关键词编号只能是数字");
    } else if (sub == "remove") {
        if (words.empty()) return ctx.Usage("用法：tags remove 关键词ID...");
        if (!kav::cli::ParseIdList(words, &ids)) return ctx.Usage("关键词编号只能是数字");
    } else if (sub == "rename") {
        if (words.size() != 2) return ctx.Usage("用法：tags rename 原分组名称 新分组名称");
        tag = words[0];
        to = words[1];
    } else if (sub == "delete") {
        if (words.size() != 1) return ctx.Usage("用法：tags delete 分组名称");
        tag = words[0];
    } else {
        return ctx.Usage("未知的子命令：" + sub);
    }

    if (!ctx.Start()) return kav::cli::kExitFailure;
    kav::cli::NoteSandbox(ctx);
    const auto accountDb = kav::cli::AccountDbOffline(ctx, account);
    if (!accountDb) return kav::cli::kExitFailure;
    // DB refers into accountDb, which lives until Run returns, and it is the path every store call
    // below receives.
    const std::string& db = accountDb->dbPath;

    std::string message;
    if (sub == "list") {
        std::vector<kav::WordTagCount> tags;
        // Listing reports store errors as an exception, unlike the other sub-commands, whose store
        // calls return false with a message.
        try {
            tags = kav::ListWordTagCounts(db);
        } catch (const CppSQLite3Exception& e) {
            return ctx.Fail("读取关键词分组失败：" + e.ErrorMessage());
        }
        if (ctx.json()) {
            kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
                w.StartArray();
                for (const auto& t : tags) {
                    w.StartObject();
                    kav::cli::WriteMember(w, "tag", t.tag);
                    w.Key("keywords");
                    w.Int64(t.keywords);
                    w.EndObject();
                }
                w.EndArray();
            });
        } else {
            ctx.out << "分组\t关键词数\n";
            for (const auto& t : tags) ctx.out << t.tag << "\t" << t.keywords << "\n";
            ctx.out << "共 " << tags.size() << " 个分组\n";
        }
        return kav::cli::kExitOk;
    }
    // For create, assign and remove, the reported count is the number of IDs given on the command
    // line, not a count returned by the store.
    if (sub == "create") {
        bool ok = kav::CreateWordTag(db, tag, ids, &message);
        return Done(ctx, ok, message, static_cast<int>(ids.size()));
    }
    if (sub == "assign" || sub == "set") {
        bool ok = kav::SetWordTag(db, tag, ids, &message);
        return Done(ctx, ok, message, static_cast<int>(ids.size()));
    }
    if (sub == "remove") {
        bool ok = kav::RemoveWordTags(db, ids, &message);
        return Done(ctx, ok, message, static_cast<int>(ids.size()));
    }
    // Parsing rejected every other word and the branches above have returned, so only rename and
    // delete reach here; their count comes back from the store through CHANGED.
    int changed = 0;
    bool ok = sub == "rename" ? kav::RenameWordTag(db, tag, to, &message, &changed)
                              : kav::DeleteWordTag(db, tag, &message, &changed);
    return Done(ctx, ok, message, changed);
}

}  // namespace

KAV_CLI_COMMAND(tags, "tags", "关键词分组：列出、新建、设置、删除关键词的分组、重命名、删除分组",
                "tags [--account NAME] list | create 分组 ID... | assign 分组 ID... | remove ID... | "
                "rename 原分组 新分组 | delete 分组\n"
                "  list    列出分组及其关键词数\n"
                "  create  新建分组并设置到这些关键词（分组已存在时拒绝）\n"
                "  assign  把分组设置到这些关键词（替换它们原来的分组；set 同义）\n"
                "  remove  删除这些关键词的分组\n"
                "  rename  把分组改名（新名称已存在时合并）\n"
                "  delete  删除分组（其关键词不再属于任何分组）",
                Run);
