/*
 * Takes entity rows out of force by SQL alone, either marking them as gone and storing events for
 * it, or undoing what a cut-off scan left. The undo finds its scans by the step kept with each
 * subscan, deletes or restores rows, and resets that step last, since the earlier deletions depend
 * on it. The helpers write conditions that name the type as ?1, so each statement made from them
 * binds the type first.
 */
#include "plugins/im/engine/Retirement.h"

#include "core/base/Clock.h"
#include "plugins/im/records/Entity.h"
#include "plugins/im/records/IntegrityEvent.h"
#include "plugins/im/records/Scan.h"
#include "plugins/im/records/Sql.h"
#include "plugins/im/stats/Statistics.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

using ScanStep = CSqlSubscan::ScanStep;

// Ids 5, 6, 7 and 9 give two events, one from 5 to 7 and one from 9 to 9, which needs the ids in
// ascending order.
void StoreRetirementEvents(CSqliteDatabase& db, const wxString& condition)
{
    CSqlIntegrityEvent run;
    run.Set(run.m_recorded, TimeNowMillis());
    run.Set(run.m_status, CSqlIntegrityEvent::kNoStatus);
    run.Set(run.m_change, ChangeCode::Retired);
    run.Set(run.m_severity, 1);
    Statement insert = db.PreparePersistentStatement(run.GetSQLInsertStatement());

    Cursor ids = db.ExecuteQuery(Sql("SELECT ", &CSqlEntity::m_entityId, " FROM ",
                                     Table<CSqlEntity>, " WHERE (", condition, ") ORDER BY 1"));
    // The inner loop stops on the first row of the next run, already fetched, so the outer loop
    // tests `more` and does not step again, which would lose that row.
    for (bool more = ids.NextRow(); more;) {
        run.Set(run.m_wasEntity, ids.GetInt64(0));
        do {
            run.Set(run.m_isEntity, ids.GetInt64(0));
            more = ids.NextRow();
        } while (more && ids.GetInt64(0) == run.m_isEntity + 1);
        run.SetAttributeNull(run.m_integrityEventId, true);
        run.SQLInsert(db, insert);
    }
}

// These conditions take the entity type as ?1.
wxString IsOfType(const wxString& entityType)
{
    return entityType.empty() ? Sql("?1=''") : Sql(&CSqlEntity::m_entityType, "=?1");
}

wxString IsUnfinishedSubscan(const wxString& entityType)
{
    return Sql(IsOfType(entityType), " AND ", &CSqlSubscan::m_scanStep, " NOT IN (", ScanStep::Init,
               ",", ScanStep::Finished, ")");
}

// A baseline's rows are known by the range of ids noted with its scan. A start of 100 with an end
// of 0, which leaves the range open, takes the ids from 101 on. A start of 0 is passed over, as it
// could take each row of the type.
int DeleteUnfinishedBaselines(CSqliteDatabase& db, const wxString& entityType)
{
    const wxString first = Sql(&CSqlScan::m_startingHighestExistingEntityId);
    const wxString last = Sql(&CSqlScan::m_endingHighestExistingEntityId);
    const wxString id = Sql(&CSqlEntity::m_entityId);

    int deleted = 0;
    for (Cursor baseline = db.ExecuteQuery(
             Sql("SELECT ", &CSqlSubscan::m_entityType, ",", first, ",", last, " FROM ",
                 Table<CSqlSubscan>, " JOIN ", Table<CSqlScan>, " USING (", &CSqlScan::m_scanId,
                 ") WHERE ", IsUnfinishedSubscan(entityType), " AND ", &CSqlScan::m_incrementalScan,
                 "=", ScanKind::Baseline, " AND ", first, ">0"),
             entityType);
         baseline.NextRow();) {
        // The type comes from the subscan's row, since the caller may have given none.
        deleted += db.ExecuteUpdate(
            Sql("DELETE FROM ", Table<CSqlEntity>, " WHERE +", &CSqlEntity::m_entityType,
                "=?1 AND ", id, ">?2 AND (?3=0 OR ", id, "<?3)"),
            baseline.GetString(0), baseline.GetInt64(1), baseline.GetInt64(2));
    }
    return deleted;
}

// The directories that such a scan could not list: undone, it settles no record, and what the
// finished scans noted stands.
void DeleteSkippedTreesOfUnfinishedScans(CSqliteDatabase& db, const wxString& entityType)
{
    // Both tables have these columns, so the outer one is named: bare names in the subquery would
    // mean the subscan's own.
    const auto ofTree = [](auto column) { return Sql(Table<CSqlSkippedTree>, ".", column); };
    db.ExecuteUpdate(Sql("DELETE FROM ", Table<CSqlSkippedTree>, " WHERE ", IsOfType(entityType),
                         " AND EXISTS(SELECT 1 FROM ", Table<CSqlSubscan>, " WHERE ",
                         &CSqlSubscan::m_scanId, "=", ofTree(&CSqlSkippedTree::m_scanId), " AND ",
                         &CSqlSubscan::m_entityType, "=", ofTree(&CSqlSkippedTree::m_entityType),
                         " AND ", IsUnfinishedSubscan(entityType), ")"),
                     entityType);
}

} // namespace

// The condition goes into two statements as text with no arguments bound, so it must carry its own
// values and pick the same rows both times.
int MarkExistingEntitiesAsDeprecated(CSqliteDatabase& db, const wxString& condition)
{
    // The events come first: the update may change what the condition tests.
    StoreRetirementEvents(db, condition);
    return db.ExecuteUpdate(Sql("UPDATE ", Table<CSqlEntity>, " SET ", &CSqlEntity::m_supercededBy,
                                "=", CSqlEntity::kGone, " WHERE ", condition));
}

void UndoUnfinishedWork(CSqliteDatabase& db, const wxString& entityType)
{
    const wxString successor = Sql(&CSqlEntity::m_supercededBy);

    // After the baselines go the rows without a hash and those whose successor is no higher than
    // their own id. Row 120 with successor 80 points back to an older row and is deleted, while
    // row 80 with successor 120 was replaced and stays.
    int deleted = DeleteUnfinishedBaselines(db, entityType);
    deleted +=
        db.ExecuteUpdate(Sql("DELETE FROM ", Table<CSqlEntity>, " WHERE ", IsOfType(entityType),
                             " AND (ifnull(length(", &CSqlEntity::m_attributeHash, "),0)=0 OR ",
                             successor, " BETWEEN 1 AND ", &CSqlEntity::m_entityId, ")"),
                         entityType);
    db.ExecuteUpdate(Sql("UPDATE ", Table<CSqlEntity>, " SET ", successor, "=NULL WHERE ",
                         IsOfType(entityType), " AND ", successor, "=", CSqlEntity::kUnseen),
                     entityType);
    DeleteSkippedTreesOfUnfinishedScans(db, entityType);
    // As good as never begun, so that nothing is undone twice.
    db.ExecuteUpdate(Sql("UPDATE ", Table<CSqlSubscan>, " SET ", &CSqlSubscan::m_scanStep, "=",
                         ScanStep::Init, ",", &CSqlSubscan::m_checkpointInfo, "=NULL WHERE ",
                         IsUnfinishedSubscan(entityType)),
                     entityType);
    IncIncompleteDeletedCount(deleted);
}

// Without a type this asks about all of them.
bool HasUnfinishedSubscan(CSqliteDatabase& db, const wxString& entityType)
{
    return db.ExecuteScalar(Sql("SELECT count(*) FROM ", Table<CSqlSubscan>, " WHERE ",
                                IsUnfinishedSubscan(entityType)),
                            entityType) != 0;
}

} // namespace KivPluginIm
