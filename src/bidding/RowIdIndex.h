// Keyword id -> index into a page's rows, for row updates that name their keyword by id. An open
// addressing table of row indexes (the id is compared in the row itself): one or two probes per
// lookup whatever the row count, where a binary search over a million ids misses the cache at
// almost every step. 4 bytes per slot, at most half the slots used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Platform.h"

namespace kav {

class RowIdIndex {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // Indexes ROWS (anything with an int64_t `id`); a keyword there twice keeps its first row.
    // Returns false when some id came twice.
    template <class Row>
    bool Build(const std::vector<Row>& rows) {
        size_t size = 16;
        while (size < rows.size() * 2) size *= 2;
        if (m_slots.capacity() != size) {
            // A million rows' table gets 2 MB pages before it is filled.
            std::vector<uint32_t>().swap(m_slots);
            m_slots.reserve(size);
            platform::AdviseHugePages(m_slots.data(), size * sizeof(uint32_t));
        }
        m_slots.assign(size, kNone);
        m_mask = size - 1;
        bool unique = true;
        for (uint32_t i = 0; i < rows.size(); ++i) {
            const int64_t id = rows[i].id;
            for (size_t s = Slot(id);; s = (s + 1) & m_mask) {
                if (m_slots[s] == kNone) {
                    m_slots[s] = i;
                    break;
                }
                if (rows[m_slots[s]].id == id) {
                    unique = false;
                    break;
                }
            }
        }
        return unique;
    }

    // The row of ID in ROWS (the rows it was built from), kNone when there is none.
    template <class Row>
    uint32_t Find(const std::vector<Row>& rows, int64_t id) const {
        if (m_slots.empty()) return kNone;
        for (size_t s = Slot(id);; s = (s + 1) & m_mask) {
            const uint32_t i = m_slots[s];
            if (i == kNone || rows[i].id == id) return i;
        }
    }

    void Clear() {
        m_slots.clear();
        m_slots.shrink_to_fit();
        m_mask = 0;
    }

private:
    // Fibonacci hashing: ids that count up by one spread over the whole table.
    size_t Slot(int64_t id) const {
        return static_cast<size_t>((static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> 32) & m_mask;
    }

    std::vector<uint32_t> m_slots;
    size_t m_mask = 0;
};

}  // namespace kav
