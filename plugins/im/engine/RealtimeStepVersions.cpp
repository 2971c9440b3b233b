#include "core/base/Encoding.h"
#include "plugins/im/engine/RealtimeStep.h"
#include "plugins/im/stats/Statistics.h"

namespace KivPluginIm {

using namespace KivCore;

RealtimeStep::Versions RealtimeStep::LoadCurrentVersions(const wxString& entityType,
                                                         const wxString& key)
{
    CSqlEntitys rows;
    rows.SQLLoad(m_selectCurrentEntitiesByKey.Query(entityType, key));

    Versions versions;
    for (const CSqlEntity& row : rows) {
        if (!SetsOf(entityType).Contains(row.m_entitySetId))
            continue;
        if (const auto older = versions.find(row.m_entitySetId); older != versions.end()) {
            KIV_TRACE(m_trace, "Deleting additional existing target entity id %d with key '%s'",
                      older->second.m_entityId, key);
            Supersede(older->second, row.m_entityId);
        }
        versions[row.m_entitySetId].CopyFrom(row);
    }
    return versions;
}

// Reads the entity into a new version for each set in which it is present.
RealtimeStep::GatherResult RealtimeStep::CreateNewEntitiesForRealtimeChange(ChangedKey& changed,
                                                                            Versions& entities)
{
    EntityInfoList rows;
    for (const long long setId : changed.sets.present) {
        EntityInfo& row = rows.emplace_back();
        row.entitySet = &m_sets.Get(setId);
        InsertVersion(row.entity, setId, changed.key, TimeNowMillis());
    }
    if (rows.empty())
        return GatherResult::Gathered;

    const GatherResult result = m_scanner.GatherKey(changed.key, rows);
    if (result == GatherResult::Stopped || result == GatherResult::Failed)
        return result;
    // What vanished while it was being read would seem to have lost its attributes. Where a link
    // has taken the place of a directory above meanwhile, the read may have followed it, which a
    // scan does not: the entity has gone from the set as well.
    const bool hasVanished =
        result == GatherResult::Vanished || (m_sets.AreOnDisk() && !m_sets.Exists(changed.key));
    if (result == GatherResult::GivenUp && !hasVanished)
        return result;

    if (hasVanished)
        changed.sets.present.clear();
    else if (m_sets.AreOnDisk()) {
        // One look for each set: what is present is reached.
        std::erase_if(changed.sets.reached,
                      [&](long long setId) { return !m_sets.Reaches(setId, changed.key); });
        std::erase_if(changed.sets.present,
                      [&](long long setId) { return !changed.sets.reached.contains(setId); });
    }
    for (EntityInfo& row : rows) {
        if (!changed.sets.present.contains(row.entity.m_entitySetId)) {
            m_scanner.DeleteEntity(row.entity);
        } else {
            m_scanner.SetAttributeHash(row.entity);
            entities[row.entity.m_entitySetId].CopyFrom(row.entity);
        }
    }
    return GatherResult::Gathered;
}

void RealtimeStep::InsertVersion(CSqlEntity& entity, long long setId, const wxString& key,
                                 long long whenScanned)
{
    entity.Set(entity.m_entityType, m_entityType);
    entity.Set(entity.m_entitySetId, setId);
    entity.Set(entity.m_integrityRuleId, m_sets.Get(setId).m_integrityRuleId);
    entity.Set(entity.m_integrityRuleSeverity, m_sets.Severity(setId));
    entity.Set(entity.m_keyCanonical, key);
    entity.Set(entity.m_key, key);
    entity.Set(entity.m_whenScanned, whenScanned);
    Insert(entity);
}

// What was not read bears the time of the change that it follows, and one that was read the time of
// the read, which may be long after: what it found may have come to the key since.
void RealtimeStep::InsertVersionWithoutAttributes(CSqlEntity& entity, long long setId,
                                                  const wxString& key, const Detail& detail)
{
    InsertVersion(entity, setId, key, detail.m_whenChangedLast);
    AssignBytes(entity.m_attributeHash, m_attributeHashNull);
    entity.SetAttributeNull(entity.m_attributeHash, false);
    m_scanner.m_statements->updateAttributeHash.Execute(entity.m_attributeHash,
                                                        entity.m_whenScanned, entity.m_entityId);
}

// A copy keeps the values, but bears the time of the change that brought them to the key, if later:
// it was not at the key before, whatever its values say.
void RealtimeStep::InsertCopy(CSqlEntity& copy, const CSqlEntity& original, const wxString& key,
                              const Detail& detail)
{
    const StatsTimer timer;
    copy.CopyFrom(original);
    copy.SetAttributeNull(copy.m_entityId, true);
    copy.Set(copy.m_keyCanonical, key);
    copy.Set(copy.m_key, key);
    copy.Set(copy.m_whenScanned, std::max(original.m_whenScanned, detail.m_whenChangedLast));
    Insert(copy);
    const int count = m_copyAttributes.Execute(copy.m_entityId, original.m_entityId);
    m_scanner.m_reporter->RememberCopy(copy.m_entityId, original.m_entityId);
    KIV_TRACE_IF_SLOW(timer, "%u msec copying %d attributes to renamed %s '%s'", count,
                      copy.m_entityType, key);
}

void RealtimeStep::Insert(CSqlEntity& entity)
{
    entity.SQLInsert(m_db, m_scanner.m_statements->insertEntity);
    IncEntitiesTotalCount();
    KIV_TRACE(m_trace,
              "Created a new %1$s entity with entityId %2$lld referenced by %1$sSetId %3$lld. "
              "Key is %4$s",
              entity.m_entityType, entity.m_entityId, entity.m_entitySetId, entity.m_key);
}

bool RealtimeStep::HasAttributes(const CSqlEntity& entity) const
{
    return AsBytes(entity.m_attributeHash) != m_attributeHashNull;
}

bool RealtimeStep::WasSeenAfter(const CSqlEntity& entity, const Detail& detail) const
{
    return entity.m_whenScanned > detail.m_whenChangedLast && HasAttributes(entity);
}

} // namespace KivPluginIm
