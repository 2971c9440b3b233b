#pragma once

#include "core/base/StopSignal.h"
#include "core/database/Statement.h"

#include <wx/wxsqlite3.h>

struct sqlite3;

namespace KivCore {

class WriterTurn;

// One thread's connection to an SQLite database. Failures throw wxSQLite3Exception.
//
// Writers of this process wait their turn in order of arrival, however long that takes: a statement
// outside a transaction, and an immediate transaction. A deferred transaction that writes to the
// main database takes the lock without waiting its turn, and may keep the others out. A wait fails
// as busy when the thread is asked to stop, or when another process has kept the database locked
// for kForeignLockTimeoutMs.
//
// Every connection has the aggregate HASH(value, method): the digest, as a blob, of the values each
// prefixed with its length (Digest::UpdateWithValue), and NULL apart from every text. No rows give
// the SHA-1 of empty input.
class CSqliteDatabase : private wxSQLite3Database
{
public:
    enum class SyncMode
    {
        Off,
        Normal
    };
    enum class JournalMode
    {
        Delete = 0,
        Wal = 5
    };
    enum class IfMissing
    {
        Fail,
        Create
    };

    static constexpr const char* s_TraceMemoryStats = "kiv.sqlite.memory";
    static constexpr unsigned kForeignLockTimeoutMs = 10000;

    // `stop`, as a rule the host handle, must outlive the connection.
    CSqliteDatabase(const StopSignal& stop, const char* traceChannel);
    ~CSqliteDatabase() override;

    // False, with the reason in OpenError(), when the file cannot be opened or is no database.
    bool Open(const wxString& path, SyncMode sync = SyncMode::Normal,
              JournalMode journal = JournalMode::Wal, IfMissing ifMissing = IfMissing::Fail);
    const wxString& OpenError() const { return m_openError; }
    using wxSQLite3Database::IsOpen;
    // Rolls back what was not committed.
    void Close();

    // For a statement that is kept and used many times.
    Statement PreparePersistentStatement(const wxString& sql);

    // Each runs one statement once; see Statement for the parameters.
    template <class... Parameters>
    [[nodiscard]] Cursor ExecuteQuery(const wxString& sql, const Parameters&... parameters);
    template <class... Parameters>
    int ExecuteUpdate(const wxString& sql, const Parameters&... parameters);
    // The first column of the first row, 0 without a row.
    template <class... Parameters>
    long long ExecuteScalar(const wxString& sql, const Parameters&... parameters);

    // Runs any number of statements.
    void ExecuteScript(const wxString& sql);

    long long LastInsertRowId();
    bool InTransaction();
    // True when another connection of this process waits to write: a hint to commit early.
    bool IsWriterWaiting() const;

    void AttachDatabase(const wxString& path, const wxString& name);
    void DetachDatabase(const wxString& name);
    // Creates `table` in the database `target` as it is in `source`, with its indexes and triggers.
    void CloneTableSchema(const wxString& source, const wxString& target, const wxString& table);

    long long GetFreePageCount();
    void Vacuum();
    void DumpMemoryStats(const char* traceChannel);

private:
    friend class Cursor;

    sqlite3* Handle();
    void Configure(SyncMode sync, JournalMode journal);
    Statement Prepare(const wxString& sql, unsigned flags = 0);
    Statement PrepareFirst(std::string_view& script, unsigned flags);
    bool Step(sqlite3_stmt* statement);
    void Check(int result);

    const StopSignal& m_stop;
    const char* m_traceChannel;
    wxString m_openError;
    std::unique_ptr<WriterTurn> m_turn;
};

// A transaction that is rolled back unless it is committed.
class Transaction
{
public:
    enum Kind
    {
        // Locks each database when it is first written. For reading, and for writing only to an
        // attached database.
        Deferred,
        // Waits for the write lock of every database of the connection.
        Immediate
    };

    Transaction(CSqliteDatabase& db, Kind kind);
    Transaction(Transaction&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    void Commit();

private:
    CSqliteDatabase* m_db;
};

// The message of the exception being handled, whatever its type. Call it only in a catch block.
wxString DescribeCurrentException();

template <class... Parameters>
Cursor CSqliteDatabase::ExecuteQuery(const wxString& sql, const Parameters&... parameters)
{
    Cursor cursor(Prepare(sql));
    (cursor.Bind(parameters), ...);
    return cursor;
}

template <class... Parameters>
int CSqliteDatabase::ExecuteUpdate(const wxString& sql, const Parameters&... parameters)
{
    return ExecuteQuery(sql, parameters...).Execute();
}

template <class... Parameters>
long long CSqliteDatabase::ExecuteScalar(const wxString& sql, const Parameters&... parameters)
{
    Cursor row = ExecuteQuery(sql, parameters...);
    return row.NextRow() ? row.GetInt64(0) : 0;
}

} // namespace KivCore
