/*
 * Finds, creates and locks the agent's state directory, and prepares a database for use. The
 * WorkDirectory constructor makes and resolves the path, then takes a lock on a descriptor that it
 * keeps as a member. PrepareDatabase does not depend on the class: it runs the schema script and
 * then adds the columns that existing tables lack. System and SQLite errors come out as Failure.
 */
#include "agent/WorkDirectory.h"

#include "agent/Failure.h"
#include "core/base/File.h"
#include "core/base/Format.h"
#include "core/database/SqliteDatabase.h"

#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace KivAgent {

using namespace KivCore;
namespace fs = std::filesystem;

wxString WorkDirectory::DefaultPath()
{
    if (geteuid() == 0)
        return L"/var/lib/kiv-agent";
    // A relative or empty value is passed over in favour of HOME, whereas a relative HOME is an
    // error. "/srv/state" gives "/srv/state/kiv-agent".
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return FromBytes(state) + L"/kiv-agent";
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return FromBytes(home) + L"/.local/state/kiv-agent";
    if (home)
        throw Failure("HOME is not an absolute path (\"%s\"): name a work directory with --work",
                      FromBytes(home));
    throw Failure("there is no home directory: name a work directory with --work");
}

WorkDirectory::WorkDirectory(const wxString& path)
{
    const auto unusable = [&](int error) {
        return Failure("cannot use the work directory %s: %s", path, SystemErrorText(error));
    };

    std::error_code error;
    // The result is true only when a directory was created, so one that already existed keeps its
    // permissions.
    if (fs::create_directories(ToBytes(path), error))
        fs::permissions(ToBytes(path), fs::perms::owner_all, error);
    // canonical needs an existing path, so it follows the creation. It runs only while error is
    // clear, which keeps the first error for the message.
    if (!error)
        m_path = FromBytes(fs::canonical(ToBytes(path), error).native());
    if (error)
        throw unusable(error.value());

    m_lock = OpenFile(m_path, O_RDONLY | O_DIRECTORY);
    // The lock needs no write access, so that is tested separately, for the effective user.
    if (!m_lock || faccessat(m_lock.Get(), ".", W_OK, AT_EACCESS) != 0)
        throw unusable(errno);
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the other
    // agent.
    if (flock(m_lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        throw errno == EWOULDBLOCK
            ? Failure("the work directory %s is locked by another agent", path)
            : unusable(errno);
    }
}

namespace {

// The columns that have been added to tables since they were first made, which a script cannot add
// only where they are missing.
struct AddedColumn
{
    const char* table;
    const char* definition; // its name first
};
constexpr AddedColumn kAddedColumns[] = {{"ChangeDetails", "exchange INTEGER"}};

void AddMissingColumns(CSqliteDatabase& db)
{
    for (const auto& [table, definition] : kAddedColumns) {
        // Cuts the name off at the first space: "exchange INTEGER" gives the 8 characters
        // "exchange".
        const std::string_view name(definition, std::strcspn(definition, " "));
        if (db.ExecuteScalar("SELECT count(*) FROM pragma_table_info(?1) WHERE name=?2",
                             FromBytes(table), FromBytes(name)) == 0)
            db.ExecuteUpdate(Format("ALTER TABLE [%s] ADD COLUMN %s", table, definition));
    }
}

} // namespace

void PrepareDatabase(const wxString& path, const wxString& schemaFile, const StopSignal& stop)
{
    const auto schema = ReadWholeFile(schemaFile);
    if (!schema)
        throw Failure("cannot read %s: %s", schemaFile, SystemErrorText(errno));

    CSqliteDatabase db(stop, "kiv.sqlite");
    if (!db.Open(path, CSqliteDatabase::SyncMode::Normal, CSqliteDatabase::JournalMode::Wal,
                 CSqliteDatabase::IfMissing::Create))
        throw Failure("cannot open the database %s: %s", path, db.OpenError());
    try {
        // Immediate takes the write lock at the start, so no other connection can add a column
        // between the check and the ALTER TABLE.
        Transaction transaction(db, Transaction::Immediate);
        db.ExecuteScript(FromUtf8(*schema));
        // Has to follow the schema script: a missing table also counts 0 columns, and ALTER TABLE
        // would then fail.
        AddMissingColumns(db);
        transaction.Commit();
    } catch (const wxSQLite3Exception&) {
        throw Failure("cannot prepare the database %s: %s", path, DescribeCurrentException());
    }
}

} // namespace KivAgent
