#pragma once

#include "plugins/im/model/Reports.h"

namespace KivPluginIm {

// A key that has changed. Deleting it deletes its details.
class CSqlRealtimeChange : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("RealtimeChange")
    CSqlRealtimeChange();

    long long m_realtimeChangeId = 0;
    wxString m_entityType;
    wxString m_keyCanonical;
    wxString m_entitySetIds; // as toList writes them; NULL when no set wants the key
};
using CSqlRealtimeChanges = KivCore::ListOf<CSqlRealtimeChange>;

// An exchange of two names of one entity type comes as two renames, each onto the other's old name.
// The first of them says that the entity displaced from its key went to its old key, and thus does
// the second as well, which is left with nothing more to say than what is there now.
enum class ExchangeHalf : int
{
    None = 0,
    First = 1,
    Second = 2
};

// What happened to a key: one run of like notifications.
struct ChangeDetailColumns
{
    bool IsAnonymous() const { return m_user.empty() && m_process.empty(); }

    ChangeCode m_change = ChangeCode::None;
    long long m_whenChangedFirst = 0;
    long long m_whenChangedLast = 0;
    wxString m_keyCanonicalOld;
    wxString m_user;
    wxString m_process;
    ExchangeHalf m_exchange = ExchangeHalf::None; // of a rename
};

class CSqlChangeDetail : public KivCore::XMLObject, public ChangeDetailColumns
{
public:
    KIV_ELEMENT_NAME("ChangeDetail")
    CSqlChangeDetail();

    long long m_realtimeChangeId = 0;
};
using CSqlChangeDetails = KivCore::ListOf<CSqlChangeDetail>;

// A detail joined with its change.
class CSqlRealtimeChangeDetail : public CSqlRealtimeChange, public ChangeDetailColumns
{
public:
    KIV_ELEMENT_NAME("RealtimeChangeDetail")
    CSqlRealtimeChangeDetail();
};
using CSqlRealtimeChangeDetails = KivCore::ListOf<CSqlRealtimeChangeDetail>;

} // namespace KivPluginIm
