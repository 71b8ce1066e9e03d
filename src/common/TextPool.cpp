#include "common/TextPool.h"

#include <algorithm>
#include <cstring>

namespace kav {

namespace {
constexpr size_t kChunk = 256 * 1024;
}

TextPool::TextPool() { m_texts.emplace_back(); }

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
    m_texts.emplace_back(Store(text), text.size());
    return static_cast<Id>(m_texts.size() - 1);
}

TextPool::Id TextPool::Intern(std::string_view text) {
    if (text.empty()) return kEmpty;
    auto it = m_index.find(text);
    if (it != m_index.end()) return it->second;
    Id id = Add(text);
    m_index.emplace(m_texts[id], id);
    return id;
}

void TextPool::Clear() {
    m_chunks.clear();
    m_used = m_capacity = 0;
    m_texts.assign(1, std::string_view());
    m_index.clear();
}

}  // namespace kav
