/*
 * Carries task events from the task's threads to the UI thread. The Listener adds each event to a
 * Gathered record shared with the bridge under its mutex, and the first event of a batch posts one
 * queued call. OnArrived starts the single-shot timer for ordinary events, while OnUrgent flushes
 * at once, so a state change or the end carries everything gathered before it. Flush empties the
 * record, clears both posted flags and emits in a fixed order: rows, log lines, latest progress,
 * run states, end. Attach and Detach swap in a fresh record, so nothing from an earlier hub
 * reaches later signals.
 */
#include "ui/toolkit/TaskEventBridge.h"

#include <QPointer>
#include <mutex>

namespace kav::ui {

// What the task's threads hand over; one call is posted per batch.
struct CTaskEventBridge::Gathered {
    std::mutex lock;
    std::vector<STRUCT_UPDATE_LISTITEM> items;
    QStringList lines;
    bool hasProgress = false;
    kav::TaskProgress progress;
    std::vector<int> states;
    bool hasEnd = false;
    kav::TaskFinished end;
    // Set when an OnArrived call is queued and cleared by Flush, so a burst of events costs one
    // queued call; urgentPosted does the same for OnUrgent.
    bool batchPosted = false;
    bool urgentPosted = false;
};

class CTaskEventBridge::Listener : public kav::ITaskListener {
public:
    Listener(CTaskEventBridge* bridge, std::shared_ptr<Gathered> gathered)
        : m_bridge(bridge), m_gathered(std::move(gathered)) {}

    void OnProgress(const kav::TaskProgress& p) override {
        Gather([&](Gathered& g) {
            g.hasProgress = true;
            // Each progress replaces the previous one, so only the latest of a batch is emitted.
            g.progress = p;
        });
    }
    void OnListItem(const STRUCT_UPDATE_LISTITEM& item) override {
        Gather([&](Gathered& g) { g.items.push_back(item); });
    }
    void OnLog(const std::string& line) override {
        Gather([&](Gathered& g) { g.lines << QString::fromStdString(line); });
    }
    void OnRunState(const kav::TaskRunState& s) override {
        Urgent([&](Gathered& g) { g.states.push_back(s.engineState); });
    }
    void OnFinished(const kav::TaskFinished& end) override {
        Urgent([&](Gathered& g) {
            g.hasEnd = true;
            g.end = end;
        });
    }

private:
    // The bridge outlives every call: Detach waits for calls in flight before it goes.
    template <class Add>
    void Gather(Add add) {
        bool post = false;
        {
            std::lock_guard<std::mutex> g(m_gathered->lock);
            add(*m_gathered);
            post = !m_gathered->batchPosted;
            m_gathered->batchPosted = true;
        }
        // Queued, so OnArrived runs on the bridge's thread rather than the task thread that
        // called.
        if (post) QMetaObject::invokeMethod(m_bridge, &CTaskEventBridge::OnArrived, Qt::QueuedConnection);
    }
    template <class Add>
    void Urgent(Add add) {
        bool post = false;
        {
            std::lock_guard<std::mutex> g(m_gathered->lock);
            add(*m_gathered);
            post = !m_gathered->urgentPosted;
            m_gathered->urgentPosted = true;
        }
        if (post) QMetaObject::invokeMethod(m_bridge, &CTaskEventBridge::OnUrgent, Qt::QueuedConnection);
    }

    CTaskEventBridge* m_bridge;
    std::shared_ptr<Gathered> m_gathered;
};

// The first event of a batch starts the 150 ms single-shot timer and Flush stops it, so a batch
// goes out at most one interval after its first event unless something urgent flushes it earlier.
CTaskEventBridge::CTaskEventBridge(QObject* parent) : QObject(parent), m_gathered(std::make_shared<Gathered>()) {
    m_batch.setObjectName("batchTimer");
    m_batch.setSingleShot(true);
    m_batch.setInterval(150);
    connect(&m_batch, &QTimer::timeout, this, &CTaskEventBridge::Flush);
}

CTaskEventBridge::~CTaskEventBridge() { Detach(); }

void CTaskEventBridge::Attach(kav::TaskEventHub& hub) {
    // Attaching again first leaves the previous hub.
    Detach();
    m_gathered = std::make_shared<Gathered>();
    m_listener = std::make_unique<Listener>(this, m_gathered);
    m_hub = &hub;
    m_token = hub.AddListener(m_listener.get());
}

void CTaskEventBridge::Detach() {
    // A token of 0 means not attached, so Detach on an unattached bridge only resets the record.
    if (m_token) m_hub->RemoveListener(m_token);
    m_token = 0;
    m_hub = nullptr;
    m_listener.reset();
    m_batch.stop();
    // Calls already posted find a fresh, empty hand-over.
    m_gathered = std::make_shared<Gathered>();
}

void CTaskEventBridge::OnArrived() {
    // Later arrivals do not restart the timer, so a steady stream of events is still flushed once
    // per interval.
    if (!m_batch.isActive()) m_batch.start();
}

void CTaskEventBridge::OnUrgent() { Flush(); }

void CTaskEventBridge::Flush() {
    m_batch.stop();
    std::vector<STRUCT_UPDATE_LISTITEM> items;
    QStringList lines;
    bool hasProgress = false;
    kav::TaskProgress latest;
    std::vector<int> states;
    bool hasEnd = false;
    kav::TaskFinished end;
    {
        // The local copy keeps the record alive while its mutex is held.
        const std::shared_ptr<Gathered> g = m_gathered;
        std::lock_guard<std::mutex> lock(g->lock);
        items.swap(g->items);
        lines.swap(g->lines);
        hasProgress = g->hasProgress;
        latest = g->progress;
        g->hasProgress = false;
        states.swap(g->states);
        hasEnd = g->hasEnd;
        end = g->end;
        g->hasEnd = false;
        g->batchPosted = false;
        // With both flags cleared, the next event after this point posts a new call.
        g->urgentPosted = false;
    }
    // A slot may detach or destroy the bridge; nothing of it is touched after that.
    QPointer<CTaskEventBridge> self(this);
    if (!items.empty()) emit rowsChanged(items);
    if (self && !lines.isEmpty()) emit logLines(lines);
    if (self && hasProgress) emit progress(latest);
    // Every state change is emitted in arrival order, not only the last.
    for (int s : states)
        if (self) emit runStateChanged(s);
    if (self && hasEnd) emit finished(end);
}

}  // namespace kav::ui
