#include "bidding/StrategyFile.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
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

const char* const* const kMembers = kav::kStrategyFileMembers;

// Insert parameters 1..18 by member.
const char* const kInsertOrder[18] = {"lasttime",   "wordId",       "device",    "regionId", "fixedpm",   "lowpm1",
                                      "heightpm1",  "lowpm2",       "heightpm2", "minprice", "maxprice",  "notReached",
                                      "loopminute", "prioritytype", "bidcelv",   "bloop",    "bautoarea", "fixedpmpos"};

std::string Member(const rapidjson::Value& obj, const char* name) {
    if (!obj.IsObject()) return "";
    auto it = obj.FindMember(name);
    if (it == obj.MemberEnd() || !it->value.IsString()) return "";
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace

namespace kav {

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

bool DecodeStrategyFile(const std::string& fileText, std::vector<StrategyFileRow>* rows) {
    rows->clear();
    std::string text = fileText;
    if (size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    const std::string json = DesHexDecrypt(DesKeyStrategy(), text);
    rapidjson::Document doc;
    ParseJson(doc, json);
    if (doc.HasParseError() || !doc.IsObject()) return false;
    auto data = doc.FindMember("data");
    if (data == doc.MemberEnd() || !data->value.IsArray()) return false;
    for (const auto& row : data->value.GetArray()) {
        StrategyFileRow r;
        for (int i = 0; i < 18; ++i) r[i] = Member(row, kStrategyFileMembers[i]);
        rows->push_back(std::move(r));
    }
    return true;
}

std::string StrategyBackupFileName(const std::string& title, const std::string& account, int64_t now) {
    return title + "-" + account + "备份的策略-" + FormatTime(now, std::string("%Y%m%d%H%M%S"));
}

}  // namespace kav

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
    return static_cast<bool>(out);
}

bool ReadStrategyFile(const std::string& dbPath, const std::string& path) {
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<kav::StrategyFileRow> rows;
    if (!kav::DecodeStrategyFile(text, &rows)) return false;
    // Insert parameter position of each member.
    std::array<int, 18> insertIndex{};
    for (int i = 0; i < 18; ++i)
        for (int m = 0; m < 18; ++m)
            if (std::string(kInsertOrder[i]) == kMembers[m]) insertIndex[i] = m;
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        kav::SqlTransaction tx(db);
        db.execDML("DELETE FROM `celv`;");
        db.execDML("UPDATE `word` SET `bidcelv`='';");
        CppSQLite3Statement insert = db.compileStatement(
            "INSERT INTO `celv` (`lasttime`, `wordId`, `device`, `regionId`, `fixedpm`, `lowpm1`, `heightpm1`, "
            "`lowpm2`, `heightpm2`, `minprice`, `maxprice`, `notReached`, `loopminute`, `prioritytype`, `bidcelv`, "
            "`bloop`, `bautoarea`, `fixedpmpos`) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
        CppSQLite3Statement update = db.compileStatement("UPDATE `word` SET `bidcelv`=? WHERE `id`=?;");
        for (const auto& row : rows) {
            for (int i = 0; i < 18; ++i) insert.BindText(i + 1, row[insertIndex[i]]);
            update.BindText(1, row[16]);  // bidcelv
            update.BindText(2, row[0]);   // wordId
            insert.ExecuteUpdate();
            insert.Reset();
            update.ExecuteUpdate();
            update.Reset();
        }
        insert.Finalize();
        update.Finalize();
        tx.Commit();
        return true;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
}

namespace kav {

bool BackupStrategies(const std::string& dbPath, const std::string& path, std::string* message) {
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        if (db.execScalar("SELECT COUNT(*) FROM `celv`;") <= 0) {
            *message = "您还没有设置任何策略，无法备份！";
            return false;
        }
    } catch (const CppSQLite3Exception&) {
        *message = "无法读取账户数据库，请重试或者联系我们！";
        return false;
    }
    if (!WriteStrategyFile(dbPath, path)) {
        *message = "备份策略失败，请重试！";
        return false;
    }
    *message = "备份策略成功，您随时可以恢复此备份！";
    return true;
}

bool RestoreStrategies(CMainEngine& engine, const std::string& dbPath, const std::string& path, std::string* message) {
    if (std::string refusal = engine.CheckRestoreStrategyBackup(); !refusal.empty()) {
        *message = refusal;
        return false;
    }
    if (path.empty()) {
        *message = "无法定位想要恢复的策略文件！";
        return false;
    }
    if (!ReadStrategyFile(dbPath, path)) {
        *message = "恢复策略失败，请重试！";
        return false;
    }
    *message = "恢复策略成功！";
    return true;
}

}  // namespace kav
