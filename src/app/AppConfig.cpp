/*
 * Holds the application settings. KnownConfigKeys fixes each key's default and allowed range.
 * AppConfig keeps a mutex-guarded in-memory copy in that key order, backed by the `config` table
 * of the application database. Reset puts the defaults in memory, FillDefaults inserts rows for
 * missing keys, Load copies the stored values of known keys over the memory copy, and Set changes
 * memory first and then writes the row.
 */
#include "app/AppConfig.h"

#include <climits>

#include "app/AppPaths.h"
#include "storage/CppSQLite3.h"

namespace kav {

const std::vector<ConfigKey>& KnownConfigKeys() {
    // Fields in order: key, default as text, minimum, maximum. This order is the order that All()
    // returns.
    static const std::vector<ConfigKey> keys = {
        {"skin", "0", 0, 3},
        {"logintype", "0", 0, 1},
        {"tiaojia_wizard", "0", 0, 1},
        {"close_mainwnd_type", "0", 0, 1},
    };
    return keys;
}

bool IsKnownConfigKey(const std::string& key) {
    for (const auto& k : KnownConfigKeys())
        if (key == k.key) return true;
    return false;
}

std::string ConfigValueError(const std::string& key, long long value) {
    for (const auto& k : KnownConfigKeys())
        if (key == k.key) {
            // Example: skin 4 gives "skin 的取值为 0 到 3"; a value in range gives "".
            if (value >= k.minValue && value <= k.maxValue) return {};
            return key + " 的取值为 " + std::to_string(k.minValue) + " 到 " + std::to_string(k.maxValue);
        }
    return "未知的设置项：" + key;
}

// Any other number, including 0 and out-of-range values, gets the default "skin.cfg".
const char* SkinFileName(int skin) {
    switch (skin) {
        case 1:
            return "skin_gray.cfg";
        case 2:
            return "skin_black.cfg";
        case 3:
            return "skin_purple.cfg";
        default:
            return "skin.cfg";
    }
}

namespace {

// Clamps the 64-bit result to the int range, so a stored value above INT_MAX becomes INT_MAX
// rather than wrapping.
int ToInt(const char* text) {
    int64_t v = LeadingInteger(text);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

AppConfig& AppConfig::Instance() {
    static AppConfig c;
    return c;
}

// The defaults are filled at construction, so Get answers before any Load.
AppConfig::AppConfig() { Reset(); }

void AppConfig::Reset() {
    std::lock_guard<std::mutex> g(m_lock);
    m_values.clear();
    for (const auto& k : KnownConfigKeys()) m_values.emplace_back(k.key, ToInt(k.defaultValue));
}

bool AppConfig::FillDefaults(const std::string& appDbPath, std::string* error) {
    try {
        CppSQLite3DB db;
        db.Open(appDbPath);
        // All inserts run in one transaction that is committed only after every key has been
        // checked; an exception skips the Commit.
        SqlTransaction tx(db);
        for (const auto& k : KnownConfigKeys()) {
            // Only keys without a row get one. Existing values, even ones out of range, are kept.
            if (db.execScalar("select count(*) from `config` where `key`=?;", k.key) < 1)
                db.execDML("insert into `config`(`key`, `value`) values(?, ?);", k.key, k.defaultValue);
        }
        tx.Commit();
        return true;
    } catch (const CppSQLite3Exception& e) {
        if (error) *error = e.ErrorMessage();
        return false;
    }
}

bool AppConfig::Load(const std::string& appDbPath, std::string* error) {
    // Values are gathered first and applied under the lock only after the whole read succeeds, so
    // a database error leaves memory unchanged.
    std::vector<std::pair<std::string, int>> loaded;
    try {
        CppSQLite3DB db;
        db.Open(appDbPath);
        for (CppSQLite3Query q = db.ExecuteQuery("select `value`, `key` from `config`;"); !q.eof(); q.nextRow()) {
            std::string key = q.getStringField("key");
            // Rows of unknown keys are ignored. Values are not range-checked here; ToInt only
            // clamps them to int.
            if (IsKnownConfigKey(key)) loaded.emplace_back(key, ToInt(q.ColumnText(q.ColumnIndex("value"))));
        }
    } catch (const CppSQLite3Exception& e) {
        if (error) *error = e.ErrorMessage();
        return false;
    }
    std::lock_guard<std::mutex> g(m_lock);
    // If the table holds a key twice, the last row read wins.
    for (const auto& [key, value] : loaded)
        for (auto& slot : m_values)
            if (slot.first == key) slot.second = value;
    return true;
}

int AppConfig::Get(const std::string& key) const {
    std::lock_guard<std::mutex> g(m_lock);
    for (const auto& slot : m_values)
        if (slot.first == key) return slot.second;
    // An unknown key gives 0.
    return 0;
}

std::vector<std::pair<std::string, int>> AppConfig::All() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_values;
}

bool AppConfig::Set(const std::string& key, int value, std::string* error) {
    // The application database path is resolved again on each call.
    return Set(key, value, AppPaths().appDbPath, error);
}

bool AppConfig::Set(const std::string& key, int value, const std::string& appDbPath, std::string* error) {
    if (!IsKnownConfigKey(key)) {
        if (error) *error = "未知的设置项：" + key;
        return false;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Memory is updated before the path check and the write, so the new value stays in memory
        // even when storing it fails. No range check is made here.
        for (auto& slot : m_values)
            if (slot.first == key) slot.second = value;
    }
    if (appDbPath.empty()) {  // SQLite would open a throw-away database
        if (error) *error = "应用数据库路径为空";
        return false;
    }
    try {
        CppSQLite3DB db;
        db.Open(appDbPath);
        // The value is stored as decimal text, the same form as the defaults that FillDefaults
        // writes.
        db.execDML("replace into `config`(`key`, `value`) values(?, ?);", key, std::to_string(value));
        return true;
    } catch (const CppSQLite3Exception& e) {
        if (error) *error = e.ErrorMessage();
        return false;
    }
}

}  // namespace kav
