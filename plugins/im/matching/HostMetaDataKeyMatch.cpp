/*
 * Matches features of inventory entities against the attributes of a host object. Each constructor
 * fills a vocabulary that says which feature names refer to attributes, and EntityMatchesFeature
 * sends other names to the general matcher. Attribute lookups go through the renaming table, so
 * features are written with the stored names and not the host's. A feature on a friendly value
 * takes two lookups: first the attribute itself, then the one stored under its name plus
 * "Friendly".
 */
#include "plugins/im/matching/HostMetaDataKeyMatch.h"

#include "plugins/im/records/InventoryEntitySet.h"

#include <algorithm>

namespace KivPluginIm {

using namespace KivCore;

namespace {

// The account of a port or a process is stored as its id, with its name as the friendly value.
constexpr std::pair<TextView, TextView> kAccountRenamings[] = {{L"user", L"userFriendly"},
                                                               {L"userId", L"user"},
                                                               {L"group", L"groupFriendly"},
                                                               {L"groupId", L"group"}};

} // namespace

CGroupIntegrityKeyMatch::CGroupIntegrityKeyMatch()
    : CHostMetaDataKeyMatch({.entityType = CSqlGroupEntitySet::EntityType()})
{
}

CInstalledSoftwareIntegrityKeyMatch::CInstalledSoftwareIntegrityKeyMatch()
    : CHostMetaDataKeyMatch({.entityType = CSqlInstalledSoftwareEntitySet::EntityType(),
                             .valueFeatures = {L"manufacturer", L"name"}})
{
}

// The vocabulary holds only a span over the renaming table and does not own it. The table is
// static, so it outlives the matcher.
CPortIntegrityKeyMatch::CPortIntegrityKeyMatch()
    : CHostMetaDataKeyMatch({.entityType = CSqlPortEntitySet::EntityType(),
                             .valueFeatures = {L"path", L"process"},
                             .friendlyFeatures = {L"user", L"group"},
                             .renamings = kAccountRenamings})
{
}

CProcessIntegrityKeyMatch::CProcessIntegrityKeyMatch()
    : CHostMetaDataKeyMatch({.entityType = CSqlProcessEntitySet::EntityType(),
                             .valueFeatures = {L"path", L"commandLine"},
                             .friendlyFeatures = {L"user", L"group"},
                             .renamings = kAccountRenamings})
{
}

// With anyAttributeIsFeature set, no feature name reaches the general matcher, so a feature that
// the object has no attribute for fails.
CUserIntegrityKeyMatch::CUserIntegrityKeyMatch()
    : CHostMetaDataKeyMatch({.entityType = CSqlUserEntitySet::EntityType(),
                             .friendlyFeatures = {L"group"},
                             .anyAttributeIsFeature = true})
{
}

bool CHostMetaDataKeyMatch::EntityMatchesFeature(const MatchSubject& subject,
                                                 const CEntitySetInfo& set,
                                                 const CSqlIncludeExcludeFeature& feature) const
{
    const auto isAmong = [&](const std::vector<TextView>& names) {
        return std::ranges::any_of(names, [&](TextView name) { return HasName(feature, name); });
    };
    // Looked up apart from the other names, so that for a user "group" is compared by its friendly
    // value although every attribute counts as a feature.
    const bool friendly = isAmong(m_vocabulary.friendlyFeatures);
    if (!friendly && !m_vocabulary.anyAttributeIsFeature && !isAmong(m_vocabulary.valueFeatures))
        return CSystemIntegrityKeyMatch::EntityMatchesFeature(subject, set, feature);

    const CHostMetaData* object = subject.context.hostObject;
    return object && AttributeValueMatches(*object, feature, friendly);
}

bool CHostMetaDataKeyMatch::AttributeValueMatches(const CHostMetaData& object,
                                                  const CSqlIncludeExcludeFeature& feature,
                                                  bool friendly) const
{
    // Feature names are found in any letter case, while the friendly lookup that may follow is
    // case-sensitive.
    const CHostMetaData::Attribute* attribute =
        FindAttribute(object, AsWide(feature.m_name), false);
    // For a port, the feature "user" finds the host's userId, which is stored as user;
    // userFriendly then leads to the host's user. Without that second attribute the feature fails
    // and does not fall back on the id.
    if (attribute && friendly)
        attribute = FindFriendlyAttribute(object, *attribute);
    return attribute && MatchesWildcard(attribute->Text(), feature.m_value,
                                        IsCaseSensitive(feature.m_caseSensitive));
}

TextView CHostMetaDataKeyMatch::MapHmdAttrToSiAttr(TextView name) const
{
    // One step only: userId becomes user and is not carried on to userFriendly.
    for (const auto& [hostName, storedName] : m_vocabulary.renamings) {
        if (name == hostName)
            return storedName;
    }
    return name;
}

const CHostMetaData::Attribute* CHostMetaDataKeyMatch::FindAttribute(const CHostMetaData& object,
                                                                     TextView storedName,
                                                                     bool caseSensitive) const
{
    for (const CHostMetaData::Attribute& attribute : object.Attributes()) {
        if (CompareText(MapHmdAttrToSiAttr(AsWide(attribute.name)), storedName, caseSensitive) == 0)
            return &attribute;
    }
    return nullptr;
}

const CHostMetaData::Attribute*
CHostMetaDataKeyMatch::FindFriendlyAttribute(const CHostMetaData& object,
                                             const CHostMetaData::Attribute& attribute) const
{
    const std::wstring storedName(MapHmdAttrToSiAttr(AsWide(attribute.name)));
    return FindAttribute(object, storedName + L"Friendly");
}

} // namespace KivPluginIm
