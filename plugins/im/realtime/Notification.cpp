#include "plugins/im/realtime/Notification.h"

#include "core/base/Format.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

const char* NameOf(ChangeCode change)
{
    switch (change) {
    case ChangeCode::Create:
        return "created";
    case ChangeCode::Update:
        return "updated";
    case ChangeCode::Delete:
        return "deleted";
    case ChangeCode::Rename:
        return "renamed";
    case ChangeCode::BaseChanged:
        return "base-changed";
    default:
        return "?unknown?";
    }
}

} // namespace

wxString Notification::Describe(const CHostMetaData& entity) const
{
    wxString text = Format("%s %s %s (%d)", entity.m_type, entity.m_key, NameOf(change), change);
    if (!process.empty())
        text += Format(" by %s", process);
    if (!pid.empty())
        text += Format(" (%s)", pid);
    if (!user.empty())
        text += Format(" by user %s", user);
    return text;
}

ChangeDetailColumns Notification::ToDetail(const CHostMetaData& entity) const
{
    return {
        .m_change = change,
        .m_whenChangedFirst = time,
        .m_whenChangedLast = time,
        .m_keyCanonicalOld =
            change == ChangeCode::Rename ? entity.GetAttribute(kOldNameAttribute) : wxString(),
        .m_user = user,
        .m_process = process.empty() || pid.empty() ? process + pid : process + L'/' + pid,
        .m_exchange = change == ChangeCode::Rename ? exchange : ExchangeHalf::None,
    };
}

} // namespace KivPluginIm
