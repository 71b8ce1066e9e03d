// Ordered map guarded by its own mutex, shared between engine threads.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

template <typename K, typename V>
class XMap {
public:
    XMap() = default;
    XMap(const XMap&) = delete;
    XMap& operator=(const XMap&) = delete;

    // Inserts (key, value). When the key exists already the stored value stays and the new one
    // is dropped; returns whether the value was inserted.
    bool Add(const K& key, V value) {
        std::lock_guard<std::mutex> g(m_lock);
        return m_items.emplace(key, std::move(value)).second;
    }
    bool Insert(const K& key, V value) { return Add(key, std::move(value)); }

    // Pointer to the stored value, or nullptr. The pointer is used after the lock is released:
    // only while no other thread erases that key (or clears the map). Prefer Get/Update.
    V* Find(const K& key) {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_items.find(key);
        return it == m_items.end() ? nullptr : &it->second;
    }
    const V* Find(const K& key) const {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_items.find(key);
        return it == m_items.end() ? nullptr : &it->second;
    }

    // Copies the stored value into *out under the lock; false when the key is missing.
    bool Get(const K& key, V* out) const {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_items.find(key);
        if (it == m_items.end()) return false;
        *out = it->second;
        return true;
    }

    // Calls fn(V&) on the stored value under the lock; false when the key is missing.
    // fn must not touch this map.
    template <typename Fn>
    bool Update(const K& key, Fn&& fn) {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_items.find(key);
        if (it == m_items.end()) return false;
        fn(it->second);
        return true;
    }

    // Stores value under key, replacing any existing one.
    void Set(const K& key, V value) {
        std::lock_guard<std::mutex> g(m_lock);
        m_items.insert_or_assign(key, std::move(value));
    }

    bool Contains(const K& key) const {
        std::lock_guard<std::mutex> g(m_lock);
        return m_items.count(key) != 0;
    }

    // Removes the key; returns whether it existed.
    bool Erase(const K& key) {
        std::lock_guard<std::mutex> g(m_lock);
        return m_items.erase(key) != 0;
    }

    // A copy of the map, in key order.
    std::map<K, V> Snapshot() const {
        std::lock_guard<std::mutex> g(m_lock);
        return m_items;
    }
    std::vector<K> Keys() const {
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<K> keys;
        keys.reserve(m_items.size());
        for (const auto& kv : m_items) keys.push_back(kv.first);
        return keys;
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
        std::map<K, V> old;
        {
            std::lock_guard<std::mutex> g(m_lock);
            old.swap(m_items);
        }
    }

private:
    mutable std::mutex m_lock;
    std::map<K, V> m_items;
};
