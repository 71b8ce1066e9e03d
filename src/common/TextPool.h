// Texts of large lists kept once: an arena of bytes that never moves, ids of 32 bits for the rows,
// and optional interning for texts that repeat (plan and group names, status texts). The id table
// grows in blocks, so adding a text never copies the ids of a million rows. The interning index is
// open addressing over (hash, id) pairs: a lookup is one probe into a small array and one compare
// of the text, where a node-based map chased two pointers per row of a large load.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace kav {

class TextPool {
public:
    using Id = uint32_t;
    static constexpr Id kEmpty = 0;  // always ""

    TextPool();
    TextPool(const TextPool&) = delete;
    TextPool& operator=(const TextPool&) = delete;
    TextPool(TextPool&&) noexcept = default;
    TextPool& operator=(TextPool&&) noexcept = default;

    // The id of TEXT, added once however often it is asked for.
    Id Intern(std::string_view text);
    // A new id for TEXT without looking for an earlier copy (texts that rarely repeat).
    Id Add(std::string_view text);
    std::string_view Get(Id id) const { return m_blocks[id >> kBlockBits][id & (kBlockSize - 1)]; }
    size_t Count() const { return m_count; }
    // Gives back the spare room of the last block once a bulk load is done.
    void ShrinkToFit();
    void Clear();

private:
    static constexpr unsigned kBlockBits = 14;
    static constexpr size_t kBlockSize = size_t{1} << kBlockBits;
    const char* Store(std::string_view text);
    Id Append(std::string_view stored);

    std::vector<std::unique_ptr<char[]>> m_chunks;
    size_t m_used = 0;
    size_t m_capacity = 0;
    std::vector<std::unique_ptr<std::string_view[]>> m_blocks;
    size_t m_count = 0;
    size_t m_lastBlockSize = 0;  // entries the last block has room for
    // Interned texts, at most half the slots used. A short text (prices, ranks, status texts) is
    // compared in its slot, without reading the pool's blocks and chunks: a load interns several
    // texts per row, and those reads were cache misses spread over the whole pool.
    struct Slot {
        uint64_t hash = 0;
        Id id = kEmpty;  // kEmpty: a free slot (the empty text is never interned)
        uint32_t size = 0;
        char head[16] = {};  // the text's first bytes
    };
    bool Matches(const Slot& slot, uint64_t hash, std::string_view text) const;
    void GrowIndex();
    std::vector<Slot> m_index;
    size_t m_interned = 0;
};

}  // namespace kav
