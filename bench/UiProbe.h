// What the UI thread of a GUI benchmark spends, for the benchmarks that watch it: its own CPU time
// (load-independent, unlike how late a timer fires) and the events it handled slowly.
#pragma once

#include <time.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kav::bench {

// CPU time of the calling thread. The lateness of a probe tick also counts the time the thread
// waited for a core, which a loaded machine adds; this is the thread's own work.
inline double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

inline double LoadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// An application that times every event the UI thread handles once Watch() was called, and keeps
// the ones that took 10 ms of its CPU or more, with what received them: where a stall comes from. An event that runs
// a nested loop (a box's exec) holds the ones inside it; those are listed on their own as well.
class TimedApplication : public QApplication {
public:
    struct SlowEvent {
        double at;  // ms since Watch()
        double ms;
        double cpuMs;
        int depth;
        QString what;
    };

    using QApplication::QApplication;

    void Watch() { m_clock.start(); }

    bool notify(QObject* receiver, QEvent* event) override {
        if (!m_clock.isValid()) return QApplication::notify(receiver, event);
        const qint64 start = m_clock.nsecsElapsed();
        const double cpu0 = ThreadCpuMs();
        const int type = static_cast<int>(event->type());
        // Read before: the event may delete its receiver (a deferred delete, a window closing).
        const char* className = receiver ? receiver->metaObject()->className() : "?";
        const QString objectName = receiver ? receiver->objectName() : QString();
        ++m_depth;
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        const double ms = static_cast<double>(m_clock.nsecsElapsed() - start) / 1e6;
        const double cpu = ThreadCpuMs() - cpu0;
        if (cpu >= 10 && m_slow.size() < 500)
            m_slow.push_back({static_cast<double>(start) / 1e6, ms, cpu, m_depth,
                              QStringLiteral("%1 \"%2\" event %3").arg(className, objectName).arg(type)});
        return handled;
    }

    // With KAV_BENCH_SLOW_EVENTS set: every slow event, for finding a stall's cause.
    void PrintSlowEvents() const {
        if (!std::getenv("KAV_BENCH_SLOW_EVENTS")) return;
        for (const SlowEvent& e : m_slow)
            std::printf("  slow event at %.0f ms: %.1f ms (%.1f ms CPU, depth %d): %s\n", e.at, e.ms, e.cpuMs, e.depth,
                        qUtf8Printable(e.what));
    }

private:
    QElapsedTimer m_clock;
    int m_depth = 0;
    std::vector<SlowEvent> m_slow;
};

}  // namespace kav::bench
