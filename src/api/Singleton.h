// Process-wide objects created on first use and destroyed at process exit.
#pragma once

template <class T>
class CSingleton {
public:
    static T& Instance() {
        static T instance;
        return instance;
    }

protected:
    CSingleton() = default;
    ~CSingleton() = default;

public:
    CSingleton(const CSingleton&) = delete;
    CSingleton& operator=(const CSingleton&) = delete;
};
