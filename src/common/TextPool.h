// Texts of large lists kept once: an arena of bytes that never moves, ids of 32 bits for the rows,
// and optional interning for texts that repeat (plan and group names, status texts). The id table
// grows in blocks, so adding a text never copies the ids of a million rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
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
    std::unordered_map<std::string_view, Id> m_index;
};

}  // namespace kav
