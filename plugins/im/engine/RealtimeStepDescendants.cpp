#include "plugins/im/engine/RealtimeStep.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

struct KeyRange
{
    wxString first;
    wxString beyond;
};

// The keys below a directory: from the first that begins with it and the separator, up to but not
// including the first that begins with it and the next character.
KeyRange RangeBelow(const CSystemIntegrityKeyMatch& matcher, const wxString& directory)
{
    const wchar_t separator = *matcher.GetEntityKeySeparator();
    return {directory + separator, directory + static_cast<wchar_t>(separator + 1)};
}

} // namespace

// Carries what was in a renamed directory over to the new name, where its set still finds it.
void RealtimeStep::HandleRenamedEntity(const wxString& newKey, const Detail& detail)
{
    const wxString& oldKey = detail.m_keyCanonicalOld;
    CSqlEntitys descendants;
    LoadDepartedDescendants(oldKey, descendants);
    const bool movesOn = !descendants.empty() && m_records.IsRenamePending(m_entityType, newKey);

    for (CSqlEntity& descendant : descendants) {
        const wxString key = newKey + descendant.m_keyCanonical.Mid(oldKey.length());
        const long long setId = descendant.m_entitySetId;
        const Membership sets = SetsOf(descendant.m_entityType).Examine(key);
        if ((movesOn ? sets.wanted : sets.present).contains(setId) &&
            !LoadCurrentVersions(descendant.m_entityType, key).contains(setId)) {
            CSqlEntity copy;
            InsertCopy(copy, descendant, key);
            RecordArrival({.renamed = &descendant}, copy, detail);
        } else {
            RecordDeletion(descendant, detail);
        }
    }
}

// A directory that was moved out of sight takes its contents along.
void RealtimeStep::HandleDeletedEntity(const wxString& key, const Detail& detail)
{
    CSqlEntitys descendants;
    LoadDepartedDescendants(key, descendants);
    for (CSqlEntity& descendant : descendants)
        RecordDeletion(descendant, detail);
}

// The current versions below a directory that are no longer there, and have no rename of their own.
void RealtimeStep::LoadDepartedDescendants(const wxString& directory, CSqlEntitys& descendants)
{
    if (!m_leafSets || directory.empty())
        return;

    const StatsTimer timer;
    const CSystemIntegrityKeyMatch& matcher = m_scanner.GetKeyMatcher();
    const auto [first, beyond] = RangeBelow(matcher, directory);
    for (const char* entityType : {matcher.GetEntityType(), matcher.GetEntityLeafType()})
        descendants.SQLLoad(m_selectDescendants.Query(entityType, first, beyond));
    KIV_TRACE_IF_SLOW(timer, "%u msec loading %u entity records for path rename handling",
                      descendants.size());

    std::erase_if(descendants.Children(), [this](const auto& item) {
        const auto& version = static_cast<const CSqlEntity&>(*item);
        const RealtimeSets& sets = SetsOf(version.m_entityType);
        return !sets.Contains(version.m_entitySetId) ||
               m_records.IsRenamePending(version.m_entityType, version.m_keyCanonical) ||
               sets.Examine(version.m_keyCanonical).present.contains(version.m_entitySetId);
    });
}

std::map<wxString, Int64Set> RealtimeStep::SetsBelow(const wxString& directory)
{
    std::map<wxString, Int64Set> sets;
    if (!m_leafSets || directory.empty())
        return sets;

    const CSystemIntegrityKeyMatch& matcher = m_scanner.GetKeyMatcher();
    const auto [first, beyond] = RangeBelow(matcher, directory);
    for (const char* entityType : {matcher.GetEntityType(), matcher.GetEntityLeafType()}) {
        for (Cursor row = m_selectSetsBelow.Query(entityType, first, beyond); row.NextRow();) {
            if (SetsOf(entityType).Contains(row.GetInt64(0)))
                sets[entityType].insert(row.GetInt64(0));
        }
    }
    return sets;
}

const RealtimeSets& RealtimeStep::SetsOf(const wxString& entityType) const
{
    return entityType == m_entityType ? m_sets : *m_leafSets;
}

} // namespace KivPluginIm
