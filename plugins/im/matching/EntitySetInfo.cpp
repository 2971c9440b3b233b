/*
 * Loads the include and exclude elements of one entity set from the database and derives from them
 * how deep a matching key can lie. Init reads both row lists first and then gathers the element
 * ids they mention, so the ids must be collected again whenever the lists change. The depth is
 * worked out on demand from the same lists.
 */
#include "plugins/im/matching/EntitySetInfo.h"

#include "core/database/SqliteDatabase.h"
#include "plugins/im/records/Sql.h"

#include <algorithm>

namespace KivPluginIm {

using namespace KivCore;

namespace {

template <class Row>
void LoadRowsOfSet(CSqliteDatabase& db, const CSqlEntitySet& set, const wxString& order,
                   ListOf<Row>& rows)
{
    // Rows of an earlier load are dropped first, so a second Init does not depend on how SQLLoad
    // treats a filled list.
    rows.SetToDefaults();
    rows.SQLLoad(db.ExecuteQuery(Sql("SELECT * FROM ", Table<Row>, " WHERE ", &Row::m_entitySetId,
                                     "=?1 AND ", &Row::m_entityType, "=?2 ORDER BY ", order),
                                 set.m_entitySetId, set.GetEntityType()));
}

} // namespace

void CEntitySetInfo::Init(CSqliteDatabase& db)
{
    GetFeatures(db);
    GetPatterns(db);
    GetUniqueIncludeExcludeIds();
}

void CEntitySetInfo::GetFeatures(CSqliteDatabase& db)
{
    LoadRowsOfSet(db, m_entitySet, Sql(&CSqlIncludeExcludeFeature::m_exclude),
                  m_includeExcludeFeatures);
}

void CEntitySetInfo::GetPatterns(CSqliteDatabase& db)
{
    using Row = CSqlIncludeExcludePattern;
    LoadRowsOfSet(db, m_entitySet, Sql(&Row::m_includeExcludeId, ",", &Row::m_exclude),
                  m_includeExcludePatterns);
}

void CEntitySetInfo::GetUniqueIncludeExcludeIds()
{
    m_includeExcludeIds.clear();
    for (const auto& pattern : m_includeExcludePatterns)
        m_includeExcludeIds.insert(pattern.m_includeExcludeId);
    for (const auto& feature : m_includeExcludeFeatures)
        m_includeExcludeIds.insert(feature.m_includeExcludeId);
}

size_t CEntitySetInfo::MaxKeyPathDepth() const
{
    // The patterns of other elements say nothing of how deep such an element reaches.
    const auto includesByFeaturesAlone = [this](const CSqlIncludeExcludeFeature& feature) {
        return !feature.m_exclude &&
               std::ranges::count(m_includeExcludePatterns, feature.m_includeExcludeId,
                                  &CSqlIncludeExcludePattern::m_includeExcludeId) == 0;
    };
    // Without patterns nothing bounds the depth, and one include element with features but no
    // pattern lifts the bound for the whole set.
    if (m_includeExcludePatterns.empty() ||
        std::ranges::any_of(m_includeExcludeFeatures, includesByFeaturesAlone))
        return kUnlimitedDepth;

    size_t depth = 0;
    for (const auto& pattern : m_includeExcludePatterns) {
        if (pattern.m_patternParts.Index(L"**") != wxNOT_FOUND)
            return kUnlimitedDepth;
        // Exclude patterns count too, which can only raise the limit: patterns of 2 and 4 parts
        // give 4.
        depth = std::max(depth, pattern.m_patternParts.size());
    }
    return depth;
}

} // namespace KivPluginIm
