#include "plugins/im/engine/Retirement.h"
#include "plugins/im/engine/SystemIntegrityScannerThread.h"
#include "plugins/im/records/IdList.h"
#include "plugins/im/records/Sql.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {
// The most rows that are held in memory, and the most whose work an interruption can cost.
constexpr size_t kBatchSize = 256;
} // namespace

bool CIntegrityScanThread::OnScanPostProcessing()
{
    if (m_scanKind == ScanKind::Baseline) {
        RetireOlderVersions();
    } else if (m_scanKind != ScanKind::Realtime) {
        if (!ResolveUnseenVersions() || !ResolveLeftoverCandidates())
            return true;
    }
    if (IsComparing())
        ForgetEarlierSkippedTrees();
    AdvanceToStep(ScanStep::Finished);
    return true;
}

// The directories that earlier scans could not list in the sets of this one, it has listed or
// noted again, and it has told what it found below them.
void CIntegrityScanThread::ForgetEarlierSkippedTrees()
{
    BeginTransaction();
    const auto sets = LoadEntitySets();
    for (const CSqlEntitySet& set : sets->As<CSqlEntitySet>()) {
        if (IsInScope(set))
            m_skippedKeys->ForgetBelowBefore(set.m_entitySetId, GetScanId());
    }
}

// `select` gives the rows that are left after `last`, which at first is an empty record. Commits
// each batch, and returns false when it has ended early for a stop request.
bool CIntegrityScanThread::ResolveInBatches(
    const std::function<Cursor(const CSqlEntity& last)>& select,
    const std::function<void(CSqlEntity&)>& resolve)
{
    CSqlEntity last;
    for (;;) {
        const StatsTimer timer;
        CSqlEntitys batch;
        for (Cursor rows = select(last); batch.size() < kBatchSize && rows.NextRow();)
            batch.Append().SQLLoad(rows);
        KIV_TRACE_IF_SLOW(timer, "%u msec loading %u old supercededBy=0 %s entity records.",
                          batch.size(), GetEntityType());

        for (CSqlEntity& row : batch) {
            if (ShouldShutdown())
                break;
            BeginTransaction();
            resolve(row);
            CommitIfDue();
        }
        CommitTransaction();
        if (ShouldShutdown() || batch.size() < kBatchSize)
            return !ShouldShutdown();
        last.CopyFrom(batch[kBatchSize - 1]);
    }
}

bool CIntegrityScanThread::ResolveUnseenVersions()
{
    return ResolveInBatches(
        [&](const CSqlEntity& last) {
            return m_statements->selectUnseenVersions.Query(m_highestEntityIdAtStartOfScan,
                                                            last.m_keyCanonical, GetEntityType());
        },
        [&](CSqlEntity& unseen) { ResolveUnseenVersion(unseen); });
}

// A version that the scan did not see again was renamed when exactly one new entity has its
// content. Otherwise it was deleted, and all that have its content were created.
void CIntegrityScanThread::ResolveUnseenVersion(CSqlEntity& unseen)
{
    const StatsTimer timer;
    int candidates = LoadRenameCandidate(unseen);
    if (candidates == 1) {
        SetSupercededBy(m_candidate, std::nullopt);
        RecordSuccessor(unseen, m_candidate, ChangeCode::Rename);
    } else {
        RecordDeletion(unseen);
        for (; candidates > 0; candidates = LoadRenameCandidate(unseen))
            RecordCreation(m_candidate);
    }
    KIV_TRACE_IF_SLOW(timer, "%u msec to do delete/rename detection for %s '%s' with id=%lld",
                      unseen.m_entityType, unseen.m_key, unseen.m_entityId);
}

// Loads the first candidate into m_candidate and counts them, up to two.
int CIntegrityScanThread::LoadRenameCandidate(const CSqlEntity& unseen)
{
    Cursor candidates = m_statements->selectRenameCandidates.Query(m_highestEntityIdAtStartOfScan,
                                                                   unseen.m_entityId);
    if (!candidates.NextRow())
        return 0;
    m_candidate.SQLLoad(candidates);
    return candidates.NextRow() ? 2 : 1;
}

void CIntegrityScanThread::RecordDeletion(CSqlEntity& unseen)
{
    SetSupercededBy(unseen, CSqlEntity::kGone);
    if (IsComparing())
        m_skippedKeys->Forget(unseen.m_keyCanonical);
    m_subscan->Set(m_subscan->m_numEntitiesDeleted, m_subscan->m_numEntitiesDeleted + 1);
    CountRuleHit(unseen);
    ReportIntegrityEvent(
        {.was = &unseen, .integrityRuleId = unseen.m_integrityRuleId, .code = ChangeCode::Delete});
}

// What is left are copies: their source is still there, or lies outside the scan.
bool CIntegrityScanThread::ResolveLeftoverCandidates()
{
    const StatsTimer timer;
    size_t copies = 0;
    const bool isDone = ResolveInBatches(
        [&](const CSqlEntity& last) {
            return m_statements->selectLeftoverCandidates.Query(
                std::max(last.m_entityId, m_highestEntityIdAtStartOfScan), GetEntityType());
        },
        [&](CSqlEntity& copy) {
            RecordCreation(copy);
            ++copies;
        });
    KIV_TRACE_IF_SLOW(
        timer, "%u msec to process %u new %s entities whose content is identical to an old entity",
        copies, GetEntityType());
    return isDone;
}

// Leaves the transaction open: the new baseline takes over with the last step, or not at all.
void CIntegrityScanThread::RetireOlderVersions()
{
    const StatsTimer timer;
    const auto successor = &CSqlEntity::m_supercededBy;
    KIV_TRACE(GetTraceMask(), "Setting %s column to -1 in old %s entity records.",
              ColumnName(successor), GetEntityType());

    // The condition is plain text, so the type is read from its row instead of being pasted in.
    const wxString type =
        Sql("(SELECT ", &CSqlSubscan::m_entityType, " FROM ", Table<CSqlSubscan>, " WHERE ",
            &CSqlSubscan::m_subscanId, "=", m_subscan->m_subscanId, ")");
    BeginTransaction();
    const int retired = MarkExistingEntitiesAsDeprecated(
        *m_db, Sql("+", &CSqlEntity::m_entityType, "=", type, ScopeCondition(), " AND ", successor,
                   " ISNULL AND ", &CSqlEntity::m_entityId, "<", m_highestEntityIdAtStartOfScan,
                   " AND ", &CSqlEntity::m_entityId, " NOT IN ", toList(m_keptVersions)));
    KIV_TRACE_IF_SLOW(timer, "%u msec to set the %s column to -1 in %d old %s entity records",
                      ColumnName(successor), retired, GetEntityType());
}

} // namespace KivPluginIm
