/*
 * Turns SIGTERM, SIGHUP and SIGINT into a readable pipe. The handler stores the signal number in
 * an atomic and writes one byte to a non-blocking pipe that the event loop watches; Take drains
 * it. Because the state is global, one object serves the whole process, and its destructor
 * restores the earlier handlers.
 */
#include "platform/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kav::platform {
namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_last{0};
struct sigaction g_old[3];
constexpr int kSignals[3] = {SIGTERM, SIGHUP, SIGINT};

void OnSignal(int sig) {
    // errno is saved and restored because the write inside the handler may overwrite the value the
    // interrupted code is about to read.
    const int saved = errno;
    g_last.store(sig);
    const char c = static_cast<char>(sig);
    // A full pipe already wakes the loop.
    const ssize_t n = write(g_pipe[1], &c, 1);
    (void)n;
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals() {
    g_last = 0;
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
    struct sigaction sa = {};
    sa.sa_handler = &OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &g_old[i]);
}

QuitSignals::~QuitSignals() {
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_old[i], nullptr);
    for (int& fd : g_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

int QuitSignals::Fd() const { return g_pipe[0]; }

int QuitSignals::Take() {
    char buf[16];
    while (g_pipe[0] >= 0 && read(g_pipe[0], buf, sizeof buf) > 0) {
    }
    return g_last.load();
}

bool QuitSignals::Raised() const { return g_last.load() != 0; }

}  // namespace kav::platform
