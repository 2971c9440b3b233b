/*
 * Matches entity sets against the host objects that a derived class fetches, and takes the
 * attributes from the same list. Matching and gathering each make sure first that the list is
 * there, so a scan may begin at either step. For gathering, one object is looked up by its key and
 * held in m_current, the wanted attribute names are collected with the entities that want them,
 * and RecordAttribute() then reads the values from that object.
 */
#include "plugins/im/scanners/SystemIntegrityHmdScannerThread.h"

#include <algorithm>

namespace KivPluginIm {

using namespace KivCore;

bool CHostMetaDataIntegrityScanThread::GetHmdResultIfNecessary()
{
    // An empty list counts as not yet fetched: a query that finds no objects succeeds, but is run
    // again at the next call.
    if (!m_objects.empty())
        return true;

    const StatsTimer timer;
    std::optional<CHostMetaDataQueryResult> result = GetHmdResult();
    if (!result) {
        LogError("Error fetching host data for %s objects.", GetEntityType());
        return false;
    }
    // Assigned only while the list is empty, so m_current, which points into it, is not left
    // dangling by a later fetch.
    m_objects = std::move(*result);
    KIV_TRACE_IF_SLOW(timer, "%u msec fetching host meta-data for %s objects.", GetEntityType());
    return true;
}

bool CHostMetaDataIntegrityScanThread::MatchSet(const CEntitySetInfo& set,
                                                const CSqlIntegrityRule& rule)
{
    KIV_TRACE(GetTraceMask(), "MatchSet(): IntegrityRule {%d:%s} %s {%lld}", rule.m_id, rule.m_name,
              set.m_entitySet.GetElementName(), set.m_entitySet.m_entitySetId);
    if (!GetHmdResultIfNecessary())
        return false;

    const wxString noSearchBase;
    for (const CHostMetaData& object : m_objects) {
        if (ShouldShutdown()) {
            // Drops what the open transaction holds. Shutdown is not reported as a failure, so
            // true alone does not tell the caller that the set was matched to its end.
            RollbackTransaction();
            return true;
        }
        const wxString& key = object.m_key;
        if (GetKeyMatcher().EntityMatches(noSearchBase, key, {.hostObject = &object}, set)) {
            KIV_TRACE(GetTraceMask(), "Including %s", key);
            RecordMatchedEntity(set.m_entitySet, rule, key, key);
        }
    }
    return true;
}

bool CHostMetaDataIntegrityScanThread::OnGatherAttributeValues()
{
    return GetHmdResultIfNecessary() && CIntegrityScanThread::OnGatherAttributeValues();
}

bool CHostMetaDataIntegrityScanThread::GatherAttributesWithResult(const wxString& key,
                                                                  EntityInfoList& rows)
{
    if (!GetHmdResultIfNecessary())
        return false;
    // A process may well have ended before its change is taken up; it then has no attributes.
    if (SetCurrentEntity(key))
        GatherAttributes(key, rows);
    return true;
}

bool CHostMetaDataIntegrityScanThread::SetCurrentEntity(const wxString& key)
{
    // The binary search needs the objects in ascending order of m_key. Nothing here sorts them, so
    // the query has to deliver them that way; out of order, a key that is present could be missed.
    const auto found = std::ranges::lower_bound(m_objects, key, std::less(), &CHostMetaData::m_key);
    m_current = found != m_objects.end() && found->m_key == key ? &*found : nullptr;
    if (!m_current)
        LogWarning("Couldn't find %s with key %s in our list of objects.", GetEntityType(), key);
    return m_current != nullptr;
}

void CHostMetaDataIntegrityScanThread::GatherAttributes(const wxString& key, EntityInfoList& rows)
{
    KIV_TRACE(GetTraceMask(), "Gathering attributes for %s '%s' which appears in %u entity sets",
              GetEntityType(), key, rows.size());
    // Maps each attribute name to the entities that want it. If entities 7 and 9 from two sets
    // both monitor a column, it gets the ids {7, 9}, and one value serves both.
    MapStringToInt64Set attributes;
    for (const EntityInfo& row : rows)
        PopulateAttributesOfInterest(row, attributes);
    ClearEntityAttributeData();
    GatherAttributesOfEntity(key, attributes);
}

void CHostMetaDataIntegrityScanThread::PopulateAttributesOfInterest(const EntityInfo& row,
                                                                    MapStringToInt64Set& attributes)
{
    for (const char* column : row.entitySet->MonitoredColumns())
        attributes[FromUtf8(column)].insert(row.entity.m_entityId);
}

// Ignores the key, because m_current already stands for it. SetCurrentEntity() must have succeeded
// before, as the pointer is used without a test.
void CHostMetaDataIntegrityScanThread::RecordAttribute(const wxString&, const wxString& name,
                                                       const Int64Set& entityIds)
{
    const CKeyMatch& matcher = GetKeyMatcher();
    const wxString storedName = TrimAttributeName(name);
    const auto* attribute = matcher.FindAttribute(*m_current, AsWide(storedName));
    // An object that lacks the attribute gets no row for it, rather than an empty value.
    if (!attribute)
        return;
    // The friendly form is optional; without one, an empty text is written beside the value.
    const auto* friendly = matcher.FindFriendlyAttribute(*m_current, *attribute);
    WriteAttribute(storedName, attribute->Text(), friendly ? friendly->Text() : wxString(),
                   entityIds);
}

} // namespace KivPluginIm
