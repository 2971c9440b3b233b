/*
 * Closes a scan in the database and then tells the host about it. CloseScan settles what the scan
 * has achieved, cleans up after failures, writes the end of the scan and drops old scan rows. The
 * event functions come after it, since the duration and the number of changes are taken from the
 * end time and the end marker that it stores. Whether a subscan is still open is the shared sign
 * of failure: it decides which baselines are settled and whether pending rescans may be forgotten.
 */
#include "plugins/im/coordinator/ScanCompletion.h"

#include "core/base/Log.h"
#include "plugins/im/coordinator/OwedBaselines.h"
#include "plugins/im/engine/Retirement.h"
#include "plugins/im/stats/HostNames.h"
#include "plugins/im/stats/ScanProgress.h"

#include <langinfo.h>

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr long long s_NumOldScansToKeep = 5;

// This is the part of a query after FROM, with its WHERE already in place, so that callers can add
// further conditions with AND.
wxString SubscansOf(const CSqlScan& scan)
{
    return Sql(Table<CSqlSubscan>, " WHERE ", &CSqlSubscan::m_scanId, "=", scan.m_scanId);
}

// Only a subscan that succeeds gets an end time.
wxString OpenSubscansOf(const CSqlScan& scan)
{
    return SubscansOf(scan) + Sql(" AND ", IsOpen<CSqlSubscan>());
}

void SettleBaseline(CSqliteDatabase& db, const CSqlScan& scan)
{
    // Only the types whose subscans have succeeded are collected. The types that failed are not
    // passed on as recorded.
    WxStringSet recorded;
    for (Cursor row = db.ExecuteQuery(Sql("SELECT ", &CSqlSubscan::m_entityType, " FROM ",
                                          SubscansOf(scan), " AND NOT ", IsOpen<CSqlSubscan>()));
         row.NextRow();)
        recorded.insert(row.GetString(0));
    OwedBaselines(db).Settle(RulesOfScan(db, scan), recorded);
}

// Pending rescans may be dropped only if no rule was left out. A scan with a scope has not looked
// at the other rules, and a rule that is still owed a baseline is missing from the comparison.
bool CoversEverything(CSqliteDatabase& db, const CSqlScan& scan)
{
    return (scan.m_incrementalScan == ScanKind::Baseline ||
            scan.m_incrementalScan == ScanKind::Incremental) &&
           RulesOfScan(db, scan).empty() && OwedBaselines(db).empty();
}

wxString DurationText(long long durationMs)
{
    // Whole seconds, but at least one: 400 ms gives "1 seconds". Separators go in from the right,
    // so 1234567 ms gives "1,234 seconds" where the locale groups with a comma. Stopping at three
    // digits avoids a separator in front.
    wxString seconds = toString(std::max(durationMs / 1000, 1LL));
    for (size_t group = seconds.length(); group > 3;)
        seconds.insert(group -= 3, FromBytes(nl_langinfo(THOUSEP)));
    return seconds + " seconds";
}

long long CountChanges(CSqliteDatabase& db, const CSqlScan& scan)
{
    // Both bounds are excluded because they are the scan's own marker ids: markers 100 and 110
    // leave 101 to 109. IS NOT 1 also counts the rows in which the flag is null.
    const long long recorded = db.ExecuteScalar(
        Sql("SELECT COUNT(*) FROM ", Table<CSqlEntity>, " WHERE ", &CSqlEntity::m_entityId,
            ">?1 AND ", &CSqlEntity::m_entityId, "<?2 AND ", &CSqlEntity::m_eventDropped,
            " IS NOT 1"),
        scan.m_startingHighestExistingEntityId, scan.m_endingHighestExistingEntityId);
    const long long deleted =
        db.ExecuteScalar(Sql("SELECT SUM(", &CSqlSubscan::m_numEntitiesDeleted, ") FROM ",
                             Table<CSqlSubscan>, " WHERE ", &CSqlSubscan::m_scanId, "=?1"),
                         scan.m_scanId);
    return recorded + deleted;
}

// Retired versions do not count: they would hide that an edited rule no longer matches anything.
void ReportRulesWithoutEntities(CDom& dom, CSqliteDatabase& db, const Int64Set& scope)
{
    // IFNULL is needed because a single null in the list would keep NOT IN from ever being true,
    // and no rule would be reported.
    CSqlIntegrityRules rules;
    rules.SQLLoad(db.ExecuteQuery(Sql("SELECT * FROM ", Table<CSqlIntegrityRule>, " WHERE ",
                                      &CSqlIntegrityRule::m_id, " NOT IN (SELECT IFNULL(",
                                      &CSqlEntity::m_integrityRuleId, ",0) FROM ",
                                      Table<CSqlEntity>, " WHERE ", IsCurrentVersion(), ")")));
    // An empty scope stands for all rules. After a partial baseline the rules outside its scope
    // are not reported.
    for (const CSqlIntegrityRule& rule : rules)
        if (scope.empty() || scope.contains(rule.m_id))
            dom.DoAgentEventWrite(AgentEvent::RuleWithoutEntities, "%ld|%s", rule.m_id,
                                  ReplaceBars(rule.m_name));
}

void Announce(CDom& dom, CSqliteDatabase& db, const CSqlScan& scan, const wxString& summary)
{
    const ScanKind kind = scan.m_incrementalScan;
    if (kind == ScanKind::Incremental || kind == ScanKind::Baseline)
        KeepUnreadEntriesFor(summary);
    if (kind == ScanKind::Incremental)
        dom.DoAgentEventWrite(AgentEvent::IncrementalScanCompleted, "%s", summary);
    else if (kind == ScanKind::Baseline)
        dom.DoAgentEventWrite(RulesOfScan(db, scan).empty() ? AgentEvent::BaselineCompleted
                                                            : AgentEvent::PartialBaselineCompleted,
                              "%s", summary);
    // These are raised for each kind that gets here, so a pseudo-realtime scan without subscans
    // raises them although it writes no event.
    dom.ConditionRaise(Condition::kHeartbeatNow);
    dom.ConditionRaise(Condition::kScanCompleted);
}

} // namespace

// A subscan that reached the last step but stayed open is not counted here, though
// HasFailedSubscans counts it. IS NOT also matches a step that is null.
bool HasUnfinishedSubscans(CSqliteDatabase& db, const CSqlScan& scan)
{
    return db.ExecuteScalar(Sql("SELECT COUNT(*) FROM ", OpenSubscansOf(scan), " AND ",
                                &CSqlSubscan::m_scanStep, " IS NOT ?1"),
                            CSqlSubscan::ScanStep::Finished) > 0;
}

bool HasFailedSubscans(CSqliteDatabase& db, const CSqlScan& scan)
{
    // A scan without subscans has none that failed, so CloseScan treats it as successful.
    return db.ExecuteScalar(Sql("SELECT COUNT(*) FROM ", OpenSubscansOf(scan))) > 0;
}

void CloseScan(CSqliteDatabase& db, CSqlScan& scan)
{
    // This has to come first: CoversEverything looks at what is still owed, and a full baseline
    // can pass that test only once its own work has been settled.
    if (scan.m_incrementalScan == ScanKind::Baseline)
        SettleBaseline(db, scan);
    // After a failure the pending rescans stay, so that a later scan can still do them.
    if (HasFailedSubscans(db, scan))
        UndoUnfinishedWork(db);
    else if (CoversEverything(db, scan))
        ForgetPendingRescans(db);

    EndScan(db, scan);
    // The count includes this scan: closing scan 12 deletes the rows up to 7 and keeps 8 to 12.
    db.ExecuteUpdate(Sql("DELETE FROM ", Table<CSqlScan>, " WHERE ", &CSqlScan::m_scanId, "<=?1"),
                     scan.m_scanId - s_NumOldScansToKeep);
}

void GenerateScanCompletedEvent(CDom& dom, CSqliteDatabase& db, const CSqlScan& scan)
{
    const long long durationMs = scan.m_endTime - scan.m_startTime;
    KIV_TRACE(Channel::kImThread, "Scan time: %d", durationMs);
    if (scan.m_incrementalScan != ScanKind::Baseline &&
        scan.m_incrementalScan != ScanKind::Incremental)
        return;

    db.DumpMemoryStats(CSqliteDatabase::s_TraceMemoryStats);
    // Only a baseline checks for rules without entities, and it reports them before the event that
    // announces its completion.
    if (scan.m_incrementalScan == ScanKind::Baseline)
        ReportRulesWithoutEntities(dom, db, RulesOfScan(db, scan));
    Announce(dom, db, scan, Format("%s|%u", DurationText(durationMs), CountChanges(db, scan)));
}

void GenerateEmptyScanEvent(CDom& dom, CSqliteDatabase& db, const CSqlScan& scan)
{
    // The text has the same two fields as the summary of a scan with subscans: duration and number
    // of changes.
    if (scan.m_incrementalScan != ScanKind::Realtime)
        Announce(dom, db, scan, "00:00|0");
}

} // namespace KivPluginIm
