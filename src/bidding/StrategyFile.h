// The strategy backup file: every `celv` row of the account as JSON ({"data":[{18 text members}]}),
// DES-ECB under key #6 over zero-padded bytes, written as upper-case hexadecimal text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CMainEngine;

// Writes the backup of the account database at DB_PATH to PATH (created or replaced). False when
// the database cannot be read or the file cannot be written; no file is written then.
bool WriteStrategyFile(const std::string& dbPath, const std::string& path);
// Replaces every strategy of the account by the file's. The old rows are cleared inside the same
// transaction as the inserts, so a file that is not a strategy file, or a failing insert, leaves
// the database as it was. A file whose text is not valid UTF-8 or whose `wordId` is not a text of
// digits is refused as damaged. *WHY says what failed; *COUNT the strategies restored.
bool ReadStrategyFile(const std::string& dbPath, const std::string& path, std::string* why = nullptr,
                      size_t* count = nullptr);

namespace kav {

// The 18 members of one strategy in the file, in the file's member order (wordId, device, regionId,
// fixedpm, fixedpmpos, bautoarea, lowpm1, heightpm1, lowpm2, heightpm2, minprice, maxprice,
// notReached, bloop, loopminute, prioritytype, bidcelv, lasttime); a member that is absent or no
// text is empty.
using StrategyFileRow = std::array<std::string, 18>;
extern const char* const kStrategyFileMembers[18];
// Decrypts and reads the text of a backup file (up to its first NUL byte). False, with the reason in
// *WHY and no rows, when it is not a strategy file (no JSON object with a "data" array), its text is
// not valid UTF-8, or a row has no `wordId` made of digits.
bool DecodeStrategyFile(const std::string& fileText, std::vector<StrategyFileRow>* rows, std::string* why = nullptr);

// The JSON text of the backup (compact, members in the file's order). Throws CppSQLite3Exception.
std::string StrategyBackupJson(const std::string& dbPath);
// "%s-%s备份的策略-%s" of the display title, the account and the local time NOW ("%Y%m%d%H%M%S").
std::string StrategyBackupFileName(const std::string& title, const std::string& account, int64_t now);

// The number of strategies of the account (what a backup would hold); -1 when the database cannot
// be read.
int StrategyCount(const std::string& dbPath);

// The commands with their checks and messages: true on success; *MESSAGE holds what the user sees.
// DB_PATH is the account database; ENGINE answers whether the smart bidding engine runs.
bool BackupStrategies(const std::string& dbPath, const std::string& path, std::string* message);
bool RestoreStrategies(CMainEngine& engine, const std::string& dbPath, const std::string& path, std::string* message,
                       size_t* count = nullptr);

}  // namespace kav
