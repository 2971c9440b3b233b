/*
 * Runs a prepared SQLite statement: binds its parameters in order, steps through the rows and
 * reads their columns. State holds the handle and the bound bytes, and a Cursor either borrows it
 * from a kept Statement or takes the Statement over. Binding comes before the first NextRow or
 * Execute, and the end of the cursor resets the statement for its next use.
 */
#include "core/database/Statement.h"

#include "core/base/Encoding.h"
#include "core/database/SqliteDatabase.h"

#include <sqlite3.h>

#include <list>

namespace KivCore {

struct Statement::State
{
    State(CSqliteDatabase& owner, sqlite3_stmt* prepared)
        : db(owner),
          handle(prepared, sqlite3_finalize),
          parameters(static_cast<size_t>(sqlite3_bind_parameter_count(prepared)))
    {
    }

    CSqliteDatabase& db;
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> handle;
    // The bytes of each parameter while it is bound. Reused, so that binding allocates nothing.
    std::vector<std::string> parameters;
    // A list, because ColumnsOf hands out references that must survive later additions.
    std::list<std::pair<const std::type_info*, std::vector<int>>> columnsByReader;
};

Statement::Statement() = default;
Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&&) noexcept = default;
Statement::~Statement() = default;

Statement::Statement(CSqliteDatabase& db, sqlite3_stmt* handle)
    : m_state(std::make_unique<State>(db, handle))
{
}

wxString Statement::GetSQL() const
{
    return FromUtf8(sqlite3_sql(m_state->handle.get()));
}

// The statement is only borrowed, so it must outlive the cursor.
Cursor::Cursor(Statement& statement) : m_state(statement.m_state.get())
{
    if (!m_state)
        throw wxSQLite3Exception(SQLITE_MISUSE, "the statement is not prepared");
}

Cursor::Cursor(Statement&& statement)
    : m_owned(std::move(statement)), m_state(m_owned.m_state.get())
{
}

Cursor::Cursor(Cursor&& other) noexcept
    : m_owned(std::move(other.m_owned)),
      m_state(std::exchange(other.m_state, nullptr)),
      m_bound(other.m_bound),
      m_done(other.m_done)
{
}

// Clearing the bindings drops SQLite's pointers into State's buffers, which the next cursor
// overwrites. A moved-from cursor has no state and leaves the statement to its successor.
Cursor::~Cursor()
{
    if (m_state) {
        sqlite3_reset(Handle());
        sqlite3_clear_bindings(Handle());
    }
}

void Cursor::Bind(std::nullptr_t)
{
    // SQLite numbers parameters from 1, hence the increment before use.
    Check(sqlite3_bind_null(Handle(), ++m_bound));
}

void Cursor::Bind(long long value)
{
    Check(sqlite3_bind_int64(Handle(), ++m_bound, value));
}

void Cursor::Bind(const wxString& text)
{
    std::string& utf8 = NextParameter();
    AssignUtf8(utf8, text);
    BindText(utf8);
}

void Cursor::Bind(std::string_view utf8)
{
    BindText(NextParameter().assign(utf8));
}

void Cursor::Bind(Blob blob)
{
    const std::string& kept = NextParameter().assign(blob.bytes);
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the bytes must stay put
    // while bound. An empty string still has a non-null pointer and binds an empty blob, not NULL.
    Check(sqlite3_bind_blob64(Handle(), m_bound, kept.data(), kept.size(), SQLITE_STATIC));
}

void Cursor::Bind(const wxMemoryBuffer& buffer)
{
    Bind(Blob{AsBytes(buffer)});
}

// Does not step again after the last row, because SQLite would then run the statement anew.
bool Cursor::NextRow()
{
    if (!m_done)
        m_done = !m_state->db.Step(Handle());
    return !m_done;
}

// The count is that of the connection's latest INSERT, UPDATE or DELETE, so after a BEGIN it is an
// older one.
int Cursor::Execute()
{
    while (NextRow()) {
    }
    return sqlite3_changes(sqlite3_db_handle(Handle()));
}

int Cursor::ColumnCount() const
{
    return sqlite3_column_count(Handle());
}

bool Cursor::IsNull(int column) const
{
    return sqlite3_column_type(Handle(), column) == SQLITE_NULL;
}

long long Cursor::GetInt64(int column) const
{
    return sqlite3_column_int64(Handle(), column);
}

// The view lasts no longer than the current row. NULL and an empty value both give an empty view.
std::string_view Cursor::GetBytes(int column) const
{
    const auto* const bytes = static_cast<const char*>(sqlite3_column_blob(Handle(), column));
    return {bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(Handle(), column))};
}

int Cursor::FindColumn(std::string_view name) const
{
    for (int column = 0; column < ColumnCount(); ++column)
        if (name == sqlite3_column_name(Handle(), column))
            return column;
    return -1;
}

// An unknown reader gets an empty vector. It is kept in State, so later cursors on the same
// statement find it again.
std::vector<int>& Cursor::ColumnsOf(const std::type_info& reader) const
{
    for (auto& [known, columns] : m_state->columnsByReader)
        if (known == &reader)
            return columns;
    return m_state->columnsByReader.emplace_back(&reader, std::vector<int>()).second;
}

sqlite3_stmt* Cursor::Handle() const
{
    return m_state->handle.get();
}

// Parameter 1 gets slot 0, and m_bound is left at 1, the number that the bind call then uses.
std::string& Cursor::NextParameter()
{
    if (static_cast<size_t>(m_bound) == m_state->parameters.size())
        Check(SQLITE_RANGE);
    return m_state->parameters[static_cast<size_t>(m_bound++)];
}

void Cursor::BindText(const std::string& kept)
{
    Check(sqlite3_bind_text64(Handle(), m_bound, kept.data(), kept.size(), SQLITE_STATIC,
                              SQLITE_UTF8));
}

void Cursor::Check(int result)
{
    if (result != SQLITE_OK)
        throw wxSQLite3Exception(result, sqlite3_errstr(result));
}

} // namespace KivCore
