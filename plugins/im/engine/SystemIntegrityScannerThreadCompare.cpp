/*
 * Decides what became of an entity by comparing it with the versions that earlier scans stored.
 * DoPerEntityIncrementalScanProcessing hashes the new row and looks up its previous version; equal
 * rows are queued for removal, and others are stored and recorded as an update, a possible rename
 * or a creation. The supercededBy column carries the outcome: NULL marks a current version, and a
 * larger id names the successor. Callers need an open transaction, because the queues of unchanged
 * rows are emptied by CommitTransaction, which does nothing without one.
 */
#include "core/base/Encoding.h"
#include "plugins/im/engine/SystemIntegrityScannerThread.h"
#include "plugins/im/stats/Statistics.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

void TraceRow(const char* finding, const CSqlEntity& row)
{
    KIV_TRACE(Channel::kStats,
              "%s Id %ld canonical %s supercededBy %ld entityType %s entitySetId %ld "
              "integrityRuleId %ld ",
              finding, row.m_entityId, row.m_keyCanonical, row.m_supercededBy, row.m_entityType,
              row.m_entitySetId, row.m_integrityRuleId);
}

} // namespace

void CIntegrityScanThread::DoPerEntityIncrementalScanProcessing(CSqlEntity& entity)
{
    if (m_scanKind == ScanKind::Baseline) {
        SetAttributeHash(entity);
        return;
    }

    // The hash comes before the comparison, but storing waits until the entity is known to have
    // changed.
    HashAttributes(entity);
    CSqlEntity* previous = FindPreviousVersionOfEntity(entity);
    if (previous && HaveEqualAttributes(*previous, entity)) {
        OnEntityUnchanged(entity, *previous);
        DropUnchanged(entity, *previous);
        return;
    }

    StoreAttributes(entity);
    // A possible rename points backwards for now: new row 120 with source 45 gets supercededBy 45.
    // Should the scan be interrupted before this is settled, DeleteIfArtifact recognises the row
    // by that smaller id.
    if (previous)
        RecordSuccessor(*previous, entity, ChangeCode::Update);
    else if (const auto source = FindRenameSource(entity))
        SetSupercededBy(entity, source); // only post-processing can tell a rename from a copy
    else
        RecordCreation(entity);
}

void CIntegrityScanThread::OnEntityUnchanged(const CSqlEntity&, const CSqlEntity&) {}

// The new row goes and the old one stays, so an unchanged entity keeps its id. Both lists grow
// together and are emptied at a full batch or at the commit.
void CIntegrityScanThread::DropUnchanged(const CSqlEntity& entity, const CSqlEntity& previous)
{
    m_unchanged.push_back(entity.m_entityId);
    m_unchangedPrevious.push_back(previous.m_entityId);
    if (m_unchanged.size() == ScannerStatements::kRowsPerStatement)
        DropUnchangedEntities();
}

void CIntegrityScanThread::DropUnchangedEntities()
{
    const auto bindId = [](Cursor& statement, long long id) { statement.Bind(id); };
    IncEntitiesDeletedCount(m_statements->ExecuteForEach(
        &ScannerStatements::DeleteEntities, std::span<const long long>(m_unchanged), bindId));
    // The reset step may have marked the old versions unseen; left that way they would count as
    // deleted.
    m_statements->ExecuteForEach(&ScannerStatements::MakeCurrent,
                                 std::span<const long long>(m_unchangedPrevious), bindId);
    m_unchanged.clear();
    m_unchangedPrevious.clear();
}

// The result is valid until the next call.
CSqlEntity* CIntegrityScanThread::FindPreviousVersionOfEntity(const CSqlEntity& entity)
{
    const StatsTimer timer;
    CSqlEntity* previous = nullptr;
    for (Cursor rows = m_statements->selectPreviousVersions.Query(
             m_highestEntityIdAtStartOfScan, entity.m_keyCanonical, entity.m_entityType,
             entity.m_entitySetId, entity.m_integrityRuleId);
         rows.NextRow();) {
        // Rows are loaded into m_previous until a current one is found there, and into m_surplus
        // afterwards, so the result is not overwritten. If the query yields 90 (current), 70
        // (replaced by 90) and 50 (current), 90 is returned, 70 is left alone and 50 is marked
        // gone.
        CSqlEntity& row = previous ? m_surplus : m_previous;
        row.SQLLoad(rows);
        if (DeleteIfArtifact(row))
            continue;

        const bool isCurrent = row.m_supercededBy == CSqlEntity::kUnseen; // NULL reads as that
        if (previous) {
            TraceRow("Complete scan artifact after previous) - Not deleting:", row);
            // Left unseen, a second current version would be reported as a deletion.
            if (isCurrent)
                SetSupercededBy(row, CSqlEntity::kGone);
        } else if (isCurrent) {
            TraceRow("FindPreviousEntity found previous entity", row);
            previous = &row;
        }
    }
    if (timer.IsSlow()) {
        KIV_TRACE(Channel::kStats,
                  "FindPreviousEntity highestEntityId %s canonical %s entityType %s entitySetId %s "
                  "integrityRuleId %s elapsed %u msec.",
                  m_highestEntityIdAtStartOfScan, entity.m_keyCanonical, entity.m_entityType,
                  entity.m_entitySetId, entity.m_integrityRuleId, timer.ElapsedMs());
    }
    return previous;
}

// An old row that an interrupted scan has left behind is no version of its entity.
bool CIntegrityScanThread::DeleteIfArtifact(const CSqlEntity& row)
{
    // A real successor is inserted later and has a larger id. Row 80 may thus point to 95, but not
    // to 80 or 45. NULL and 0 pass this test and are judged by the hash alone.
    if (row.m_supercededBy > 0 && row.m_supercededBy <= row.m_entityId)
        TraceRow("Incomplete scan artifact (bad supercededBy) - deleting:", row);
    else if (row.m_attributeHash.IsEmpty())
        TraceRow("Incomplete scan artifact (null Attrhash) - deleting:", row);
    else
        return false;

    IncIncompleteDeletedCount(row.SQLDelete(m_statements->deleteEntity));
    return true;
}

std::optional<long long> CIntegrityScanThread::FindRenameSource(const CSqlEntity& entity)
{
    // Small contents are not searched for, as unrelated files often share them.
    if (m_contentSize < m_minContentSizeForRenameDetection)
        return std::nullopt;

    const StatsTimer timer;
    int searches = 0;
    for (const auto& [name, digest] :
         {std::pair{"sha256", &m_sha256}, std::pair{"sha1", &m_sha1}, std::pair{"md5", &m_md5}}) {
        // A digest that was not gathered is skipped, and one without a unique match leads on to
        // the next in the list.
        if (digest->empty())
            continue;
        ++searches;
        if (const auto match = FindMatchingContentHash(entity, name, *digest)) {
            KIV_TRACE_IF_SLOW(timer, "%u msec doing %d searches for a matching content hash.",
                              searches);
            return match;
        }
    }
    return std::nullopt;
}

// Nothing unless exactly one older entity has this content.
std::optional<long long> CIntegrityScanThread::FindMatchingContentHash(const CSqlEntity& entity,
                                                                       const char* hashName,
                                                                       std::string_view digest)
{
    Cursor matches = m_statements->selectContentHashMatch.Query(
        m_highestEntityIdAtStartOfScan, entity.m_entityType, hashName, toHexString(digest));
    if (!matches.NextRow())
        return std::nullopt;
    // The id has to be read before the cursor moves on. A single match 45 gives 45; matches 45 and
    // 60 give nothing, since either could be the source.
    const long long id = matches.GetInt64(0);
    return matches.NextRow() ? std::nullopt : std::optional(id);
}

void CIntegrityScanThread::RecordCreation(CSqlEntity& created)
{
    // An entity that was held as a possible rename still names its source here. Clearing the
    // column makes it a current version.
    if (!created.IsAttributeNull(created.m_supercededBy))
        SetSupercededBy(created, std::nullopt);
    CountRuleHit(created);
    ReportIntegrityEvent(
        {.is = &created, .integrityRuleId = created.m_integrityRuleId, .code = ChangeCode::Create});
}

void CIntegrityScanThread::RecordSuccessor(CSqlEntity& previous, CSqlEntity& entity,
                                           ChangeCode code)
{
    // With previous row 45 and new row 120, row 45 now names 120 and drops out of the current
    // versions.
    SetSupercededBy(previous, entity.m_entityId);
    CountRuleHit(entity);
    IncEntitiesSupercededCount();
    ReportIntegrityEvent({.was = &previous,
                          .is = &entity,
                          .integrityRuleId = entity.m_integrityRuleId,
                          .code = code});
}

} // namespace KivPluginIm
