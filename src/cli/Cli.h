// kavbid-cli: one command per user action over the same engines as the desktop client.
//
// Adding a command: create src/cli/cmd_<name>.cpp (CMake picks it up) with
//
//   namespace {
//   int Run(kav::cli::Context& ctx) {
//       kav::cli::Args args(ctx.args);
//       bool all = args.Flag("--all");
//       if (!args.Error().empty()) return ctx.Usage(args.Error());
//       if (!ctx.Start()) return 1;           // data root, app.sqlite, settings.json, --sandbox
//       ...
//       if (ctx.json()) kav::cli::PrintJson(ctx, [&](kav::cli::JsonWriter& w) { ... });
//       return 0;                             // or ctx.Fail(message)
//   }
//   }  // namespace
//   KAV_CLI_COMMAND(name, "name", "one-line summary", "name [--all] ARG", Run);
//
// Output: results on ctx.out (JSON with --json), errors on ctx.err with a non-zero exit code.
#pragma once

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kav::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;  // stopped by Ctrl-C before the work was done

struct GlobalOptions {
    std::string dataDir;       // --data-dir DIR
    std::string settingsFile;  // --settings FILE
    std::string sandboxUrl;    // --sandbox URL
    bool json = false;         // --json
};

class Context {
public:
    Context(std::ostream& out, std::ostream& err) : out(out), err(err) {}

    GlobalOptions global;
    std::string command;            // name of the running command
    std::vector<std::string> args;  // what follows the command name, global options taken out
    std::ostream& out;
    std::ostream& err;

    bool json() const { return global.json; }
    // Start-up as the client does it (folders, leftovers, app.sqlite, config, settings.json), then
    // --sandbox. Runs once; prints the failure and returns false.
    bool Start();
    bool started() const { return m_started; }

    // Prints MESSAGE on err and returns CODE.
    int Fail(const std::string& message, int code = kExitFailure);
    // Prints MESSAGE and the command's usage line, returns kExitUsage.
    int Usage(const std::string& message);

private:
    bool m_started = false;
};

using CommandFn = int (*)(Context&);

// The program's command line. When set (the kavbid-cli program, not the tests that call Main), a
// command's start-up also opens the program log and installs the crash reports.
std::vector<std::string>& ProgramArgs();

struct Command {
    std::string name;     // first word on the command line
    std::string summary;  // one line for the help
    std::string usage;    // e.g. "config set KEY VALUE"
    CommandFn run = nullptr;
    std::string help;  // `COMMAND --help`: every option explained, one per line
};

// Registration from a static initialiser (see KAV_CLI_COMMAND). Returns true.
bool RegisterCommand(Command command);
// Every command, sorted by name.
std::vector<Command> Commands();
std::optional<Command> FindCommand(const std::string& name);

#define KAV_CLI_CONCAT2(a, b) a##b
#define KAV_CLI_CONCAT(a, b) KAV_CLI_CONCAT2(a, b)
#define KAV_CLI_COMMAND(ident, name, summary, usage, fn)                            \
    [[maybe_unused]] static const bool KAV_CLI_CONCAT(kav_cli_registered_, ident) = \
        ::kav::cli::RegisterCommand(::kav::cli::Command{name, summary, usage, fn, ""})
// The same with the option texts `COMMAND --help` shows.
#define KAV_CLI_COMMAND_HELP(ident, name, summary, usage, help, fn)                 \
    [[maybe_unused]] static const bool KAV_CLI_CONCAT(kav_cli_registered_, ident) = \
        ::kav::cli::RegisterCommand(::kav::cli::Command{name, summary, usage, fn, help})

// The whole program: parses global options, runs the command. Returns the exit code.
int Main(int argc, char** argv, std::ostream& out, std::ostream& err);

// Command arguments: flags and options are taken out as they are asked for; what is left is
// positional. "--name VALUE" and "--name=VALUE" both work; "--" ends the options.
class Args {
public:
    explicit Args(std::vector<std::string> args);
    bool Flag(const std::string& name);
    std::optional<std::string> Option(const std::string& name);
    // Every value of an option that may be given more than once, in order.
    std::vector<std::string> Options(const std::string& name);
    // What no Flag/Option took; records an error for any leftover "--x".
    std::vector<std::string> Positional();
    // The first problem (unknown option, option without value), or "".
    const std::string& Error() const { return m_error; }

private:
    std::vector<std::string> m_args;
    std::vector<bool> m_taken;
    std::string m_error;
};

// Asks QUESTION on a terminal ("确定吗？[y/N]") and reads the answer; true for y/yes/是. Without a
// terminal on both ends (scripts, cron) there is nobody to ask and the answer is yes; YES skips it.
bool Confirm(Context& ctx, const std::string& question, bool yes);

// Prints the help of COMMAND (usage, summary, options) on OS.
void PrintCommandHelp(std::ostream& os, const Command& command);

// Strict decimal integer ("12", "-3"); nothing for "", "1x", out of range.
std::optional<int64_t> ParseInt(const std::string& text);
std::optional<double> ParseDouble(const std::string& text);

// JSON on ctx.out: BODY writes exactly one value.
using JsonWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;
void PrintJson(Context& ctx, const std::function<void(JsonWriter&)>& body);
void WriteString(JsonWriter& w, const std::string& text);
void WriteMember(JsonWriter& w, const char* key, const std::string& text);

// Progress of long work on the error stream. On a terminal a bar with counts and the time left:
// "label [#####.....] 12/40 剩余 01:23"; otherwise (a file, a pipe, cron) one line every
// `cli_progress_line_s` seconds: "label 12/40 (30%)，剩余约 1分23秒". Safe to update from worker
// threads.
class ProgressBar {
public:
    ProgressBar(const Context& ctx, std::string label, int64_t total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    void SetTotal(int64_t total);
    void Update(int64_t done);
    // A word after the counts ("结束" gives "3/5 结束"), shown with the next drawing.
    void SetNote(const std::string& note);
    void Finish();  // draws the last state and ends the line
    bool visible() const { return m_visible; }

    // "01:23" / "1:02:03" and "约 1分23秒" texts of SECONDS left.
    static std::string ClockText(int64_t seconds);

private:
    void Draw(bool force);
    std::mutex m_lock;
    std::string m_label;
    int64_t m_total;
    int64_t m_done = 0;
    std::string m_note;
    bool m_visible;  // a terminal: the bar
    bool m_lines;    // not a terminal: a line now and then
    bool m_finished = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw{};
    std::chrono::milliseconds m_lineEvery{5000};
};

}  // namespace kav::cli
