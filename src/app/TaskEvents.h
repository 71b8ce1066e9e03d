// What every long task (structure download, rank task, smart bidding, monitoring, batch price
// change/restore) tells the windows and the CLI: progress, list-row changes, log lines, changes of
// its run state and its end. Listeners are called on the task's threads (a run-state change on the
// thread that made it, which may be the caller's) with no engine lock held; a GUI re-posts to its
// own thread. A listener removed with RemoveListener is never called once the call has returned.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One change of a keyword's row on a page.
struct STRUCT_UPDATE_LISTITEM {
    int kind = 0;  // 3: the keyword's row (status, rank or bid changed)
    std::string wordId;
    bool hasStatus = false;
    std::string status;  // status column
    int rankDevice = 0;  // 1: pcRank changed, 2: mRank changed
    std::string rankText;
    bool hasBid = false;
    double bid = 0;
    bool hasMobileBid = false;  // batch price pages: the mobile bid column
    double mobileBid = 0;
    bool hasChange = false;  // batch price pages: bid minus the starting bid (0 shows empty)
    double change = 0;
    int tjresult = 0;  // set when the keyword ended
};

enum ListUpdateKind { LISTITEM_ROW = 3 };

namespace kav {

// The row update that sets the status column, and the one that sets a rank column.
inline STRUCT_UPDATE_LISTITEM StatusItem(const std::string& wordId, const std::string& status) {
    STRUCT_UPDATE_LISTITEM item;
    item.kind = LISTITEM_ROW;
    item.wordId = wordId;
    item.hasStatus = true;
    item.status = status;
    return item;
}
inline STRUCT_UPDATE_LISTITEM RankItem(const std::string& wordId, int device, const std::string& text) {
    STRUCT_UPDATE_LISTITEM item;
    item.kind = LISTITEM_ROW;
    item.wordId = wordId;
    item.rankDevice = device == 2 ? 2 : 1;
    item.rankText = text;
    return item;
}

struct TaskProgress {
    size_t done = 0;
    size_t total = 0;    // 0 while unknown
    int stage = 0;       // downloads: 0 account, 1 plans, 2 groups, 3 keywords; others 0
    std::string text;    // the status line
    std::string wordId;  // the keyword just done, when the step is one keyword
};

enum class TaskEnd {
    Done,     // ran to its end
    Stopped,  // stopped by the user or by StopAllTasks
    Failed,   // ended by an error (message says which)
};

// The task's run state changed (started, paused, resumed, stop requested, ended).
struct TaskRunState {
    int engineState = 0;  // the engine's own state code after the change
};

struct TaskFinished {
    TaskEnd end = TaskEnd::Done;
    int engineState = 0;  // the engine's own final state code
    std::string message;  // the page message
};

class ITaskListener {
public:
    virtual ~ITaskListener() = default;
    virtual void OnProgress(const TaskProgress&) {}
    virtual void OnListItem(const STRUCT_UPDATE_LISTITEM&) {}
    virtual void OnLog(const std::string&) {}
    virtual void OnRunState(const TaskRunState&) {}
    virtual void OnFinished(const TaskFinished&) {}
};

using ListenerToken = uint64_t;

// The listeners of one engine. Emitting never holds the registry lock during a call.
class TaskEventHub {
public:
    TaskEventHub() = default;
    TaskEventHub(const TaskEventHub&) = delete;
    TaskEventHub& operator=(const TaskEventHub&) = delete;

    // LISTENER must stay valid until RemoveListener(token) has returned. Never 0.
    ListenerToken AddListener(ITaskListener* listener);
    // Returns when no call of the listener is in flight (a call on this very thread, i.e. removal
    // from inside the listener, is not waited for). Unknown tokens are ignored.
    void RemoveListener(ListenerToken token);
    bool HasListeners() const;

    void Progress(const TaskProgress& p) const;
    void ListItem(const STRUCT_UPDATE_LISTITEM& item) const;
    void Log(const std::string& line) const;
    void RunState(const TaskRunState& s) const;
    void Finished(const TaskFinished& f) const;

private:
    struct Entry {
        ListenerToken token = 0;
        ITaskListener* listener = nullptr;
        bool removed = false;
        int inFlight = 0;
    };
    template <class Call>
    void Emit(const Call& call) const;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_idle;
    std::vector<std::shared_ptr<Entry>> m_entries;
    ListenerToken m_next = 1;
};

// Registers on construction, removes (and waits) on destruction.
class ScopedListener {
public:
    ScopedListener(TaskEventHub& hub, ITaskListener& listener) : m_hub(hub), m_token(hub.AddListener(&listener)) {}
    ~ScopedListener() { m_hub.RemoveListener(m_token); }
    ScopedListener(const ScopedListener&) = delete;
    ScopedListener& operator=(const ScopedListener&) = delete;

private:
    TaskEventHub& m_hub;
    ListenerToken m_token;
};

// A long-task engine as its owner (CMainEngine) sees it.
class ITaskEngine {
public:
    virtual ~ITaskEngine() = default;
    // Requests the stop and returns when the task's threads have ended. Safe from any thread but
    // the task's own, at any time, also when nothing runs.
    virtual void StopAndWait() = 0;
    virtual TaskEventHub& Events() = 0;
};

}  // namespace kav
