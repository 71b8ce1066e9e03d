// The storing side of a download: rows go into a fresh work file beside the account database and
// are moved into the account's tables in one transaction once the download is complete.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/AccountQueries.h"
#include "app/MainEngine.h"
#include "common/Settings.h"
#include "storage/CppSQLite3.h"
#include "sync/SyncAccountCore.h"
#include "sync/SyncStageWriter.h"

namespace {

// From this many keywords on, a whole-account replacement builds the keyword table's lookup indexes
// after the copy: one sort per index instead of a million scattered index inserts.
constexpr int64_t kRebuildIndexesFrom = 20000;

const char* const kPlanColumns =
    "`id`,`name`,`status`,`budget`,`region`,`searchIntention`,`schedule`,`startDate`,`endDate`,`addTime`,"
    "`updateTime`,`mobilePriceRate`,`negtiveWords`,`exactNegtiveWords`,`isPrecise`,`device`";
const char* const kGroupColumns =
    "`id`,`name`,`planId`,`planName`,`status`,`price`,`negativeWords`,`exactNegativeWords`,`addTime`,`updateTime`";
const char* const kWordColumns =
    "`id`,`name`,`planId`,`groupId`,`planName`,`groupName`,`orgbid`,`bid`,`matchType`,`destinationUrl`,"
    "`mobileDestinationUrl`,`deeplinkUrl`,`optStatus`,`mobileStatus`,`status`,`cause`,`pcLowestPrice`,"
    "`pcLeft3Price`,`pcLeftPrice`,`addTime`,`updateTime`,`wildcardTag`,`tagCause`";

// NAME as a quoted SQL identifier.
std::string QuotedName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string InsertSql(const char* table, const char* columns, int count) {
    std::string sql = std::string("insert into `") + table + "` (" + columns + ") values (";
    for (int i = 0; i < count; ++i) sql += i ? ", ?" : "?";
    return sql + ");";
}

const std::string& PlanInsert() {
    static const std::string s = InsertSql("plan", kPlanColumns, 16);
    return s;
}
const std::string& GroupInsert() {
    static const std::string s = InsertSql("group", kGroupColumns, 10);
    return s;
}
const std::string& WordInsert() {
    static const std::string s = InsertSql("word", kWordColumns, 23);
    return s;
}

}  // namespace

bool CSyncAccountCore::PrepareWorkFile(Run& run) {
    run.dbPath = m_engine.AccountDbPath();
    if (run.dbPath.empty()) {
        Fail(run, "同步账户-账户未启动");
        return false;
    }
    // A fresh name per download: rows still queued for an earlier, failed download can never
    // land in this one's file. Leftovers of killed processes go first.
    static std::atomic<uint64_t> serial{0};
    // Error codes throughout: a folder that cannot be read ends this step, never the process.
    std::error_code ec;
    std::filesystem::directory_iterator it(m_engine.AccountDir(), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code removeEc;
        if (it->path().filename().string().rfind("sync-work", 0) == 0) std::filesystem::remove(it->path(), removeEc);
    }
    run.workPath = m_engine.AccountDir() + "sync-work-" +
                   std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "-" +
                   std::to_string(++serial) + ".sqlite";
    try {
        CppSQLite3DB db;
        db.Open(run.dbPath);
        db.execDML("ATTACH DATABASE ? AS `stage`;", run.workPath);
        // Same columns as the account's tables, without their unique indexes: the copy into the
        // account database decides about duplicates.
        db.ExecuteUpdate(
            "CREATE TABLE `stage`.`plan` AS SELECT * FROM `main`.`plan` WHERE 0;"
            "CREATE TABLE `stage`.`group` AS SELECT * FROM `main`.`group` WHERE 0;"
            "CREATE TABLE `stage`.`word` AS SELECT * FROM `main`.`word` WHERE 0;");
        db.ExecuteUpdate("DETACH DATABASE `stage`;");
    } catch (CppSQLite3Exception& e) {
        Fail(run, "同步账户-删除数据库中数据时发生错误--[" + e.ErrorMessage() + "]");
        return false;
    }
    const std::string inserts[3] = {PlanInsert(), GroupInsert(), WordInsert()};
    run.stage = std::make_shared<kav::SyncStageWriter>(run.workPath, inserts);
    return true;
}

bool CSyncAccountCore::WaitRowsWritten(Run& run) {
    if (!run.stage) return true;
    std::string error;
    if (!run.stage->Finish(&error)) {
        Fail(run, "同步账户-写入数据失败--[" + error + "]");
        return false;
    }
    return true;
}

bool CSyncAccountCore::ReplaceStructure(Run& run, Replace what, const std::vector<std::string>& chosen) {
    try {
        CppSQLite3DB db;
        db.Open(run.dbPath);
        // The copy rebuilds six keyword indexes: give it room so it does not spill pages.
        db.ExecuteUpdate("PRAGMA cache_size=-65536;");
        db.execDML("ATTACH DATABASE ? AS `stage`;", run.workPath);
        {
            db.ExecuteUpdate("begin immediate transaction;");
            try {
                // Every queued row must have arrived; a dropped one would leave a gap.
                auto count = [&db](const char* table) {
                    return db.execScalar64(std::string("SELECT count(*) FROM `stage`.`") + table + "`;");
                };
                if (count("plan") != run.plansQueued || count("group") != run.groupsQueued ||
                    count("word") != run.wordsQueued) {
                    throw CppSQLite3Exception(CPPSQLITE_ERROR, "queued rows missing from the work file");
                }
                // Lookup indexes of the keyword table dropped here are built again below, in the same
                // transaction; the unique one stays, it decides about duplicates as rows arrive.
                std::vector<std::string> rebuild;
                if (what == Replace::All && run.wordsQueued >= kRebuildIndexesFrom) {
                    std::vector<std::pair<std::string, std::string>> indexes;
                    for (CppSQLite3Query q =
                             db.execQuery("SELECT `name`, `sql` FROM `main`.`sqlite_master` WHERE `type`='index' AND "
                                          "`tbl_name`='word' AND `sql` IS NOT NULL;");
                         !q.eof(); q.nextRow()) {
                        std::string sql = q.getStringField(1);
                        if (sql.rfind("CREATE UNIQUE", 0) != 0) indexes.emplace_back(q.getStringField(0), sql);
                    }
                    for (const auto& [name, sql] : indexes) {
                        db.ExecuteUpdate("DROP INDEX `main`." + QuotedName(name) + ";");
                        rebuild.push_back(sql);
                    }
                }
                if (what == Replace::All) {
                    db.ExecuteUpdate(
                        "delete from `main`.`word`; delete from `main`.`group`; delete from `main`.`plan`;");
                } else if (what == Replace::PlansOnly) {
                    db.ExecuteUpdate("delete from `main`.`plan`;");
                } else {
                    if (what == Replace::PlanListAndChosen) {
                        // Rows of plans that left the list would be orphans.
                        db.ExecuteUpdate(
                            "delete from `main`.`word` where `planId` not in (select `id` from `stage`.`plan`);"
                            "delete from `main`.`group` where `planId` not in (select `id` from `stage`.`plan`);"
                            "delete from `main`.`plan`;");
                    }
                    CppSQLite3Statement dw = db.CompileStatement("DELETE FROM `main`.`word` WHERE `planId`=?;");
                    CppSQLite3Statement dg = db.CompileStatement("DELETE FROM `main`.`group` WHERE `planId`=?;");
                    for (const std::string& id : chosen) {
                        dw.bindAll(id);
                        dw.ExecuteUpdate();
                        dg.bindAll(id);
                        dg.ExecuteUpdate();
                    }
                }
                StoreAccountFactsOf(db, run);
                if (what != Replace::ChosenPlans) {
                    db.ExecuteUpdate(std::string("INSERT OR IGNORE INTO `main`.`plan` (") + kPlanColumns + ") SELECT " +
                                     kPlanColumns + " FROM `stage`.`plan` ORDER BY rowid;");
                }
                if (what != Replace::PlansOnly) {
                    db.ExecuteUpdate(std::string("INSERT OR IGNORE INTO `main`.`group` (") + kGroupColumns +
                                     ") SELECT " + kGroupColumns + " FROM `stage`.`group` ORDER BY rowid;");
                    // Strategies and tags are copied back in the same step, for chosen plans too,
                    // so tagged keywords never drop out of the tag filters.
                    db.ExecuteUpdate(
                        std::string("INSERT OR IGNORE INTO `main`.`word` (") + kWordColumns +
                        ",`bidcelv`,`wordtag`) SELECT " + kWordColumns +
                        ",ifnull((select `bidcelv` from `main`.`celv` where `celv`.`wordId`=`s`.`id`),''),"
                        "ifnull((select `tagName` from `main`.`wordtag` where `wordtag`.`wordId`=`s`.`id`),'')"
                        " FROM `stage`.`word` AS `s` ORDER BY rowid;");
                    for (const std::string& sql : rebuild) db.ExecuteUpdate(sql);
                    // When the structure was last downloaded, for the status shown to the user.
                    db.execDML(
                        "REPLACE INTO `main`.`account` (`accKey`, `accContent`) VALUES(?, strftime('%s','now'));",
                        std::string(kav::kLastDownloadKey));
                }
                db.ExecuteUpdate("commit transaction;");
            } catch (CppSQLite3Exception&) {
                try {
                    db.ExecuteUpdate("rollback transaction;");
                } catch (CppSQLite3Exception&) {
                }
                throw;
            }
        }
        db.ExecuteUpdate("DETACH DATABASE `stage`;");
    } catch (CppSQLite3Exception& e) {
        Fail(run, "更新数据库中的策略失败-[" + e.ErrorMessage() + "]");
        return false;
    }
    return true;
}

bool CSyncAccountCore::QueueRow(Run& run, int table, std::vector<kav::SqlValue> values) {
    if (StopRequested(run) || !run.stage) return false;
    return run.stage->Add(static_cast<kav::SyncStageWriter::Table>(table), std::move(values));
}

bool CSyncAccountCore::QueuePlanRow(Run& run, std::vector<kav::SqlValue> values) {
    if (run.keepPlanRows) {
        std::lock_guard<std::mutex> g(run.planRowsLock);
        run.planRows.push_back(std::move(values));
        ++run.plansQueued;
        return true;
    }
    if (!QueueRow(run, kav::SyncStageWriter::kPlan, std::move(values))) return false;
    ++run.plansQueued;
    return true;
}

bool CSyncAccountCore::QueueGroupRow(Run& run, std::vector<kav::SqlValue> values) {
    if (!QueueRow(run, kav::SyncStageWriter::kGroup, std::move(values))) return false;
    ++run.groupsQueued;
    return true;
}

bool CSyncAccountCore::QueueWordRow(Run& run, std::vector<kav::SqlValue> values) {
    if (!QueueRow(run, kav::SyncStageWriter::kWord, std::move(values))) return false;
    ++run.wordsQueued;
    return true;
}

void CSyncAccountCore::DiscardWorkFile(Run& run) {
    if (run.workPath.empty()) return;
    // The writer closes its connection first, so nothing recreates the file after it is removed.
    if (run.stage) run.stage->Abort();
    run.stage.reset();
    std::error_code ec;
    std::filesystem::remove(run.workPath, ec);
    std::filesystem::remove(run.workPath + "-journal", ec);
}
