#include "ui/toolkit/AsyncTask.h"

#include <QCoreApplication>
#include <QThreadPool>

#include "common/Settings.h"

namespace kav::ui {

QThreadPool& WorkerPool() {
    static QPointer<QThreadPool> pool;
    if (!pool) {
        // A child of the application object: its destruction waits for the work still running.
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setObjectName("workerPool");
        // Busy boxes wait for engines to stop; two cores must not mean two waits at a time.
        pool->setMaxThreadCount(32);
    }
    return *pool;
}

namespace detail {

void StartOnWorker(std::function<void()> work) {
    WorkerPool().start([work = std::move(work)] {
        kav::LowerWorkerThreadPriority();  // once per pool thread; later calls find it lowered
        work();
    });
}

}  // namespace detail

void PostToUiThread(std::function<void()> call) {
    // The application object clears its instance before it waits for the pool, so a call from
    // work that ends during shutdown is dropped here.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

}  // namespace kav::ui
