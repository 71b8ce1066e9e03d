/*
 * Runs the command-line program. Main splits argv into global options, a command name and that
 * command's arguments, looks the command up in a name-ordered registry that static initialisers
 * fill through RegisterCommand, and calls its run function with a Context. A command reads its own
 * arguments with Args, which marks each word as taken when a flag or option asks for it, so
 * Positional sees only what is left. The command then calls Context::Start once before it touches
 * any data. Errors go to the context's error stream with an exit code, JSON results are built in
 * memory and printed in one go, and ProgressBar draws on stderr under a mutex so worker threads
 * can update it.
 */
#include "cli/Cli.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>

#include "app/AccountSession.h"
#include "app/AppConfig.h"
#include "app/MainEngine.h"
#include "app/ProgramLog.h"
#include "app/Startup.h"
#include "common/Settings.h"

namespace kav::cli {

namespace {

// The map is a function-local static, so registrations from other files' static initialisers find
// it constructed whatever the initialisation order. std::map keeps the names sorted, which gives
// Commands and the help their alphabetical order.
std::map<std::string, Command>& Registry() {
    static std::map<std::string, Command> r;
    return r;
}

const char* const kProgram = "kavbid-cli";

void PrintHelp(std::ostream& os) {
    os << "用法：" << kProgram << " [--data-dir DIR] [--settings FILE] [--sandbox URL] [--json] 命令 [参数]\n\n"
       << "  --data-dir DIR   数据文件夹（默认 $KAVBID_DATA_DIR 或 ~/.local/share/_kavelo_360/）\n"
       << "  --settings FILE  设置文件（默认数据文件夹中的 settings.json）\n"
       << "  --sandbox URL    连接 URL 处的 kavsandbox 沙盒，而不是360推广平台\n"
       << "  --json           在标准输出上输出机器可读的 JSON（键名为英文，数字为数值）\n"
       << "  --help           显示本帮助\n"
       << "  --version        显示版本\n\n命令：\n";
    for (const auto& c : Commands()) {
        std::string name = c.name;
        // Pads short names to 12 columns so the summaries line up. Longer names are left whole and
        // push their summary to the right. The widths are counted in bytes, not characters.
        name.resize(std::max<size_t>(name.size(), 12), ' ');
        os << "  " << name << "  " << c.summary << "\n";
    }
    os << "\n"
       << kProgram << " 命令 --help（或 " << kProgram << " help 命令）显示该命令的用法和每个选项。\n"
       << "退出状态：0 成功；1 失败（或有关键词失败）；2 用法错误；130 被 Ctrl-C 中断。\n";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
bool RegisterCommand(Command command) {
    // A second registration under the same name replaces the first.
    Registry()[command.name] = std::move(command);
    return true;
}

// Copies each registered command in name order, so callers can keep the vector without holding the
// registry.
std::vector<Command> Commands() {
    std::vector<Command> out;
    for (const auto& [name, c] : Registry()) out.push_back(c);
    return out;
}

std::optional<Command> FindCommand(const std::string& name) {
    auto it = Registry().find(name);
    if (it == Registry().end()) return std::nullopt;
    return it->second;
}

// ---------------------------------------------------------------------------------------------
bool Context::Start() {
    // After a successful start, later calls return true without doing the start-up again. After a
    // failure m_started stays false, so a later call tries again.
    if (m_started) return true;
    StartupOptions o;
    o.dataDir = global.dataDir;
    o.settingsFile = global.settingsFile;
    StartupResult r = Startup(o);
    if (!r.ok) {
        std::string text = r.message;
        // Builds "message: detail", adding the detail only when it is non-empty and differs from
        // the message. With an empty message the detail stands alone, without a leading colon.
        // Advice goes on its own line.
        if (!r.detail.empty() && r.detail != r.message) text += (text.empty() ? "" : ": ") + r.detail;
        if (!r.advice.empty()) text += "\n" + r.advice;
        Fail(text);
        return false;
    }
    // The sandbox redirection and the program log come only after a successful start-up. The log
    // opens only when ProgramArgs was filled.
    if (!global.sandboxUrl.empty()) PointAtSandbox(global.sandboxUrl);
    if (!ProgramArgs().empty()) StartProgramLog(kProgram, ProgramArgs());
    m_started = true;
    return true;
}

// Empty unless the program's entry point fills it, so callers of Main that leave it empty never
// start the program log.
std::vector<std::string>& ProgramArgs() {
    static std::vector<std::string> args;
    return args;
}

int Context::Fail(const std::string& message, int code) {
    err << kProgram << ": " << message << "\n";
    return code;
}

int Context::Usage(const std::string& message) {
    if (!message.empty()) err << kProgram << ": " << message << "\n";
    // The usage line is added only when the current command name is registered, so an unknown or
    // empty command gets just the message.
    if (auto c = FindCommand(command))
        err << "用法：" << kProgram << " " << c->usage << "\n"
            << kProgram << " " << c->name << " --help 显示每个选项\n";
    return kExitUsage;
}

void PrintCommandHelp(std::ostream& os, const Command& c) {
    os << "用法：" << kProgram << " " << c.usage << "\n\n" << c.summary << "\n";
    // A newline is added only when the help text lacks one, so the output ends the same either
    // way. back() is reached only after the empty check.
    if (!c.help.empty()) os << "\n" << c.help << (c.help.back() == '\n' ? "" : "\n");
    os << "\n全局选项（--data-dir、--settings、--sandbox、--json）见 " << kProgram << " --help。\n";
}

bool Confirm(Context& ctx, const std::string& question, bool yes) {
    if (yes) return true;
    // When stdin or stderr is not a terminal, no question is asked and the answer is yes.
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) return true;
    ctx.err << question << " [y/N] " << std::flush;
    std::string answer;
    // End of input, such as Ctrl-D, counts as no.
    if (!std::getline(std::cin, answer)) return false;
    while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back()))) answer.pop_back();
    // Trailing whitespace, including a carriage return, was stripped above. Leading spaces and
    // other spellings such as "YES" count as no.
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "是";
}

// ---------------------------------------------------------------------------------------------
int Main(int argc, char** argv, std::ostream& out, std::ostream& err) {
    Context ctx(out, err);
    bool help = false;
    bool endOfOptions = false;
    // Global options are recognised anywhere before "--", even after the command name, so "cmd
    // --json" works. The first other word becomes the command and the rest go to its args,
    // including unknown "-x" words, which the command's Args rejects later.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (!endOfOptions) {
            if (a == "--") {
                endOfOptions = true;
                // A "--" after the command is kept in args so the command's Args also stops
                // reading options there. A "--" before the command is dropped.
                if (!ctx.command.empty()) ctx.args.push_back(a);
                continue;
            }
            std::string* target = nullptr;
            // Takes the part before '=' so "--data-dir=/x" and "--data-dir /x" both match. For a
            // word without '=', find returns npos and substr keeps the whole word.
            std::string name = a.substr(0, a.find('='));
            if (name == "--data-dir") target = &ctx.global.dataDir;
            if (name == "--settings") target = &ctx.global.settingsFile;
            if (name == "--sandbox") target = &ctx.global.sandboxUrl;
            if (target) {
                // For example, "--settings=a.json" has a name of 10 bytes, shorter than the word,
                // so the value is "a.json". "--settings=" gives an empty value, which is refused
                // below.
                if (name.size() < a.size()) {
                    *target = a.substr(name.size() + 1);
                } else if (i + 1 < argc) {
                    *target = argv[++i];
                } else {
                    return ctx.Fail("选项 " + name + " 需要一个值", kExitUsage);
                }
                if (target->empty()) return ctx.Fail("选项 " + name + " 需要一个值", kExitUsage);
                continue;
            }
            if (a == "--json") {
                ctx.global.json = true;
                continue;
            }
            // Help is only noted here, so it can apply to a command named either before or after
            // it.
            if (a == "--help" || a == "-h") {
                help = true;
                continue;
            }
            // --version acts at once, so the words after it are never looked at.
            if (a == "--version") {
                out << kProgram << " " << kVersionText << "\n";
                return kExitOk;
            }
        }
        if (ctx.command.empty())
            ctx.command = a;
        else
            ctx.args.push_back(a);
    }

    // "help CMD" prints that command's help. A bare "help" falls through to the general help on
    // out.
    if (ctx.command == "help") {
        if (!ctx.args.empty()) {
            auto c = FindCommand(ctx.args[0]);
            if (!c) return ctx.Fail("未知命令：" + ctx.args[0], kExitUsage);
            PrintCommandHelp(out, *c);
            return kExitOk;
        }
        help = true;
    }
    // "CMD --help" for a known command prints that command's help. For an unknown command it falls
    // through to the general help on out, with exit 0.
    if (help && !ctx.command.empty() && ctx.command != "help") {
        if (auto c = FindCommand(ctx.command)) {
            PrintCommandHelp(out, *c);
            return kExitOk;
        }
    }
    if (help || ctx.command.empty()) {
        // Help that was asked for goes to out with success. A missing command is a usage error,
        // and the help goes to err.
        PrintHelp(help ? out : err);
        return help ? kExitOk : kExitUsage;
    }
    auto c = FindCommand(ctx.command);
    if (!c) {
        ctx.Fail("未知命令：" + ctx.command);
        PrintHelp(err);
        return kExitUsage;
    }
    // Statements the writer could not apply by the end of the command are lost: the command failed.
    kav::SqlWriter& writer = CMainEngine::Instance().Writer();
    // The writer's count of unwritten statements is read before and after the command, so only
    // statements lost during this command are reported.
    const uint64_t unwrittenBefore = writer.UnwrittenAtStop();
    int code = c->run(ctx);
    if (uint64_t lost = writer.UnwrittenAtStop() - unwrittenBefore; lost > 0) {
        std::string text = "退出时有 " + std::to_string(lost) + " 条数据未能写入数据库";
        // A command that otherwise succeeded now exits with failure. A command that already failed
        // keeps its own code and only gets the text printed.
        if (code == kExitOk) return ctx.Fail(text);
        err << text << "\n";
    }
    return code;
}

// ---------------------------------------------------------------------------------------------
Args::Args(std::vector<std::string> args) : m_args(std::move(args)), m_taken(m_args.size(), false) {}

// Marks every untaken copy of NAME before "--" as taken, so a flag given twice leaves no leftover
// for Positional.
bool Args::Flag(const std::string& name) {
    bool found = false;
    for (size_t i = 0; i < m_args.size(); ++i) {
        if (m_args[i] == "--") break;
        if (!m_taken[i] && m_args[i] == name) m_taken[i] = found = true;
    }
    return found;
}

std::optional<std::string> Args::Option(const std::string& name) {
    // Given more than once, the last one counts.
    std::vector<std::string> values = Options(name);
    if (values.empty()) return std::nullopt;
    return values.back();
}

// The order of calls matters because values are taken greedily. With args ["--a", "--b", "x"],
// Options("--a") takes "--b" as its value, leaving "x" for Positional. A word already taken by an
// earlier call is skipped.
std::vector<std::string> Args::Options(const std::string& name) {
    std::vector<std::string> values;
    for (size_t i = 0; i < m_args.size(); ++i) {
        if (m_args[i] == "--") break;
        if (m_taken[i]) continue;
        if (m_args[i] == name) {
            m_taken[i] = true;
            // When NAME is the last word, or the next word was already taken, the name is still
            // consumed and an error is recorded. Only the first error is kept.
            if (i + 1 >= m_args.size() || m_taken[i + 1]) {
                if (m_error.empty()) m_error = "选项 " + name + " 需要一个值";
                continue;
            }
            m_taken[i + 1] = true;
            values.push_back(m_args[++i]);
        } else if (m_args[i].rfind(name + "=", 0) == 0) {
            m_taken[i] = true;
            values.push_back(m_args[i].substr(name.size() + 1));
        }
    }
    return values;
}

// Call this after every Flag, Option and Options call, since any untaken word starting with '-'
// counts as an unknown option.
std::vector<std::string> Args::Positional() {
    std::vector<std::string> out;
    bool end = false;
    for (size_t i = 0; i < m_args.size(); ++i) {
        if (m_taken[i]) continue;
        const std::string& a = m_args[i];
        if (!end && a == "--") {
            end = true;
            continue;
        }
        // Negative numbers such as "-3" or "-0.5" stay positional because they parse as doubles,
        // and a bare "-" is positional too. Untaken words after the first "--", including a second
        // "--", are kept.
        if (!end && a.size() > 1 && a[0] == '-' && !ParseDouble(a)) {
            if (m_error.empty()) m_error = "未知选项：" + a;
            continue;
        }
        out.push_back(a);
    }
    return out;
}

std::optional<int64_t> ParseInt(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // Rejects a partial parse ("12x" leaves end at 'x'), overflow (ERANGE) and leading whitespace,
    // which strtoll would otherwise skip. errno is cleared first because strtoll sets it only on
    // error. A leading '+' is accepted.
    if (errno != 0 || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    return static_cast<int64_t>(v);
}

std::optional<double> ParseDouble(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // Also rejects "inf", "nan" and finite-looking text that overflows to infinity, all of which
    // strtod accepts. strtod's hexadecimal forms such as "0x10" pass.
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || std::isspace(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    return v;
}

// ---------------------------------------------------------------------------------------------
void PrintJson(Context& ctx, const std::function<void(JsonWriter&)>& body) {
    // The whole document is built in a buffer and written once with a trailing newline, so a body
    // that throws prints nothing.
    rapidjson::StringBuffer buf;
    JsonWriter w(buf);
    w.SetIndent(' ', 2);
    body(w);
    ctx.out << buf.GetString() << "\n";
}

void WriteString(JsonWriter& w, const std::string& text) {
    // Passes the length explicitly, so strings with embedded NUL bytes are written whole.
    w.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

void WriteMember(JsonWriter& w, const char* key, const std::string& text) {
    w.Key(key);
    WriteString(w, text);
}

// ---------------------------------------------------------------------------------------------
ProgressBar::ProgressBar(const Context& ctx, std::string label, int64_t total)
    : m_label(std::move(label)),
      m_total(total),
      m_visible(!ctx.json() && ::isatty(STDERR_FILENO) == 1),
      m_lines(::isatty(STDERR_FILENO) != 1),
      m_start(std::chrono::steady_clock::now()),
      m_lastDraw(m_start) {
    // Line mode is chosen whenever stderr is not a terminal, even with --json. The setting is in
    // seconds and is floored at 1, so 0 or -5 give one line per second.
    if (m_lines) {
        const int64_t s = Settings::Instance().Int("cli_progress_line_s");
        m_lineEvery = std::chrono::milliseconds(std::max<int64_t>(s, 1) * 1000);
    }
}

// Finish returns early once it has run, so an explicit Finish followed by destruction draws only
// once.
ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::SetTotal(int64_t total) {
    std::lock_guard<std::mutex> g(m_lock);
    m_total = total;
    Draw(false);
}

void ProgressBar::Update(int64_t done) {
    std::lock_guard<std::mutex> g(m_lock);
    m_done = done;
    Draw(false);
}

void ProgressBar::SetNote(const std::string& note) {
    std::lock_guard<std::mutex> g(m_lock);
    m_note = note;
    Draw(false);
}

void ProgressBar::Finish() {
    std::lock_guard<std::mutex> g(m_lock);
    // Only the first call draws. Later Update calls find m_finished set and draw nothing. Only
    // terminal mode ends its line here, and line mode prints nothing more.
    if (m_finished) return;
    m_finished = true;
    if (m_visible) {
        Draw(true);
        std::fputc('\n', stderr);
    }
}

// For example, 83 gives "01:23" and 3723 gives "1:02:03" (3723/3600 = 1, 62%60 = 2, 3723%60 = 3).
std::string ProgressBar::ClockText(int64_t seconds) {
    char buf[32];
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return buf;
}

void ProgressBar::Draw(bool force) {
    // With --json on a terminal both modes are off and nothing is drawn.
    if (!m_visible && !m_lines) return;
    auto now = std::chrono::steady_clock::now();
    // The bar redraws at most every 100 ms and lines appear every m_lineEvery. Forced draws skip
    // this limit, and unforced draws stop after Finish.
    const auto every = m_visible ? std::chrono::milliseconds(100) : m_lineEvery;
    if (!force && (m_finished || now - m_lastDraw < every)) return;
    m_lastDraw = now;
    // The time left from the pace so far; nothing until there is a pace to go by.
    std::string left;
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    // Assumes each remaining item takes the average so far. With 12 of 40 done after 30 s, the
    // estimate is 30/12*28 = 70 s, shown as "01:10". There is no estimate before 1 s has passed,
    // before anything is done, or once done reaches total.
    if (m_done > 0 && m_total > m_done && elapsed >= 1.0) {
        const auto rest =
            static_cast<int64_t>(elapsed / static_cast<double>(m_done) * static_cast<double>(m_total - m_done) + 0.5);
        left = " 剩余 " + ClockText(rest);
    }
    const std::string unit = m_note.empty() ? std::string() : " " + m_note;
    if (m_visible) {
        const int width = 30;
        // Scales done, capped at total, to 30 cells: 12 of 40 gives 12*30/40 = 9 '#' cells. A zero
        // or negative total draws an empty bar.
        int filled = m_total > 0 ? static_cast<int>(std::min<int64_t>(m_done, m_total) * width / m_total) : 0;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(width, '.');
        // '\r' returns to the start of the line and ESC[K clears the rest, so each draw overwrites
        // the previous bar.
        std::fprintf(stderr, "\r\033[K%s [%s] %lld/%lld%s%s", m_label.c_str(), bar.c_str(),
                     static_cast<long long>(m_done), static_cast<long long>(m_total), unit.c_str(), left.c_str());
    } else {
        // Uses the same capping as the bar: 12 of 40 gives 30%, and a zero total gives 0%.
        const int percent = m_total > 0 ? static_cast<int>(std::min<int64_t>(m_done, m_total) * 100 / m_total) : 0;
        std::fprintf(stderr, "%s %lld/%lld%s (%d%%)%s\n", m_label.c_str(), static_cast<long long>(m_done),
                     static_cast<long long>(m_total), unit.c_str(), percent, left.c_str());
    }
    std::fflush(stderr);
}

}  // namespace kav::cli
