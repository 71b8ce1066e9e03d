/*
 * Backs up the account's `celv` strategies to a file and restores them from one.
 * StrategyBackupJson turns every row into a `{"data":[...]}` object of 18 string members, and
 * WriteStrategyFile stores it DES-encrypted as hex text. ReadStrategyFile decrypts the file and
 * checks it through DecodeStrategyFile. Only then does it replace the whole table, and each
 * keyword's `word`.`bidcelv`, in one transaction. Row positions follow kStrategyFileMembers, while
 * insert parameter positions follow kInsertOrder; the two are matched by member name.
 * BackupStrategies and RestoreStrategies wrap these with the page's messages, and restore holds
 * the engine's action guard for its whole run.
 */
#include "bidding/StrategyFile.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/MainEngine.h"
#include "common/DesCipher.h"
#include "common/Json.h"
#include "common/Utils.h"
#include "storage/CppSQLite3.h"

namespace kav {

// The file's members, in the order they are written.
const char* const kStrategyFileMembers[18] = {"wordId",       "device",   "regionId",   "fixedpm", "fixedpmpos",
                                              "bautoarea",    "lowpm1",   "heightpm1",  "lowpm2",  "heightpm2",
                                              "minprice",     "maxprice", "notReached", "bloop",   "loopminute",
                                              "prioritytype", "bidcelv",  "lasttime"};

}  // namespace kav

namespace {

// Row indexes follow this list: 0 is wordId and 16 is bidcelv.
const char* const* const kMembers = kav::kStrategyFileMembers;

// Insert parameters 1..18 by member.
const char* const kInsertOrder[18] = {"lasttime",   "wordId",       "device",    "regionId", "fixedpm",   "lowpm1",
                                      "heightpm1",  "lowpm2",       "heightpm2", "minprice", "maxprice",  "notReached",
                                      "loopminute", "prioritytype", "bidcelv",   "bloop",    "bautoarea", "fixedpmpos"};

// A missing member, a value that is not a string (a number included) or an object that is not an
// object all give "".
std::string Member(const rapidjson::Value& obj, const char* name) {
    if (!obj.IsObject()) return "";
    auto it = obj.FindMember(name);
    if (it == obj.MemberEnd() || !it->value.IsString()) return "";
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace

namespace kav {

// Every column is written as a JSON string, in the member order, because the SELECT lists the
// columns in that order. An empty table gives `{"data":[]}`. Database exceptions reach the caller.
std::string StrategyBackupJson(const std::string& dbPath) {
    CppSQLite3DB db;
    db.Open(dbPath);
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    w.StartObject();
    w.Key("data");
    w.StartArray();
    for (auto q = db.execQuery("SELECT `wordId`, `device`, `regionId`, `fixedpm`, `fixedpmpos`, `bautoarea`, `lowpm1`, "
                               "`heightpm1`, `lowpm2`, `heightpm2`, `minprice`, `maxprice`, `notReached`, `bloop`, "
                               "`loopminute`, `prioritytype`, `bidcelv`, `lasttime` FROM `celv`;");
         !q.eof(); q.nextRow()) {
        w.StartObject();
        for (int i = 0; i < 18; ++i) {
            w.Key(kMembers[i]);
            const std::string v = q.getStringField(i);
            w.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
        }
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return std::string(buf.GetString(), buf.GetSize());
}

// On any failure rows is emptied and *why is set when why is not null. An empty data array
// succeeds with no rows.
bool DecodeStrategyFile(const std::string& fileText, std::vector<StrategyFileRow>* rows, std::string* why) {
    auto fail = [why, rows](const char* text) {
        rows->clear();
        if (why) *why = text;
        return false;
    };
    rows->clear();
    std::string text = fileText;
    // The text ends at its first NUL byte before decryption.
    if (size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    const std::string json = DesHexDecrypt(DesKeyStrategy(), text);
    const char* const damaged = "策略文件已损坏";
    // A file written under another key, or no backup at all, decrypts to noise that is not JSON.
    if (json.empty() || json.front() != '{') return fail("文件不是本程序备份的策略文件（无法解密）");
    rapidjson::Document doc;
    // The texts are stored as they come: a flipped digit must not slip in as broken UTF-8.
    doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(json.c_str(), json.size());
    if (doc.HasParseError() || !doc.IsObject()) return fail(damaged);
    auto data = doc.FindMember("data");
    if (data == doc.MemberEnd() || !data->value.IsArray()) return fail(damaged);
    for (const auto& row : data->value.GetArray()) {
        if (!row.IsObject()) return fail(damaged);
        auto id = row.FindMember("wordId");
        if (id == row.MemberEnd() || !id->value.IsString()) return fail(damaged);
        const std::string wordId(id->value.GetString(), id->value.GetStringLength());
        // The id must be digits only: "0012" passes, while "" and "-1" fail the whole file.
        if (wordId.empty() || wordId.find_first_not_of("0123456789") != std::string::npos) return fail(damaged);
        StrategyFileRow r;
        // Members other than wordId that are absent or not strings become "".
        for (int i = 0; i < 18; ++i) r[i] = Member(row, kStrategyFileMembers[i]);
        rows->push_back(std::move(r));
    }
    return true;
}

// The name has no extension and ends in the time as fourteen digits, year through second.
std::string StrategyBackupFileName(const std::string& title, const std::string& account, int64_t now) {
    return title + "-" + account + "备份的策略-" + FormatTime(now, std::string("%Y%m%d%H%M%S"));
}

}  // namespace kav

// Returns false on an empty path, a database exception, or a file that cannot be opened or
// written. The database is read before the file is opened and truncated, so a failed read leaves
// an existing file as it was.
bool WriteStrategyFile(const std::string& dbPath, const std::string& path) {
    if (path.empty()) return false;
    std::string json;
    try {
        json = kav::StrategyBackupJson(dbPath);
    } catch (const CppSQLite3Exception&) {
        return false;
    }
    const std::string hex = DesHexEncrypt(kav::DesKeyStrategy(), json);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(hex.data(), static_cast<std::streamsize>(hex.size()));
    out.close();
    // The stream is tested after close so that a failed final flush also reports false.
    return static_cast<bool>(out);
}

// The file is fully decoded before the database is opened, so a missing or damaged file changes
// nothing. *count is set only on success.
bool ReadStrategyFile(const std::string& dbPath, const std::string& path, std::string* why, size_t* count) {
    auto fail = [why](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    std::string text;
    {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return fail("找不到策略文件 " + path);
        std::ifstream in(path, std::ios::binary);
        if (!in) return fail("无法读取策略文件 " + path);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<kav::StrategyFileRow> rows;
    if (std::string bad; !kav::DecodeStrategyFile(text, &rows, &bad)) return fail(bad);
    // Insert parameter position of each member.
    std::array<int, 18> insertIndex{};
    for (int i = 0; i < 18; ++i)
        for (int m = 0; m < 18; ++m)
            if (std::string(kInsertOrder[i]) == kMembers[m]) insertIndex[i] = m;
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        kav::SqlTransaction tx(db);
        // The file replaces everything: keywords absent from it lose their strategy and summary.
        // An exception skips Commit.
        db.execDML("DELETE FROM `celv`;");
        db.execDML("UPDATE `word` SET `bidcelv`='';");
        CppSQLite3Statement insert = db.compileStatement(
            "INSERT INTO `celv` (`lasttime`, `wordId`, `device`, `regionId`, `fixedpm`, `lowpm1`, `heightpm1`, "
            "`lowpm2`, `heightpm2`, `minprice`, `maxprice`, `notReached`, `loopminute`, `prioritytype`, `bidcelv`, "
            "`bloop`, `bautoarea`, `fixedpmpos`) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
        CppSQLite3Statement update = db.compileStatement("UPDATE `word` SET `bidcelv`=? WHERE `id`=?;");
        for (const auto& row : rows) {
            // Every value is bound as text, as the file holds it.
            for (int i = 0; i < 18; ++i) insert.BindText(i + 1, row[insertIndex[i]]);
            update.BindText(1, row[16]);  // bidcelv
            // An id with no `word` row updates nothing and raises no error.
            update.BindText(2, row[0]);   // wordId
            insert.ExecuteUpdate();
            insert.Reset();
            update.ExecuteUpdate();
            update.Reset();
        }
        insert.Finalize();
        update.Finalize();
        tx.Commit();
        if (count) *count = rows.size();
        return true;
    } catch (const CppSQLite3Exception& e) {
        return fail(std::string("写入账户数据库失败：") + e.what());
    }
}

namespace kav {

// Returns -1 when the database cannot be read; a negative count becomes 0.
int StrategyCount(const std::string& dbPath) {
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        const int n = db.execScalar("SELECT COUNT(*) FROM `celv`;");
        return n < 0 ? 0 : n;
    } catch (const CppSQLite3Exception&) {
        return -1;
    }
}

// Refuses when the count is unreadable or zero. A bare file name has an empty parent, which skips
// the folder check.
bool BackupStrategies(const std::string& dbPath, const std::string& path, std::string* message) {
    const int count = StrategyCount(dbPath);
    if (count < 0) {
        *message = "无法读取账户数据库，请重试或者联系我们！";
        return false;
    }
    if (count == 0) {
        *message = "您还没有设置任何策略，无法备份！";
        return false;
    }
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) {
        *message = "备份策略失败，请重试！（文件夹不存在：" + dir.string() + "）";
        return false;
    }
    if (!WriteStrategyFile(dbPath, path)) {
        *message = "备份策略失败，请重试！（无法写入 " + path + "）";
        return false;
    }
    *message = "备份策略成功，您随时可以恢复此备份！";
    return true;
}

// The guard is taken before the path check, so a refused action reports the guard's refusal even
// for an empty path.
bool RestoreStrategies(CMainEngine& engine, const std::string& dbPath, const std::string& path, std::string* message,
                       size_t* count) {
    // The account's own folder decides, whether this process started it or not; the gate stays
    // held until the strategies are replaced, so no bid can start in between.
    const CMainEngine::ActionGuard guard = engine.GuardAction(dbPath, TaskAction::RestoreStrategyBackup);
    if (!guard) {
        *message = guard.Refusal();
        return false;
    }
    if (path.empty()) {
        *message = "无法定位想要恢复的策略文件！";
        return false;
    }
    std::string why;
    if (!ReadStrategyFile(dbPath, path, &why, count)) {
        *message = "恢复策略失败，请重试！（" + why + "）";
        return false;
    }
    *message = "恢复策略成功！";
    return true;
}

}  // namespace kav
