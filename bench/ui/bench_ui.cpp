// Start of kavbid to the first paint of its main window: the program is started as a user starts
// it (its own process, an existing data folder) on the offscreen platform and prints when the main
// window has painted. The time is taken here, from just before the start to that line.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support/TempDir.h"

namespace {

constexpr double kLimitMs = 500;

// Milliseconds from the start of the process to its first-paint line; -1 on failure.
double OneStart(const std::string& program, const std::string& dataDir) {
    const std::string cmd =
        "QT_QPA_PLATFORM=offscreen '" + program + "' --data-dir '" + dataDir + "' --exit-on-first-paint 2>/dev/null";
    const auto t0 = std::chrono::steady_clock::now();
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char line[256];
    double ms = -1;
    while (std::fgets(line, sizeof line, p)) {
        if (std::string(line).rfind("kavbid first paint", 0) == 0) {
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        }
    }
    const int rc = ::pclose(p);
    return rc == 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    const std::string program = std::string(KAV_BINARY_DIR) + "/src/ui/kavbid";
    kav::test::TempDir dir;
    // The first start lays out the data folder and app.sqlite; the runs measured start as every
    // later day does.
    if (OneStart(program, dir.path()) < 0) {
        std::fprintf(stderr, "bench_ui: %s did not start\n", program.c_str());
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double ms = OneStart(program, dir.path());
        if (ms < 0) {
            std::fprintf(stderr, "bench_ui: run %d failed\n", i + 1);
            return 1;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf(
        "kavbid start to first paint of the main window: median %.0f ms, best %.0f ms, worst %.0f ms "
        "(%d runs)\n",
        median, times.front(), times.back(), runs);
    std::printf("limit %.0f ms: %s\n", kLimitMs, median <= kLimitMs ? "met" : "NOT MET");
    std::printf(
        "reproduce: cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release && "
        "cmake --build build/bench --target bench_ui && build/bench/bench/ui/bench_ui %d\n",
        runs);
    return median <= kLimitMs ? 0 : 1;
}
