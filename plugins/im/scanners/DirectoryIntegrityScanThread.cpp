#include "plugins/im/scanners/DirectoryIntegrityScanThread.h"

#include <climits>

#include <unistd.h>

namespace KivPluginIm {

using namespace KivCore;

CDirectoryIntegrityScanThread::CDirectoryIntegrityScanThread(const CDom& dom,
                                                             std::unique_ptr<CSqlSubscan> subscan)
    : CIntegrityScanThread(dom, std::move(subscan)),
      m_keyMatch(GetPathFormat(dom)),
      m_workDirectory(GetWorkDirectory(dom))
{
}

bool CDirectoryIntegrityScanThread::OnThreadStartup()
{
    if (struct stat status; !m_workDirectory.empty() && GetStatusOfTarget(m_workDirectory, status))
        m_workDirectoryIdentity = FileIdentity::Of(status);
    return CIntegrityScanThread::OnThreadStartup();
}

std::unique_ptr<XMLObjectList> CDirectoryIntegrityScanThread::CreateEntitySetCollection() const
{
    return std::make_unique<CSqlDirectoryEntitySets>();
}

// The flags and the inode generation number may be monitored too, but have no source on this
// system.
auto CDirectoryIntegrityScanThread::DirectoryAttributes() -> std::span<const Source>
{
    using Set = CSqlDirectoryEntitySet;
    using Self = const CDirectoryIntegrityScanThread&;
    static const Source sources[] = {
        {&Set::m_monitorCreated, [](Self self) { return UnlessZero(self.m_created); }},
        {&Set::m_monitorLastAccessed, [](Self self) { return UnlessZero(self.m_lastAccessed); }},
        {&Set::m_monitorLastModified, [](Self self) { return UnlessZero(self.m_lastModified); }},
        {&Set::m_monitorOwner,
         [](Self self) {
             return AttributeText{self.m_security.owner, self.m_security.ownerFriendly};
         }},
        {&Set::m_monitorGroup,
         [](Self self) {
             return AttributeText{self.m_security.group, self.m_security.groupFriendly};
         }},
        {&Set::m_monitorPermissions,
         [](Self self) {
             return AttributeText{self.m_security.permissions, self.m_security.permissionsFriendly};
         }},
        {&Set::m_monitorSymLinkPath, [](Self self) { return AttributeText{self.m_symLinkPath}; }},
        {&Set::m_monitorInodeNumber,
         [](Self self) { return UnlessZero(static_cast<long long>(self.m_status.st_ino)); }},
        {&Set::m_monitorDeviceNumber,
         [](Self self) { return UnlessZero(static_cast<long long>(self.m_status.st_dev)); }},
    };
    return sources;
}

auto CDirectoryIntegrityScanThread::UnlessZero(long long number) -> AttributeText
{
    return {number == 0 ? wxString() : toString(number)};
}

void CDirectoryIntegrityScanThread::GatherAttributes(const wxString& key, EntityInfoList& rows)
{
    if (ReadCommonAttributes(key, rows))
        GatherAttributesOfEntity(key, m_monitored);
}

bool CDirectoryIntegrityScanThread::ReadCommonAttributes(const wxString& path,
                                                         const EntityInfoList& rows)
{
    KIV_TRACE(GetTraceMask(), "Gathering attributes for %s '%s' which appears in %u entity sets",
              GetEntityType(), path, rows.size());
    ClearEntityAttributeData();

    bool needsSecurity = false;
    bool needsLinkTarget = false;
    for (const EntityInfo& row : rows) {
        NoteMonitored(DirectoryAttributes(), row);
        const auto& set = static_cast<const CSqlDirectoryEntitySet&>(*row.entitySet);
        needsSecurity |= set.m_monitorOwner || set.m_monitorGroup || set.m_monitorPermissions;
        needsLinkTarget |= set.m_monitorSymLinkPath;
    }

    if (!GetFileTimestamps(path, &m_lastAccessed, &m_lastModified, &m_created, nullptr, &m_status))
        return !AbandonKeyFor(errno);
    if (needsSecurity)
        m_security = FileGetSecurityInfo(m_status);
    return !needsLinkTarget || GetSymlinkPath(path);
}

bool CDirectoryIntegrityScanThread::AbandonKeyFor(int error)
{
    if (IsMissingFileError(error))
        NoteVanishedKey();
    else if (IsTransientError(error))
        GiveUpOnKey(SystemErrorText(error));
    else
        return false;
    return true;
}

bool CDirectoryIntegrityScanThread::GetSymlinkPath(const wxString& path)
{
    if (!S_ISLNK(m_status.st_mode))
        return true;

    const PathAt at(path);
    std::array<char, PATH_MAX> target;
    const ssize_t length =
        at ? readlinkat(at.Directory(), at.Name(), target.data(), target.size()) : -1;
    if (length < 0 && AbandonKeyFor(errno))
        return false;
    if (length < 1)
        LogSysError("readlink(%s)", path);
    else
        m_symLinkPath = FromBytes({target.data(), static_cast<size_t>(length)});
    return true;
}

void CDirectoryIntegrityScanThread::RecordAttribute(const wxString&, const wxString& name,
                                                    const Int64Set& entityIds)
{
    RecordFrom(DirectoryAttributes(), name, entityIds);
}

void CDirectoryIntegrityScanThread::ClearEntityAttributeData()
{
    for (auto& [name, entityIds] : m_monitored)
        entityIds.clear();
    m_status = {};
    m_created = m_lastAccessed = m_lastModified = 0;
    m_security = {};
    m_symLinkPath.clear();
    CIntegrityScanThread::ClearEntityAttributeData();
}

} // namespace KivPluginIm
