#pragma once

#include "plugins/im/matching/EntityTypeInfo.h"
#include "plugins/im/model/Reports.h"
#include "plugins/im/records/Entity.h"

#include <wx/filename.h>

#include <map>
#include <set>

namespace KivPluginIm {

// Where a key stands among the real-time sets of its type.
struct Membership
{
    // The sets that select the key.
    std::set<long long> wanted;
    // Those of them whose walk gets to the key now: a link may have taken the place of a directory
    // above since the key changed.
    std::set<long long> reached;
    // Those of them in which a scan would find the entity now.
    std::set<long long> present;
    // Whether the name holds what no set of the type takes, as a link to a directory is to a file
    // set: it is there, and nothing at the key has moved on.
    bool isOtherKind = false;
};

// The real-time sets of one entity type.
class RealtimeSets
{
public:
    // `sets` is an empty list of the type's set rows.
    RealtimeSets(KivCore::CSqliteDatabase& db, std::unique_ptr<KivCore::XMLObjectList> sets,
                 wxPathFormat format);

    bool Contains(long long setId) const { return m_sets.contains(setId); }
    size_t Count() const { return m_sets.size(); }
    const CSqlEntitySet& Get(long long setId) const { return m_sets.at(setId).info->m_entitySet; }
    int Severity(long long setId) const { return m_sets.at(setId).severity; }

    // True for files and directories, which can be looked up.
    bool AreOnDisk() const { return m_type.m_keyMatch != nullptr; }
    // Only for such a type: whether an entity of it is there, or may be for all we can tell now.
    bool Exists(const wxString& key) const { return Look(key).exists; }
    // Empty for a type that is not on disk.
    Membership Examine(const wxString& key) const;
    // What Examine gives as `wanted`, without a look at the disk.
    std::set<long long> Wanting(const wxString& key) const;
    // Whether the walk of a scan of the set, which the key is known to be in, still gets to it: a
    // link may have taken the place of a directory above.
    bool Reaches(long long setId, const wxString& key) const
    {
        return WalkReaches(m_sets.at(setId), key, true);
    }

    // True when the entity's set lists operations, and this one is not among them.
    bool CheckOperationFilter(ChangeCode code, const CSqlEntity& entity,
                              const char* traceChannel) const;

private:
    // What the name holds, for the type.
    struct Finding
    {
        bool exists;
        bool isOtherKind;
    };

    Finding Look(const wxString& key) const;

    struct Set
    {
        const CEntitySetInfo* info;
        int severity;
        size_t maxDepth;
    };

    // No deeper than the set's patterns go, and with `throughLinks`, through no link to a directory
    // that the walk does not follow.
    static bool WalkReaches(const Set& set, const wxString& key, bool throughLinks);

    CEntityTypeInfo m_type;
    std::map<long long, Set> m_sets;
};

} // namespace KivPluginIm
