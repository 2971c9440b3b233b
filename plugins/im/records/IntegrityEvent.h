#pragma once

#include "plugins/im/model/Reports.h"

namespace KivPluginIm {

// A stored event: the report, and what makes it readable once its entities are gone.
class CSqlIntegrityEvent : public CIntegrityEvent
{
public:
    // The status of every event that the module stores.
    static constexpr int kNoStatus = -1;

    CSqlIntegrityEvent()
    {
        AddAttribute("entityType", m_entityType);
        AddAttribute("key", m_key);
        AddAttribute("description", m_description);
    }

    wxString m_entityType;
    wxString m_key;
    wxString m_description;
};
using CSqlIntegrityEvents = KivCore::ListOf<CSqlIntegrityEvent>;

} // namespace KivPluginIm
