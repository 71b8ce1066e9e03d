// login: signs in to a 360 ads account and starts it, storing the password for later commands.
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "cli/AccountCommand.h"

namespace {

using kav::cli::Context;

// The password from $KAVBID_PASSWORD, else one line of standard input (not echoed on a
// terminal). Never from the command line, where other users could read it.
std::string ReadPassword(Context& ctx) {
    // A variable that is set but empty counts as unset, so the password is read from standard
    // input instead.
    if (const char* env = std::getenv("KAVBID_PASSWORD"); env && *env) return env;
    // The prompt goes to the error stream, so standard output carries only the command's result or
    // JSON.
    bool tty = ::isatty(STDIN_FILENO);
    termios old{};
    if (tty) {
        ctx.err << "密码: " << std::flush;
        ::tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        // Only echo is switched off. The saved settings in old are put back after the single line
        // has been read.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    // The original terminal settings are restored before anything else is written. The newline
    // replaces the one the user typed unechoed.
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
        ctx.err << "\n";
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

int Run(Context& ctx) {
    kav::cli::Args args(ctx.args);
    bool stored = args.Flag("--stored");
    std::vector<std::string> pos = args.Positional();
    if (!args.Error().empty() || pos.size() != 1) return ctx.Usage(args.Error());
    const std::string& name = pos[0];
    kav::cli::StartedAccount session;
    // The password is produced only when OpenNamed invokes this lambda. With --stored it yields an
    // empty string, and nothing is read from the terminal or the environment.
    auto password = [&] { return stored ? std::string() : ReadPassword(ctx); };
    if (!session.OpenNamed(ctx, name, password)) return kav::cli::kExitFailure;
    CMainEngine& engine = session.engine();
    // This is computed once and used by both output forms. In text mode it adds the hint to run
    // sync.
    const bool firstSync = kav::NeverSynchronised(engine.AccountDbPath());
    if (ctx.json()) {
        kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) {
            w.StartObject();
            kav::cli::WriteMember(w, "account", name);
            w.Key("started");
            w.Bool(true);
            kav::cli::WriteMember(w, "database", engine.AccountDbPath());
            w.Key("needsSync");
            w.Bool(firstSync);
            w.Key("sandbox");
            // "sandbox" reports whether the API in use is a loopback one.
            w.Bool(kav::IsLoopbackApi());
            w.EndObject();
        });
    } else {
        ctx.out << "登录360推广账户成功: " << name << "\n";
        ctx.out << "账户数据库: " << engine.AccountDbPath() << "\n";
        if (firstSync) ctx.out << "这个账户还没有下载过推广数据，请运行 sync 下载\n";
    }
    return kav::cli::kExitOk;
}

}  // namespace

KAV_CLI_COMMAND_HELP(login, "login", "登录360推广账户并启动它（密码从标准输入或 KAVBID_PASSWORD 读取）",
                     "login NAME [--stored]",
                     "  NAME          360推广账户名\n"
                     "  --stored      使用本机保存的密码（上次登录成功时加密保存）\n"
                     "密码从标准输入读取（在终端上不回显），或取自环境变量 KAVBID_PASSWORD；不要写在命令行上。\n"
                     "login 开始一个新会话（起始出价、排名和调价结果被重置），其他命令延续这个会话。",
                     Run);
