// The only way into SQLite: a connection, a result set, a prepared statement and the one exception
// type of the database layer. One short-lived connection per unit of work; never share an object
// between threads. Every text is UTF-8.
//
//   CppSQLite3DB db;
//   db.Open(path);
//   db.execDML("update `word` set `bid`=? where `id`=?;", 1.25, id);
//   for (auto q = db.execQuery("select `id`, `bid` from `word` where `planId`=?;", planId); !q.eof();
//        q.nextRow())
//       use(q.getStringField("id"), q.getFloatField("bid"));
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace kav {

// One bound value: NULL, integer, real or text.
using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;

// A statement with its bound values (positions 1..n), e.g. for queues of writes.
struct BoundSql {
    std::string sql;
    std::vector<SqlValue> values;
};

// LIKE patterns over user text: escapes '%', '_' and the escape character itself. Use with
// "... LIKE ? ESCAPE '\\'" (kLikeEscape) and bind the pattern.
inline constexpr char kLikeEscapeChar = '\\';
inline constexpr const char* kLikeEscape = " ESCAPE '\\'";
std::string EscapeLike(std::string_view text);
// "%" + EscapeLike(text) + "%": rows whose column contains TEXT.
std::string LikeContains(std::string_view text);

// Leading signed decimal digits of TEXT ("12abc" -> 12); 0 when it does not start with a number.
int64_t LeadingInteger(const char* text);

}  // namespace kav

// Code: an SQLite result code, or CPPSQLITE_ERROR for errors of this layer.
// Message: "<code name>[<code>]: <detail>".
class CppSQLite3Exception : public std::exception {
public:
    CppSQLite3Exception(int code, const std::string& detail);
    CppSQLite3Exception(int code, const char* detail);

    int ErrorCode() const noexcept { return m_code; }
    const std::string& ErrorMessage() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

    static const char* ErrorCodeAsString(int code);

    // Lower-case aliases.
    int errorCode() const noexcept { return m_code; }
    const char* errorMessage() const noexcept { return m_message.c_str(); }

private:
    int m_code;
    std::string m_message;
};

inline constexpr int CPPSQLITE_ERROR = 1000;

class CppSQLite3Statement;

class CppSQLite3Query {
public:
    CppSQLite3Query() = default;
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool eof, bool ownsStatement);
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    ~CppSQLite3Query();

    int ColumnCount() const;
    // Text of column INDEX of the current row; nullptr for SQL NULL.
    const char* ColumnText(int index) const;
    int ColumnIndex(const std::string& name) const;  // exact, case-sensitive
    std::string ColumnName(int index) const;
    bool IsEof() const { return m_eof; }
    void NextRow();
    void Finalize();

    // Field access. NULL reads as the given default; integers read the leading digits of the text.
    int numFields() const { return ColumnCount(); }
    bool eof() const { return m_eof; }
    void nextRow() { NextRow(); }
    bool fieldIsNull(int index) const;
    bool fieldIsNull(const std::string& name) const { return fieldIsNull(ColumnIndex(name)); }
    std::string getStringField(int index, const std::string& nullDefault = "") const;
    std::string getStringField(const std::string& name, const std::string& nullDefault = "") const {
        return getStringField(ColumnIndex(name), nullDefault);
    }
    int getIntField(int index, int nullDefault = 0) const;
    int getIntField(const std::string& name, int nullDefault = 0) const {
        return getIntField(ColumnIndex(name), nullDefault);
    }
    int64_t getInt64Field(int index, int64_t nullDefault = 0) const;
    int64_t getInt64Field(const std::string& name, int64_t nullDefault = 0) const {
        return getInt64Field(ColumnIndex(name), nullDefault);
    }
    double getFloatField(int index, double nullDefault = 0.0) const;
    double getFloatField(const std::string& name, double nullDefault = 0.0) const {
        return getFloatField(ColumnIndex(name), nullDefault);
    }

private:
    void CheckStatement() const;
    void CheckIndex(int index) const;
    void Discard() noexcept;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    bool m_eof = true;
    int m_cols = 0;
    bool m_owns = false;
};

class CppSQLite3Statement {
public:
    CppSQLite3Statement() = default;
    CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
    CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement(const CppSQLite3Statement&) = delete;
    CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
    ~CppSQLite3Statement();

    // Positions start at 1.
    void BindText(int pos, std::string_view text);
    void BindInt(int pos, int value);
    void BindInt64(int pos, int64_t value);
    void BindDouble(int pos, double value);
    void BindNull(int pos);
    void BindValue(int pos, const kav::SqlValue& value);
    void BindValues(const std::vector<kav::SqlValue>& values);  // positions 1..n
    void ClearBindings();

    int ExecuteUpdate();
    // The query reads through this statement; keep the statement alive while reading.
    CppSQLite3Query ExecuteQuery();
    void Reset();
    void Finalize();
    int ParameterCount() const;
    // For readers that step a large result themselves and read columns with sqlite3_column_*.
    sqlite3_stmt* Handle() const { return m_stmt; }

    // bind(pos, value) picks the type: text, any integer, floating point, nullptr, optional, SqlValue.
    template <class T>
    CppSQLite3Statement& bind(int pos, const T& value) {
        using U = std::decay_t<T>;
        if constexpr (std::is_same_v<U, std::nullptr_t> || std::is_same_v<U, std::monostate>) {
            BindNull(pos);
        } else if constexpr (std::is_same_v<U, kav::SqlValue>) {
            BindValue(pos, value);
        } else if constexpr (std::is_same_v<U, bool>) {
            BindInt(pos, value ? 1 : 0);
        } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
            BindInt64(pos, static_cast<int64_t>(value));
        } else if constexpr (std::is_floating_point_v<U>) {
            BindDouble(pos, static_cast<double>(value));
        } else if constexpr (IsOptional<U>::value) {
            if (value)
                bind(pos, *value);
            else
                BindNull(pos);
        } else {
            BindText(pos, std::string_view(value));
        }
        return *this;
    }
    // Binds ARGS to positions 1..n.
    template <class... A>
    CppSQLite3Statement& bindAll(const A&... args) {
        int pos = 0;
        (bind(++pos, args), ...);
        return *this;
    }
    int execDML() { return ExecuteUpdate(); }
    CppSQLite3Query execQuery() { return ExecuteQuery(); }

private:
    friend class CppSQLite3DB;
    template <class T>
    struct IsOptional : std::false_type {};
    template <class T>
    struct IsOptional<std::optional<T>> : std::true_type {};

    void CheckDB() const;
    void CheckStatement() const;
    sqlite3_stmt* Release() noexcept;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

class CppSQLite3DB {
public:
    CppSQLite3DB() = default;
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
    ~CppSQLite3DB();

    static constexpr int kBusyTimeoutMs = 60000;

    // Opens (creating if missing) the file at the UTF-8 PATH.
    void Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }

    // Runs the whole text (several statements allowed); rows changed by the last insert/update/delete.
    int ExecuteUpdate(const std::string& sql);
    // First statement of SQL, stepped once.
    CppSQLite3Query ExecuteQuery(const std::string& sql);
    // First column of the first row as an integer; NULL reads 0; no row throws "Invalid scalar query".
    int ExecuteScalar(const std::string& sql);
    CppSQLite3Statement CompileStatement(const std::string& sql);

    int64_t LastInsertRowId() const;
    sqlite3* Handle() const { return m_db; }

    // With bound values (positions 1..n). Without values execDML runs the whole text, like
    // ExecuteUpdate; with values only one statement.
    template <class... A>
    int execDML(const std::string& sql, const A&... args) {
        if constexpr (sizeof...(A) == 0) {
            return ExecuteUpdate(sql);
        } else {
            CppSQLite3Statement st = CompileStatement(sql);
            st.bindAll(args...);
            return st.ExecuteUpdate();
        }
    }
    int execDML(const kav::BoundSql& s);
    template <class... A>
    CppSQLite3Query execQuery(const std::string& sql, const A&... args) {
        if constexpr (sizeof...(A) == 0) {
            return ExecuteQuery(sql);
        } else {
            CppSQLite3Statement st = CompileStatement(sql);
            st.bindAll(args...);
            return QueryOwning(st);
        }
    }
    CppSQLite3Query execQuery(const kav::BoundSql& s);
    template <class... A>
    int execScalar(const std::string& sql, const A&... args) {
        return static_cast<int>(ScalarOf(execQuery(sql, args...)));
    }
    template <class... A>
    int64_t execScalar64(const std::string& sql, const A&... args) {
        return ScalarOf(execQuery(sql, args...));
    }
    CppSQLite3Statement compileStatement(const std::string& sql) { return CompileStatement(sql); }
    void open(const std::string& path) { Open(path); }
    void close() { Close(); }

private:
    void CheckDB() const;
    CppSQLite3Query QueryOwning(CppSQLite3Statement& st);
    static int64_t ScalarOf(CppSQLite3Query q);

    sqlite3* m_db = nullptr;
};

namespace kav {

// "begin transaction;" now; "rollback transaction;" at scope end unless Commit() ran.
class SqlTransaction {
public:
    explicit SqlTransaction(CppSQLite3DB& db);
    ~SqlTransaction();
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;
    void Commit();

private:
    CppSQLite3DB& m_db;
    bool m_done = false;
};

}  // namespace kav
