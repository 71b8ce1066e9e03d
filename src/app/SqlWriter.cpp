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

struct Dropped {
    const QueuedSql* item;
    std::string message;
};

}  // namespace

bool IsStatementFault(int sqliteCode) {
    switch (sqliteCode & 0xFF) {
        case 1:   // SQLITE_ERROR: syntax, missing table or column
        case 18:  // SQLITE_TOOBIG
        case 19:  // SQLITE_CONSTRAINT
        case 20:  // SQLITE_MISMATCH
        case 21:  // SQLITE_MISUSE
        case 25:  // SQLITE_RANGE: wrong number of bound values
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

bool SqlWriter::Flush() {
    std::lock_guard<std::mutex> flushGuard(m_flushLock);
    for (;;) {
        // The front statements of one database. Only this function removes elements, and a deque
        // keeps references valid on push_back, so the pointers stay good while producers add.
        std::vector<const QueuedSql*> batch;
        std::string path;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_queue.empty()) return true;
            path = m_queue.front().dbPath;
            for (const auto& q : m_queue) {
                if (q.dbPath != path || batch.size() >= kMaxBatch) break;
                batch.push_back(&q);
            }
        }

        std::vector<Dropped> dropped;
        std::string failure;
        std::string failedSql;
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
                for (const QueuedSql* q : batch) {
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
                        dropped.push_back({q, e.ErrorMessage()});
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
        }

        if (!failure.empty()) {
            // Nothing of this batch was committed; every statement stays queued in order.
            Report({false, path, failedSql, failure});
            return false;
        }

        {
            std::lock_guard<std::mutex> g(m_lock);
            m_appliedSeq = batch.back()->seq;
            for (const Dropped& d : dropped) {
                SqlWriterReport r{true, d.item->dbPath, d.item->sql, d.message};
                m_lastError = r.message;
                ++m_dropped;
            }
        }
        if (!dropped.empty()) {
            std::lock_guard<std::mutex> g(m_handlerLock);
            if (m_handler) {
                for (const Dropped& d : dropped) m_handler({true, d.item->dbPath, d.item->sql, d.message});
            }
        }
        {
            std::lock_guard<std::mutex> g(m_lock);
            for (size_t i = 0; i < batch.size(); ++i) m_queue.pop_front();
        }
        m_applied.notify_all();
    }
}

void SqlWriter::Start() {
    std::lock_guard<std::mutex> threadGuard(m_threadLock);
    if (m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = false;
    }
    m_thread = std::thread([this] { Loop(); });
    m_threadRunning = true;
}

void SqlWriter::Stop() {
    std::lock_guard<std::mutex> threadGuard(m_threadLock);
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_applied.notify_all();
    if (m_thread.joinable()) m_thread.join();
    m_threadRunning = false;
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

bool SqlWriter::WaitApplied(uint64_t seq, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!m_threadRunning) {
        // No background thread: write on this thread.
        Flush();
        std::lock_guard<std::mutex> g(m_lock);
        return m_appliedSeq >= seq;
    }
    Kick();
    std::unique_lock<std::mutex> g(m_lock);
    while (m_appliedSeq < seq) {
        if (m_stop) return false;
        if (m_applied.wait_until(g, deadline) == std::cv_status::timeout) return m_appliedSeq >= seq;
        if (m_appliedSeq < seq && !m_queue.empty()) {
            // A flush was postponed (busy): ask again rather than sit out a whole period.
            m_kick = true;
            m_wake.notify_all();
        }
    }
    return true;
}

}  // namespace kav
