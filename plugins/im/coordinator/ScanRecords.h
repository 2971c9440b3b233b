#pragma once

#include "core/database/SqliteDatabase.h"
#include "core/host/Dom.h"
#include "plugins/im/records/Entity.h"
#include "plugins/im/records/IdList.h"
#include "plugins/im/records/Scan.h"
#include "plugins/im/records/Sql.h"

// What the integrity database knows of scans. It alone says which scan is open and which work is
// still owed, so nothing is forgotten when the agent is killed. Failures throw wxSQLite3Exception.

namespace KivPluginIm {

// A condition on the entity table: the version is current.
wxString IsCurrentVersion();
// One on an old version, replaced, deleted or retired, that may go. The real-time step follows a
// version back to the one that it replaced to learn where the entity came from by a rename, for any
// change no older than the version: one replaced stays while its successor is no older than the
// time in the parameter numbered `keptSince`.
wxString IsUnfollowedOldVersion(int keptSince);
// That time: no change before it is still to be processed, in the database or, while the receiver
// runs, on its way there.
long long UnfollowedBefore(KivCore::CSqliteDatabase& db, const KivCore::CDom& dom);

// The condition that a scan or a subscan has not ended.
template <class Record>
wxString IsOpen()
{
    return Sql("IFNULL(", &Record::m_endTime, ",0)=0");
}

// An id above that of every entity row so far, and below that of every later one.
long long GetCurrentHighestEntityId(KivCore::CSqliteDatabase& db);

// These two belong in a transaction.
std::unique_ptr<CSqlScan> InsertScan(KivCore::CSqliteDatabase& db, ScanKind kind);
void EndScan(KivCore::CSqliteDatabase& db, CSqlScan& scan);

// The oldest scan that has not ended, or null.
std::unique_ptr<CSqlScan> LoadOpenScan(KivCore::CSqliteDatabase& db);
// The rules that a scan is limited to; empty for all.
Int64Set RulesOfScan(KivCore::CSqliteDatabase& db, const CSqlScan& scan);
Int64Set StoredRuleIds(KivCore::CSqliteDatabase& db);

// The types that have a table of sets, in the database's order, and the table of one.
std::vector<wxString> EntityTypesOfSetTables(KivCore::CSqliteDatabase& db);
wxString SetTableOf(const wxString& entityType);

// True while a real-time scan's request to scan a set again has not been taken by a scan.
bool HasPendingRescans(KivCore::CSqliteDatabase& db);
void ForgetPendingRescans(KivCore::CSqliteDatabase& db);

// Writes and logs the agent event for the exception being handled.
void ReportDatabaseError(KivCore::CDom& dom, const char* operation);

} // namespace KivPluginIm
