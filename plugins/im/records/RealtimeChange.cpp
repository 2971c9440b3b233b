/*
 * Binds the members of the change records to the column names they are stored under, each in its
 * constructor. ColumnName looks members up in these same registrations, so SQL built from the
 * records follows a name altered here.
 */
#include "plugins/im/records/RealtimeChange.h"

namespace KivPluginIm {

CSqlRealtimeChange::CSqlRealtimeChange()
{
    AddAttribute("realtimeChangeId", m_realtimeChangeId, Key);
    AddAttribute("entityType", m_entityType);
    AddAttribute("keyCanonical", m_keyCanonical);
    AddAttribute("entitySetIds", m_entitySetIds);
}

CSqlChangeDetail::CSqlChangeDetail()
{
    AddAttribute("realtimeChangeId", m_realtimeChangeId);
    AddAttribute("change", m_change);
    AddAttribute("whenChangedFirst", m_whenChangedFirst);
    AddAttribute("whenChangedLast", m_whenChangedLast);
    AddAttribute("keyCanonicalOld", m_keyCanonicalOld);
    AddAttribute("user", m_user);
    AddAttribute("process", m_process);
    AddAttribute("exchange", m_exchange);
}

// The base constructor has already registered the columns of the change itself, so only those of
// the detail are added.
CSqlRealtimeChangeDetail::CSqlRealtimeChangeDetail()
{
    AddAttribute("change", m_change);
    AddAttribute("whenChangedFirst", m_whenChangedFirst);
    AddAttribute("whenChangedLast", m_whenChangedLast);
    AddAttribute("keyCanonicalOld", m_keyCanonicalOld);
    AddAttribute("user", m_user);
    AddAttribute("process", m_process);
    AddAttribute("exchange", m_exchange);
}

} // namespace KivPluginIm
