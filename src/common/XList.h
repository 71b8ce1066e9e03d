// First-in-first-out list guarded by its own mutex. Engines hand work between threads with it.
// No operation returns a reference into the list, so nothing outlives the lock.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

template <typename T>
class XList {
public:
    XList() = default;
    XList(const XList&) = delete;
    XList& operator=(const XList&) = delete;

    // Push at the back.
    void Add(const T& item) {
        std::lock_guard<std::mutex> g(m_lock);
        m_items.push_back(item);
    }
    void Add(T&& item) {
        std::lock_guard<std::mutex> g(m_lock);
        m_items.push_back(std::move(item));
    }

    // Pop the front element into *out; false (out untouched) when empty.
    bool Take(T* out) {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_items.empty()) return false;
        *out = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }
    bool Take(T& out) { return Take(&out); }

    // Everything at once, in order; the list is left empty.
    std::vector<T> TakeAll() {
        std::list<T> taken;
        {
            std::lock_guard<std::mutex> g(m_lock);
            taken.swap(m_items);
        }
        return std::vector<T>(std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    }

    // A copy of the elements, in order.
    std::vector<T> Snapshot() const {
        std::lock_guard<std::mutex> g(m_lock);
        return std::vector<T>(m_items.begin(), m_items.end());
    }

    size_t Size() const {
        std::lock_guard<std::mutex> g(m_lock);
        return m_items.size();
    }
    bool Empty() const {
        std::lock_guard<std::mutex> g(m_lock);
        return m_items.empty();
    }
    void Clear() {
        std::list<T> old;
        {
            std::lock_guard<std::mutex> g(m_lock);
            old.swap(m_items);
        }
        // Elements are destroyed outside the lock: their destructors may call out.
    }

private:
    mutable std::mutex m_lock;
    std::list<T> m_items;
};
