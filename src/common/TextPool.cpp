#include "common/TextPool.h"

#include <algorithm>
#include <cstring>

namespace kav {

namespace {
constexpr size_t kChunk = 256 * 1024;
}

TextPool::TextPool() { Append(std::string_view()); }

TextPool::Id TextPool::Append(std::string_view stored) {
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
    if (m_used + text.size() > m_capacity) {
        // A text longer than a chunk gets a chunk of its own.
        size_t size = std::max(kChunk, text.size());
        m_chunks.emplace_back(new char[size]);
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

TextPool::Id TextPool::Intern(std::string_view text) {
    if (text.empty()) return kEmpty;
    auto it = m_index.find(text);
    if (it != m_index.end()) return it->second;
    Id id = Add(text);
    m_index.emplace(Get(id), id);
    return id;
}

void TextPool::Clear() {
    m_chunks.clear();
    m_used = m_capacity = 0;
    m_blocks.clear();
    m_count = 0;
    m_lastBlockSize = 0;
    m_index.clear();
    Append(std::string_view());
}

}  // namespace kav
