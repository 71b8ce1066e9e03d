// Helpers and per-area entry points of the screenshot program (kavbid_screenshots).
#pragma once

#include <QEventLoop>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace kav::ui {
class CMainWnd;
}

namespace kav::shots {

// Where pictures go.
inline QString& OutDir() {
    static QString dir;
    return dir;
}

inline void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits until DONE holds or SECONDS pass, keeping the windows alive.
template <class F>
bool WaitUntil(F done, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (done()) return true;
        Wait(100);
    }
    return done();
}

inline bool Save(QWidget* w, const QString& name) {
    w->raise();
    Wait(300);
    const QString path = OutDir() + "/" + name + ".png";
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
    return ok;
}

// The screen where W lies, with the windows that stand over it (a widget's own grab leaves them out).
inline bool SaveScreenArea(QWidget* w, const QString& name) {
    Wait(300);
    const QString path = OutDir() + "/" + name + ".png";
    const QRect r = w->frameGeometry();
    const bool ok = w->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).save(path);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
    return ok;
}

// What every area's pictures start from: the main window (shown, skin 0), the sandbox and the
// sandbox account's name. The account is not started yet.
struct ShotEnv {
    kav::ui::CMainWnd* wnd;
    QString sandboxUrl;
    QString account;
};

// Each area's pictures; false when one failed. Each leaves the window on skin 0.
bool ShotsBidding(const ShotEnv& env);
bool ShotsMonitor(const ShotEnv& env);
bool ShotsRecords(const ShotEnv& env);
bool ShotsReport(const ShotEnv& env);

}  // namespace kav::shots
