/*
 * Holds the queries and updates on scan records that starting, closing and resuming a scan share.
 * A scan is bracketed by two marker ids from the entity table, so the entities recorded during it
 * are those with ids in between. InsertScan and EndScan take these markers without opening a
 * transaction, while GetCurrentHighestEntityId uses one of its own. Several functions return
 * pieces of SQL instead of results, so that different queries apply the same condition.
 */
#include "plugins/im/coordinator/ScanRecords.h"

#include "core/base/Clock.h"
#include "core/base/Log.h"
#include "plugins/im/records/RealtimeChange.h"
#include "plugins/im/stats/HostNames.h"
#include "plugins/im/stats/Statistics.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

using ScopeRow = CSqlScanIntegrityRuleId;

constexpr const char* kStartMarker = "-ScanStart-";
constexpr const char* kEndMarker = "-ScanEnd-";
// How long after a change the records that it leads to may still come in: the change engine tells
// the renames that a large directory's rename owes a part at a time, and the receiver holds each
// record for its back-off.
constexpr long long kRecordsArriveWithinMs = 10 * 60 * 1000;

// Uses up one entity id, which the table never gives again.
long long TakeMarkerId(CSqliteDatabase& db, const char* markerType)
{
    // The row is deleted again right away; only its id is of use, as a boundary between the
    // entities stored before and after it.
    CSqlEntity marker;
    marker.Set(marker.m_entityType, markerType);
    marker.Set(marker.m_whenScanned, TimeNowMillis());
    marker.SQLInsert(db);
    IncMarkersCreatedCount();
    IncMarkersDeletedCount(marker.SQLDelete(db));
    return marker.m_entityId;
}

// A rescan is pending as long as it has no scan id. The text starts at the table name, so that
// counting and deleting use the same condition.
wxString PendingRescans()
{
    return Sql(Table<CSqlScanEntitySetId>, " WHERE ", &CSqlScanEntitySetId::m_scanId, " ISNULL");
}

} // namespace

// A version is current if it has no successor or carries the unseen mark. The parentheses let the
// condition be combined with AND.
wxString IsCurrentVersion()
{
    return Sql("(", &CSqlEntity::m_supercededBy, " ISNULL OR ", &CSqlEntity::m_supercededBy, "=",
               CSqlEntity::kUnseen, ")");
}

// The argument is the number of a query parameter, not a time: 3 gives ">=?3". With 1000 bound to
// it, a version whose successor was scanned at 900 matches and one whose successor was scanned at
// 1000 does not; a successor that no longer exists also matches. The surrounding query must use
// the entity table under its own name, since only the inner one has an alias.
wxString IsUnfollowedOldVersion(int keptSince)
{
    const auto successor = &CSqlEntity::m_supercededBy;
    return Sql("(", successor, "=", CSqlEntity::kGone, " OR (", successor,
               ">0 AND NOT EXISTS (SELECT * FROM ", Table<CSqlEntity>, " AS later WHERE later.",
               &CSqlEntity::m_entityId, "=", Table<CSqlEntity>, ".", successor, " AND later.",
               &CSqlEntity::m_whenScanned, ">=?", keptSince, ")))");
}

long long UnfollowedBefore(CSqliteDatabase& db, const CDom& dom)
{
    // The time of the oldest change that still waits, or the largest possible number if there is
    // none, which then sets no limit.
    const long long waiting =
        db.ExecuteScalar(Sql("SELECT ifnull(min(", &CSqlChangeDetail::m_whenChangedFirst,
                             "),?1) FROM ", Table<CSqlChangeDetail>),
                         std::numeric_limits<long long>::max());
    const bool isReceiving = dom.GET<void*>(Property::kOnChangeEngine) != nullptr;
    // While changes are being received, the limit is at least ten minutes back. At time 1,000,000
    // it is 400,000, or 300,000 if a change has been waiting since then.
    return isReceiving ? std::min(TimeNowMillis() - kRecordsArriveWithinMs, waiting) : waiting;
}

long long GetCurrentHighestEntityId(CSqliteDatabase& db)
{
    // The insert and the delete of the marker are committed together, so other connections do not
    // see the marker row.
    Transaction transaction(db, Transaction::Immediate);
    const long long id = TakeMarkerId(db, kStartMarker);
    transaction.Commit();
    KIV_TRACE(Channel::kImThread, "HighestEntityIdAtStartOfScan = %d", id);
    return id;
}

std::unique_ptr<CSqlScan> InsertScan(CSqliteDatabase& db, ScanKind kind)
{
    auto scan = std::make_unique<CSqlScan>();
    // The marker is taken when the scan is recorded, so the entities that the scan stores later
    // get higher ids.
    scan->Set(scan->m_startingHighestExistingEntityId, TakeMarkerId(db, kStartMarker));
    scan->Set(scan->m_startTime, TimeNowMillis());
    scan->Set(scan->m_incrementalScan, kind);
    scan->SQLInsert(db);
    return scan;
}

void EndScan(CSqliteDatabase& db, CSqlScan& scan)
{
    // This marker has to be taken after the scan's last entity is stored, because CountChanges
    // counts only the ids below it.
    scan.Set(scan.m_endingHighestExistingEntityId, TakeMarkerId(db, kEndMarker));
    scan.Set(scan.m_endTime, TimeNowMillis());
    scan.SQLUpdate(db);
}

std::unique_ptr<CSqlScan> LoadOpenScan(CSqliteDatabase& db)
{
    // If several scans are open, the one with the lowest id is returned and the others are left as
    // they are. Without an open scan the result is null.
    Cursor row = db.ExecuteQuery(Sql("SELECT * FROM ", Table<CSqlScan>, " WHERE ",
                                     IsOpen<CSqlScan>(), " ORDER BY ", &CSqlScan::m_scanId));
    if (!row.NextRow())
        return nullptr;
    auto scan = std::make_unique<CSqlScan>();
    scan->SQLLoad(row);
    return scan;
}

Int64Set RulesOfScan(CSqliteDatabase& db, const CSqlScan& scan)
{
    // An empty result means that the scan has no scope rows, which is how a scan of all rules is
    // stored.
    return QueryIds(db, Sql("SELECT ", &ScopeRow::m_integrityRuleId, " FROM ", Table<ScopeRow>,
                            " WHERE ", &ScopeRow::m_scanId, "=", scan.m_scanId));
}

Int64Set StoredRuleIds(CSqliteDatabase& db)
{
    return QueryIds(db,
                    Sql("SELECT ", &CSqlIntegrityRule::m_id, " FROM ", Table<CSqlIntegrityRule>));
}

std::vector<wxString> EntityTypesOfSetTables(CSqliteDatabase& db)
{
    std::vector<wxString> types;
    // The types are derived from the schema: a table FileSets would give the type "File". Any
    // table whose name ends in "Sets" is taken for one, so no other kind of table may be named
    // like that.
    for (Cursor row = db.ExecuteQuery(
             "SELECT NAME FROM sqlite_master WHERE TYPE='table' AND NAME GLOB '*Sets'");
         row.NextRow();) {
        const wxString table = row.GetString(0);
        types.push_back(table.Left(table.length() - strlen("Sets")));
    }
    return types;
}

wxString SetTableOf(const wxString& entityType)
{
    // The inverse of the cut in EntityTypesOfSetTables. The brackets quote the name for SQLite.
    return "[" + entityType + "Sets]";
}

bool HasPendingRescans(CSqliteDatabase& db)
{
    return db.ExecuteScalar("SELECT COUNT(*) FROM " + PendingRescans()) > 0;
}

void ForgetPendingRescans(CSqliteDatabase& db)
{
    // Rescans that InsertScope has already given to a scan have an id and are not deleted.
    db.ExecuteUpdate("DELETE FROM " + PendingRescans());
}

void ReportDatabaseError(CDom& dom, const char* operation)
{
    // The text describes the exception that is being handled, so this has to be called from within
    // a catch block.
    dom.DoAgentEventWriteAndLog(AgentEvent::IntegrityError, "%s error accessing si.db: %s",
                                operation, DescribeCurrentException());
}

} // namespace KivPluginIm
