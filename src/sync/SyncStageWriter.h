// The rows of one download on their way into its work file: the download's workers hand rows over,
// one thread of its own writes them with prepared inserts in one transaction. The work file is
// thrown away whenever the download does not complete, so it is written without a journal.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/CppSQLite3.h"

namespace kav {

class SyncStageWriter {
public:
    enum Table : uint8_t { kPlan = 0, kGroup = 1, kWord = 2 };

    // INSERTS are the three insert statements (plan, group, word) into the work file's tables.
    SyncStageWriter(std::string workPath, const std::string (&inserts)[3]);
    ~SyncStageWriter();
    SyncStageWriter(const SyncStageWriter&) = delete;
    SyncStageWriter& operator=(const SyncStageWriter&) = delete;

    // Hands one row over; waits while the writer is far behind, so memory stays bounded. False once
    // the writer failed or was closed (the row is not written).
    bool Add(Table table, std::vector<SqlValue> values);
    // Writes what was handed over and commits; false with the database's message in *ERROR.
    bool Finish(std::string* error);
    // Stops the writer without committing (a failed download).
    void Abort();
    // Rows handed over so far, per table.
    int64_t Added(Table table) const;

private:
    struct Item {
        Table table;
        std::vector<SqlValue> values;
    };
    void Run();

    const std::string m_path;
    std::string m_inserts[3];
    mutable std::mutex m_lock;
    std::condition_variable m_wake;  // rows waiting, or the end asked for
    std::condition_variable m_room;  // the queue has room again
    std::condition_variable m_drained;
    std::deque<Item> m_queue;
    bool m_finish = false;  // commit once the queue is empty
    bool m_abort = false;
    bool m_done = false;  // the thread has ended
    bool m_ok = true;
    std::string m_error;
    int64_t m_added[3] = {0, 0, 0};
    std::thread m_thread;
};

}  // namespace kav
