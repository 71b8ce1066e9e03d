/*
 * Brings a SQLite file up to a DDL text by parsing the text itself: newlines are dropped, the text
 * is split on semicolons and each piece is classed by the words it contains. A missing table is
 * created from its whole statement, and an existing one gains each bracketed column that its
 * current result columns lack. An index statement runs only when no index of its name exists, and
 * any other statement runs on every call. TextBetween and TrimBlank are the text helpers this
 * parsing rests on.
 */
#include "storage/UpgradeSchema.h"

#include <algorithm>
#include <set>
#include <vector>

#include "storage/CppSQLite3.h"

namespace kav {

std::string TextBetween(const std::string& text, const std::string& start, const std::string& end) {
    size_t a = text.find(start);
    if (a == std::string::npos) return {};
    std::string rest = text.substr(a + start.size());
    size_t b = rest.find(end);
    return b == std::string::npos ? rest : rest.substr(0, b);
}

std::string TrimBlank(const std::string& text) {
    const char* ws = " \t\r\n\f\v";
    size_t a = text.find_first_not_of(ws);
    if (a == std::string::npos) return {};
    size_t b = text.find_last_not_of(ws);
    return text.substr(a, b - a + 1);
}

}  // namespace kav

namespace {

using kav::TextBetween;
using kav::TrimBlank;

// Drops every occurrence of any single character of CHARS, not a sequence: Without("a\r\nb",
// "\r\n") gives "ab".
std::string Without(std::string text, const char* chars) {
    text.erase(std::remove_if(text.begin(), text.end(),
                              [&](char c) { return std::string_view(chars).find(c) != std::string_view::npos; }),
               text.end());
    return text;
}

std::vector<std::string> SplitNonEmpty(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    // Empty pieces are skipped, so "a,,b," yields {"a","b"}; the loop runs once past the last
    // separator to collect the tail.
    while (start <= text.size()) {
        size_t p = text.find(sep, start);
        if (p == std::string::npos) p = text.size();
        if (p > start) out.push_back(text.substr(start, p - start));
        start = p + 1;
    }
    return out;
}

// Identifier quoting for names taken from our own DDL text.
std::string BackQuoted(const std::string& name) {
    std::string out = "`";
    for (char c : name) {
        // A backquote inside the name is doubled, so the result stays one identifier.
        if (c == '`') out += '`';
        out += c;
    }
    return out + "`";
}

void UpgradeTable(CppSQLite3DB& db, const std::string& stmt) {
    std::string table = TextBetween(stmt, "CREATE TABLE [", "]");
    if (table.empty()) table = TextBetween(stmt, "CREATE TABLE[", "]");
    table = TrimBlank(table);
    if (table.empty()) return;

    // A table absent from sqlite_master is created from the full statement, which already holds
    // every column, so no column pass follows.
    if (db.execScalar("select count(*) from sqlite_master where type='table' and name=?", table) < 1) {
        db.ExecuteUpdate(stmt);
        return;
    }

    std::set<std::string> current;
    {
        CppSQLite3Query q = db.ExecuteQuery("SELECT * FROM " + BackQuoted(table) + " ORDER BY 1 LIMIT 1;");
        for (int i = 0; i < q.ColumnCount(); ++i) current.insert(TrimBlank(q.ColumnName(i)));
    }

    // Only "CREATE TABLE [name] (" (one blank) yields the definitions; other spellings never gain columns.
    std::string defs = TextBetween(stmt, "CREATE TABLE [" + table + "] (", ");");
    for (const std::string& piece : SplitNonEmpty(defs, ',')) {
        std::string def = TrimBlank(piece);
        std::string column = TextBetween(def, "[", "]");
        // A piece with no bracketed name is skipped, and so is a name already present, so a second
        // call adds nothing.
        if (column.empty() || current.count(column)) continue;
        db.ExecuteUpdate("ALTER TABLE [" + table + "] ADD " + def + ";");
    }
}

void UpgradeIndex(CppSQLite3DB& db, const std::string& stmt) {
    std::string table = TextBetween(stmt, "ON [", "]");
    if (table.empty()) table = TextBetween(stmt, "ON[", "]");
    if (TrimBlank(table).empty()) return;
    std::string index = TextBetween(stmt, "INDEX [", "]");
    if (index.empty()) index = TextBetween(stmt, "INDEX[", "]");
    if (index.empty()) return;
    // Existence is judged by the index name only, so an index already present is never rebuilt to
    // a changed definition.
    if (db.execScalar("SELECT COUNT(*) FROM sqlite_master WHERE name = ? AND type = 'index';", index) > 0) return;
    db.ExecuteUpdate(stmt);
}

}  // namespace

bool UpgradeSchema(const std::string& dbPath, const std::string& ddlText, std::string* error) {
    if (dbPath.empty() || ddlText.empty()) return false;
    // Lines are joined with no separator, so "CREATE TABLE [t] (\n[a] INT,\n[b] TEXT);" becomes
    // "CREATE TABLE [t] ([a] INT,[b] TEXT);". A definition must therefore not rely on a line break
    // as its only blank.
    std::string ddl = Without(ddlText, "\r\n");

    CppSQLite3DB db;
    try {
        db.Open(dbPath);
        std::vector<std::string> pieces = SplitNonEmpty(ddl, ';');
        // A text made only of semicolons gives no statement and counts as failure.
        if (pieces.empty()) {
            db.Close();
            return false;
        }
        for (const std::string& piece : pieces) {
            // The split removed the semicolon; putting it back gives UpgradeTable the ");" end
            // that its definition search needs.
            std::string stmt = TrimBlank(Without(piece, "\t")) + ";";
            if (stmt.find("CREATE TABLE") != std::string::npos) {
                UpgradeTable(db, stmt);
            } else if (stmt.find("CREATE INDEX") != std::string::npos ||
                       stmt.find("CREATE UNIQUE INDEX") != std::string::npos) {
                UpgradeIndex(db, stmt);
            } else {
                db.ExecuteUpdate(stmt);
            }
        }
        db.Close();
        return true;
    } catch (const CppSQLite3Exception& e) {
        if (error) *error = e.ErrorMessage();
        return false;  // the connection closes with `db`; statements run so far stay committed
    }
}
