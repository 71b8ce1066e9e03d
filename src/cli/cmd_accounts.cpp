// accounts: the 360 accounts started on this computer.
#include <ctime>
#include <string>
#include <vector>

#include "app/AppPaths.h"
#include "cli/AccountCommand.h"
#include "common/Utils.h"
#include "storage/CppSQLite3.h"

namespace {

using kav::cli::Context;

// One row of the account table. password records only whether the stored password field is
// non-empty, not the password itself.
struct Row {
    std::string name;
    bool password = false;
    int64_t loginTime = 0;
};

int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    if (!args.Positional().empty() || !args.Error().empty()) return ctx.Usage(args.Error());
    if (!ctx.Start()) return kav::cli::kExitFailure;
    kav::cli::NoteSandbox(ctx);

    std::vector<Row> rows;
    try {
        CppSQLite3DB db;
        db.Open(kav::AppPaths().appDbPath);
        // Lists the newest login first. logintime is cast to integer so that numeric text sorts by
        // value, not character by character, and equal times fall back to name order.
        for (auto q = db.execQuery("select `name`, `psw`, `logintime` from `3rduser` order by cast(`logintime` as "
                                   "integer) desc, `name`;");
             !q.eof(); q.nextRow()) {
            rows.push_back({q.getStringField(0), !q.getStringField(1).empty(), q.getInt64Field(2)});
        }
    } catch (CppSQLite3Exception& e) {
        // Any database error, including a failure to open, ends the command before anything is
        // printed.
        return ctx.Fail(e.ErrorMessage());
    }

    // JSON output prints an empty array when there are no accounts, whereas text mode prints a
    // message.
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartArray();
            for (const Row& r : rows) {
                w.StartObject();
                kav::cli::WriteMember(w, "name", r.name);
                w.Key("passwordStored");
                w.Bool(r.password);
                w.Key("loginTime");
                w.Int64(r.loginTime);
                w.EndObject();
            }
            w.EndArray();
        });
        return kav::cli::kExitOk;
    }
    if (rows.empty()) {
        ctx.out << "还没有启动过360推广账户\n";
        return kav::cli::kExitOk;
    }
    for (const Row& r : rows) {
        ctx.out << r.name << "\t" << (r.password ? "已保存密码" : "未保存密码") << "\t"
                << FormatDate(r.loginTime, false, "-", ":") << "\n";
    }
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND_HELP(accounts, "accounts", "列出本机启动过的360推广账户", "accounts",
                     "按最近登录时间列出账户；其他命令不加 --account 时使用第一个。", Run);
