// The last failure text of an engine, written by worker threads and read by the windows.
#pragma once

#include <mutex>
#include <string>

class CErrorText {
public:
    CErrorText() = default;
    CErrorText(const CErrorText& other) : m_text(other.Get()) {}
    CErrorText& operator=(const CErrorText& other) {
        if (this != &other) Set(other.Get());
        return *this;
    }

    void Set(const std::string& text) {
        std::lock_guard<std::mutex> g(m_lock);
        m_text = text;
    }
    std::string Get() const {
        std::lock_guard<std::mutex> g(m_lock);
        return m_text;
    }
    void Clear() { Set(std::string()); }
    bool Empty() const {
        std::lock_guard<std::mutex> g(m_lock);
        return m_text.empty();
    }

private:
    mutable std::mutex m_lock;
    std::string m_text;
};
