/*
 * Prepares a scan and fills it with the entities that the entity sets select. OnResetSupersededBy
 * marks current versions as unseen, then OnMatchEntities runs the sets in scope through MatchSet.
 * RecordMatchedEntity queues a new row per match, and SetMatchCheckpoint notes how far the
 * matching has come, so that CompareCheckpointInfoToEntity can place a key relative to that point
 * after a restart. Versions still unseen at the end count as deleted, so GiveUpBelow takes the
 * mark off again where a directory could not be listed.
 */
#include "plugins/im/engine/SystemIntegrityScannerThread.h"
#include "plugins/im/matching/EntitySetInfo.h"
#include "plugins/im/matching/SystemIntegrityKeyMatch.h"
#include "plugins/im/records/IdList.h"
#include "plugins/im/records/Sql.h"
#include "plugins/im/stats/ScanProgress.h"
#include "plugins/im/stats/Statistics.h"

namespace KivPluginIm {

using namespace KivCore;

// An empty id set means no limit, not that nothing matches. The text begins with " AND ", so it
// has to follow another condition.
wxString CIntegrityScanThread::ScopeCondition() const
{
    const auto limit = [](auto column, const Int64Set& ids) {
        return ids.empty() ? wxString() : Sql(" AND ", column, " IN ", toList(ids));
    };
    const wxString leftOut = m_rulesLeftOut.empty() ? wxString()
                                                    : Sql(" AND ", &CSqlEntity::m_integrityRuleId,
                                                          " NOT IN ", toList(m_rulesLeftOut));
    return limit(&CSqlEntity::m_integrityRuleId, m_integrityRuleIds) +
           limit(&CSqlEntity::m_entitySetId, m_entitySetIds) + leftOut;
}

// Applies the same three limits as ScopeCondition and has to change along with it. A set that is
// reset there but left out here would have its entities marked unseen and not matched again, and
// they would look deleted.
bool CIntegrityScanThread::IsInScope(const CSqlEntitySet& set) const
{
    const auto admits = [](const Int64Set& ids, long long id) {
        return ids.empty() || ids.contains(id);
    };
    return admits(m_integrityRuleIds, set.m_integrityRuleId) &&
           admits(m_entitySetIds, set.m_entitySetId) &&
           !m_rulesLeftOut.contains(set.m_integrityRuleId);
}

// Also those outside the scope: features consult them, and must select alike in every scan.
std::unique_ptr<XMLObjectList> CIntegrityScanThread::LoadEntitySets()
{
    // The order by id matters for resuming, since CompareCheckpointInfoToEntity takes a smaller
    // set id as earlier.
    auto sets = CreateEntitySetCollection();
    sets->SQLLoad(m_db->ExecuteQuery(Sql("SELECT * FROM ", sets->GetElementName(), " ORDER BY ",
                                         &CSqlEntitySet::m_entitySetId)));
    return sets;
}

bool CIntegrityScanThread::OnResetSupersededBy()
{
    if (m_scanKind == ScanKind::Incremental || m_scanKind == ScanKind::PseudoRealtime) {
        const StatsTimer timer;
        const auto successor = &CSqlEntity::m_supercededBy;
        KIV_TRACE(GetTraceMask(), "Setting %s column to 0 in current entity records.",
                  ColumnName(successor));
        BeginTransaction();
        // Versions that already have a successor are not NULL and keep it. Comparing a key later
        // gives its old version a successor or makes it current again.
        const int marked = m_db->ExecuteUpdate(
            Sql("UPDATE ", Table<CSqlEntity>, " SET ", successor, "=", CSqlEntity::kUnseen,
                " WHERE ", &CSqlEntity::m_entityType, "=?1", ScopeCondition(), " AND ", successor,
                " ISNULL AND ", &CSqlEntity::m_entityId, "<?2"),
            GetEntityType(), m_highestEntityIdAtStartOfScan);
        AddEarlierEntities(marked);
        KIV_TRACE_IF_SLOW(timer, "%u msec to set the %s column to 0 in %d old %s entity records",
                          ColumnName(successor), marked, GetEntityType());
    }
    AdvanceToStep(ScanStep::MatchEntities);
    return true;
}

bool CIntegrityScanThread::OnMatchEntities()
{
    const auto sets = LoadEntitySets();
    for (const CSqlEntitySet& set : sets->As<CSqlEntitySet>()) {
        // Leaves the step unchanged, so a later run can continue the matching from the checkpoint.
        if (ShouldShutdown())
            return true;
        if (!IsInScope(set))
            continue;

        CEntitySetInfo info(set, *sets);
        info.Init(*m_db);
        CSqlIntegrityRule rule;
        GetIntegrityRule(*m_db, set.m_integrityRuleId, rule);
        if (!MatchSet(info, rule))
            return false;
        // Also stores the matched rows still queued for this set.
        CommitTransaction();
    }
    if (!ShouldShutdown())
        AdvanceToStep(ScanStep::GatherAttributeValues);
    return true;
}

void CIntegrityScanThread::RecordMatchedEntity(const CSqlEntitySet& set,
                                               const CSqlIntegrityRule& rule, const wxString& key,
                                               const wxString& keyCanonical)
{
    // Row objects are kept and filled again for later batches, so the vector grows only when all
    // are in use. The id is set to null because a reused object has no row of its own yet.
    if (m_matchedCount == m_matched.size())
        m_matched.push_back(std::make_unique<CSqlEntity>());
    CSqlEntity& row = *m_matched[m_matchedCount++];
    row.SetAttributeNull(row.m_entityId, true);
    row.Set(row.m_entityType, GetEntityType());
    row.Set(row.m_entitySetId, set.m_entitySetId);
    row.Set(row.m_integrityRuleId, set.m_integrityRuleId);
    row.Set(row.m_integrityRuleSeverity, rule.m_severity);
    row.Set(row.m_keyCanonical, keyCanonical);
    row.Set(row.m_key, key);
    row.Set(row.m_whenScanned, TimeNowMillis());

    // The queue needs an open transaction, as CommitTransaction would otherwise return without
    // storing it.
    BeginTransaction();
    if (m_matchedCount == ScannerStatements::kRowsPerStatement)
        StoreMatchedEntities();
    IncEntitiesTotalCount();
    AddFoundEntities(1);
    CommitIfDue();
}

void CIntegrityScanThread::StoreMatchedEntities()
{
    // Only the first m_matchedCount objects are waiting; those behind them are left over from a
    // larger batch.
    m_statements->ExecuteForEach(
        &ScannerStatements::InsertEntities,
        std::span<const std::unique_ptr<CSqlEntity>>(m_matched).first(m_matchedCount),
        [](Cursor& insert, const auto& row) { row->BindInsertValues(insert); });
    m_matchedCount = 0;
}

void CIntegrityScanThread::SetMatchCheckpoint(const CSqlEntitySet& set, const wxString& key)
{
    // Set 7 and key "/etc/hosts" give "7:/etc/hosts". The record is written with the next commit,
    // together with the rows matched so far.
    m_subscan->Set(m_subscan->m_checkpointInfo, toString(set.m_entitySetId) + L':' + key);
    CommitIfDue();
}

void CIntegrityScanThread::GiveUpBelow(const CSqlEntitySet& set, const wxString& directory,
                                       const wxString& reason)
{
    GetDom().DoAgentEventWriteAndLog(AgentEvent::IntegrityError, "%s scanner cannot list %s: %s",
                                     GetEntityType(), directory, reason);

    // The keys below sort between the separator and the character after it.
    const wxString stem = directory == L"/" ? wxString() : directory;
    const auto key = &CSqlEntity::m_keyCanonical;
    const auto successor = &CSqlEntity::m_supercededBy;
    BeginTransaction();
    // For "/var/log" the range runs from "/var/log/" to "/var/log0", as '0' follows '/'. It takes
    // in "/var/log/a" but neither "/var/logs" nor the directory itself. For the root the stem is
    // empty, which avoids a doubled separator. NULL makes the versions current again, and
    // RETURNING yields their ids for m_keptVersions.
    Cursor kept = m_db->ExecuteQuery(Sql("UPDATE ", Table<CSqlEntity>, " SET ", successor,
                                         "=NULL WHERE ", &CSqlEntity::m_entityType, "=?1 AND ", key,
                                         ">?2 AND ", key, "<?3 AND ", &CSqlEntity::m_entitySetId,
                                         "=?4 AND ", &CSqlEntity::m_entityId, "<?5 AND ifnull(",
                                         successor, ",0)=0 RETURNING ", &CSqlEntity::m_entityId),
                                     GetEntityType(), stem + L'/', stem + L'0', set.m_entitySetId,
                                     m_highestEntityIdAtStartOfScan);
    while (kept.NextRow())
        m_keptVersions.insert(kept.GetInt64(0));
    if (IsComparing())
        m_skippedKeys->NoteBelow(set.m_entitySetId, directory, GetScanId());
}

// The sign tells where the checkpoint lies: negative before the given key, positive after it, zero
// at the key or where no comparison applies.
int CIntegrityScanThread::CompareCheckpointInfoToEntity(ScanStep step, const CSqlEntitySet& set,
                                                        const wxString& key) const
{
    const wxString& checkpoint = m_subscan->m_checkpointInfo;
    if (step != ScanStep::MatchEntities)
        return 0;
    // Nothing has been matched yet, so the start lies before any key.
    if (checkpoint.empty())
        return -1;

    const long long setId = LeadingInteger(checkpoint);
    if (setId < 1)
        return 0;
    // Checkpoint set 12 against set 15 gives -3, and against set 10 it gives 2; the keys matter
    // only within one set.
    if (setId != set.m_entitySetId)
        return static_cast<int>(setId - set.m_entitySetId);
    // The first colon ends the set id, so a key may itself contain colons: "7:a:b" is compared as
    // "a:b".
    const size_t colon = checkpoint.find(L':');
    return colon == wxString::npos ? 0
                                   : GetKeyMatcher().CompareKeys(checkpoint.substr(colon + 1), key);
}

} // namespace KivPluginIm
