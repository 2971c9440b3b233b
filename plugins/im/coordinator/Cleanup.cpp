/*
 * Removes data from the integrity database in three ways: undoing a scan that has no end time,
 * emptying the tables, and purging replaced versions in the denormalized event mode. Undoing
 * relies on the id marker in the scan's row: entities above it belong to that scan, and older
 * versions that point to them are made current again. The first two ways work in an immediate
 * transaction and count the deleted entities in the statistics only after the commit. The purge is
 * gated by process-wide atomics, which CountDenormalizedHeartbeat advances and IsPurgeDue tests.
 */
#include "plugins/im/coordinator/Cleanup.h"

#include "core/base/Clock.h"
#include "core/base/Log.h"
#include "plugins/im/coordinator/ScanRecords.h"
#include "plugins/im/engine/Retirement.h"
#include "plugins/im/engine/StatsTimer.h"
#include "plugins/im/records/IntegrityEvent.h"
#include "plugins/im/stats/HostNames.h"
#include "plugins/im/stats/Statistics.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

using EventRow = CSqlIntegrityEvent;

constexpr int kHeartbeatsBeforePurge = 3;
constexpr uint32_t kPurgeIntervalMs = 60000;

std::atomic<int> s_DenormalizedHeartbeats = 0;
std::atomic<bool> s_FirstPurgeCall = true;
std::atomic<uint32_t> lastPurge = 0;

struct Undone
{
    int entities = 0;
    int events = 0;
};

// A version is current while its m_supercededBy is null, so clearing the column brings back the
// versions that `condition` selects.
wxString RestoreVersionsWhere(const wxString& condition)
{
    return Sql("UPDATE ", Table<CSqlEntity>, " SET ", &CSqlEntity::m_supercededBy, "=NULL WHERE ",
               condition);
}

// Each retirement event of a baseline names a run of the versions that it has replaced.
int UndoRetirements(CSqliteDatabase& db, const CSqlScan& baseline)
{
    CSqlIntegrityEvents events;
    // Only events recorded after this baseline began are taken, so the retirements of earlier
    // baselines stand. They are loaded into a list first, because the loop below deletes from the
    // same table.
    events.SQLLoad(
        db.ExecuteQuery(Sql("SELECT * FROM ", Table<EventRow>, " WHERE ", &EventRow::m_change,
                            "=?1 AND ", &EventRow::m_recorded, ">?2"),
                        ChangeCode::Retired, baseline.m_startTime));
    Statement restore = db.PreparePersistentStatement(
        RestoreVersionsWhere(Sql(&CSqlEntity::m_entityId, " BETWEEN ?1 AND ?2")));
    for (const EventRow& event : events) {
        // The two ids are the ends of a range: an event with m_wasEntity 10 and m_isEntity 14
        // brings back versions 10 to 14 in one update.
        restore.Execute(event.m_wasEntity, event.m_isEntity);
        event.SQLDelete(db);
    }
    return static_cast<int>(events.size());
}

Undone UndoScan(CSqliteDatabase& db, const CSqlScan& scan)
{
    const long long marker = scan.m_startingHighestExistingEntityId;
    Undone undone;
    // With a marker of 0 the test `>?1` would match every positive id and empty the tables, so the
    // statements that go by id are skipped.
    if (marker != 0) {
        undone.entities = db.ExecuteUpdate(
            Sql("DELETE FROM ", Table<CSqlEntity>, " WHERE ", &CSqlEntity::m_entityId, ">?1"),
            marker);
        // One side above the marker is enough: with a marker of 100, an event that leads from
        // version 90 to version 101 goes.
        undone.events =
            db.ExecuteUpdate(Sql("DELETE FROM ", Table<EventRow>, " WHERE ", &EventRow::m_isEntity,
                                 ">?1 OR ", &EventRow::m_wasEntity, ">?1"),
                             marker);
        // With a marker of 100, version 90 that was replaced by 101 becomes current again, while
        // one replaced by 95 or marked with -1 stays as it is.
        db.ExecuteUpdate(RestoreVersionsWhere(Sql(&CSqlEntity::m_supercededBy, ">?1")), marker);
    }
    UndoUnfinishedWork(db);
    // Retirement events name the replaced versions, whose ids need not be above the marker, so the
    // deletion by id can miss them.
    if (scan.m_incrementalScan == ScanKind::Baseline)
        undone.events += UndoRetirements(db, scan);
    return undone;
}

// The sets that they had taken wait for a scan again.
void DeleteOpenScans(CSqliteDatabase& db)
{
    const wxString openScans =
        Sql(" FROM ", Table<CSqlScan>, " WHERE ", &CSqlScan::m_endTime, " ISNULL");
    // The sets must be released before the scans are deleted, since the subquery finds their ids
    // through the rows of the open scans.
    db.ExecuteUpdate(Sql("UPDATE ", Table<CSqlScanEntitySetId>, " SET ",
                         &CSqlScanEntitySetId::m_scanId, "=NULL WHERE ",
                         &CSqlScanEntitySetId::m_scanId, " IN (SELECT ", &CSqlScan::m_scanId,
                         openScans, ")"));
    db.ExecuteUpdate("DELETE" + openScans);
}

bool IsPurgeDue(uint32_t now)
{
    // The first call discards the heartbeats counted so far, so three more must arrive after it.
    // The count is not reset after a purge; from then on only the interval holds the next one
    // back.
    if (s_FirstPurgeCall.exchange(false))
        s_DenormalizedHeartbeats = 0;
    if (const int heartbeats = s_DenormalizedHeartbeats; heartbeats < kHeartbeatsBeforePurge) {
        KIV_TRACE(Channel::kImThread, "Skipping enity purge, s_DenormalizedHeartbeats = %d ",
                  heartbeats);
        return false;
    }
    // Unsigned subtraction stays right when the tick counter wraps: a purge at 4294967000 and a
    // `now` of 704 are 1000 ms apart.
    if (now - lastPurge < kPurgeIntervalMs) {
        KIV_TRACE(Channel::kImThread, "Skipping enity purge, too soon, lastPurge= %lu now= %lu ",
                  lastPurge.load(), now);
        return false;
    }
    return true;
}

} // namespace

void DeleteIncompleteScanData(CDom& dom, CSqliteDatabase& db)
{
    KIV_TRACE(Channel::kImThread,
              "Deleting previously recorded entities & events from an aborted scan.");
    try {
        Transaction transaction(db, Transaction::Immediate);
        CSqlScans newest;
        // Of several open scans, the one with the highest marker is undone here; DeleteOpenScans
        // then removes the rows of all of them.
        newest.SQLLoad(db.ExecuteQuery(Sql(
            "SELECT * FROM ", Table<CSqlScan>, " WHERE ", &CSqlScan::m_endTime, " ISNULL ORDER BY ",
            &CSqlScan::m_startingHighestExistingEntityId, " DESC LIMIT 1")));
        const Undone undone = newest.empty() ? Undone() : UndoScan(db, newest[0]);
        DeleteOpenScans(db);
        transaction.Commit();
        IncEntitiesDeletedCount(undone.entities);
        KIV_TRACE(Channel::kImThread, "Deleted %d entities and %d events.", undone.entities,
                  undone.events);
    } catch (const wxSQLite3Exception&) {
        dom.DoAgentEventWriteAndLog(AgentEvent::IntegrityError, "Accessing si.db: %s",
                                    DescribeCurrentException());
    }
}

void DeleteStoredData(CSqliteDatabase& db)
{
    Transaction transaction(db, Transaction::Immediate);
    ForgetPendingRescans(db);
    const int entities = db.ExecuteUpdate(Sql("DELETE FROM ", Table<CSqlEntity>));
    db.ExecuteScript(Sql("DELETE FROM ", Table<CSqlScan>, "; DELETE FROM ",
                         Table<CSqlIntegrityRule>, "; DELETE FROM ", Table<EventRow>));
    transaction.Commit();
    IncEntitiesDeletedCount(entities);
    // SQLite refuses VACUUM inside a transaction, so it has to follow the commit.
    db.Vacuum();
}

void purgeEntitiesInDenormalizedMode(CSqliteDatabase& db, const CDom& dom)
{
    const uint32_t now = SystemTickCount();
    if (GetEventMode() != EventMode::Denormalized || !IsPurgeDue(now))
        return;

    KIV_TRACE(Channel::kImThread, "Purging redundant entities");
    // Set before the deletion, so a purge that fails also waits for the interval before it is
    // tried again.
    lastPurge = now;
    const StatsTimer timer;
    int count = 0;
    try {
        count = db.ExecuteUpdate(
            Sql("DELETE FROM ", Table<CSqlEntity>, " WHERE ", IsUnfollowedOldVersion(1)),
            UnfollowedBefore(db, dom));
        IncEntitiesDeletedCount(count);
    } catch (const wxSQLite3Exception&) {
        LogWarning(
            "purgeEntitiesInDenormalizedMode() error deleting redundant entities from si.db: %s",
            DescribeCurrentException());
    }
    KIV_TRACE_IF_SLOW(timer, "%u msec purging %d entity records.", count);
    KIV_TRACE(Channel::kImThread, "Purged %d redundant entities from si.db", count);
}

void CountDenormalizedHeartbeat()
{
    // Counting stops at the threshold, which is all that IsPurgeDue tests. Two threads that pass
    // this check together may count one beyond it, which changes nothing there.
    if (GetEventMode() != EventMode::Denormalized ||
        s_DenormalizedHeartbeats >= kHeartbeatsBeforePurge)
        return;
    const int heartbeats = ++s_DenormalizedHeartbeats;
    KIV_TRACE(Channel::kImThread, "Incremented s_DenormalizedHeartbeat to %d", heartbeats);
}

} // namespace KivPluginIm
