#pragma once

#include <wx/string.h>

#include <sys/stat.h>

namespace KivCore {

struct FileSecurityInfo
{
    wxString owner; // decimal id
    wxString ownerFriendly;
    wxString group;
    wxString groupFriendly;
    wxString permissions;         // four octal digits
    wxString permissionsFriendly; // as ls shows them
};

FileSecurityInfo FileGetSecurityInfo(const struct stat& status);

// The name of an account, empty where the id has none. Each thread remembers its answers for a few
// seconds.
wxString UserName(uid_t id);
wxString GroupName(gid_t id);

} // namespace KivCore
