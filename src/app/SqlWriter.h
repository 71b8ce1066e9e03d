// The account engine's statement queue and its writer thread. Engines queue row updates with their
// bound values and the database file they belong to; the writer applies them in one transaction per
// period, one transaction per database. Each statement runs in its own savepoint: one that fails
// for its own reason (constraint, syntax, type, returns rows) is dropped and reported, while a busy
// or I/O failure keeps that database's statements queued for the next flush without holding up
// other databases. What cannot be written by Stop() is reported, never lost silently.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "storage/CppSQLite3.h"

namespace kav {

struct QueuedSql {
    std::string dbPath;  // UTF-8 path of the database the statement was queued for
    std::string sql;     // one statement with "?" placeholders
    std::vector<SqlValue> values;
    uint64_t seq = 0;
};

// What the writer tells about a dropped statement or a flush that has to wait.
struct SqlWriterReport {
    bool dropped = false;  // true: statement dropped; false: flush postponed, statements kept
    std::string dbPath;
    std::string sql;
    std::string message;  // the database layer's message
};

class SqlWriter {
public:
    SqlWriter();
    ~SqlWriter();
    SqlWriter(const SqlWriter&) = delete;
    SqlWriter& operator=(const SqlWriter&) = delete;

    // Queues a statement; returns its sequence number, or 0 when the text or path is empty.
    uint64_t Enqueue(const std::string& dbPath, const std::string& sql, std::vector<SqlValue> values = {});

    // Applies what is queued now, on the calling thread, one transaction per database. Returns false
    // when a database could not be written (busy, I/O, cannot open): its statements stay queued in
    // order, while the statements of every other database are written.
    bool Flush();

    // The background thread: flushes every `writer_period_ms` (read each round) until Stop().
    void Start();
    // Ends the thread after one last flush; safe to call more than once. False when statements
    // could not be written: each is reported as dropped, counted in UnwrittenAtStop(), and the
    // queue is empty afterwards.
    bool Stop();
    uint64_t UnwrittenAtStop() const { return m_unwrittenAtStop.load(); }
    bool IsRunning() const { return m_threadRunning.load(); }
    // Asks the thread to flush now instead of at the end of its period.
    void Kick();

    // Waits until every statement up to SEQ (of DBPATH alone when given) has been written or
    // dropped. False on time-out or when no thread runs and a flush on this thread cannot finish them.
    bool WaitApplied(uint64_t seq, int timeoutMs, const std::string& dbPath = {});
    uint64_t LastQueuedSeq() const;

    size_t Pending() const;
    uint64_t DroppedCount() const { return m_dropped.load(); }
    std::string LastError() const;
    void SetReportHandler(std::function<void(const SqlWriterReport&)> handler);

private:
    void Loop();
    void Report(const SqlWriterReport& r);
    // One transaction on PATH. False with FAILURE when the database failed (nothing committed).
    bool ApplyBatch(const std::string& path, const std::vector<QueuedSql*>& batch,
                    std::vector<std::pair<QueuedSql*, std::string>>& dropped, std::string& failedSql,
                    std::string& failure);
    // Every statement up to SEQ written or dropped; called with m_lock held.
    bool DoneThrough(uint64_t seq, const std::string& dbPath) const;

    mutable std::mutex m_lock;  // guards m_queue, m_lastSeq, m_inFlight, m_kick, m_stop, m_lastError
    std::condition_variable m_wake;
    std::condition_variable m_applied;
    std::deque<QueuedSql> m_queue;
    uint64_t m_lastSeq = 0;
    std::set<std::string> m_inFlight;  // databases whose statements a flush has taken off the queue
    bool m_kick = false;
    bool m_stop = false;
    std::string m_lastError;
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_unwrittenAtStop{0};
    std::mutex m_flushLock;  // one flush at a time (thread, Stop, callers of Flush)
    std::mutex m_handlerLock;
    std::function<void(const SqlWriterReport&)> m_handler;
    std::mutex m_threadLock;  // Start and Stop
    std::thread m_thread;
    std::atomic<bool> m_threadRunning{false};
};

// True for failures that belong to the statement itself (dropping it is right); false for failures
// of the database or file (retrying later is right).
bool IsStatementFault(int sqliteCode);

}  // namespace kav
