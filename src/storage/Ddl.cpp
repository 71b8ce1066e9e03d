/*
 * Holds the schema text for two database kinds and the helpers that reset, set, count and clear
 * per-run marks on `word` rows, where `bRead`=1 is the mark. A mark domain splits words by whether
 * their id appears in `monitor`; every domain-aware helper appends the condition built by
 * MarkDomainCondition, so one domain's marks are never touched by work on the other. MarkForRun
 * first clears the domain's marks and then marks the listed ids. CountWorkMarks and ClearWorkMarks
 * read or undo the marks afterwards. RefillCopiedColumns copies `bidcelv` and `wordtag` from their
 * own tables into `word`.
 */
#include "storage/Ddl.h"

#include <algorithm>

#include "storage/CppSQLite3.h"

namespace kav::ddl {

// Line breaks and tabs are removed before use; each column definition is used verbatim in
// "ALTER TABLE [t] ADD <definition>;".
const char* const kAppDdl = R"DDL(
CREATE TABLE [config](
	[key] VARCHAR(32) DEFAULT(''),
	[value] VARCHAR(512) DEFAULT(''));
CREATE UNIQUE INDEX[index_config_unique_key] ON [config]([key]);
CREATE INDEX[index_config_value] ON [config]([value]);
CREATE TABLE [region] (
	[code] INTEGER(8) NOT NULL DEFAULT 0,
	[name] VARCHAR(64) DEFAULT (''),
	[parentcode] INTEGER(8) DEFAULT 0,
	[parentname] VARCHAR(64) DEFAULT (''));
CREATE UNIQUE INDEX [index_region_unique_code] ON [region] ([code]);
CREATE INDEX [index_region_parentcode] ON [region] ([parentcode]);
CREATE TABLE [3rduser] (
	[name] VARCHAR(32) NOT NULL DEFAULT (''),
	[psw] VARCHAR(64) NOT NULL DEFAULT (''),
	[logintime] BIGINT DEFAULT 0);
CREATE UNIQUE INDEX [index_3rduser_name] ON [3rduser] ([name]);
CREATE INDEX [index_3rduser_logintime] ON [3rduser] ([logintime]);
)DDL";

// Account-level schema: plans, groups and words keyed by text ids, one `celv` row per word, bid
// logs and history, and daily clicks. The unique indexes make a second insert of the same id,
// wordId or day/word/plan/group set fail with a constraint error.
const char* const kAccountDdl = R"DDL(
CREATE TABLE [account](
	[accKey] VARCHAR(32) DEFAULT(''),
	[accContent] VARCHAR(512) DEFAULT(''));
CREATE UNIQUE INDEX[index_account_unique_accKey] ON [account]([accKey]);
CREATE INDEX[index_account_accContent] ON [account]([accContent]);
CREATE TABLE [plan] (
	[id] VARCHAR(32) NOT NULL DEFAULT (''),
	[name] VARCHAR(64) NOT NULL DEFAULT (''),
	[status] VARCHAR(32) DEFAULT (''),
	[budget] VARCHAR(24) DEFAULT (''),
	[region] VARCHAR(512) DEFAULT (''),
	[searchIntention] VARCHAR(24) DEFAULT (''),
	[schedule] VARCHAR(512) DEFAULT (''),
	[startDate] VARCHAR(24) DEFAULT (''),
	[endDate] VARCHAR(24) DEFAULT (''),
	[addTime] VARCHAR(24) DEFAULT (''),
	[updateTime] VARCHAR(24) DEFAULT (''),
	[mobilePriceRate] VARCHAR(12) DEFAULT (''),
	[negtiveWords] VARCHAR(512) DEFAULT (''),
	[exactNegtiveWords] VARCHAR(512) DEFAULT (''),
	[isPrecise] VARCHAR(24) DEFAULT (''),
	[device] VARCHAR(32) DEFAULT (''));
CREATE INDEX [index_plan_name] ON [plan] ([name]);
CREATE UNIQUE INDEX [index_plan_unique_id] ON [plan] ([id]);
CREATE TABLE [group] (
	[id] VARCHAR(32) NOT NULL DEFAULT (''),
	[name] VARCHAR(64) DEFAULT (''),
	[planId] VARCHAR(32) DEFAULT (''),
	[planName] VARCHAR(64) DEFAULT (''),
	[status] VARCHAR(32) DEFAULT (''),
	[price] VARCHAR(24) DEFAULT (''),
	[negativeWords] VARCHAR(512) DEFAULT (''),
	[exactNegativeWords] VARCHAR(512) DEFAULT (''),
	[addTime] VARCHAR(24) DEFAULT (''),
	[updateTime] VARCHAR(24) DEFAULT (''));
CREATE INDEX [index_group_name] ON [group] ([name]);
CREATE INDEX [index_group_planId] ON [group] ([planId]);
CREATE INDEX [index_group_planName] ON [group] ([planName]);
CREATE UNIQUE INDEX [index_group_unique_id] ON [group] ([id]);
CREATE TABLE [word] (
	[id] VARCHAR(32) NOT NULL DEFAULT (''),
	[name] VARCHAR(64) DEFAULT (''),
	[planId] VARCHAR(32) DEFAULT (''),
	[planName] VARCHAR(64) DEFAULT (''),
	[groupId] VARCHAR(32) DEFAULT (''),
	[groupName] VARCHAR(64) DEFAULT (''),
	[wordtag] VARCHAR(64) DEFAULT (''),
	[orgbid] VARCHAR(12) DEFAULT (''),
	[bid] VARCHAR(12) DEFAULT (''),
	[showdetails] VARCHAR(32) DEFAULT (''),
	[bidcelv] VARCHAR(128) DEFAULT (''),
	[matchType] VARCHAR(24) DEFAULT (''),
	[destinationUrl] BIGINT(24) DEFAULT (''),
	[mobileDestinationUrl] VARCHAR(24) DEFAULT (''),
	[deeplinkUrl] BIGINT(24) DEFAULT (''),
	[optStatus] VARCHAR(24) DEFAULT (''),
	[mobileStatus] INTEGER(24) DEFAULT 0,
	[status] INTEGER(24) DEFAULT 0,
	[cause] INTEGER(12) DEFAULT 0,
	[pcLowestPrice] VARCHAR(64) DEFAULT (''),
	[pcLeft3Price] VARCHAR(64) DEFAULT (''),
	[pcLeftPrice] VARCHAR(64) DEFAULT (''),
	[addTime] VARCHAR(256) DEFAULT (''),
	[updateTime] VARCHAR(256) DEFAULT (''),
	[wildcardTag] VARCHAR(12) DEFAULT (''),
	[tagCause] VARCHAR(12) DEFAULT (''),
	[tjorgranking] VARCHAR(32) DEFAULT (''),
	[pcranking] VARCHAR(32) DEFAULT (''),
	[mranking] VARCHAR(32) DEFAULT (''),
	[bRead] INTEGER(4) DEFAULT 0);
CREATE INDEX [index_word_name] ON [word] ([name]);
CREATE INDEX [index_word_planId] ON [word] ([planId]);
CREATE INDEX [index_word_planName] ON [word] ([planName]);
CREATE UNIQUE INDEX [index_word_unique_id] ON [word] ([id]);
CREATE INDEX [index_word_groupId] ON [word] ([groupId]);
CREATE INDEX [index_word_groupName] ON [word] ([groupName]);
CREATE INDEX [index_word_wordtag] ON [word] ([wordtag]);
CREATE TABLE [celv] (
	[wordId] VARCHAR(32) NOT NULL DEFAULT (''),
	[device] INTEGER(4) DEFAULT 0,
	[regionId] INTEGER(12) DEFAULT 0,
	[fixedpm] INTEGER(4) DEFAULT 0,
	[fixedpmpos] VARCHAR(8) DEFAULT (''),
	[bautoarea] INTEGER(4) DEFAULT 0,
	[lowpm1] INTEGER(4) DEFAULT 0,
	[heightpm1] INTEGER(4) DEFAULT 0,
	[lowpm2] INTEGER(4) DEFAULT 0,
	[heightpm2] INTEGER(4) DEFAULT 0,
	[minprice] DOUBLE(24) DEFAULT (0.00),
	[maxprice] DOUBLE(24) DEFAULT (0.00),
	[notReached] INTEGER(4) DEFAULT 0,
	[bloop] INTEGER(4) DEFAULT 0,
	[loopminute] INTEGER(4) DEFAULT 0,
	[prioritytype] INTEGER(4) DEFAULT 0,
	[bidcelv] VARCHAR(128) DEFAULT (''),
	[tjresult] INTEGER(4) DEFAULT 0,
	[lasttime] BIGINT(16) DEFAULT 0);
CREATE INDEX [index_celv_regionId] ON [celv] ([regionId]);
CREATE UNIQUE INDEX [index_celv_unique_wordId] ON [celv] ([wordId]);
CREATE TABLE [tclog] (
	[wordId] VARCHAR(32) DEFAULT (''),
	[tctime] BIGINT(16) DEFAULT 0,
	[bid] DOUBLE(24) DEFAULT (0.00),
	[ranking] VARCHAR(24) DEFAULT (''),
	[remark] VARCHAR(64) DEFAULT (''));
CREATE INDEX [index_tclog_wordId] ON [tclog] ([wordId]);
CREATE INDEX [index_tclog_tctime] ON [tclog] ([tctime]);
CREATE TABLE [tchistory] (
	[tctime] BIGINT(16) DEFAULT 0,
	[word] VARCHAR(64) DEFAULT (''),
	[plan] VARCHAR(64) DEFAULT (''),
	[group] VARCHAR(64) DEFAULT (''),
	[orgbid] DOUBLE(24) DEFAULT (0.00),
	[newbid] DOUBLE(24) DEFAULT (0.00),
	[ranking] VARCHAR(24) DEFAULT (''),
	[device] VARCHAR(24) DEFAULT (''),
	[region] VARCHAR(64) DEFAULT (''),
	[celv] VARCHAR(128) DEFAULT (''),
	[kind] VARCHAR(24) DEFAULT (''));
CREATE INDEX [index_tchistory_tctime] ON [tchistory] ([tctime]);
CREATE INDEX [index_tchistory_word] ON [tchistory] ([word]);
CREATE INDEX [index_tchistory_plan] ON [tchistory] ([plan]);
CREATE INDEX [index_tchistory_group] ON [tchistory] ([group]);
CREATE TABLE [wordtag] (
	[wordId] VARCHAR(32),
	[tagName] VARCHAR(128));
CREATE INDEX [index_wordtag_tagname] ON [wordtag] ([tagName]);
CREATE UNIQUE INDEX [index_wordtag_unique_wordid] ON [wordtag] ([wordId]);
CREATE TABLE [monitor] (
	[wordId] VARCHAR(32) NOT NULL DEFAULT(''),
	[lasttime] BIGINT(16) DEFAULT 0);
CREATE UNIQUE INDEX[index_monitor_unique_wordId] ON[monitor]([wordId]);
CREATE TABLE [celv_monitor] (
	[id] VARCHAR(64) NOT NULL DEFAULT(''),
	[device] INTEGER(4) DEFAULT 0,
	[regionId] INTEGER(12) DEFAULT 0,
	[lowpm1] INTEGER(4) DEFAULT 0,
	[heightpm1] INTEGER(4) DEFAULT 0,
	[lowpm2] INTEGER(4) DEFAULT 0,
	[heightpm2] INTEGER(4) DEFAULT 0,
	[minprice] DOUBLE(24) DEFAULT(0.00),
	[maxprice] DOUBLE(24) DEFAULT(0.00),
	[notReached] INTEGER(4) DEFAULT 0,
	[loopminute] INTEGER(4) DEFAULT 0,
	[prioritytype] INTEGER(4) DEFAULT 0,
	[monitor_time] VARCHAR(128) DEFAULT (''));
CREATE UNIQUE INDEX[index_celv_monitor_unique_id] ON[celv_monitor]([id]);
CREATE TABLE [wordclicks] (
	[day] VARCHAR(10) NOT NULL DEFAULT (''),
	[word] VARCHAR(64) DEFAULT (''),
	[plan] VARCHAR(64) DEFAULT (''),
	[group] VARCHAR(64) DEFAULT (''),
	[clicks] INTEGER(12) DEFAULT 0);
CREATE UNIQUE INDEX [index_wordclicks_unique] ON [wordclicks] ([day],[word],[plan],[group]);
)DDL";

// Two statements in one text, which works because ExecuteUpdate runs the whole text. Copying `bid`
// into `orgbid` makes the current bid the starting bid of the next run.
const char* const kResetWorkMarksSql =
    "UPDATE `word` SET `bRead`=0, `tjorgranking`='', `pcranking`='', `mranking`='', `showdetails`='', "
    "`orgbid`=`bid`;"
    "UPDATE `celv` SET `tjresult`=0;";

// The subquery yields NULL for a word with no `celv` row, so the second statement must run after
// the first to turn those NULLs back into the column's '' default.
const char* const kRefillBidCelvSql =
    "update `word` set `bidcelv`=(select `bidcelv` from `celv` where `word`.`id`=`celv`.`wordId`);"
    "update `word` set `bidcelv`='' where `bidcelv` is null;";

// Same two-step pattern for tags: words without a `wordtag` row first get NULL, then ''.
const char* const kRefillWordTagSql =
    "update `word` set `wordtag`=(select `tagName` from `wordtag` where `word`.`id`=`wordtag`.`wordId`);"
    "update `word` set `wordtag`='' where `wordtag` is null;";

// Ignores domains and resets every word and every `celv` row.
void ResetWorkMarks(CppSQLite3DB& db) { db.ExecuteUpdate(kResetWorkMarksSql); }

// For Monitored and column "`id`" this gives "`id` IN(SELECT `wordId` FROM `monitor`)"; any other
// domain gives NOT IN. COLUMN is pasted into the SQL text verbatim, not bound.
std::string MarkDomainCondition(MarkDomain domain, const char* column) {
    return std::string(column) + (domain == MarkDomain::Monitored ? " IN" : " NOT IN") +
           "(SELECT `wordId` FROM `monitor`)";
}

// Same resets as kResetWorkMarksSql, limited to words of DOMAIN.
void ResetWorkMarks(CppSQLite3DB& db, MarkDomain domain) {
    db.ExecuteUpdate(
        "UPDATE `word` SET `bRead`=0, `tjorgranking`='', `pcranking`='', `mranking`='', `showdetails`='', "
        "`orgbid`=`bid` WHERE " +
        MarkDomainCondition(domain) + ";");
    // `celv` is reset only for Keywords, matching rows whose `wordId` is not in `monitor`; `celv`
    // rows of monitored words keep their `tjresult`.
    if (domain == MarkDomain::Keywords)
        db.ExecuteUpdate("UPDATE `celv` SET `tjresult`=0 WHERE " + MarkDomainCondition(domain, "`wordId`") + ";");
}

// SETCOLUMNS is raw SQL assignments appended to the mark update. Each PERID statement must take
// the id as parameter 1; it runs for every id, marked or not. Returns the ids whose mark update
// changed a row, in input order. An id absent from `word` or outside the domain changes nothing
// and is left out.
std::vector<std::string> MarkForRun(CppSQLite3DB& db, MarkDomain domain, const std::vector<std::string>& ids,
                                    const std::string& setColumns, const std::vector<std::string>& perId) {
    const std::string inDomain = MarkDomainCondition(domain);
    // Clears earlier marks of this domain only. The `bRead`<>0 test limits the write to rows that
    // are actually marked.
    db.ExecuteUpdate("UPDATE `word` SET `bRead`=0 WHERE `bRead`<>0 AND " + inDomain + ";");
    // A keyword of the other domain is never marked: its marks belong to the other task.
    CppSQLite3Statement mark =
        db.CompileStatement("UPDATE `word` SET `bRead`=1" + (setColumns.empty() ? std::string() : ", " + setColumns) +
                            " WHERE `id`=? AND " + inDomain + ";");
    // Each per-id statement is compiled once here and then reused for every id.
    std::vector<CppSQLite3Statement> extra;
    for (const std::string& sql : perId) extra.push_back(db.CompileStatement(sql));
    std::vector<std::string> marked;
    for (const std::string& id : ids) {
        mark.BindText(1, id);
        int changed = mark.ExecuteUpdate();
        // Reset lets the same compiled statement be stepped again with the next id bound.
        mark.Reset();
        for (CppSQLite3Statement& st : extra) {
            st.BindText(1, id);
            st.ExecuteUpdate();
            st.Reset();
        }
        // The id is recorded only after its per-id statements have run.
        if (changed > 0) marked.push_back(id);
    }
    // Releases the compiled statements before returning.
    for (CppSQLite3Statement& st : extra) st.Finalize();
    mark.Finalize();
    return marked;
}

// COUNT(*) always returns one row, so the "no row" error of the scalar read cannot occur here.
int64_t CountWorkMarks(CppSQLite3DB& db, MarkDomain domain) {
    return db.execScalar64("SELECT COUNT(*) FROM `word` WHERE `bRead`=1 AND " + MarkDomainCondition(domain) + ";");
}

// The two refills touch different columns and do not depend on each other's order.
void RefillCopiedColumns(CppSQLite3DB& db) {
    db.ExecuteUpdate(kRefillBidCelvSql);
    db.ExecuteUpdate(kRefillWordTagSql);
}

// Placeholders(3) gives "?,?,?"; Placeholders(0) gives an empty string.
std::string Placeholders(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
    return out;
}

// Clears marks for the given ids regardless of domain and returns the total rows changed across
// slices. With no ids the loop never runs: nothing is compiled and the result is 0.
int ClearWorkMarks(CppSQLite3DB& db, const std::vector<std::string>& ids) {
    // SQLite caps the number of bound parameters; take the ids in slices.
    const size_t kSlice = 500;
    int changed = 0;
    for (size_t start = 0; start < ids.size(); start += kSlice) {
        // With 1200 ids the slices are 500, 500 and 200, and the last statement is compiled with
        // 200 placeholders.
        size_t n = std::min(kSlice, ids.size() - start);
        CppSQLite3Statement st =
            db.CompileStatement("UPDATE `word` SET `bRead`=0 WHERE `id` IN (" + Placeholders(n) + ");");
        // Parameter positions 1..n map to ids[start] through ids[start+n-1].
        for (size_t i = 0; i < n; ++i) st.BindText(static_cast<int>(i + 1), ids[start + i]);
        changed += st.ExecuteUpdate();
    }
    return changed;
}

}  // namespace kav::ddl
