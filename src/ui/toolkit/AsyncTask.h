// The one way the client runs work off its UI thread: RunThenCallback runs WORK on a worker thread
// below the UI thread's priority and hands its result to THEN on the UI thread, unless RECEIVER has
// been destroyed by then (a closed window gets no call).
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

class QThreadPool;

namespace kav::ui {

// The worker threads of the client, owned by the application object, which waits for their work
// when it ends. Call on the UI thread.
QThreadPool& WorkerPool();

// Posts CALL to the UI thread (from any thread); nothing happens once the application object has
// gone. A call that touches a window checks a QPointer to it.
void PostToUiThread(std::function<void()> call);

namespace detail {
void StartOnWorker(std::function<void()> work);
}  // namespace detail

// WORK: a copyable callable; THEN takes WORK's result (nothing for void). Both are copied.
template <class Work, class Then>
void RunThenCallback(QObject* receiver, Work work, Then then) {
    using Result = std::invoke_result_t<Work&>;
    QPointer<QObject> guard(receiver);
    detail::StartOnWorker([guard, work, then]() mutable {
        if constexpr (std::is_void_v<Result>) {
            work();
            PostToUiThread([guard, then]() mutable {
                if (guard) then();
            });
        } else {
            auto result = std::make_shared<Result>(work());
            PostToUiThread([guard, then, result]() mutable {
                if (guard) then(std::move(*result));
            });
        }
    });
}

// Work whose end nobody waits for (it still runs below the UI thread and ends before the
// application object does).
inline void RunInBackground(std::function<void()> work) { detail::StartOnWorker(std::move(work)); }

}  // namespace kav::ui
