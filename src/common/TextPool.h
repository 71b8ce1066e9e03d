// Texts of large lists kept once: an arena of bytes that never moves, ids of 32 bits for the rows,
// and optional interning for texts that repeat (plan and group names, status texts).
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
    std::string_view Get(Id id) const { return m_texts[id]; }
    size_t Count() const { return m_texts.size(); }
    // Gives back the spare room of the id table once a bulk load is done.
    void ShrinkToFit() { m_texts.shrink_to_fit(); }
    void Clear();

private:
    const char* Store(std::string_view text);

    std::vector<std::unique_ptr<char[]>> m_chunks;
    size_t m_used = 0;
    size_t m_capacity = 0;
    std::vector<std::string_view> m_texts;
    std::unordered_map<std::string_view, Id> m_index;
};

}  // namespace kav
