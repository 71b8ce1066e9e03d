// The saved 360 accounts of this computer (`3rduser`), the per-account facts the settings window
// edits, and the cache clearing of the settings window. Shared by the desktop client and the tests.
#pragma once

#include <string>
#include <vector>

#include "api/Regions.h"  // TrimBlanks

namespace kav {

struct SavedAccount {
    std::string name;
    bool hasPassword = false;
    long long loginTime = 0;
};

// Every saved account, started last first, then by name. False with *err on a database error.
bool ListSavedAccounts(const std::string& appDbPath, std::vector<SavedAccount>* out, std::string* err = nullptr);

inline constexpr const char* kMsgAccountNameEmpty = "账户名称不能为空！";
inline constexpr const char* kMsgAccountNameBad = "账户名称不能用作账户目录！";
inline constexpr const char* kMsgAccountExists = "该账户已在列表中！";

// Adds NAME (blanks at both ends removed) to the list without a password. False with the user's
// message in *err for an empty or unusable name, a name already listed, or a database error.
bool AddSavedAccount(const std::string& appDbPath, const std::string& name, std::string* err = nullptr);

// The password stored for NAME, decrypted with the key in KEY_PATH; false when there is none or it
// cannot be read (the user then types it).
bool ReadStoredPassword(const std::string& appDbPath, const std::string& keyPath, const std::string& name,
                        std::string* password);

// `accContent` of KEY in the account database; false when the row is missing or on an error.
bool ReadAccountFact(const std::string& accountDbPath, const std::string& key, std::string* value);
// Updates `accContent` of KEY; false on a database error.
bool WriteAccountFact(const std::string& accountDbPath, const std::string& key, const std::string& value,
                      std::string* err = nullptr);

// Removes everything below USERS_DIR (the folder itself stays). False when something could not be
// removed.
bool ClearAccountCache(const std::string& usersDir, std::string* err = nullptr);

}  // namespace kav
