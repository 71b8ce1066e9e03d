// The schemas of both database files, applied with UpgradeSchema (app.sqlite at every start,
// data.sqlite at every account start), and the statements that keep the word table's work marks
// and copied columns in step. A new column is one more "[name] definition" line in its table:
// UpgradeSchema adds it to existing files. Never rename or drop; `config` and `account` are
// written "CREATE TABLE [x](" and therefore never gain columns.
#pragma once

#include <string>
#include <vector>

class CppSQLite3DB;

namespace kav::ddl {

// config, region, 3rduser, each followed by its indexes.
extern const char* const kAppDdl;
// account, plan, group, word, celv, tclog, tchistory, wordtag, monitor, celv_monitor.
extern const char* const kAccountDdl;

// Account start: clears every work mark and the per-run columns, orgbid back to bid, and every
// strategy result. Run inside the caller's transaction.
extern const char* const kResetWorkMarksSql;
void ResetWorkMarks(CppSQLite3DB& db);

// The work marks (`word`.`bRead`) fall into two domains that never overlap: the keywords on the
// monitoring list belong to the monitoring task, every other keyword to the one task of bidding,
// rank query or price submission that may run at a time. A task clears and sets marks of its own
// domain only, so it never takes or clears the work of a task running beside it.
enum class MarkDomain { Keywords, Monitored };
// "`id` NOT IN(SELECT `wordId` FROM `monitor`)" or "`id` IN(...)" for column COLUMN.
std::string MarkDomainCondition(MarkDomain domain, const char* column = "`id`");
// The same reset as ResetWorkMarks, limited to the keywords (and their strategy results) of DOMAIN.
void ResetWorkMarks(CppSQLite3DB& db, MarkDomain domain);
// The preparation of a run: clears the marks of DOMAIN and marks IDS that belong to it, setting
// SET_COLUMNS ("`orgbid`=`bid`, ..." or "") on each marked row; PER_ID statements (one "?" for the
// id, never on `word`.`bRead`) run for every id given. Run inside the caller's transaction. Returns the ids marked.
std::vector<std::string> MarkForRun(CppSQLite3DB& db, MarkDomain domain, const std::vector<std::string>& ids,
                                    const std::string& setColumns, const std::vector<std::string>& perId = {});
// Marks still waiting in DOMAIN.
int64_t CountWorkMarks(CppSQLite3DB& db, MarkDomain domain);

// After a structure download: word.bidcelv from celv, word.wordtag from wordtag ("" when none).
extern const char* const kRefillBidCelvSql;
extern const char* const kRefillWordTagSql;
void RefillCopiedColumns(CppSQLite3DB& db);

// Clears the work mark of the rows a task has taken ("UPDATE `word` SET `bRead`=0 WHERE `id` IN
// (?,...)"), ids bound. Returns the rows changed; an empty list changes nothing.
int ClearWorkMarks(CppSQLite3DB& db, const std::vector<std::string>& ids);
// "?,?,?" with N placeholders, for IN lists with bound values.
std::string Placeholders(size_t n);

}  // namespace kav::ddl
