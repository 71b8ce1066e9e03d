// The one bridge from a long task's events to the UI thread: it listens to one engine's event hub,
// gathers row changes, log lines and progress for a short while, and emits them on the UI thread as
// one batch; run-state changes and the task's end are emitted as soon as they arrive, after what
// came before them.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <vector>

#include "app/TaskEvents.h"

namespace kav::ui {

class CTaskEventBridge : public QObject {
    Q_OBJECT
public:
    explicit CTaskEventBridge(QObject* parent = nullptr);
    // Stops listening; no signal follows.
    ~CTaskEventBridge() override;

    // Listens to HUB (and to nothing else) until Detach.
    void Attach(kav::TaskEventHub& hub);
    // Stops listening: returns when no listener call is in flight; what was gathered is dropped.
    void Detach();
    bool Attached() const { return m_token != 0; }

    // Emits what has been gathered now.
    void Flush();
    // How long events are gathered before a batch goes out (150 ms).
    void SetBatchInterval(int ms) { m_batch.setInterval(ms); }

signals:
    // Row changes in the order the task made them.
    void rowsChanged(const std::vector<STRUCT_UPDATE_LISTITEM>& items);
    void logLines(const QStringList& lines);
    // The latest progress of the batch.
    void progress(const kav::TaskProgress& progress);
    void runStateChanged(int engineState);
    void finished(const kav::TaskFinished& end);

private:
    class Listener;
    struct Gathered;
    void OnArrived();  // UI thread: a batch was started
    void OnUrgent();   // UI thread: a state change or the end arrived

    std::shared_ptr<Gathered> m_gathered;
    std::unique_ptr<Listener> m_listener;
    kav::TaskEventHub* m_hub = nullptr;
    kav::ListenerToken m_token = 0;
    QTimer m_batch;
};

}  // namespace kav::ui
