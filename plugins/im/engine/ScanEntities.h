#pragma once

#include "core/database/Statement.h"
#include "plugins/im/records/Entity.h"
#include "plugins/im/records/EntitySet.h"

#include <functional>
#include <list>

namespace KivPluginIm {

// A new version of an entity and the set that it belongs to, which outlives it.
struct EntityInfo
{
    CSqlEntity entity;
    const CSqlEntitySet* entitySet = nullptr;
};

// The new versions of one key, one for each set.
using EntityInfoList = std::list<EntityInfo>;

// Reads the rows that a run has recorded, key by key in ascending order. It reads some keys ahead
// and holds no cursor between calls, so the caller may write and commit.
class ScanEntities
{
public:
    // Told of the rows of whole keys, in order, as they are read ahead.
    using RowsAhead = std::function<void(EntityInfoList::const_iterator first,
                                         EntityInfoList::const_iterator end)>;

    // `select` is selectScanEntitiesAfterCheckpoint. Rows of a set not in `sets` are passed over.
    ScanEntities(KivCore::Statement& select, long long startMarker, const wxString& entityType,
                 const KivCore::XMLObjectList& sets, RowsAhead onRowsAhead);

    // The rows of the next key, empty at the end. They are valid until the next call.
    EntityInfoList& GetSubscanEntitys();
    // Forgets what was read ahead and goes on with the first key after `checkpoint`.
    void RestartAfter(const wxString& checkpoint);

private:
    void ReadAhead();

    KivCore::Statement& m_select;
    long long m_startMarker;
    wxString m_entityType;
    std::unordered_map<long long, const CSqlEntitySet*> m_sets;
    RowsAhead m_onRowsAhead;
    wxString m_lastKeyRead;
    bool m_isAtEnd = false;

    // The rows go round these lists, so that none is built anew.
    EntityInfoList m_spare;
    EntityInfoList m_ahead;
    EntityInfoList m_current;
};

} // namespace KivPluginIm
