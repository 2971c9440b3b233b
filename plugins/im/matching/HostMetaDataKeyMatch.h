#pragma once

#include "core/inventory/HostMetaData.h"
#include "plugins/im/matching/SystemIntegrityKeyMatch.h"

namespace KivPluginIm {

// The matcher of an entity type that comes from the host's inventory. Its features are wildcard
// masks over the attributes of the host object in the match context, and fail without one.
class CHostMetaDataKeyMatch : public CSystemIntegrityKeyMatch
{
public:
    const char* GetEntityType() const override { return m_vocabulary.entityType; }
    bool EntityKeysAreCaseSensitive() const override { return true; }
    bool EntityMatchesFeature(const MatchSubject& subject, const CEntitySetInfo& set,
                              const CSqlIncludeExcludeFeature& feature) const override;

    // The name under which an attribute of a host object is stored and compared.
    TextView MapHmdAttrToSiAttr(TextView name) const;

    // The first attribute that is stored under that name, or null.
    const KivCore::CHostMetaData::Attribute* FindAttribute(const KivCore::CHostMetaData& object,
                                                           TextView storedName,
                                                           bool caseSensitive = true) const;
    // The attribute that gives the friendly value of another, or null.
    const KivCore::CHostMetaData::Attribute*
    FindFriendlyAttribute(const KivCore::CHostMetaData& object,
                          const KivCore::CHostMetaData::Attribute& attribute) const;

protected:
    // All that the entity types differ by.
    struct Vocabulary
    {
        const char* entityType;
        std::vector<TextView> valueFeatures;
        std::vector<TextView> friendlyFeatures;
        bool anyAttributeIsFeature = false;
        // Pairs of the host's name and the stored one.
        std::span<const std::pair<TextView, TextView>> renamings;
    };

    explicit CHostMetaDataKeyMatch(Vocabulary vocabulary) : m_vocabulary(std::move(vocabulary)) {}

private:
    bool AttributeValueMatches(const KivCore::CHostMetaData& object,
                               const CSqlIncludeExcludeFeature& feature, bool friendly) const;

    Vocabulary m_vocabulary;
};

struct CGroupIntegrityKeyMatch final : CHostMetaDataKeyMatch
{
    CGroupIntegrityKeyMatch();
};

struct CInstalledSoftwareIntegrityKeyMatch final : CHostMetaDataKeyMatch
{
    CInstalledSoftwareIntegrityKeyMatch();
};

struct CPortIntegrityKeyMatch final : CHostMetaDataKeyMatch
{
    CPortIntegrityKeyMatch();
};

struct CProcessIntegrityKeyMatch final : CHostMetaDataKeyMatch
{
    CProcessIntegrityKeyMatch();
};

struct CUserIntegrityKeyMatch final : CHostMetaDataKeyMatch
{
    CUserIntegrityKeyMatch();
};

} // namespace KivPluginIm
