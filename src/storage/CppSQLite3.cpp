/*
 * Wraps the SQLite C API in three owning types plus a transaction guard. CppSQLite3DB holds the
 * connection and sets multi-thread mode once per process before the first open.
 * CppSQLite3Statement holds a prepared statement for binding and running. CppSQLite3Query walks
 * result rows and finalizes its statement only when it owns it (statements from
 * CppSQLite3DB::ExecuteQuery, execQuery or QueryOwning); a query from
 * CppSQLite3Statement::ExecuteQuery only borrows the statement and resets it on error. Every
 * failure is thrown as a CppSQLite3Exception carrying the code's name, its number and a message,
 * and SqlTransaction begins in its constructor and rolls back in its destructor unless Commit
 * succeeded.
 */
#include "storage/CppSQLite3.h"

#include <climits>
#include <cstdlib>
#include <mutex>

namespace {

// Fixed detail texts for CppSQLite3Exception; its constructor prefixes them with the code name and
// number.
const char* const kDbNotOpen = "Database not open";
const char* const kNullVm = "Null Virtual Machine pointer";
const char* const kBadFieldIndex = "Invalid field index requested";
const char* const kBadFieldName = "Invalid field name requested";
const char* const kBadScalar = "Invalid scalar query";
const char* const kCannotClose = "Unable to close database";
const char* const kBindString = "Error binding string param";
const char* const kBindInt = "Error binding int param";
const char* const kBindDouble = "Error binding double param";
const char* const kBindNull = "Error binding null param";

// A null handle gives "" rather than a null string, so messages can always be concatenated.
std::string ErrText(sqlite3* db) {
    const char* m = db ? sqlite3_errmsg(db) : nullptr;
    return m ? m : "";
}

// Multi-thread mode: connections are never shared between threads. The library takes it only
// before its first use, so asking once per process is the same as asking before every open.
void ConfigureLibrary() {
    // The result is dropped: once the library has started, sqlite3_config refuses, and connections
    // open in whatever threading mode is already in force.
    static std::once_flag once;
    std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MULTITHREAD); });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
namespace kav {

// Puts kLikeEscapeChar before each '%', '_' and the escape character itself, so they match
// literally. The LIKE clause must name the same character in ESCAPE. With E as that character,
// "5%_x" becomes "5E%E_x". The 8 spare bytes cover up to eight escapes without a reallocation.
std::string EscapeLike(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '%' || c == '_' || c == kLikeEscapeChar) out += kLikeEscapeChar;
        out += c;
    }
    return out;
}

// Wraps the escaped text in wildcards, so "ab" becomes "%ab%" and matches any value containing
// "ab".
std::string LikeContains(std::string_view text) { return "%" + EscapeLike(text) + "%"; }

// strtoll skips leading white space and stops at the first non-digit: "12abc" gives 12, "3.9"
// gives 3, "abc" gives 0.
int64_t LeadingInteger(const char* text) {
    if (!text) return 0;
    long long v = std::strtoll(text, nullptr, 10);
    return static_cast<int64_t>(v);  // out of range saturates (strtoll)
}

}  // namespace kav

// ---------------------------------------------------------------------------------------------
CppSQLite3Exception::CppSQLite3Exception(int code, const std::string& detail) : m_code(code) {
    // For example code 5 with detail "x" reads "SQLITE_BUSY[5]: x".
    m_message = std::string(ErrorCodeAsString(code)) + "[" + std::to_string(code) + "]: " + detail;
}

// A null detail becomes an empty one, so the message ends after ": ".
CppSQLite3Exception::CppSQLite3Exception(int code, const char* detail)
    : CppSQLite3Exception(code, std::string(detail ? detail : "")) {}

// Only exact primary codes match; any other value, an extended result code included, reads
// "UNKNOWN_ERROR".
const char* CppSQLite3Exception::ErrorCodeAsString(int code) {
    switch (code) {
        case SQLITE_OK:
            return "SQLITE_OK";
        case SQLITE_ERROR:
            return "SQLITE_ERROR";
        case SQLITE_INTERNAL:
            return "SQLITE_INTERNAL";
        case SQLITE_PERM:
            return "SQLITE_PERM";
        case SQLITE_ABORT:
            return "SQLITE_ABORT";
        case SQLITE_BUSY:
            return "SQLITE_BUSY";
        case SQLITE_LOCKED:
            return "SQLITE_LOCKED";
        case SQLITE_NOMEM:
            return "SQLITE_NOMEM";
        case SQLITE_READONLY:
            return "SQLITE_READONLY";
        case SQLITE_INTERRUPT:
            return "SQLITE_INTERRUPT";
        case SQLITE_IOERR:
            return "SQLITE_IOERR";
        case SQLITE_CORRUPT:
            return "SQLITE_CORRUPT";
        case SQLITE_NOTFOUND:
            return "SQLITE_NOTFOUND";
        case SQLITE_FULL:
            return "SQLITE_FULL";
        case SQLITE_CANTOPEN:
            return "SQLITE_CANTOPEN";
        case SQLITE_PROTOCOL:
            return "SQLITE_PROTOCOL";
        case SQLITE_EMPTY:
            return "SQLITE_EMPTY";
        case SQLITE_SCHEMA:
            return "SQLITE_SCHEMA";
        case SQLITE_TOOBIG:
            return "SQLITE_TOOBIG";
        case SQLITE_CONSTRAINT:
            return "SQLITE_CONSTRAINT";
        case SQLITE_MISMATCH:
            return "SQLITE_MISMATCH";
        case SQLITE_MISUSE:
            return "SQLITE_MISUSE";
        case SQLITE_NOLFS:
            return "SQLITE_NOLFS";
        case SQLITE_AUTH:
            return "SQLITE_AUTH";
        case SQLITE_FORMAT:
            return "SQLITE_FORMAT";
        case SQLITE_RANGE:
            return "SQLITE_RANGE";
        case SQLITE_ROW:
            return "SQLITE_ROW";
        case SQLITE_DONE:
            return "SQLITE_DONE";
        case CPPSQLITE_ERROR:
            return "CPPSQLITE_ERROR";
        default:
            return "UNKNOWN_ERROR";
    }
}

// ---------------------------------------------------------------------------------------------
CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool ownsStatement)
    : m_db(db), m_stmt(stmt), m_eof(eof), m_cols(stmt ? sqlite3_column_count(stmt) : 0), m_owns(ownsStatement) {}

// The source keeps no statement, reads as at end, and owns nothing, so its destructor finalizes
// nothing.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : m_db(other.m_db), m_stmt(other.m_stmt), m_eof(other.m_eof), m_cols(other.m_cols), m_owns(other.m_owns) {
    other.m_stmt = nullptr;
    other.m_eof = true;
    other.m_owns = false;
}

// The current statement is discarded before taking over, and finalized only if this query owned
// it.
CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
    if (this != &other) {
        Discard();
        m_db = other.m_db;
        m_stmt = other.m_stmt;
        m_eof = other.m_eof;
        m_cols = other.m_cols;
        m_owns = other.m_owns;
        other.m_stmt = nullptr;
        other.m_eof = true;
        other.m_owns = false;
    }
    return *this;
}

CppSQLite3Query::~CppSQLite3Query() { Discard(); }

// A borrowed statement is only dropped here; its CppSQLite3Statement still finalizes it.
void CppSQLite3Query::Discard() noexcept {
    if (m_stmt && m_owns) sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
}

void CppSQLite3Query::CheckStatement() const {
    if (!m_stmt) throw CppSQLite3Exception(CPPSQLITE_ERROR, kNullVm);
}

// Valid indexes run from 0 to m_cols - 1, so with zero columns every index throws.
void CppSQLite3Query::CheckIndex(int index) const {
    CheckStatement();
    if (index < 0 || index > m_cols - 1) throw CppSQLite3Exception(CPPSQLITE_ERROR, kBadFieldIndex);
}

int CppSQLite3Query::ColumnCount() const {
    CheckStatement();
    return m_cols;
}

// The pointer stays valid only until the next step, reset or finalize of the statement.
const char* CppSQLite3Query::ColumnText(int index) const {
    CheckIndex(index);
    if (m_eof) return nullptr;  // no current row
    return reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
}

// A linear, case-sensitive search over the names SQLite reports (the alias when the query uses
// AS). An empty name or no match throws.
int CppSQLite3Query::ColumnIndex(const std::string& name) const {
    CheckStatement();
    if (!name.empty()) {
        for (int i = 0; i < m_cols; ++i) {
            const char* n = sqlite3_column_name(m_stmt, i);
            if (n && name == n) return i;
        }
    }
    throw CppSQLite3Exception(CPPSQLITE_ERROR, kBadFieldName);
}

std::string CppSQLite3Query::ColumnName(int index) const {
    CheckIndex(index);
    const char* n = sqlite3_column_name(m_stmt, index);
    return n ? n : "";
}

// On an error an owned statement is finalized, and that call's code and message replace the
// step's. A borrowed one is only reset, so its CppSQLite3Statement can still use it. Either way
// this query drops the statement, and later calls throw kNullVm.
void CppSQLite3Query::NextRow() {
    CheckStatement();
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_DONE) {
        m_eof = true;
    } else if (rc == SQLITE_ROW) {
        m_eof = false;
    } else {
        std::string msg = ErrText(m_db);
        if (m_owns) {
            rc = sqlite3_finalize(m_stmt);
            msg = ErrText(m_db);
        } else {
            rc = sqlite3_reset(m_stmt);
        }
        m_stmt = nullptr;
        m_eof = true;
        throw CppSQLite3Exception(rc, msg);
    }
}

// For a borrowed statement this does nothing and the query keeps pointing at it.
void CppSQLite3Query::Finalize() {
    if (m_stmt && m_owns) {
        int rc = sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, ErrText(m_db));
    }
}

// At end every field reads as null, so the getters below return their defaults.
bool CppSQLite3Query::fieldIsNull(int index) const {
    CheckIndex(index);
    return m_eof || sqlite3_column_type(m_stmt, index) == SQLITE_NULL;
}

// The length comes from sqlite3_column_bytes, called after sqlite3_column_text as SQLite requires,
// so embedded NUL bytes are kept.
std::string CppSQLite3Query::getStringField(int index, const std::string& nullDefault) const {
    const char* t = ColumnText(index);
    return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(m_stmt, index))) : nullDefault;
}

// The value is parsed from the text, not read with sqlite3_column_int: a REAL 3.7 gives 3 and
// "42x" gives 42. Out-of-range values clamp, so 3000000000 gives INT_MAX.
int CppSQLite3Query::getIntField(int index, int nullDefault) const {
    const char* t = ColumnText(index);
    if (!t) return nullDefault;
    int64_t v = kav::LeadingInteger(t);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int64_t CppSQLite3Query::getInt64Field(int index, int64_t nullDefault) const {
    const char* t = ColumnText(index);
    return t ? kav::LeadingInteger(t) : nullDefault;
}

// Text values convert by SQLite's own rules in sqlite3_column_double.
double CppSQLite3Query::getFloatField(int index, double nullDefault) const {
    if (fieldIsNull(index)) return nullDefault;
    return sqlite3_column_double(m_stmt, index);
}

// ---------------------------------------------------------------------------------------------
CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : m_db(other.m_db), m_stmt(other.m_stmt) {
    other.m_stmt = nullptr;
}

// The statement already held is finalized before taking over the other one.
CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
    if (this != &other) {
        if (m_stmt) sqlite3_finalize(m_stmt);
        m_db = other.m_db;
        m_stmt = other.m_stmt;
        other.m_stmt = nullptr;
    }
    return *this;
}

CppSQLite3Statement::~CppSQLite3Statement() {
    if (m_stmt) sqlite3_finalize(m_stmt);
}

void CppSQLite3Statement::CheckDB() const {
    if (!m_db) throw CppSQLite3Exception(CPPSQLITE_ERROR, kDbNotOpen);
}

void CppSQLite3Statement::CheckStatement() const {
    if (!m_stmt) throw CppSQLite3Exception(CPPSQLITE_ERROR, kNullVm);
}

// Hands the prepared statement to the caller. This object then finalizes nothing; QueryOwning
// relies on this.
sqlite3_stmt* CppSQLite3Statement::Release() noexcept {
    sqlite3_stmt* s = m_stmt;
    m_stmt = nullptr;
    return s;
}

void CppSQLite3Statement::BindText(int pos, std::string_view text) {
    CheckStatement();
    // A null data pointer would bind NULL; an empty text must stay "".
    const char* data = text.data() ? text.data() : "";
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed text may go away right after the
    // call. Positions start at 1.
    int rc = sqlite3_bind_text64(m_stmt, pos, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, kBindString);
}

void CppSQLite3Statement::BindInt(int pos, int value) {
    CheckStatement();
    int rc = sqlite3_bind_int(m_stmt, pos, value);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, kBindInt);
}

void CppSQLite3Statement::BindInt64(int pos, int64_t value) {
    CheckStatement();
    int rc = sqlite3_bind_int64(m_stmt, pos, static_cast<sqlite3_int64>(value));
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, kBindInt);
}

void CppSQLite3Statement::BindDouble(int pos, double value) {
    CheckStatement();
    int rc = sqlite3_bind_double(m_stmt, pos, value);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, kBindDouble);
}

void CppSQLite3Statement::BindNull(int pos) {
    CheckStatement();
    int rc = sqlite3_bind_null(m_stmt, pos);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, kBindNull);
}

// A monostate binds NULL, int64_t and double bind as numbers, and any other alternative binds as
// text.
void CppSQLite3Statement::BindValue(int pos, const kav::SqlValue& value) {
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>)
                BindNull(pos);
            else if constexpr (std::is_same_v<V, int64_t>)
                BindInt64(pos, v);
            else if constexpr (std::is_same_v<V, double>)
                BindDouble(pos, v);
            else
                BindText(pos, v);
        },
        value);
}

// values[0] binds to parameter 1. If there are more values than parameters, the bind fails and
// throws.
void CppSQLite3Statement::BindValues(const std::vector<kav::SqlValue>& values) {
    for (size_t i = 0; i < values.size(); ++i) BindValue(static_cast<int>(i + 1), values[i]);
}

void CppSQLite3Statement::ClearBindings() {
    CheckStatement();
    sqlite3_clear_bindings(m_stmt);
}

int CppSQLite3Statement::ParameterCount() const {
    CheckStatement();
    return sqlite3_bind_parameter_count(m_stmt);
}

// The change count is read before the reset, and the reset lets the statement be bound and run
// again. Any step result other than SQLITE_DONE resets it and throws with the reset's code and the
// connection's message.
int CppSQLite3Statement::ExecuteUpdate() {
    CheckDB();
    CheckStatement();
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_DONE) {
        int changed = sqlite3_changes(m_db);
        rc = sqlite3_reset(m_stmt);
        if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, ErrText(m_db));
        return changed;
    }
    rc = sqlite3_reset(m_stmt);
    throw CppSQLite3Exception(rc, ErrText(m_db));
}

// The returned query borrows m_stmt, so it must not outlive this statement, and a Reset or new
// binding here changes what it reads.
CppSQLite3Query CppSQLite3Statement::ExecuteQuery() {
    CheckDB();
    CheckStatement();
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_DONE) return CppSQLite3Query(m_db, m_stmt, true, false);
    if (rc == SQLITE_ROW) return CppSQLite3Query(m_db, m_stmt, false, false);
    rc = sqlite3_reset(m_stmt);
    throw CppSQLite3Exception(rc, ErrText(m_db));
}

void CppSQLite3Statement::Reset() {
    CheckStatement();
    int rc = sqlite3_reset(m_stmt);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, ErrText(m_db));
}

void CppSQLite3Statement::Finalize() {
    if (m_stmt) {
        int rc = sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, ErrText(m_db));
    }
}

// ---------------------------------------------------------------------------------------------
CppSQLite3DB::~CppSQLite3DB() {
    if (m_db) {
        sqlite3_close_v2(m_db);  // finalises late: never leaks when a statement outlives us
        m_db = nullptr;
    }
}

void CppSQLite3DB::CheckDB() const {
    if (!m_db) throw CppSQLite3Exception(CPPSQLITE_ERROR, kDbNotOpen);
}

// A connection already open is closed first, and that close can throw. The file is opened
// read-write and created if absent. On failure SQLite may still return a handle, which is closed
// after its message is taken. The busy timeout makes a locked database wait up to kBusyTimeoutMs
// before SQLITE_BUSY.
void CppSQLite3DB::Open(const std::string& path) {
    ConfigureLibrary();
    if (m_db) Close();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = ErrText(db);
        sqlite3_close(db);
        throw CppSQLite3Exception(rc, msg);
    }
    m_db = db;
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
}

// sqlite3_close refuses while statements are unfinalized. m_db then stays set, so the destructor's
// sqlite3_close_v2 closes it later.
void CppSQLite3DB::Close() {
    if (m_db) {
        if (sqlite3_close(m_db) != SQLITE_OK) throw CppSQLite3Exception(CPPSQLITE_ERROR, kCannotClose);
        m_db = nullptr;
    }
}

// sqlite3_exec runs every statement in the text in turn. The count returned is from the last one,
// and SQLite's error text is freed with sqlite3_free.
int CppSQLite3DB::ExecuteUpdate(const std::string& sql) {
    CheckDB();
    char* err = nullptr;
    int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : ErrText(m_db);
        sqlite3_free(err);
        throw CppSQLite3Exception(rc, msg);
    }
    return sqlite3_changes(m_db);
}

// Only the first statement in the text is prepared; the rest is ignored. Text holding only white
// space or comments prepares to null and yields an empty query.
CppSQLite3Query CppSQLite3DB::ExecuteQuery(const std::string& sql) {
    CheckDB();
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, ErrText(m_db));
    if (!stmt) return CppSQLite3Query(m_db, nullptr, true, true);  // text without a statement
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return CppSQLite3Query(m_db, stmt, true, true);
    if (rc == SQLITE_ROW) return CppSQLite3Query(m_db, stmt, false, true);
    rc = sqlite3_finalize(stmt);
    throw CppSQLite3Exception(rc, ErrText(m_db));
}

// The query is taken by value, so this call owns it. The first column of the first row is read,
// NULL reads as 0, and no row throws.
int64_t CppSQLite3DB::ScalarOf(CppSQLite3Query q) {
    if (q.ColumnCount() < 1 || q.IsEof()) throw CppSQLite3Exception(CPPSQLITE_ERROR, kBadScalar);
    const char* t = q.ColumnText(0);
    int64_t v = t ? kav::LeadingInteger(t) : 0;
    q.Finalize();
    return v;
}

// The 64-bit scalar is clamped, so 5000000000 returns INT_MAX.
int CppSQLite3DB::ExecuteScalar(const std::string& sql) {
    int64_t v = ScalarOf(ExecuteQuery(sql));
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// The statement comes back prepared but not yet run.
CppSQLite3Statement CppSQLite3DB::CompileStatement(const std::string& sql) {
    CheckDB();
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, ErrText(m_db));
    return CppSQLite3Statement(m_db, stmt);
}

int64_t CppSQLite3DB::LastInsertRowId() const {
    CheckDB();
    return sqlite3_last_insert_rowid(m_db);
}

// st is left empty and the query finalizes the statement. On a step error it is finalized here and
// the message taken after that.
CppSQLite3Query CppSQLite3DB::QueryOwning(CppSQLite3Statement& st) {
    CheckDB();
    sqlite3_stmt* stmt = st.Release();
    if (!stmt) return CppSQLite3Query(m_db, nullptr, true, true);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return CppSQLite3Query(m_db, stmt, true, true);
    if (rc == SQLITE_ROW) return CppSQLite3Query(m_db, stmt, false, true);
    rc = sqlite3_finalize(stmt);
    throw CppSQLite3Exception(rc, ErrText(m_db));
}

// Without values the text goes through sqlite3_exec, which runs every statement in it. With values
// only the first statement is compiled, and the values bind in order from parameter 1.
int CppSQLite3DB::execDML(const kav::BoundSql& s) {
    if (s.values.empty()) return ExecuteUpdate(s.sql);
    CppSQLite3Statement st = CompileStatement(s.sql);
    st.BindValues(s.values);
    return st.ExecuteUpdate();
}

// QueryOwning is needed because st is destroyed on return; a borrowed statement would be gone with
// it.
CppSQLite3Query CppSQLite3DB::execQuery(const kav::BoundSql& s) {
    if (s.values.empty()) return ExecuteQuery(s.sql);
    CppSQLite3Statement st = CompileStatement(s.sql);
    st.BindValues(s.values);
    return QueryOwning(st);
}

// ---------------------------------------------------------------------------------------------
namespace kav {

// SQLite does not nest BEGIN, so constructing a guard inside an open transaction throws.
SqlTransaction::SqlTransaction(CppSQLite3DB& db) : m_db(db) { m_db.ExecuteUpdate("begin transaction;"); }

// Destructors must not throw, so a failed rollback is swallowed here.
SqlTransaction::~SqlTransaction() {
    if (!m_done) {
        try {
            m_db.ExecuteUpdate("rollback transaction;");
        } catch (const CppSQLite3Exception&) {
            // the connection closes next and rolls back anyway
        }
    }
}

// m_done is set only after the commit succeeds. If the commit throws, the destructor still tries a
// rollback.
void SqlTransaction::Commit() {
    m_db.ExecuteUpdate("commit transaction;");
    m_done = true;
}

}  // namespace kav
