#pragma once

#include "plugins/im/records/EntitySet.h"
#include "plugins/im/records/IncludeExclude.h"

namespace KivPluginIm {

// One entity set with its include and exclude elements: all that matching needs to know of it.
class CEntitySetInfo
{
public:
    static constexpr size_t kUnlimitedDepth = 2147483647;

    // `entitySets` are the sets of the same type, which features may consult. Neither is owned.
    CEntitySetInfo(const CSqlEntitySet& entitySet, const KivCore::XMLObjectList& entitySets)
        : m_entitySet(entitySet), m_entitySets(entitySets)
    {
    }

    // Loads the features and patterns, in place of any held before, and collects their ids.
    void Init(KivCore::CSqliteDatabase& db);
    // Collects the ids of the features and patterns held.
    void GetUniqueIncludeExcludeIds();

    bool HasCriteria() const { return !m_includeExcludeIds.empty(); }
    // The most components that a matching key can have below the search base.
    size_t MaxKeyPathDepth() const;

    const CSqlEntitySet& m_entitySet;
    const KivCore::XMLObjectList& m_entitySets;
    CSqlIncludeExcludeFeatures m_includeExcludeFeatures;
    CSqlIncludeExcludePatterns m_includeExcludePatterns;
    Int64Set m_includeExcludeIds;

private:
    void GetFeatures(KivCore::CSqliteDatabase& db);
    void GetPatterns(KivCore::CSqliteDatabase& db);
};

} // namespace KivPluginIm
