/*
 * Answers the keyword and account questions of the front ends from an account database, each
 * function opening its own connection. Statements compiled once are reused per id: bind, execute,
 * finalize the query, then reset. SortKeywordIds splits the chosen ids, and UnknownKeywordsText
 * and MonitoredKeywordsText turn the resulting lists into user messages through IdListText.
 */
#include "app/AccountQueries.h"

#include <cstdlib>
#include <set>

#include "storage/CppSQLite3.h"

namespace kav {

namespace {

// Example: 12 ids give the prefix, the first ten joined by ", ", then " 等 12 个". An empty list
// gives "", so callers can test for nothing to report.
std::string IdListText(const char* prefix, const std::vector<std::string>& ids) {
    if (ids.empty()) return {};
    std::string text = prefix;
    const size_t shown = std::min<size_t>(ids.size(), 10);
    for (size_t i = 0; i < shown; ++i) text += (i ? ", " : "") + ids[i];
    if (ids.size() > shown) text += " 等 " + std::to_string(ids.size()) + " 个";
    return text;
}

}  // namespace

std::vector<std::string> UnmonitoredKeywordIds(const std::string& dbPath) {
    CppSQLite3DB db;
    db.Open(dbPath);
    std::vector<std::string> ids;
    for (auto q =
             db.execQuery("SELECT `id` FROM `word` WHERE `id` NOT IN(SELECT `wordId` FROM `monitor`) ORDER BY `id`;");
         !q.eof(); q.nextRow())
        ids.push_back(q.getStringField(0));
    return ids;
}

KeywordIdSort SortKeywordIds(const std::string& dbPath, const std::vector<std::string>& ids) {
    CppSQLite3DB db;
    db.Open(dbPath);
    CppSQLite3Statement st = db.CompileStatement(
        "SELECT (SELECT COUNT(*) FROM `word` WHERE `id`=?1), (SELECT COUNT(*) FROM `monitor` WHERE `wordId`=?1);");
    KeywordIdSort out;
    std::set<std::string> seen;
    for (const auto& id : ids) {
        // A repeated id is skipped before any query, so each id lands in one list only, at the
        // position of its first occurrence.
        if (!seen.insert(id).second) continue;
        st.BindText(1, id);
        CppSQLite3Query q = st.ExecuteQuery();
        const bool known = q.getIntField(0) > 0, monitored = q.getIntField(1) > 0;
        // Finalizing the query and resetting the statement before the next bind lets the same
        // compiled statement run again for the next id.
        q.Finalize();
        st.Reset();
        (!known ? out.unknown : monitored ? out.monitored : out.usable).push_back(id);
    }
    return out;
}

std::string UnknownKeywordsText(const std::vector<std::string>& unknown) {
    return IdListText("关键词不存在：", unknown);
}

std::string MonitoredKeywordsText(const std::vector<std::string>& monitored) {
    return IdListText("关键词正在监控中，请在监控中修改：", monitored);
}

std::vector<KeywordRow> LoadKeywordRows(const std::string& dbPath, const std::vector<std::string>& ids) {
    CppSQLite3DB db;
    db.Open(dbPath);
    CppSQLite3Statement st = db.CompileStatement(
        "SELECT w.`name`, w.`bid`, w.`pcranking`, w.`mranking`, w.`showdetails`, c.`device`, c.`tjresult` FROM "
        "`word` AS w LEFT JOIN `celv` AS c ON c.`wordId`=w.`id` WHERE w.`id`=?;");
    std::vector<KeywordRow> rows;
    for (const auto& id : ids) {
        st.BindText(1, id);
        CppSQLite3Query q = st.ExecuteQuery();
        // Ids with no `word` row are left out, so the result can be shorter than IDS.
        if (!q.eof()) {
            KeywordRow r;
            r.id = id;
            r.name = q.getStringField(0);
            r.bid = q.getFloatField(1);
            r.pcRank = q.getStringField(2);
            r.mobileRank = q.getStringField(3);
            r.status = q.getStringField(4);
            r.device = q.getIntField(5);
            r.tjresult = q.getIntField(6);
            rows.push_back(std::move(r));
        }
        q.Finalize();
        st.Reset();
    }
    return rows;
}

std::string KeywordStrategyText(const std::string& dbPath, const std::string& wordId) {
    CppSQLite3DB db;
    db.Open(dbPath);
    auto q = db.execQuery("SELECT `bidcelv` FROM `word` WHERE `id`=?;", wordId);
    return q.eof() ? std::string() : q.getStringField(0);
}

StructureCounts CountStructure(const std::string& dbPath) {
    CppSQLite3DB db;
    db.Open(dbPath);
    StructureCounts c;
    // Each count is its own query, run outside any transaction.
    c.plans = db.execScalar64("SELECT COUNT(*) FROM `plan`;");
    c.groups = db.execScalar64("SELECT COUNT(*) FROM `group`;");
    c.keywords = db.execScalar64("SELECT COUNT(*) FROM `word`;");
    c.monitored = db.execScalar64("SELECT COUNT(*) FROM `monitor`;");
    return c;
}

int64_t LastDownloadTime(const std::string& dbPath) {
    CppSQLite3DB db;
    db.Open(dbPath);
    auto q = db.execQuery("SELECT `accContent` FROM `account` WHERE `accKey`=?;", std::string(kLastDownloadKey));
    // strtoll reads only the leading number: "1700000000x" gives 1700000000. Text that does not
    // start with a number gives 0, the same as a missing row.
    return q.eof() ? 0 : std::strtoll(q.getStringField(0).c_str(), nullptr, 10);
}

int64_t AccountFactsTime(const std::string& dbPath) {
    CppSQLite3DB db;
    db.Open(dbPath);
    // Uses the same parsing rule as LastDownloadTime, applied to the facts key.
    auto q = db.execQuery("SELECT `accContent` FROM `account` WHERE `accKey`=?;", std::string(kFactsTimeKey));
    return q.eof() ? 0 : std::strtoll(q.getStringField(0).c_str(), nullptr, 10);
}

}  // namespace kav
