#pragma once

#include "core/inventory/HostMetaData.h"
#include "plugins/im/records/EntitySet.h"
#include "plugins/im/records/RealtimeChange.h"

namespace KivPluginIm {

// The trace channel of both receivers and their parts.
inline constexpr const char* kOnChangeTrace = "kix.im.scanner.onChange";

// The attribute in which a renamed entity carries its former key.
inline constexpr const wchar_t* kOldNameAttribute = L"~oldName";

// What happened to an entity, when, and who did it.
struct Notification
{
    // One line for the trace.
    wxString Describe(const KivCore::CHostMetaData& entity) const;
    ChangeDetailColumns ToDetail(const KivCore::CHostMetaData& entity) const;

    ChangeCode change = ChangeCode::None;
    long long time = 0; // 0 for now
    wxString user;
    wxString process;
    wxString pid;
    ExchangeHalf exchange = ExchangeHalf::None; // of a rename
};

inline bool IsFile(const KivCore::CHostMetaData& entity)
{
    return KivCore::EqualsAscii(entity.m_type, CSqlFileEntitySet::EntityType());
}

inline bool IsDirectory(const KivCore::CHostMetaData& entity)
{
    return KivCore::EqualsAscii(entity.m_type, CSqlDirectoryEntitySet::EntityType());
}

} // namespace KivPluginIm
