/*
 * Carries out the keyword-tag requests against one account database: it lists tags and their
 * keyword counts, builds the window's texts, and sets, removes, renames and deletes tags. Every
 * change opens its own connection and writes both `word`.`wordtag` and the `wordtag` table inside
 * one SqlTransaction, committing only after every statement has run. Validation happens in a fixed
 * order (name, selection, path, then existence), and each failure leaves its text in *message and
 * returns false.
 */
#include "records/WordTags.h"

#include <algorithm>
#include <cstdio>

#include "storage/CppSQLite3.h"
#include "storage/Ddl.h"

namespace kav {

namespace {

const char* const kSetFailed = "关键词分组设置失败，请检查填写数据是否正确！";
const char* const kRemoveFailed = "删除分组失败，请重试！";

// Lets every refusal fill the message and return false in one statement.
bool Fail(std::string* message, const std::string& text) {
    *message = text;
    return false;
}

// Accepts only a non-empty run of decimal digits, so "12" passes and "", "-3" or "1a" fail.
bool IsId(const std::string& id) { return !id.empty() && id.find_first_not_of("0123456789") == std::string::npos; }

// The first of IDS that is no keyword of the account, or "".
std::string UnknownKeyword(CppSQLite3DB& db, const std::vector<std::string>& ids) {
    // The statement is compiled once and reset before each id is bound again. For {"12", "", "x"},
    // "" is skipped; if row 12 exists, "x" is returned without any query because it is not all
    // digits.
    CppSQLite3Statement st = db.CompileStatement("select count(*) from `word` where `id`=?;");
    for (const std::string& id : ids) {
        if (id.empty()) continue;
        if (!IsId(id)) return id;
        st.Reset();
        st.BindText(1, id);
        CppSQLite3Query q = st.ExecuteQuery();
        if (q.eof() || q.getInt64Field(0) == 0) return id;
    }
    return {};
}

int CountTagged(CppSQLite3DB& db, const std::string& tag) {
    // Counts keyword rows carrying TAG; rows in the `wordtag` table are not counted here.
    return db.execScalar("select count(*) from `word` where `wordtag`=?;", tag);
}

}  // namespace

std::vector<std::string> ListWordTags(const std::string& dbPath) {
    std::vector<std::string> tags;
    CppSQLite3DB db;
    db.Open(dbPath);
    // The empty tag marks an untagged keyword, so it is left out of the list.
    for (auto q = db.execQuery("select distinct `wordtag` from `word` where `wordtag` <> '' order by `wordtag` asc;");
         !q.eof(); q.nextRow())
        tags.push_back(q.getStringField(0));
    return tags;
}

std::vector<WordTagCount> ListWordTagCounts(const std::string& dbPath) {
    std::vector<WordTagCount> tags;
    CppSQLite3DB db;
    db.Open(dbPath);
    for (auto q = db.execQuery("select `wordtag`, count(*) from `word` where `wordtag` <> '' group by `wordtag` "
                               "order by `wordtag` asc;");
         !q.eof(); q.nextRow())
        tags.push_back({q.getStringField(0), q.getInt64Field(1)});
    return tags;
}

std::string SetWordTagTip(const std::string& textColor, const std::string& countColor, int count) {
    return "<f 4><c " + textColor + ">将对选中的<c " + countColor + "> " + std::to_string(count) +
           " </c>个词进行设置分组</c></f>";
}

std::string RemoveWordTagsQuestion(int count) {
    return "将删除选中的<c #DC4B38> " + std::to_string(count) + " </c>个关键词的分组，确定继续吗？";
}

namespace {

// Runs WORD_SQL and KEEP_SQL for each non-empty id of IDS in one transaction; TAG, when given, is
// bound before the id. Unknown ids refuse the whole request.
bool ForEachKeyword(const std::string& dbPath, const std::vector<std::string>& ids, const char* wordSql,
                    const char* keepSql, const std::string* tag, const char* failText, std::string* message) {
    // An empty path means no account is open, so the database is never touched.
    if (dbPath.empty()) return Fail(message, failText);
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        SqlTransaction tx(db);
        // The check runs inside the transaction, so no keyword changes between the check and the
        // writes; returning here skips Commit.
        if (std::string bad = UnknownKeyword(db, ids); !bad.empty()) return Fail(message, "关键词不存在：" + bad);
        CppSQLite3Statement word = db.CompileStatement(wordSql);
        CppSQLite3Statement keep = db.CompileStatement(keepSql);
        for (const std::string& id : ids) {
            if (id.empty()) continue;
            // Both statements take TAG first and the id second, matching the order of their
            // placeholders; RemoveWordTags passes no tag and binds only the id.
            for (CppSQLite3Statement* st : {&word, &keep}) {
                st->Reset();
                if (tag)
                    st->bindAll(*tag, id);
                else
                    st->bindAll(id);
                st->ExecuteUpdate();
            }
        }
        tx.Commit();
        return true;
    } catch (const CppSQLite3Exception& e) {
        // The database's own error text is appended in full-width parentheses after the page's
        // message.
        return Fail(message, std::string(failText) + "（" + e.ErrorMessage() + "）");
    }
}

bool NoKeyword(const std::vector<std::string>& ids) {
    // True for an empty list and for a list that holds only empty ids.
    return std::none_of(ids.begin(), ids.end(), [](const std::string& id) { return !id.empty(); });
}

}  // namespace

bool SetWordTag(const std::string& dbPath, const std::string& tag, const std::vector<std::string>& ids,
                std::string* message) {
    // The checks run in this order, so an empty tag is reported even when the path is also empty.
    if (tag.empty()) return Fail(message, "分组名称不能为空！");
    if (NoKeyword(ids)) return Fail(message, "请先选择要设置分组的关键词！");
    if (!ForEachKeyword(dbPath, ids, "update `word` set `wordtag`=? where `id`=?;",
                        "replace into `wordtag` (`tagname`,`wordid`) values(?, ?);", &tag, kSetFailed, message))
        return false;
    *message = "关键词分组设置成功！";
    return true;
}

bool CreateWordTag(const std::string& dbPath, const std::string& tag, const std::vector<std::string>& ids,
                   std::string* message) {
    // The existence check runs on its own connection before SetWordTag's transaction. It only
    // looks at `word`.`wordtag`, so a tag kept only in the `wordtag` table is not reported as
    // existing. With an empty tag or path, SetWordTag gives the matching message instead.
    if (!tag.empty() && !dbPath.empty()) {
        try {
            CppSQLite3DB db;
            db.Open(dbPath);
            if (CountTagged(db, tag) > 0) return Fail(message, "分组【" + tag + "】已存在！");
        } catch (const CppSQLite3Exception& e) {
            return Fail(message, std::string(kSetFailed) + "（" + e.ErrorMessage() + "）");
        }
    }
    return SetWordTag(dbPath, tag, ids, message);
}

bool RemoveWordTags(const std::string& dbPath, const std::vector<std::string>& ids, std::string* message) {
    if (NoKeyword(ids)) return Fail(message, "请先选择要删除分组的关键词！");
    // An id without a tag is still accepted: its update writes '' again and its delete matches no
    // row.
    if (!ForEachKeyword(dbPath, ids, "UPDATE `word` SET `wordtag`='' WHERE `id`=?;",
                        "DELETE FROM `wordtag` WHERE `wordId`=?;", nullptr, kRemoveFailed, message))
        return false;
    *message = "删除分组成功！";
    return true;
}

bool RenameWordTag(const std::string& dbPath, const std::string& from, const std::string& to, std::string* message,
                   int* changed) {
    if (from.empty() || to.empty()) return Fail(message, "分组名称不能为空！");
    if (dbPath.empty()) return Fail(message, "分组重命名失败，请重试！");
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        SqlTransaction tx(db);
        const int n = db.execScalar("select count(*) from `wordtag` where `tagName`=?;", from);
        // A tag counts as existing when it appears in either table.
        if (n == 0 && CountTagged(db, from) == 0) return Fail(message, "分组【" + from + "】不存在！");
        // Only the row count of the `word` update is reported through *changed. If TO already
        // exists, the renamed keywords join it.
        int done = db.execDML("update `word` set `wordtag`=? where `wordtag`=?;", to, from);
        db.execDML("update `wordtag` set `tagName`=? where `tagName`=?;", to, from);
        tx.Commit();
        // *changed is written only after the commit succeeds.
        if (changed) *changed = done;
    } catch (const CppSQLite3Exception& e) {
        return Fail(message, "分组重命名失败，请重试！（" + e.ErrorMessage() + "）");
    }
    *message = "分组重命名成功！";
    return true;
}

bool DeleteWordTag(const std::string& dbPath, const std::string& tag, std::string* message, int* changed) {
    if (tag.empty()) return Fail(message, "分组名称不能为空！");
    if (dbPath.empty()) return Fail(message, kRemoveFailed);
    try {
        CppSQLite3DB db;
        db.Open(dbPath);
        SqlTransaction tx(db);
        const int n = db.execScalar("select count(*) from `wordtag` where `tagName`=?;", tag);
        if (n == 0 && CountTagged(db, tag) == 0) return Fail(message, "分组【" + tag + "】不存在！");
        // Keywords keep their rows and are left untagged, and the tag's rows in the `wordtag`
        // table are deleted, so it no longer comes back after a download.
        int done = db.execDML("update `word` set `wordtag`='' where `wordtag`=?;", tag);
        db.execDML("delete from `wordtag` where `tagName`=?;", tag);
        tx.Commit();
        if (changed) *changed = done;
    } catch (const CppSQLite3Exception& e) {
        return Fail(message, std::string(kRemoveFailed) + "（" + e.ErrorMessage() + "）");
    }
    *message = "删除分组成功！";
    return true;
}

}  // namespace kav
