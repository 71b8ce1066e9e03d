// A stand-in for the desktop client in updater tests: it starts like the client (data folders,
// removal of update leftovers in its own folder), shows its version by appending
// "pid PID version TEXT" to shown.log next to itself, and runs until it is stopped.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/AppPaths.h"
#include "app/Startup.h"

int main(int argc, char** argv) {
    kav::StartupOptions o;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--data-dir") o.dataDir = argv[++i];
        if (a == "--settings") o.settingsFile = argv[++i];
    }
    kav::StartupResult r = kav::Startup(o);
    const std::string dir = kav::ProgramDir();
    std::ifstream in(dir + "version.txt");
    std::ostringstream version;
    version << in.rdbuf();
    std::string v = version.str();
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    {
        std::ofstream log(dir + "shown.log", std::ios::app);
        log << "pid " << ::getpid() << " version " << v << (r.ok ? "" : " startup-failed") << "\n";
    }
    for (;;) ::pause();  // until SIGTERM
}
