#include "core/database/SqliteDatabase.h"

#include "core/base/Encoding.h"
#include "core/base/Log.h"
#include "core/database/HashFunction.h"
#include "core/database/WriterTurn.h"

#include <sqlite3.h>

namespace KivCore {

namespace {

constexpr int kPageCacheKiB = 8 * 1024;
constexpr int kRetainedJournalBytes = 32 * 1024 * 1024;
// A checkpoint syncs the files twice, inside whichever commit meets it, the real-time step's or the
// receiver's: one for as many pages as the journal keeps, rather than for a thousand, lets a burst
// of changes meet few, and copies a page that they write many times once.
constexpr int kCheckpointPages = 8192;

// Counting memory takes a process-wide lock on every allocation, a twentieth of a scan's time. The
// call has no effect where SQLite is in use already.
[[maybe_unused]] const int s_memoryCountingOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

// A URI spells any bytes in ASCII, which is what the wrapper passes on unharmed.
wxString UriOf(const wxString& path)
{
    if (path == ":memory:")
        return "file::memory:";
    wxString uri = "file:";
    for (const char byte : ToBytes(path))
        uri << L'%' << toHexString({&byte, 1});
    return uri;
}

wxString Quoted(wxString name)
{
    name.Replace("\"", "\"\"");
    return '"' + name + '"';
}

// SQLite calls some failures for want of room a "disk I/O error", and does not keep their errno.
wxString DescribeError(sqlite3* handle)
{
    const int error = errno;
    const wxString words = FromUtf8(sqlite3_errmsg(handle));
    const bool lacksRoom = (sqlite3_errcode(handle) & 0xff) == SQLITE_IOERR &&
                           (error == ENOSPC || error == EDQUOT || error == EFBIG);
    return lacksRoom ? Format("%s (%s)", words, SystemErrorText(error)) : words;
}

} // namespace

CSqliteDatabase::CSqliteDatabase(const StopSignal& stop, const char* traceChannel)
    : m_stop(stop), m_traceChannel(traceChannel)
{
}

CSqliteDatabase::~CSqliteDatabase()
{
    Close();
}

bool CSqliteDatabase::Open(const wxString& path, SyncMode sync, JournalMode journal,
                           IfMissing ifMissing)
{
    Close();
    try {
        if (path.empty())
            throw wxSQLite3Exception(SQLITE_CANTOPEN, "no database file is named");
        // The flags allow creation in either case, because attached databases inherit them.
        wxSQLite3Database::Open(
            UriOf(path) + (ifMissing == IfMissing::Fail ? "?mode=rw" : ""), wxString(),
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
        Configure(sync, journal);
        m_openError.clear();
        return true;
    } catch (const wxSQLite3Exception&) {
        m_openError = DescribeCurrentException();
        KIV_TRACE(m_traceChannel, "Unable to open %s: %s", path, m_openError);
        Close();
        return false;
    }
}

void CSqliteDatabase::Configure(SyncMode sync, JournalMode journal)
{
    m_turn = std::make_unique<WriterTurn>(sqlite3_db_filename(Handle(), "main"), m_stop,
                                          std::chrono::milliseconds(kForeignLockTimeoutMs));
    const auto onBusy = [](void* turn, int) {
        return static_cast<WriterTurn*>(turn)->OnBusy() ? 1 : 0;
    };
    Check(sqlite3_busy_handler(Handle(), onBusy, m_turn.get()));
    Check(CreateHashFunction(Handle()));

    // Setting the journal mode counts as a write, and a reader should not queue for that.
    const char* const mode = journal == JournalMode::Wal ? "wal" : "delete";
    Check(sqlite3_exec(
        Handle(),
        ToUtf8(Format("PRAGMA journal_mode=%s; PRAGMA synchronous=%d; PRAGMA cache_size=-%d;"
                      "PRAGMA journal_size_limit=%d; PRAGMA wal_autocheckpoint=%d;"
                      "PRAGMA secure_delete=OFF;",
                      mode, sync, kPageCacheKiB, kRetainedJournalBytes, kCheckpointPages))
            .c_str(),
        nullptr, nullptr, nullptr));
}

void CSqliteDatabase::Close()
{
    if (IsOpen())
        wxSQLite3Database::Close();
    m_turn.reset();
}

Statement CSqliteDatabase::PreparePersistentStatement(const wxString& sql)
{
    return Prepare(sql, SQLITE_PREPARE_PERSISTENT);
}

void CSqliteDatabase::ExecuteScript(const wxString& sql)
{
    const std::string utf8 = ToUtf8(sql);
    std::string_view script = utf8;
    while (Statement statement = PrepareFirst(script, 0))
        statement.Execute();
}

long long CSqliteDatabase::LastInsertRowId()
{
    return sqlite3_last_insert_rowid(Handle());
}

bool CSqliteDatabase::InTransaction()
{
    return IsOpen() && sqlite3_get_autocommit(Handle()) == 0;
}

bool CSqliteDatabase::IsWriterWaiting() const
{
    return m_turn && m_turn->IsAnyoneWaiting();
}

void CSqliteDatabase::AttachDatabase(const wxString& path, const wxString& name)
{
    ExecuteUpdate("ATTACH ?1 AS " + Quoted(name), UriOf(path));
}

void CSqliteDatabase::DetachDatabase(const wxString& name)
{
    ExecuteUpdate("DETACH " + Quoted(name));
}

void CSqliteDatabase::CloneTableSchema(const wxString& source, const wxString& target,
                                       const wxString& table)
{
    wxString script;
    for (Cursor object = ExecuteQuery(
             "SELECT upper(type), sql FROM " + Quoted(source) +
                 ".sqlite_master WHERE tbl_name=?1 AND sql NOTNULL ORDER BY type<>'table'",
             table);
         object.NextRow();) {
        // SQLite stores each definition with the object's name right after the word for its type.
        const wxString keyword = object.GetString(0) + ' ';
        wxString definition = object.GetString(1);
        definition.Replace(keyword, keyword + Quoted(target) + '.', false);
        script << definition << ";\n";
    }
    if (script.empty())
        throw wxSQLite3Exception(SQLITE_ERROR, "no such table: " + table);

    Transaction transaction(*this, Transaction::Deferred);
    ExecuteScript(script);
    transaction.Commit();
}

long long CSqliteDatabase::GetFreePageCount()
{
    return ExecuteScalar("PRAGMA freelist_count");
}

void CSqliteDatabase::Vacuum()
{
    ExecuteUpdate("VACUUM");
}

void CSqliteDatabase::DumpMemoryStats(const char* traceChannel)
{
    const auto used = [this](int counter) {
        int current = 0;
        int highest = 0;
        sqlite3_db_status(Handle(), counter, &current, &highest, 0);
        return current;
    };
    if (IsOpen())
        KIV_TRACE(traceChannel, "%s uses %d bytes for pages, %d for the schema, %d for statements",
                  m_traceChannel, used(SQLITE_DBSTATUS_CACHE_USED),
                  used(SQLITE_DBSTATUS_SCHEMA_USED), used(SQLITE_DBSTATUS_STMT_USED));
}

sqlite3* CSqliteDatabase::Handle()
{
    if (!IsOpen())
        throw wxSQLite3Exception(SQLITE_MISUSE, "the database is not open");
    return static_cast<sqlite3*>(GetDatabaseHandle());
}

Statement CSqliteDatabase::Prepare(const wxString& sql, unsigned flags)
{
    const std::string utf8 = ToUtf8(sql);
    std::string_view rest = utf8;
    Statement statement = PrepareFirst(rest, flags);
    if (!statement || rest.find_first_not_of("; \n") != std::string_view::npos)
        throw wxSQLite3Exception(SQLITE_MISUSE, "not one statement: " + sql);
    return statement;
}

// Takes the first statement off `script`; gives none when only blanks and comments are left.
Statement CSqliteDatabase::PrepareFirst(std::string_view& script, unsigned flags)
{
    sqlite3_stmt* handle = nullptr;
    const char* rest = nullptr;
    Check(sqlite3_prepare_v3(Handle(), script.data(), static_cast<int>(script.size()), flags,
                             &handle, &rest));
    script = {rest, script.end()};
    return handle ? Statement(*this, handle) : Statement();
}

// True when the statement has given a row.
bool CSqliteDatabase::Step(sqlite3_stmt* statement)
{
    if (sqlite3_stmt_readonly(statement) == 0)
        m_turn->BeforeWrite(InTransaction());
    const int result = sqlite3_step(statement);
    Check(result == SQLITE_ROW || result == SQLITE_DONE ? SQLITE_OK : result);
    return result == SQLITE_ROW;
}

// Ends every call into SQLite that may have waited for a lock.
void CSqliteDatabase::Check(int result)
{
    m_turn->AfterStep(InTransaction());
    if (result != SQLITE_OK)
        throw wxSQLite3Exception(result, DescribeError(Handle()));
}

Transaction::Transaction(CSqliteDatabase& db, Kind kind) : m_db(&db)
{
    db.ExecuteUpdate(kind == Immediate ? L"BEGIN IMMEDIATE" : L"BEGIN");
}

Transaction::~Transaction()
{
    // After some failures, a full disk for one, SQLite has rolled back already.
    if (!m_db || !m_db->InTransaction())
        return;
    try {
        m_db->ExecuteUpdate(L"ROLLBACK");
    } catch (...) {
        LogError("Unable to roll back: %s", DescribeCurrentException());
    }
}

void Transaction::Commit()
{
    m_db->ExecuteUpdate(L"COMMIT");
    m_db = nullptr;
}

wxString DescribeCurrentException()
{
    try {
        throw;
    } catch (const wxSQLite3Exception& error) {
        // The wrapper puts the name and the number of the code before SQLite's own words.
        const wxString message = error.GetMessage();
        const size_t words = message.find("]: ");
        return words != wxString::npos ? message.substr(words + 3) : message;
    } catch (const std::exception& error) {
        return FromBytes(error.what());
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace KivCore
