#pragma once

#include "core/base/Text.h"

#include <wx/buffer.h>

#include <memory>
#include <typeinfo>
#include <vector>

struct sqlite3_stmt;

namespace KivCore {

class CSqliteDatabase;
class Cursor;

// A value that is stored as an integer.
template <class T>
concept SqlInteger = std::is_integral_v<T> || std::is_enum_v<T>;

// A statement parameter that is stored as a blob.
struct Blob
{
    std::string_view bytes;
};

// A prepared statement. It belongs to its connection's thread and must be destroyed before the
// connection is closed. Failures throw wxSQLite3Exception.
//
// Parameters are bound from ?1 on: integers, enumerations, bool, text (wxString, or UTF-8 as a
// narrow string), Blob, wxMemoryBuffer and nullptr.
class Statement
{
public:
    Statement();
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    ~Statement();

    explicit operator bool() const { return m_state != nullptr; }
    wxString GetSQL() const;

    // One use at a time: the cursor must be gone before the next Query or Execute.
    template <class... Parameters>
    [[nodiscard]] Cursor Query(const Parameters&... parameters);

    // Returns the number of rows changed, not counting the work of triggers.
    template <class... Parameters>
    int Execute(const Parameters&... parameters);

private:
    friend class CSqliteDatabase;
    friend class Cursor;
    struct State;

    Statement(CSqliteDatabase& db, sqlite3_stmt* handle);

    std::unique_ptr<State> m_state;
};

// A statement in use. Leaving its scope resets the statement and clears its parameters.
//
// An unfinished cursor pins the snapshot it reads. Outside a write transaction, finish reading
// before you write: a write on a stale snapshot fails as busy, and no waiting helps.
class Cursor
{
public:
    explicit Cursor(Statement& statement);
    // Owns a statement that is used only once.
    explicit Cursor(Statement&& statement);
    Cursor(Cursor&& other) noexcept;
    Cursor& operator=(Cursor&&) = delete;
    ~Cursor();

    // Each binds the next parameter.
    void Bind(std::nullptr_t);
    void Bind(long long value);
    void Bind(const wxString& text);
    void Bind(std::string_view utf8);
    void Bind(const std::string& utf8) { Bind(std::string_view(utf8)); }
    void Bind(const char* utf8) { Bind(std::string_view(utf8)); }
    void Bind(Blob blob);
    void Bind(const wxMemoryBuffer& buffer);
    void Bind(SqlInteger auto value) { Bind(static_cast<long long>(value)); }

    // False at the end, and from then on.
    bool NextRow();
    // Runs to the end and returns the number of rows changed.
    int Execute();

    // Columns count from 0. NULL reads as 0 or empty. Bytes are valid until the next row.
    int ColumnCount() const;
    bool IsNull(int column) const;
    long long GetInt64(int column) const;
    int GetInt(int column) const { return static_cast<int>(GetInt64(column)); }
    wxString GetString(int column) const { return FromUtf8(GetBytes(column)); }
    std::string_view GetBytes(int column) const;

    // The first column of that name, or -1.
    int FindColumn(std::string_view name) const;
    // Where a reader keeps the columns it has looked up, for as long as the statement lives. Empty
    // on the first call for each `reader`.
    std::vector<int>& ColumnsOf(const std::type_info& reader) const;

private:
    sqlite3_stmt* Handle() const;
    std::string& NextParameter();
    void BindText(const std::string& kept);
    static void Check(int result);

    Statement m_owned;
    Statement::State* m_state;
    int m_bound = 0;
    bool m_done = false;
};

template <class... Parameters>
Cursor Statement::Query(const Parameters&... parameters)
{
    Cursor cursor(*this);
    (cursor.Bind(parameters), ...);
    return cursor;
}

template <class... Parameters>
int Statement::Execute(const Parameters&... parameters)
{
    return Query(parameters...).Execute();
}

} // namespace KivCore
