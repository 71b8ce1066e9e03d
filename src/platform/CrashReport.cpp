#include "platform/CrashReport.h"

#define BACKWARD_HAS_DW 1
#include <backward.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <typeinfo>

namespace kav::platform {
namespace {

// Everything the handlers need, prepared when they are installed: the handlers allocate as little
// as they can.
struct Setup {
    std::string program;
    std::string header;  // program, version, command line
    std::string logDir;
    std::string programLog;
    unsigned reportSeconds = 30;
};
Setup* g_setup = nullptr;
std::atomic<bool> g_reporting{false};
// What the watchdog needs: the signal to end with and the report being written.
volatile sig_atomic_t g_crashSignal = 0;
std::atomic<int> g_reportFd{-1};
std::terminate_handler g_previousTerminate = nullptr;
constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[5];
constexpr size_t kLogTailBytes = 8192;
constexpr int kLogTailLines = 40;

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV (invalid memory access)";
        case SIGABRT:
            return "SIGABRT (abort, failed assertion)";
        case SIGBUS:
            return "SIGBUS (bus error)";
        case SIGFPE:
            return "SIGFPE (arithmetic error)";
        case SIGILL:
            return "SIGILL (illegal instruction)";
        default:
            return "signal";
    }
}

// Opens a new report file in the log folder, readable by the user alone.
FILE* OpenReport(std::string* path) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    *path = g_setup->logDir + CrashReportPrefix(g_setup->program) + stamp + "-" + std::to_string(getpid()) + ".txt";
    const int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "w");
    if (!f)
        close(fd);
    else
        g_reportFd = fd;
    return f;
}

void WriteHeader(FILE* f, const char* what) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S %z", &tm);
    char thread[32] = "";
    pthread_getname_np(pthread_self(), thread, sizeof thread);
    std::fprintf(f, "time: %s\n%s", when, g_setup->header.c_str());
    std::fprintf(f, "process: %ld\nthread: %ld (%s)\ncause: %s\n\n", static_cast<long>(getpid()),
                 static_cast<long>(syscall(SYS_gettid)), thread, what);
}

// The last lines of the program's log, each with its secrets masked.
void WriteLogTail(FILE* f) {
    std::fprintf(f, "\n--- last lines of %s ---\n", g_setup->programLog.c_str());
    std::ifstream in(g_setup->programLog, std::ios::binary);
    if (!in) {
        std::fprintf(f, "(no log)\n");
        return;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff from = size > static_cast<std::streamoff>(kLogTailBytes) ? size - kLogTailBytes : 0;
    in.seekg(from);
    std::vector<std::string> lines;
    std::string line;
    bool first = from > 0;  // a partial first line is skipped
    while (std::getline(in, line)) {
        if (first) {
            first = false;
            continue;
        }
        lines.push_back(line);
    }
    const size_t start = lines.size() > kLogTailLines ? lines.size() - kLogTailLines : 0;
    for (size_t i = start; i < lines.size(); ++i) std::fprintf(f, "%s\n", RedactSecrets(lines[i]).c_str());
}

// Runs when the report has taken too long: notes that in the report (write() only) and ends the
// process with the crash's own signal.
void OnReportTimeout(int) {
    static const char kNote[] = "\n--- report cut short: the crash interrupted work that writing it needs ---\n";
    const int fd = g_reportFd.load();
    if (fd >= 0) {
        const ssize_t n = write(fd, kNote, sizeof kNote - 1);
        (void)n;
    }
    const int sig = g_crashSignal ? static_cast<int>(g_crashSignal) : SIGABRT;
    signal(sig, SIG_DFL);
    // The crashing thread has the signal blocked while its handler runs.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void ArmWatchdog(int sig) {
    g_crashSignal = sig;
    struct sigaction sa = {};
    sa.sa_handler = &OnReportTimeout;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    alarm(g_setup->reportSeconds);
}

void Report(const char* what, void* context, void* errorAddress, int sig) {
    if (!g_setup || g_reporting.exchange(true)) return;
    // Armed for the rest of the process: the sanitizer's report that may follow ours must not
    // hang either.
    ArmWatchdog(sig);
    std::string path;
    FILE* f = OpenReport(&path);
    if (!f) return;
    WriteHeader(f, what);
    std::fflush(f);
    backward::StackTrace st;
    if (errorAddress)
        st.load_from(errorAddress, 48, context, errorAddress);
    else
        st.load_here(48, context);
    backward::Printer printer;
    printer.address = true;
    printer.object = true;
    printer.color_mode = backward::ColorMode::never;
    // Source lines could hold literal secrets (test data, defaults): names and lines only.
    printer.snippet = false;
    printer.print(st, f);
    std::fflush(f);
    WriteLogTail(f);
    g_reportFd = -1;
    std::fclose(f);
    // A person at a terminal learns where the report is.
    const std::string note = g_setup->program + ": crash report written to " + path + "\n";
    const ssize_t n = write(STDERR_FILENO, note.data(), note.size());
    (void)n;
}

void OnSignal(int sig, siginfo_t* info, void* ctx) {
    void* errorAddress = nullptr;
#ifdef REG_RIP
    if (ctx) errorAddress = reinterpret_cast<void*>(static_cast<ucontext_t*>(ctx)->uc_mcontext.gregs[REG_RIP]);
#endif
    Report(SignalName(sig), ctx, errorAddress, sig);
    // The handler that was there before (a sanitizer's report) has its turn; otherwise the default
    // action ends the process with the signal (and a core file where enabled).
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        if (kSignals[i] != sig) continue;
        const struct sigaction& old = g_previous[i];
        if ((old.sa_flags & SA_SIGINFO) && old.sa_sigaction) {
            old.sa_sigaction(sig, info, ctx);
        } else if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN &&
                   old.sa_handler) {
            old.sa_handler(sig);
        }
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void OnTerminate() {
    std::string what = "uncaught exception";
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            what += std::string(" ") + typeid(ex).name() + ": " + RedactSecrets(ex.what());
        } catch (...) {
            what += " (not a std::exception)";
        }
    } else {
        what = "std::terminate without an exception";
    }
    Report(what.c_str(), nullptr, nullptr, SIGABRT);
    std::abort();
}

bool IsSecretOption(const std::string& name) {
    static const char* const kWords[] = {"pass", "psw", "pwd", "token", "cookie", "secret", "key", "auth"};
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* w : kWords)
        if (lower.find(w) != std::string::npos) return true;
    return false;
}

std::string SeenListPath(const std::string& logDir, const std::string& program) {
    return logDir + "." + CrashReportPrefix(program) + "seen";
}

}  // namespace

std::string CrashReportPrefix(const std::string& program) { return "crash-" + program + "-"; }

bool IsCrashReportOf(const std::string& name, const std::string& program) {
    const std::string prefix = CrashReportPrefix(program);
    // The time stamp follows the prefix.
    return name.size() > prefix.size() + 4 && name.rfind(prefix, 0) == 0 &&
           std::isdigit(static_cast<unsigned char>(name[prefix.size()])) &&
           name.compare(name.size() - 4, 4, ".txt") == 0;
}

std::string RedactSecrets(const std::string& line) {
    static const std::regex kNamed(
        R"(((?:pass(?:word)?|psw|pwd|token|access_?token|refresh_?token|cookie|secret|api_?key|authorization|session)["']?\s*[:=]\s*["']?)[^\s"'&,;]+)",
        std::regex::icase);
    static const std::regex kUrlUser(R"(([a-zA-Z][a-zA-Z0-9+.-]*://[^/\s:@]+:)[^@\s/]+@)");
    std::string out = std::regex_replace(line, kNamed, "$1***");
    return std::regex_replace(out, kUrlUser, "$1***@");
}

std::string RedactedCommandLine(const std::vector<std::string>& args) {
    std::string out;
    bool maskNext = false;
    for (const std::string& a : args) {
        std::string shown = a;
        if (maskNext) {
            shown = "***";
            maskNext = false;
        } else if (a.rfind("-", 0) == 0) {
            const size_t eq = a.find('=');
            const std::string name = a.substr(0, eq);
            if (IsSecretOption(name)) {
                if (eq == std::string::npos)
                    maskNext = true;
                else
                    shown = name + "=***";
            }
        }
        if (shown == a) shown = RedactSecrets(a);
        out += (out.empty() ? "" : " ") + shown;
    }
    return out;
}

void InstallCrashReports(const CrashReportSetup& setup) {
    auto* s = new Setup;
    s->program = setup.program;
    s->logDir = setup.logDir.empty() || setup.logDir.back() == '/' ? setup.logDir : setup.logDir + "/";
    s->programLog = setup.programLog;
    s->reportSeconds = setup.reportSeconds > 0 ? setup.reportSeconds : 1;
    s->header = "program: " + setup.program + "\nversion: " + setup.version +
                "\ncommand line: " + RedactedCommandLine(setup.args) + "\n";
    Setup* old = g_setup;
    g_setup = s;
    delete old;
    if (old) return;  // handlers are in place already

    // Its own stack, so that a stack overflow can still be reported; symbolising (libdw) needs a
    // deep one.
    static std::vector<char> altStack(8 << 20);
    stack_t ss{};
    ss.ss_sp = altStack.data();
    ss.ss_size = altStack.size();
    sigaltstack(&ss, nullptr);
    struct sigaction sa = {};
    sa.sa_sigaction = &OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &g_previous[i]);
    g_previousTerminate = std::set_terminate(&OnTerminate);
}

std::vector<std::string> UnseenCrashReports(const std::string& logDir, const std::string& program) {
    std::set<std::string> seen;
    {
        std::ifstream in(SeenListPath(logDir, program));
        std::string line;
        while (std::getline(in, line))
            if (!line.empty()) seen.insert(line);
    }
    std::vector<std::string> found;
    if (DIR* d = opendir(logDir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (IsCrashReportOf(name, program) && !seen.count(name)) found.push_back(name);
        }
        closedir(d);
    }
    // Names carry the time: their order is the order of the crashes.
    std::sort(found.begin(), found.end());
    for (auto& n : found) n = (logDir.empty() || logDir.back() == '/' ? logDir : logDir + "/") + n;
    return found;
}

void MarkCrashReportsSeen(const std::string& logDir, const std::string& program) {
    const std::vector<std::string> unseen = UnseenCrashReports(logDir, program);
    if (unseen.empty()) return;
    std::ofstream out(SeenListPath(logDir, program), std::ios::app);
    for (const std::string& p : unseen) out << p.substr(p.find_last_of('/') + 1) << "\n";
}

}  // namespace kav::platform
