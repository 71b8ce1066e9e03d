/*
 * Copies texts into append-only byte chunks and gives out 32-bit ids that index a two-level table
 * of views: an id's high bits pick a block and its low 14 bits a slot. Add stores a text through
 * Store and records its view with Append. Intern probes a hash index first and calls Add only for
 * a text it has not seen. Id 0 is the empty text, appended by the constructor and again by Clear.
 */
#include "common/TextPool.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/Platform.h"

namespace kav {

namespace {
// Text chunks grow from 64 KB for small lists to 8 MB for large ones, which get 2 MB pages.
constexpr size_t kFirstChunk = 64 * 1024;
constexpr size_t kLargestChunk = 8 * 1024 * 1024;
}  // namespace

TextPool::TextPool() { Append(std::string_view()); }

TextPool::Id TextPool::Append(std::string_view stored) {
    // A new block is needed when every block is full, or when ShrinkToFit cut the last block to
    // its count and that count is reached: after shrinking at 100 entries, the 101st Append sees
    // 100 >= 100 and restores a full 16384-entry block.
    if (m_count == m_blocks.size() * kBlockSize || (m_count & (kBlockSize - 1)) >= m_lastBlockSize) {
        if ((m_count & (kBlockSize - 1)) != 0) {
            // The last block was shrunk after a load: give it its full size again.
            auto full = std::make_unique<std::string_view[]>(kBlockSize);
            std::copy_n(m_blocks.back().get(), m_count & (kBlockSize - 1), full.get());
            m_blocks.back() = std::move(full);
        } else {
            m_blocks.push_back(std::make_unique<std::string_view[]>(kBlockSize));
        }
        m_lastBlockSize = kBlockSize;
    }
    m_blocks[m_count >> kBlockBits][m_count & (kBlockSize - 1)] = stored;
    return static_cast<Id>(m_count++);
}

void TextPool::ShrinkToFit() {
    const size_t inLast = m_count & (kBlockSize - 1);
    if (inLast == 0 || m_lastBlockSize == inLast) return;
    auto exact = std::make_unique<std::string_view[]>(inLast);
    std::copy_n(m_blocks.back().get(), inLast, exact.get());
    m_blocks.back() = std::move(exact);
    m_lastBlockSize = inLast;
}

const char* TextPool::Store(std::string_view text) {
    if (text.empty()) return "";
    // Chunks are added, never resized, so earlier views stay valid; the old chunk's unused tail is
    // left behind. Sizes run 64 KB, 128 KB and so on up to 8 MB.
    if (m_used + text.size() > m_capacity) {
        // A text longer than a chunk gets a chunk of its own.
        const size_t next = m_chunks.empty() ? kFirstChunk : std::min(kLargestChunk, m_capacity * 2);
        const size_t size = std::max(next, text.size());
        m_chunks.emplace_back(new char[size]);
        platform::AdviseHugePages(m_chunks.back().get(), size);
        m_used = 0;
        m_capacity = size;
    }
    char* at = m_chunks.back().get() + m_used;
    std::memcpy(at, text.data(), text.size());
    m_used += text.size();
    return at;
}

TextPool::Id TextPool::Add(std::string_view text) {
    if (text.empty()) return kEmpty;
    return Append(std::string_view(Store(text), text.size()));
}

bool TextPool::Matches(const Slot& slot, uint64_t hash, std::string_view text) const {
    if (slot.hash != hash || slot.size != text.size()) return false;
    // A text of up to 16 bytes is decided by hash, size and the slot's head alone.
    const size_t head = std::min(text.size(), sizeof slot.head);
    if (std::memcmp(slot.head, text.data(), head) != 0) return false;
    return text.size() <= sizeof slot.head || Get(slot.id) == text;
}

TextPool::Id TextPool::Intern(std::string_view text) {
    if (text.empty()) return kEmpty;
    if (m_index.empty()) GrowIndex();
    const uint64_t hash = std::hash<std::string_view>{}(text);
    const size_t mask = m_index.size() - 1;
    size_t s = static_cast<size_t>(hash) & mask;
    // Probing always ends because at most half the slots are used; the mask works because the
    // index size is always a power of two.
    for (; m_index[s].id != kEmpty; s = (s + 1) & mask)
        if (Matches(m_index[s], hash, text)) return m_index[s].id;
    Slot& slot = m_index[s];
    slot.hash = hash;
    slot.id = Add(text);
    slot.size = static_cast<uint32_t>(text.size());
    std::memcpy(slot.head, text.data(), std::min(text.size(), sizeof slot.head));
    // The id is read before GrowIndex, which replaces m_index and leaves the slot reference
    // dangling. Growth comes when interned texts pass half the slots, e.g. at the 33rd of 64.
    const Id id = slot.id;
    if (++m_interned * 2 > m_index.size()) GrowIndex();
    return id;
}

void TextPool::GrowIndex() {
    std::vector<Slot> old;
    old.swap(m_index);
    m_index.resize(old.empty() ? 64 : old.size() * 2);
    const size_t mask = m_index.size() - 1;
    for (const Slot& slot : old) {
        if (slot.id == kEmpty) continue;
        size_t s = static_cast<size_t>(slot.hash) & mask;
        while (m_index[s].id != kEmpty) s = (s + 1) & mask;
        m_index[s] = slot;
    }
}

void TextPool::Clear() {
    m_chunks.clear();
    m_used = m_capacity = 0;
    m_blocks.clear();
    m_count = 0;
    m_lastBlockSize = 0;
    m_index.clear();
    m_interned = 0;
    Append(std::string_view());
}

}  // namespace kav
