// settings.json: every value a Windows build would compile in (addresses, keys, timings).
// One process-wide instance; engines read it when they start work, tests shorten timings here.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kav {

struct SettingDefault {
    const char* key;
    const char* value;  // JSON scalar text: "\"abc\"", "15", "1.5", "true"
    const char* help;
};

// The documented defaults, in file order.
const std::vector<SettingDefault>& SettingDefaults();

class Settings {
public:
    static Settings& Instance();

    // Reads FILE (creating it 0600 with the defaults when missing) and fills in keys the file lacks.
    // Unknown keys in the file are kept. On failure returns false with a message in *err and keeps
    // the defaults in memory.
    bool Load(const std::string& path, std::string* err = nullptr);
    // Writes the current values to the loaded path (or PATH), 0600.
    bool Save(const std::string& path = {}, std::string* err = nullptr) const;
    // Back to the documented defaults, in memory only (tests).
    void Reset();

    std::string Str(const std::string& key) const;
    int64_t Int(const std::string& key) const;
    double Dbl(const std::string& key) const;
    bool Bool(const std::string& key) const;

    void Set(const std::string& key, const std::string& value);
    void SetInt(const std::string& key, int64_t value);
    void SetDbl(const std::string& key, double value);
    void SetBool(const std::string& key, bool value);

    std::string Path() const;

private:
    Settings();
    struct Value {
        enum Kind { String, Integer, Double, Boolean } kind = String;
        std::string text;  // canonical text of the value
    };
    mutable std::mutex m_lock;
    std::map<std::string, Value> m_values;
    std::vector<std::string> m_order;
    std::string m_path;
    void SetValue(const std::string& key, Value v);
};

// Called first thing in every engine thread (downloads, writer, bidding, ranking, reports, notices):
// lowers it by `worker_nice` below the UI thread so that the window stays responsive on few cores.
void LowerWorkerThreadPriority();

}  // namespace kav
