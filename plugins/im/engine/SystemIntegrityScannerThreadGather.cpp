/*
 * Walks through the rows that matching inserted, key by key, and gathers and compares each key's
 * attributes. OnGatherAttributeValues fetches the rows of one key, and ProcessKey gathers them,
 * moves the checkpoint and either compares, deletes or skips them. A database error rolls back to
 * the last commit and restarts after its checkpoint. The Failures record carries the retry count
 * and the key to get back to from one attempt to the next.
 */
#include "plugins/im/engine/SystemIntegrityScannerThread.h"
#include "plugins/im/records/Sql.h"
#include "plugins/im/stats/ScanProgress.h"
#include "plugins/im/stats/Statistics.h"

#include <sqlite3.h>

#include <algorithm>

namespace KivPluginIm {

using namespace KivCore;

// A baseline without the key would also report it as created.
bool CIntegrityScanThread::ConcernsEveryKey(const wxSQLite3Exception& error)
{
    // A lock, a full disk or an I/O error is not tied to one key, so skipping this key would not
    // help the next.
    const int code = error.GetErrorCode();
    return code == SQLITE_BUSY || code == SQLITE_FULL || code == SQLITE_IOERR;
}

bool CIntegrityScanThread::OnGatherAttributeValues()
{
    const auto sets = LoadEntitySets();
    ScanEntities entities(m_statements->selectScanEntitiesAfterCheckpoint,
                          m_highestEntityIdAtStartOfScan, GetEntityType(), *sets,
                          [this](auto first, auto end) { OnRowsAhead(first, end); });
    entities.RestartAfter(m_subscan->m_checkpointInfo);

    Failures failures;
    while (!ShouldShutdown()) {
        EntityInfoList& rows = entities.GetSubscanEntitys();
        if (rows.empty()) {
            AdvanceToStep(ScanStep::PostProcessing);
            return true;
        }

        const wxString& key = rows.front().entity.m_keyCanonical;
        try {
            if (!ProcessKey(key, rows, failures))
                return false;
        } catch (const wxSQLite3Exception& error) {
            // This takes the checkpoint back too: every key since the last commit comes again.
            RollbackTransaction();
            // If kMaxRetries were 3, the first three failures would be retried. The fourth ends
            // the step for an error of this kind and gives up on the key for others.
            if (failures.count >= kMaxRetries && ConcernsEveryKey(error))
                throw;
            if (!ShouldShutdown())
                OnDatabaseErrorInKey(key, failures);
            // A key that was given up does not come back, because SkipKey has deleted its rows of
            // this scan.
            entities.RestartAfter(m_subscan->m_checkpointInfo);
            OnRowsAheadDropped();
        }
    }
    CommitTransaction();
    return true;
}

void CIntegrityScanThread::OnRowsAhead(EntityInfoList::const_iterator,
                                       EntityInfoList::const_iterator)
{
}

void CIntegrityScanThread::OnRowsAheadDropped() {}

bool CIntegrityScanThread::ProcessKey(const wxString& key, EntityInfoList& rows, Failures& failures)
{
    DropRepeatedRows(rows);
    const GatherResult result = GatherKey(key, rows);
    if (result == GatherResult::Stopped || result == GatherResult::Failed)
        return result == GatherResult::Stopped;

    BeginTransaction();
    // Set before the rows are processed but committed with them. SkipKey commits by itself and so
    // needs it in place.
    m_subscan->Set(m_subscan->m_checkpointInfo, key);
    if (result == GatherResult::GivenUp) {
        SkipKey(key);
    } else {
        if (IsComparing())
            m_skippedKeys->Forget(key);
        if (result == GatherResult::Vanished) {
            // Without its new row, an older version stays unseen and can be reported as deleted.
            for (const EntityInfo& row : rows)
                DeleteEntity(row.entity);
        } else {
            for (EntityInfo& row : rows)
                DoPerEntityIncrementalScanProcessing(row.entity);
        }
    }
    AddCheckedEntities(static_cast<long long>(rows.size()));

    if (IsCommitDue()) {
        CommitTransaction();
        failures.count = 0;
    }
    // On the way back to a key that failed each key is committed, so that its next failure does
    // not undo them, and repeat their events, once more.
    if (failures.pendingKey) {
        // These commits leave the failure count as it is; the commit that was due above resets it.
        CommitTransaction();
        if (key == *failures.pendingKey)
            failures.pendingKey.reset();
    }
    return true;
}

void CIntegrityScanThread::OnDatabaseErrorInKey(const wxString& key, Failures& failures)
{
    PauseAfterDatabaseError(key);
    if (++failures.count <= kMaxRetries) {
        failures.pendingKey = key;
        return;
    }
    LogWarning("Giving up on %s '%s' after %d consecutive failures", GetEntityType(), key,
               failures.count);
    failures.pendingKey.reset();
    SkipKey(key);
}

// Leaves the key as it was before the scan, and commits.
void CIntegrityScanThread::SkipKey(const wxString& key)
{
    BeginTransaction();
    CSqlEntitys rows;
    rows.SQLLoad(m_db->ExecuteQuery(
        Sql("SELECT * FROM ", Table<CSqlEntity>, " WHERE ", &CSqlEntity::m_entityType, "=?1 AND ",
            &CSqlEntity::m_keyCanonical, "=?2 AND ifnull(", &CSqlEntity::m_supercededBy, ",0)=0"),
        GetEntityType(), key));
    Int64Set kept;
    for (CSqlEntity& row : rows) {
        // With a highest id of 100 at the start, row 130 is from this scan and is deleted, while
        // row 80 becomes current again.
        if (row.m_entityId > m_highestEntityIdAtStartOfScan) {
            DeleteEntity(row);
        } else {
            SetSupercededBy(row, std::nullopt);
            kept.insert(row.m_entityId);
        }
    }
    if (IsComparing())
        m_skippedKeys->Note(key);
    CommitTransaction();
    // Merged after the commit, so a failing commit adds no ids.
    m_keptVersions.merge(kept);
}

bool CIntegrityScanThread::IsComparing() const
{
    return m_scanKind == ScanKind::Baseline || m_scanKind == ScanKind::Incremental;
}

// A set may yield a key twice, as when two accounts have one name. The first row stands for it.
void CIntegrityScanThread::DropRepeatedRows(EntityInfoList& rows)
{
    for (auto row = rows.begin(); row != rows.end();) {
        // Finding the row itself means that no earlier row has its set. Sets 3, 5, 3 lose the
        // third row. The first row is never erased, which matters because the caller's key refers
        // into it.
        if (std::ranges::find(rows.begin(), row, row->entitySet, &EntityInfo::entitySet) == row) {
            ++row;
            continue;
        }
        // Begun only when there is a row to delete, so a key without repeats takes no write lock
        // here.
        BeginTransaction();
        DeleteEntity(row->entity);
        row = rows.erase(row);
    }
}

} // namespace KivPluginIm
