#include "app/SqlWriter.h"

#include <algorithm>
#include <map>
#include <memory>

#include "common/Settings.h"
#include "storage/CppSQLite3.h"

namespace kav {

namespace {

// Largest number of statements applied in one transaction; the rest wait for the next round.
constexpr size_t kMaxBatch = 20000;

}  // namespace

bool IsStatementFault(int sqliteCode) {
    switch (sqliteCode & 0xFF) {
        case 0:    // a statement that returned rows: it writes nothing and never will
        case 100:  // SQLITE_ROW
        case 1:    // SQLITE_ERROR: syntax, missing table or column
        case 18:   // SQLITE_TOOBIG
        case 19:   // SQLITE_CONSTRAINT
        case 20:   // SQLITE_MISMATCH
        case 21:   // SQLITE_MISUSE
        case 25:   // SQLITE_RANGE: wrong number of bound values
            return true;
        default:
            return false;
    }
}

SqlWriter::SqlWriter() = default;

SqlWriter::~SqlWriter() { Stop(); }

uint64_t SqlWriter::Enqueue(const std::string& dbPath, const std::string& sql, std::vector<SqlValue> values) {
    if (sql.empty() || dbPath.empty()) return 0;
    std::lock_guard<std::mutex> g(m_lock);
    QueuedSql q;
    q.dbPath = dbPath;
    q.sql = sql;
    q.values = std::move(values);
    q.seq = ++m_lastSeq;
    m_queue.push_back(std::move(q));
    return m_lastSeq;
}

uint64_t SqlWriter::LastQueuedSeq() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lastSeq;
}

size_t SqlWriter::Pending() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_queue.size();
}

std::string SqlWriter::LastError() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lastError;
}

void SqlWriter::SetReportHandler(std::function<void(const SqlWriterReport&)> handler) {
    std::lock_guard<std::mutex> g(m_handlerLock);
    m_handler = std::move(handler);
}

void SqlWriter::Report(const SqlWriterReport& r) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_lastError = r.message;
    }
    std::lock_guard<std::mutex> g(m_handlerLock);
    if (m_handler) m_handler(r);
}

bool SqlWriter::ApplyBatch(const std::string& path, const std::vector<QueuedSql*>& batch,
                           std::vector<std::pair<QueuedSql*, std::string>>& dropped, std::string& failedSql,
                           std::string& failure) {
    try {
        CppSQLite3DB db;
        db.Open(path);
        // A lock held too long postpones the flush instead of blocking the queue's thread.
        int64_t busyMs = Settings::Instance().Int("writer_busy_timeout_ms");
        sqlite3_busy_timeout(db.Handle(), static_cast<int>(std::clamp<int64_t>(busyMs, 0, 3600000)));
        try {
            // Prepared statements are declared after the connection so they finalise first.
            std::map<std::string, std::unique_ptr<CppSQLite3Statement>> cache;
            db.ExecuteUpdate("begin immediate transaction;");
            CppSQLite3Statement savepoint = db.CompileStatement("SAVEPOINT kav_writer;");
            CppSQLite3Statement release = db.CompileStatement("RELEASE kav_writer;");
            CppSQLite3Statement rollbackTo = db.CompileStatement("ROLLBACK TO kav_writer;");
            for (QueuedSql* q : batch) {
                failedSql = q->sql;
                savepoint.ExecuteUpdate();
                try {
                    auto it = cache.find(q->sql);
                    if (it == cache.end()) {
                        auto st = std::make_unique<CppSQLite3Statement>(db.CompileStatement(q->sql));
                        it = cache.emplace(q->sql, std::move(st)).first;
                    }
                    CppSQLite3Statement& st = *it->second;
                    st.ClearBindings();
                    st.BindValues(q->values);
                    st.ExecuteUpdate();
                    release.ExecuteUpdate();
                } catch (CppSQLite3Exception& e) {
                    if (!IsStatementFault(e.ErrorCode())) throw;
                    rollbackTo.ExecuteUpdate();
                    release.ExecuteUpdate();
                    dropped.emplace_back(q, e.ErrorCode() == 0 ? "statement returned rows" : e.ErrorMessage());
                }
            }
            failedSql.clear();
            savepoint.Finalize();
            release.Finalize();
            rollbackTo.Finalize();
            cache.clear();
            db.ExecuteUpdate("commit transaction;");
        } catch (CppSQLite3Exception&) {
            try {
                db.ExecuteUpdate("rollback transaction;");
            } catch (CppSQLite3Exception&) {
                // Closing the connection rolls back as well.
            }
            throw;
        }
    } catch (CppSQLite3Exception& e) {
        failure = e.ErrorMessage();
        dropped.clear();
        return false;
    }
    return true;
}

bool SqlWriter::Flush() {
    std::lock_guard<std::mutex> flushGuard(m_flushLock);
    // Everything queued now is taken out and sorted per database, keeping each database's order.
    // A database that cannot be written keeps its statements for the next flush; the others go on.
    std::deque<QueuedSql> work;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_queue.empty()) return true;
        work.swap(m_queue);
        for (const QueuedSql& q : work) m_inFlight.insert(q.dbPath);
    }
    std::vector<std::string> order;
    std::map<std::string, std::vector<QueuedSql*>> byPath;
    for (QueuedSql& q : work) {
        auto [it, added] = byPath.try_emplace(q.dbPath);
        if (added) order.push_back(q.dbPath);
        it->second.push_back(&q);
    }

    std::vector<QueuedSql> kept;
    bool allWritten = true;
    for (const std::string& path : order) {
        const std::vector<QueuedSql*>& items = byPath[path];
        for (size_t pos = 0; pos < items.size(); pos += kMaxBatch) {
            std::vector<QueuedSql*> batch(items.begin() + pos, items.begin() + std::min(items.size(), pos + kMaxBatch));
            std::vector<std::pair<QueuedSql*, std::string>> dropped;
            std::string failedSql;
            std::string failure;
            if (!ApplyBatch(path, batch, dropped, failedSql, failure)) {
                allWritten = false;
                Report({false, path, failedSql, failure});
                // Nothing of this batch was committed; it and the rest of this database wait, in order.
                for (size_t i = pos; i < items.size(); ++i) kept.push_back(std::move(*items[i]));
                break;
            }
            for (auto& [item, message] : dropped) {
                ++m_dropped;
                Report({true, item->dbPath, item->sql, message});
            }
        }
    }
    std::sort(kept.begin(), kept.end(), [](const QueuedSql& a, const QueuedSql& b) { return a.seq < b.seq; });
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Kept statements are older than anything queued meanwhile: they go back in front.
        for (auto it = kept.rbegin(); it != kept.rend(); ++it) m_queue.push_front(std::move(*it));
        m_inFlight.clear();
    }
    m_applied.notify_all();
    return allWritten;
}

bool SqlWriter::DoneThrough(uint64_t seq, const std::string& dbPath) const {
    if (dbPath.empty()) {
        // The queue is in sequence order (kept statements go back in front, sorted).
        return m_inFlight.empty() && (m_queue.empty() || m_queue.front().seq > seq);
    }
    if (m_inFlight.count(dbPath)) return false;
    for (const QueuedSql& q : m_queue) {
        if (q.seq > seq) break;
        if (q.dbPath == dbPath) return false;
    }
    return true;
}

void SqlWriter::Start() {
    std::lock_guard<std::mutex> threadGuard(m_threadLock);
    if (m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = false;
    }
    m_thread = std::thread([this] {
        kav::LowerWorkerThreadPriority();
        Loop();
    });
    m_threadRunning = true;
}

bool SqlWriter::Stop() {
    std::lock_guard<std::mutex> threadGuard(m_threadLock);
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_applied.notify_all();
    const bool hadThread = m_thread.joinable();
    if (hadThread) m_thread.join();
    m_threadRunning = false;
    // Without a thread nothing flushed yet; after the thread's last flush whatever is left could
    // not be written and is reported, not silently thrown away.
    if (!hadThread && Pending() > 0) Flush();
    std::deque<QueuedSql> left;
    {
        std::lock_guard<std::mutex> g(m_lock);
        left.swap(m_queue);
    }
    for (const QueuedSql& q : left) {
        ++m_dropped;
        ++m_unwrittenAtStop;
        Report({true, q.dbPath, q.sql, "未能写入数据库: " + LastError()});
    }
    m_applied.notify_all();
    return left.empty();
}

void SqlWriter::Kick() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_kick = true;
    }
    m_wake.notify_all();
}

void SqlWriter::Loop() {
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock<std::mutex> g(m_lock);
            int64_t period = Settings::Instance().Int("writer_period_ms");
            if (period < 1) period = 1;
            m_wake.wait_for(g, std::chrono::milliseconds(period), [this] { return m_stop || m_kick; });
            m_kick = false;
            stopping = m_stop;
        }
        if (Pending() > 0) Flush();
        if (stopping) break;
    }
}

bool SqlWriter::WaitApplied(uint64_t seq, int timeoutMs, const std::string& dbPath) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!m_threadRunning) {
        // No background thread: write on this thread.
        Flush();
        std::lock_guard<std::mutex> g(m_lock);
        return DoneThrough(seq, dbPath);
    }
    Kick();
    std::unique_lock<std::mutex> g(m_lock);
    while (!DoneThrough(seq, dbPath)) {
        if (m_stop) return false;
        if (m_applied.wait_until(g, deadline) == std::cv_status::timeout) return DoneThrough(seq, dbPath);
        if (!DoneThrough(seq, dbPath) && m_inFlight.empty()) {
            // A flush was postponed (busy): ask again rather than sit out a whole period.
            m_kick = true;
            m_wake.notify_all();
        }
    }
    return true;
}

}  // namespace kav
