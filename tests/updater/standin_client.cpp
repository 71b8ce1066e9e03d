// A stand-in for the desktop client in updater tests: it starts like the client (data folders,
// removal of update leftovers in its own folder), shows its version by appending
// "pid PID version TEXT" to shown.log next to itself, and runs until it is stopped.
//
// --answer MODE makes it listen on the client's socket for the updater's requests, as the client
// does ("none", the default, is a client from before the requests: it only takes signals):
//   quit        quits on "kav1 quit"
//   busy        answers "kav1 quit" with a busy account; quits on "kav1 quit now"
//   busy-until  like busy while the file named by --until does not exist, then like quit
//   silent      takes the connection and never answers
// Requests and signals are logged to shown.log ("pid PID asked LINE", "pid PID sigterm").
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/AppPaths.h"
#include "app/Startup.h"
#include "platform/LocalRequest.h"
#include "update/ClientQuit.h"

namespace {

int g_log = -1;
char g_sigtermLine[64];
char g_socketPath[sizeof(sockaddr_un{}.sun_path)];

void OnTerm(int) {
    const ssize_t n = ::write(g_log, g_sigtermLine, std::strlen(g_sigtermLine));
    (void)n;
    if (g_socketPath[0]) ::unlink(g_socketPath);
    ::_exit(0);
}

void Log(const std::string& line) {
    const std::string text = "pid " + std::to_string(::getpid()) + " " + line + "\n";
    const ssize_t n = ::write(g_log, text.data(), text.size());
    (void)n;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    kav::StartupOptions o;
    std::string mode = "none", until;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--data-dir") o.dataDir = argv[++i];
        if (a == "--settings") o.settingsFile = argv[++i];
        if (a == "--answer") mode = argv[++i];
        if (a == "--until") until = argv[++i];
    }
    kav::StartupResult r = kav::Startup(o);
    const std::string dir = kav::ProgramDir();
    std::ifstream in(dir + "version.txt");
    std::ostringstream version;
    version << in.rdbuf();
    std::string v = version.str();
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    g_log = ::open((dir + "shown.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::snprintf(g_sigtermLine, sizeof g_sigtermLine, "pid %d sigterm\n", static_cast<int>(::getpid()));
    struct sigaction sa = {};
    sa.sa_handler = &OnTerm;
    ::sigaction(SIGTERM, &sa, nullptr);

    int server = -1;
    if (mode != "none") {
        const std::string path = kav::platform::ProgramSocketPath("kavbid", static_cast<int>(::getpid()));
        ::unlink(path.c_str());
        std::snprintf(g_socketPath, sizeof g_socketPath, "%s", path.c_str());
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), std::min(path.size(), sizeof(addr.sun_path) - 1));
        server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(server, 8) != 0) {
            Log("cannot listen on " + path);
            return 1;
        }
    }
    // Listening before it shows itself: a test that saw the line may ask at once.
    Log("version " + v + (r.ok ? "" : " startup-failed"));
    std::vector<int> silentPeers;
    for (;;) {
        if (server < 0) {
            ::pause();  // until SIGTERM
            continue;
        }
        const int c = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::string line;
        char ch;
        pollfd p{c, POLLIN, 0};
        while (line.size() < 256 && ::poll(&p, 1, 2000) > 0 && ::read(c, &ch, 1) == 1 && ch != '\n') line += ch;
        Log("asked " + line);
        const kav::update::ClientRequest req = kav::update::ParseClientRequest(line);
        const bool busy = mode == "busy" || (mode == "busy-until" && !Exists(until));
        std::string answer;
        bool quit = false;
        if (mode == "silent") {
            silentPeers.push_back(c);  // held open, never answered
            continue;
        }
        if (req == kav::update::ClientRequest::Quit && busy) {
            answer = kav::update::BusyAnswerLine("测试账户", {"智能调价", "监控"});
        } else if (req == kav::update::ClientRequest::Quit || req == kav::update::ClientRequest::QuitNow) {
            answer = kav::update::QuittingAnswerLine();
            quit = true;
        }
        if (!answer.empty()) {
            // The updater may have given up on the answer and gone.
            const ssize_t n = ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            (void)n;
        }
        ::close(c);
        if (quit) {
            Log("quit on request");
            ::unlink(g_socketPath);
            return 0;
        }
    }
}
