// Acting on the client's windows as they open, for the GUI tests and the screenshot program. Each
// window's own shown hook calls the act in the first turn of its event loop (a modal window's exec()
// is running then): nothing polls for a window.
#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>

#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/WindowBase.h"

namespace kav::test {

namespace detail {
// Counts the changes of the shown hook, so that a wait's time-out removes only its own hook.
inline int& ShownHookGeneration() {
    static int generation = 0;
    return generation;
}
}  // namespace detail

// Runs ACT once a window of class W is shown (within TIMEOUT_MS, after which the wait is dropped);
// for steps that block in exec().
template <class W>
void WhenWindowOpens(std::function<void(W*)> act, int timeoutMs = 10000) {
    const int generation = ++detail::ShownHookGeneration();
    // One already open (its exec() running) is taken in the next turn.
    if (auto* open = qobject_cast<W*>(QApplication::activeModalWidget()); open && open->isVisible()) {
        QTimer::singleShot(0, open, [open, act = std::move(act)] { act(open); });
        return;
    }
    kav::ui::CWindowBase::SetShownHook([act = std::move(act)](kav::ui::CWindowBase* shown) {
        auto* w = qobject_cast<W*>(shown);
        if (!w) return;
        ++detail::ShownHookGeneration();
        kav::ui::CWindowBase::SetShownHook({});
        act(w);
    });
    QTimer::singleShot(timeoutMs, qApp, [generation] {
        if (generation == detail::ShownHookGeneration()) kav::ui::CWindowBase::SetShownHook({});
    });
}

// Runs ACT once a message box is shown (within TIMEOUT_MS): for the boxes read as the user sees
// them; the others can be answered through CMessageBox::SetNextAnswer.
inline void WhenBoxOpens(std::function<void(kav::ui::CMessageBox*)> act, int timeoutMs = 10000) {
    WhenWindowOpens<kav::ui::CMessageBox>(std::move(act), timeoutMs);
}

// Drops a WhenWindowOpens wait that has not run (its act may refer to what ends now).
inline void DropWindowWait() {
    ++detail::ShownHookGeneration();
    kav::ui::CWindowBase::SetShownHook({});
}

// While it lives, runs ACT for every window of class W that is shown: for a stretch of steps whose
// boxes are all answered alike. It holds the one shown hook meanwhile (no WhenWindowOpens inside it).
template <class W>
class OnEveryOpen {
public:
    explicit OnEveryOpen(std::function<void(W*)> act) {
        ++detail::ShownHookGeneration();
        kav::ui::CWindowBase::SetShownHook([act = std::move(act)](kav::ui::CWindowBase* shown) {
            if (auto* w = qobject_cast<W*>(shown)) act(w);
        });
    }
    ~OnEveryOpen() {
        ++detail::ShownHookGeneration();
        kav::ui::CWindowBase::SetShownHook({});
    }
    OnEveryOpen(const OnEveryOpen&) = delete;
    OnEveryOpen& operator=(const OnEveryOpen&) = delete;
};

}  // namespace kav::test
