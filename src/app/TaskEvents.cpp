/*
 * Keeps a token-keyed list of task listeners and calls each one for every event. Emit copies the
 * list under the lock, then calls each listener with the lock released. While a call runs, the
 * entry's inFlight count is raised and the entry sits on this thread's tCalling stack.
 * RemoveListener erases the entry, marks it removed and waits on m_idle until the only calls still
 * in flight are the ones on its own thread.
 */
#include "app/TaskEvents.h"

#include <algorithm>

namespace kav {

namespace {
// The entries whose calls run on this thread right now (a listener may remove itself).
thread_local std::vector<const void*> tCalling;
}  // namespace

ListenerToken TaskEventHub::AddListener(ITaskListener* listener) {
    auto e = std::make_shared<Entry>();
    e->listener = listener;
    std::lock_guard<std::mutex> g(m_lock);
    e->token = m_next++;
    m_entries.push_back(e);
    return e->token;
}

void TaskEventHub::RemoveListener(ListenerToken token) {
    std::unique_lock<std::mutex> g(m_lock);
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [token](const auto& e) { return e->token == token; });
    if (it == m_entries.end()) return;
    std::shared_ptr<Entry> e = *it;
    m_entries.erase(it);
    e->removed = true;
    // own counts this entry's calls that are running further up the current thread's stack, which
    // happens when a listener removes itself, even from a nested event. Those calls cannot finish
    // while this thread waits, so waiting for zero would never end.
    const int own = static_cast<int>(std::count(tCalling.begin(), tCalling.end(), e.get()));
    m_idle.wait(g, [&] { return e->inFlight <= own; });
}

bool TaskEventHub::HasListeners() const {
    std::lock_guard<std::mutex> g(m_lock);
    return !m_entries.empty();
}

template <class Call>
void TaskEventHub::Emit(const Call& call) const {
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_entries.empty()) return;
        // The copy of shared pointers keeps every Entry alive for the loop even if RemoveListener
        // erases it meanwhile; a listener added after the copy misses this event.
        entries = m_entries;
    }
    for (const auto& e : entries) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            // The removed check and the increment share the lock with RemoveListener's marking:
            // either the removal sees this call counted and waits for it, or the call is skipped.
            if (e->removed) continue;
            ++e->inFlight;
        }
        tCalling.push_back(e.get());
        try {
            call(*e->listener);
        } catch (...) {
            // A listener's failure is its own; the task goes on.
        }
        tCalling.pop_back();
        {
            std::lock_guard<std::mutex> g(m_lock);
            --e->inFlight;
        }
        // Sent after every call so that a waiting RemoveListener checks its count again.
        m_idle.notify_all();
    }
}

void TaskEventHub::Progress(const TaskProgress& p) const {
    Emit([&](ITaskListener& l) { l.OnProgress(p); });
}

void TaskEventHub::ListItem(const STRUCT_UPDATE_LISTITEM& item) const {
    Emit([&](ITaskListener& l) { l.OnListItem(item); });
}

void TaskEventHub::Log(const std::string& line) const {
    Emit([&](ITaskListener& l) { l.OnLog(line); });
}

void TaskEventHub::RunState(const TaskRunState& s) const {
    Emit([&](ITaskListener& l) { l.OnRunState(s); });
}

void TaskEventHub::Finished(const TaskFinished& f) const {
    Emit([&](ITaskListener& l) { l.OnFinished(f); });
}

}  // namespace kav
