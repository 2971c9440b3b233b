#pragma once

#include "plugins/im/matching/SystemIntegrityKeyMatch.h"

#include <list>

namespace KivPluginIm {

// The sets that want a key. Converts to whether there is one; if not, `reason` says why.
struct Inclusion
{
    explicit operator bool() const { return !entitySetIds.empty(); }

    Int64Set entitySetIds;
    UnmatchedReason reason = UnmatchedReason::None;
};

// The entity sets of one type, loaded once so that testing a key never touches the database.
class CEntityTypeInfo
{
public:
    // `entitySets` is an empty list of the type's set rows.
    CEntityTypeInfo(std::unique_ptr<KivCore::XMLObjectList> entitySets,
                    std::unique_ptr<CSystemIntegrityKeyMatch> keyMatch);

    // Loads the sets afresh. `onChangeEnabled` keeps only the real-time sets, and
    // `bLimitToScanRulesIds` only those of the rules that an open scan is limited to.
    void Init(KivCore::CSqliteDatabase& db, bool onChangeEnabled,
              bool bLimitToScanRulesIds = false);

    // Selects as a scan does: never a search base, nor a directory that a search expression picks.
    Inclusion IsIncluded(const wxString& key, const MatchContext& context = {}) const;

    const std::unique_ptr<KivCore::XMLObjectList> m_entitySets; // also those that were not kept
    const std::unique_ptr<CSystemIntegrityKeyMatch> m_keyMatch;
    std::list<CEntitySetInfo> m_EntitySetInfo;

private:
    std::optional<TextView> GetRelativeKey(const CSqlEntitySet& set, const wxString& key,
                                           UnmatchedReason& reason) const;
    bool IsBelow(TextView directory, TextView key) const;
};

} // namespace KivPluginIm
