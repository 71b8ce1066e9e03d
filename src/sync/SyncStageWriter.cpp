/*
 * Queues the rows a download's workers produce and writes them on one thread of their own, inside
 * a single transaction on the work file. Add blocks while 8192 rows are waiting. Run swaps the
 * whole queue out under the lock and runs the prepared inserts outside it, so producers keep
 * adding while a batch is written. Finish sets m_finish, joins, and the thread commits only once
 * the queue is empty. Abort and the destructor join without committing. A database exception ends
 * the thread with m_ok false and the queue cleared, after which Add returns false.
 */
#include "sync/SyncStageWriter.h"

#include "common/Settings.h"

namespace kav {

namespace {

// Rows waiting for the writer: enough to keep it busy while the workers parse the next reply, few
// enough that a large account never piles up in memory.
constexpr size_t kMaxWaiting = 8192;

}  // namespace

SyncStageWriter::SyncStageWriter(std::string workPath, const std::string (&inserts)[3]) : m_path(std::move(workPath)) {
    for (int i = 0; i < 3; ++i) m_inserts[i] = inserts[i];
    // The thread is started last, after m_path and m_inserts are set, because Run opens the file
    // and compiles the three inserts as soon as it begins.
    m_thread = std::thread([this] { Run(); });
}

SyncStageWriter::~SyncStageWriter() { Abort(); }

bool SyncStageWriter::Add(Table table, std::vector<SqlValue> values) {
    std::unique_lock<std::mutex> g(m_lock);
    // m_done and m_abort are part of the condition so that a producer blocked on a full queue is
    // released once the writer stopped; otherwise it would wait forever.
    m_room.wait(g, [this] { return m_queue.size() < kMaxWaiting || m_done || m_abort; });
    // Rows are refused once Finish or Abort was called or the writer failed, so m_added counts
    // only rows that were accepted.
    if (m_done || m_abort || m_finish || !m_ok) return false;
    const bool wasEmpty = m_queue.empty();
    m_queue.push_back({table, std::move(values)});
    ++m_added[table];
    // Only the step from empty to non-empty needs a wake-up: while rows are waiting, the writer is
    // either busy with a batch or its wake condition is already true.
    if (wasEmpty) m_wake.notify_one();
    return true;
}

int64_t SyncStageWriter::Added(Table table) const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_added[table];
}

bool SyncStageWriter::Finish(std::string* error) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_finish = true;
    }
    m_wake.notify_all();
    // Finish returns only after every queued row was written and committed, or after the writer
    // failed.
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> g(m_lock);
    // *error is written only on failure; on success it keeps whatever the caller put there.
    if (!m_ok && error) *error = m_error;
    return m_ok;
}

void SyncStageWriter::Abort() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_abort = true;
    }
    m_wake.notify_all();
    m_room.notify_all();
    // Abort also runs from the destructor; after a Finish the thread is no longer joinable, so
    // this only sets the flag.
    if (m_thread.joinable()) m_thread.join();
}

void SyncStageWriter::Run() {
    LowerWorkerThreadPriority();
    // Clears the queue and sets m_done, so producers waiting in Add wake up and get false instead
    // of filling a queue that nobody reads.
    auto fail = [this](const std::string& message) {
        std::lock_guard<std::mutex> g(m_lock);
        m_ok = false;
        m_error = message;
        m_done = true;
        m_queue.clear();
        m_room.notify_all();
    };
    try {
        CppSQLite3DB db;
        db.Open(m_path);
        // Nobody else reads the file before the download completes, and an interrupted download
        // discards it: no journal, no sync.
        db.ExecuteUpdate("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-16384;");
        // The index of each statement equals the Table value (plan 0, group 1, word 2), so
        // st[item.table] picks the matching insert.
        CppSQLite3Statement st[3] = {db.CompileStatement(m_inserts[0]), db.CompileStatement(m_inserts[1]),
                                     db.CompileStatement(m_inserts[2])};
        db.ExecuteUpdate("begin immediate transaction;");
        std::deque<Item> batch;
        for (;;) {
            {
                std::unique_lock<std::mutex> g(m_lock);
                m_wake.wait(g, [this] { return !m_queue.empty() || m_finish || m_abort; });
                // Abort is checked before the queue, so rows still waiting are dropped and never
                // written.
                if (m_abort) break;
                // With m_finish set but rows still queued, the loop writes them first; the commit
                // happens only on an empty queue, and m_done is set only after it succeeded.
                if (m_queue.empty() && m_finish) {
                    g.unlock();
                    db.ExecuteUpdate("commit transaction;");
                    for (auto& s : st) s.Finalize();
                    std::lock_guard<std::mutex> done(m_lock);
                    m_done = true;
                    return;
                }
                // batch was cleared at the end of the last round, so the swap leaves m_queue empty
                // and hands the whole backlog over without copying it.
                batch.swap(m_queue);
            }
            // The queue was just emptied, so producers blocked on a full queue may continue.
            m_room.notify_all();
            for (Item& item : batch) {
                CppSQLite3Statement& s = st[item.table];
                s.BindValues(item.values);
                s.ExecuteUpdate();
            }
            batch.clear();
        }
        for (auto& s : st) s.Finalize();
        // An abort leaves the transaction open: closing the connection rolls it back.
    } catch (const CppSQLite3Exception& e) {
        fail(e.ErrorMessage());
        return;
    }
    // Reached after an abort: m_done and the notify release any producer still waiting in Add.
    std::lock_guard<std::mutex> g(m_lock);
    m_done = true;
    m_room.notify_all();
}

}  // namespace kav
