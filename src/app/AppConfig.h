// The application settings of the `config` table in app.sqlite: four known keys, held in memory as
// integers, written back one "replace into" per change.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kav_version.h"

namespace kav {

inline constexpr const char* kDisplayTitle = "Kavelo智能推广软件-360版";
// The CMake project version.
inline constexpr const char* kVersionText = KAV_VERSION_TEXT;

struct ConfigKey {
    const char* key;
    const char* defaultValue;
    int minValue;  // the values the client's windows write
    int maxValue;
};

// skin, logintype, tiaojia_wizard, close_mainwnd_type, in this order, each defaulting to "0".
const std::vector<ConfigKey>& KnownConfigKeys();
bool IsKnownConfigKey(const std::string& key);
// "" when VALUE is one the client offers for KEY, else "skin 的取值为 0 到 3".
std::string ConfigValueError(const std::string& key, long long value);

// Skin definition file for a `skin` value; any value outside 0-3 means "skin.cfg".
const char* SkinFileName(int skin);

class AppConfig {
public:
    static AppConfig& Instance();

    // Inserts every missing known key with its default, in one transaction; existing values stay.
    bool FillDefaults(const std::string& appDbPath, std::string* error = nullptr);
    // Reads every row of `config`; known keys become integers (text that is no number reads 0).
    bool Load(const std::string& appDbPath, std::string* error = nullptr);

    // The value in memory; 0 for a key that is not known.
    int Get(const std::string& key) const;
    // (key, value) for every known key, in table order.
    std::vector<std::pair<std::string, int>> All() const;

    // Takes effect in memory at once and is written to APP_DB_PATH (default: the app.sqlite of
    // AppPaths()). A failed write keeps the new value in memory and returns false with the message.
    bool Set(const std::string& key, int value, std::string* error = nullptr);
    bool Set(const std::string& key, int value, const std::string& appDbPath, std::string* error = nullptr);

    // Back to the defaults in memory (tests).
    void Reset();

    int skin() const { return Get("skin"); }
    int logintype() const { return Get("logintype"); }
    int tiaojia_wizard() const { return Get("tiaojia_wizard"); }
    int close_mainwnd_type() const { return Get("close_mainwnd_type"); }

private:
    AppConfig();
    mutable std::mutex m_lock;
    std::vector<std::pair<std::string, int>> m_values;
};

}  // namespace kav
