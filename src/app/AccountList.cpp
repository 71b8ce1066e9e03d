/*
 * Reads and writes the `3rduser` table of the application database and the `account` table of an
 * account database. Each function opens its own connection and turns a CppSQLite3Exception into a
 * false return, copying the message into *err where the function takes one. ClearAccountCache
 * works only on the file system.
 */
#include "app/AccountList.h"

#include <ctime>
#include <filesystem>

#include "app/MainEngine.h"
#include "common/CredentialStore.h"
#include "storage/CppSQLite3.h"

namespace kav {

bool ListSavedAccounts(const std::string& appDbPath, std::vector<SavedAccount>* out, std::string* err) {
    out->clear();
    try {
        CppSQLite3DB db;
        db.Open(appDbPath);
        // Casting to integer makes text login times compare as numbers. Ties, including the 0 of
        // accounts that were added but never started, are ordered by name.
        for (auto q = db.execQuery("select `name`, `psw`, `logintime` from `3rduser` order by cast(`logintime` as "
                                   "integer) desc, `name`;");
             !q.eof(); q.nextRow()) {
            // hasPassword only records that a stored value exists; nothing is decrypted here.
            out->push_back({q.getStringField(0), !q.getStringField(1).empty(), q.getInt64Field(2)});
        }
        return true;
    } catch (CppSQLite3Exception& e) {
        if (err) *err = e.ErrorMessage();
        return false;
    }
}

bool AddSavedAccount(const std::string& appDbPath, const std::string& rawName, std::string* err) {
    auto fail = [err](const std::string& text) {
        if (err) *err = text;
        return false;
    };
    const std::string name = TrimBlanks(rawName);
    if (name.empty()) return fail(kMsgAccountNameEmpty);
    if (!IsUsableAccountName(name)) return fail(kMsgAccountNameBad);
    try {
        CppSQLite3DB db;
        db.Open(appDbPath);
        // The duplicate check uses the trimmed name, so " a " is refused when "a" is already
        // listed.
        if (db.execScalar("select count(*) from `3rduser` where `name`=?;", name) > 0) return fail(kMsgAccountExists);
        // Never started: login time 0 keeps it below the accounts that were.
        db.execDML("INSERT INTO `3rduser` (`name`, `psw`, `logintime`) VALUES(?, '', 0);", name);
        return true;
    } catch (CppSQLite3Exception& e) {
        return fail(e.ErrorMessage());
    }
}

bool ReadStoredPassword(const std::string& appDbPath, const std::string& keyPath, const std::string& name,
                        std::string* password) {
    std::string stored;
    try {
        CppSQLite3DB db;
        db.Open(appDbPath);
        auto q = db.execQuery("select `psw` from `3rduser` where `name`=?;", name);
        if (q.eof()) return false;
        stored = q.getStringField(0);
    } catch (CppSQLite3Exception&) {
        return false;
    }
    // An account added by AddSavedAccount has '' stored, so it has no password to read.
    if (stored.empty()) return false;
    bool legacy = false;
    // The legacy flag is ignored. A password that decrypts to empty counts as none, so the caller
    // asks the user.
    return DecryptStoredPassword(keyPath, stored, password, &legacy) && !password->empty();
}

bool ReadAccountFact(const std::string& accountDbPath, const std::string& key, std::string* value) {
    try {
        CppSQLite3DB db;
        db.Open(accountDbPath);
        auto q = db.execQuery("select `accContent` from `account` where `accKey`=?;", key);
        if (q.eof()) return false;
        *value = q.getStringField(0);
        return true;
    } catch (CppSQLite3Exception&) {
        return false;
    }
}

bool WriteAccountFact(const std::string& accountDbPath, const std::string& key, const std::string& value,
                      std::string* err) {
    try {
        CppSQLite3DB db;
        db.Open(accountDbPath);
        // An update of a key with no row changes nothing and still returns true; no row is
        // inserted.
        db.execDML("update `account` set `accContent`=? where `accKey`=?;", value, key);
        return true;
    } catch (CppSQLite3Exception& e) {
        if (err) *err = e.ErrorMessage();
        return false;
    }
}

bool ClearAccountCache(const std::string& usersDir, std::string* err) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // An empty path or a missing folder means there is nothing to clear, which counts as success.
    if (usersDir.empty() || !fs::is_directory(usersDir, ec)) return true;
    bool ok = true;
    // A failed removal does not stop the loop, so the remaining entries are still removed; *err
    // keeps the message of the last failure.
    for (const auto& entry : fs::directory_iterator(usersDir, ec)) {
        std::error_code rm;
        fs::remove_all(entry.path(), rm);
        if (rm) {
            ok = false;
            if (err) *err = entry.path().string() + ": " + rm.message();
        }
    }
    // An error from the iterator itself, such as an unreadable folder, overrides ok and replaces
    // any earlier message.
    if (ec) {
        if (err) *err = ec.message();
        return false;
    }
    return ok;
}

}  // namespace kav
