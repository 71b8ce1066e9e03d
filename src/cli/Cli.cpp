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
#include "app/Startup.h"
#include "common/Settings.h"

namespace kav::cli {

namespace {

std::map<std::string, Command>& Registry() {
    static std::map<std::string, Command> r;
    return r;
}

const char* const kProgram = "kavbid-cli";

void PrintHelp(std::ostream& os) {
    os << "usage: " << kProgram << " [--data-dir DIR] [--settings FILE] [--sandbox URL] [--json] COMMAND [ARGS]\n\n"
       << "  --data-dir DIR   data folder instead of $KAVBID_DATA_DIR or ~/.local/share/_kavelo_360/\n"
       << "  --settings FILE  settings file instead of settings.json in the data folder\n"
       << "  --sandbox URL    talk to a kavsandbox at URL instead of the 360 platform\n"
       << "  --json           machine-readable output on stdout\n\ncommands:\n";
    for (const auto& c : Commands()) {
        std::string name = c.name;
        name.resize(std::max<size_t>(name.size(), 12), ' ');
        os << "  " << name << "  " << c.summary << "\n";
    }
    os << "\n" << kProgram << " help COMMAND shows a command's usage.\n";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
bool RegisterCommand(Command command) {
    Registry()[command.name] = std::move(command);
    return true;
}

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
    if (m_started) return true;
    StartupOptions o;
    o.dataDir = global.dataDir;
    o.settingsFile = global.settingsFile;
    StartupResult r = Startup(o);
    if (!r.ok) {
        std::string text = r.message;
        if (!r.detail.empty() && r.detail != r.message) text += (text.empty() ? "" : ": ") + r.detail;
        Fail(text);
        return false;
    }
    if (!global.sandboxUrl.empty()) PointAtSandbox(global.sandboxUrl);
    m_started = true;
    return true;
}

int Context::Fail(const std::string& message, int code) {
    err << kProgram << ": " << message << "\n";
    return code;
}

int Context::Usage(const std::string& message) {
    if (!message.empty()) err << kProgram << ": " << message << "\n";
    if (auto c = FindCommand(command)) err << "usage: " << kProgram << " " << c->usage << "\n";
    return kExitUsage;
}

// ---------------------------------------------------------------------------------------------
int Main(int argc, char** argv, std::ostream& out, std::ostream& err) {
    Context ctx(out, err);
    bool help = false;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (!endOfOptions) {
            if (a == "--") {
                endOfOptions = true;
                if (!ctx.command.empty()) ctx.args.push_back(a);
                continue;
            }
            std::string* target = nullptr;
            std::string name = a.substr(0, a.find('='));
            if (name == "--data-dir") target = &ctx.global.dataDir;
            if (name == "--settings") target = &ctx.global.settingsFile;
            if (name == "--sandbox") target = &ctx.global.sandboxUrl;
            if (target) {
                if (name.size() < a.size()) {
                    *target = a.substr(name.size() + 1);
                } else if (i + 1 < argc) {
                    *target = argv[++i];
                } else {
                    return ctx.Fail(name + " needs a value", kExitUsage);
                }
                if (target->empty()) return ctx.Fail(name + " needs a value", kExitUsage);
                continue;
            }
            if (a == "--json") {
                ctx.global.json = true;
                continue;
            }
            if (a == "--help" || a == "-h") {
                help = true;
                continue;
            }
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

    if (ctx.command == "help") {
        if (!ctx.args.empty()) {
            auto c = FindCommand(ctx.args[0]);
            if (!c) return ctx.Fail("unknown command: " + ctx.args[0], kExitUsage);
            out << "usage: " << kProgram << " " << c->usage << "\n  " << c->summary << "\n";
            return kExitOk;
        }
        help = true;
    }
    if (help || ctx.command.empty()) {
        PrintHelp(help ? out : err);
        return help ? kExitOk : kExitUsage;
    }
    auto c = FindCommand(ctx.command);
    if (!c) {
        ctx.Fail("unknown command: " + ctx.command);
        PrintHelp(err);
        return kExitUsage;
    }
    return c->run(ctx);
}

// ---------------------------------------------------------------------------------------------
Args::Args(std::vector<std::string> args) : m_args(std::move(args)), m_taken(m_args.size(), false) {}

bool Args::Flag(const std::string& name) {
    bool found = false;
    for (size_t i = 0; i < m_args.size(); ++i) {
        if (m_args[i] == "--") break;
        if (!m_taken[i] && m_args[i] == name) m_taken[i] = found = true;
    }
    return found;
}

std::optional<std::string> Args::Option(const std::string& name) {
    std::optional<std::string> value;
    for (size_t i = 0; i < m_args.size(); ++i) {
        if (m_args[i] == "--") break;
        if (m_taken[i]) continue;
        if (m_args[i] == name) {
            m_taken[i] = true;
            if (i + 1 >= m_args.size() || m_taken[i + 1]) {
                if (m_error.empty()) m_error = name + " needs a value";
                continue;
            }
            m_taken[i + 1] = true;
            value = m_args[++i];
        } else if (m_args[i].rfind(name + "=", 0) == 0) {
            m_taken[i] = true;
            value = m_args[i].substr(name.size() + 1);
        }
    }
    return value;
}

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
        if (!end && a.size() > 1 && a[0] == '-' && !ParseDouble(a)) {
            if (m_error.empty()) m_error = "unknown option: " + a;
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
    if (errno != 0 || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    return static_cast<int64_t>(v);
}

std::optional<double> ParseDouble(const std::string& text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || std::isspace(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    return v;
}

// ---------------------------------------------------------------------------------------------
void PrintJson(Context& ctx, const std::function<void(JsonWriter&)>& body) {
    rapidjson::StringBuffer buf;
    JsonWriter w(buf);
    w.SetIndent(' ', 2);
    body(w);
    ctx.out << buf.GetString() << "\n";
}

void WriteString(JsonWriter& w, const std::string& text) {
    w.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

void WriteMember(JsonWriter& w, const char* key, const std::string& text) {
    w.Key(key);
    WriteString(w, text);
}

// ---------------------------------------------------------------------------------------------
ProgressBar::ProgressBar(const Context& ctx, std::string label, int64_t total)
    : m_label(std::move(label)), m_total(total), m_visible(!ctx.json() && ::isatty(STDERR_FILENO) == 1) {}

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

void ProgressBar::Finish() {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_finished) return;
    m_finished = true;
    Draw(true);
    if (m_visible) std::fputc('\n', stderr);
}

void ProgressBar::Draw(bool force) {
    if (!m_visible || m_finished != force) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - m_lastDraw < std::chrono::milliseconds(100)) return;
    m_lastDraw = now;
    const int width = 30;
    int filled = m_total > 0 ? static_cast<int>(std::min<int64_t>(m_done, m_total) * width / m_total) : 0;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(width, '.');
    std::fprintf(stderr, "\r%s [%s] %lld/%lld", m_label.c_str(), bar.c_str(), static_cast<long long>(m_done),
                 static_cast<long long>(m_total));
    std::fflush(stderr);
}

}  // namespace kav::cli
