/*
 * Reads the attributes of one key at a time and hands their texts on to be written for the entity
 * rows that monitor them. GatherAttributes clears what the last key left, notes which rows want
 * what, and fills the members that the table of sources later reads from. Access times take a path
 * of their own, because scanning can move them: they are compared with the row's previous version,
 * and OnEntityUnchanged then corrects a version that is kept. The members hold one key's data, so
 * the steps for a key must finish before the next begins.
 */
#include "plugins/im/scanners/DirectoryIntegrityScanThread.h"

#include <climits>
#include <map>

#include <unistd.h>

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr auto kMonitorLastAccessed = &CSqlDirectoryEntitySet::m_monitorLastAccessed;

// Made once: a text from a C string passes through the locale.
const wxString& LastAccessedFlag()
{
    static const wxString flag = ColumnName(kMonitorLastAccessed);
    return flag;
}

// New row, marker: the access time of its previous version, and the one that the scan of that
// version left where that was another.
wxString SelectPreviousAccess()
{
    using Row = CSqlEntityAttribute;
    // The previous version is the row that agrees in type, key, entity set and rule. Ids below the
    // marker keep out the rows of the running scan, and a superseding id of NULL or 0 means that
    // the version is still current.
    const auto same = [](auto column) { return Sql("old.", column, "=new.", column); };
    return Sql("SELECT old.", &Row::m_value, ",old.", &Row::m_internalValue, " FROM ",
               Table<CSqlEntity>, " AS new JOIN ", Table<Row>, " AS old ON ",
               same(&CSqlEntity::m_entityType), " AND ", same(&CSqlEntity::m_keyCanonical), " AND ",
               same(&CSqlEntity::m_entitySetId), " AND ", same(&CSqlEntity::m_integrityRuleId),
               " WHERE new.", &CSqlEntity::m_entityId, "=?1 AND old.", &Row::m_entityId,
               "<?2 AND old.", &Row::m_name, "=", AttributeNameLiteral(kMonitorLastAccessed),
               " AND ifnull(old.", &Row::m_supercededBy, ",0)=0 LIMIT 1");
}

// The time left or an empty text, entity id.
wxString UpdateAccessTimeLeft()
{
    using Row = CSqlAttribute;
    // An empty text is stored as NULL, which RecordLastAccessed reads back as empty: the time left
    // was then the recorded value itself.
    return Sql("UPDATE ", Table<Row>, " SET ", &Row::m_internalValue, "=NULLIF(?1,'') WHERE ",
               &Row::m_entityId, "=?2 AND ", &Row::m_name, "=",
               AttributeNameLiteral(kMonitorLastAccessed));
}

} // namespace

CDirectoryIntegrityScanThread::CDirectoryIntegrityScanThread(const CDom& dom,
                                                             std::unique_ptr<CSqlSubscan> subscan)
    : CIntegrityScanThread(dom, std::move(subscan)),
      m_keyMatch(GetPathFormat(dom)),
      m_workDirectory(GetWorkDirectory(dom))
{
}

bool CDirectoryIntegrityScanThread::OnThreadStartup()
{
    // If the directory cannot be examined, the identity stays unset.
    if (struct stat status; !m_workDirectory.empty() && GetStatusOfTarget(m_workDirectory, status))
        m_workDirectoryIdentity = FileIdentity::Of(status);
    m_selectPreviousAccess = m_db->PreparePersistentStatement(SelectPreviousAccess());
    m_updateAccessTimeLeft = m_db->PreparePersistentStatement(UpdateAccessTimeLeft());
    return CIntegrityScanThread::OnThreadStartup();
}

void CDirectoryIntegrityScanThread::OnExit()
{
    // The statements are released before the base class does its own exit work, the reverse of the
    // order at startup.
    m_selectPreviousAccess = {};
    m_updateAccessTimeLeft = {};
    CIntegrityScanThread::OnExit();
}

// ReadCommonAttributes casts each row's set to CSqlDirectoryEntitySet without a check, so the
// collection must hold that class or one derived from it.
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
    // Static, because callers get a span into it. The null reader of the access time must not be
    // reached: RecordAttribute diverts that flag before RecordFrom, which would call it.
    static const Source sources[] = {
        {&Set::m_monitorCreated, [](Self self) { return UnlessZero(self.m_created); }},
        {&Set::m_monitorLastAccessed, nullptr},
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

// Zero means that the value is unknown. It becomes an empty text, for which RecordFrom writes no
// attribute.
auto CDirectoryIntegrityScanThread::UnlessZero(long long number) -> AttributeText
{
    return {number == 0 ? wxString() : toString(number)};
}

void CDirectoryIntegrityScanThread::GatherAttributes(const wxString& key, EntityInfoList& rows)
{
    if (ReadCommonAttributes(key, rows, FileStatus::Of(key)))
        GatherAttributesOfEntity(key, m_monitored);
}

bool CDirectoryIntegrityScanThread::ReadCommonAttributes(const wxString& path,
                                                         const EntityInfoList& rows,
                                                         const FileStatus& file)
{
    KIV_TRACE(GetTraceMask(), "Gathering attributes for %s '%s' which appears in %u entity sets",
              GetEntityType(), path, rows.size());
    // Must come before the loop below, which adds to the id sets in m_monitored; ids of the
    // previous key would otherwise stay in them.
    ClearEntityAttributeData();

    bool needsSecurity = false;
    bool needsLinkTarget = false;
    // The needs of all rows are combined, so that owner data and link target are read once for the
    // key if at least one set wants them.
    for (const EntityInfo& row : rows) {
        NoteMonitored(DirectoryAttributes(), row);
        const auto& set = static_cast<const CSqlDirectoryEntitySet&>(*row.entitySet);
        needsSecurity |= set.m_monitorOwner || set.m_monitorGroup || set.m_monitorPermissions;
        needsLinkTarget |= set.m_monitorSymLinkPath;
    }

    // After a lasting error the key goes on with its members still cleared, so a creation time of
    // 0, for example, is simply not stored.
    if (file.error != 0)
        return !AbandonKeyFor(file.error);
    m_lastAccessed = file.lastAccessed;
    m_lastModified = file.lastModified;
    m_created = file.created;
    m_status = file.status;
    // Works from the status just copied, as does the link check in GetSymlinkPath, so both have to
    // follow that assignment.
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

    // The link may have vanished since its status was taken, so a failure here is judged again by
    // its error.
    const PathAt at(path);
    std::array<char, PATH_MAX> target;
    const ssize_t length =
        at ? readlinkat(at.Directory(), at.Name(), target.data(), target.size()) : -1;
    // errno has to be read before another call can overwrite it.
    if (length < 0 && AbandonKeyFor(errno))
        return false;
    // A lasting failure or an empty target is logged and leaves the path empty; the key keeps its
    // other attributes.
    if (length < 1)
        LogSysError("readlink(%s)", path);
    else
        m_symLinkPath = FromBytes({target.data(), static_cast<size_t>(length)});
    return true;
}

void CDirectoryIntegrityScanThread::RecordAttribute(const wxString& key, const wxString& name,
                                                    const Int64Set& entityIds)
{
    if (AsWide(name) == AsWide(LastAccessedFlag()))
        RecordLastAccessed(key, entityIds);
    else
        RecordFrom(DirectoryAttributes(), name, entityIds);
}

void CDirectoryIntegrityScanThread::RecordLastAccessed(const wxString& path,
                                                       const Int64Set& entityIds)
{
    // A time of 0 was never read, so there is nothing to compare or store.
    if (entityIds.empty() || m_lastAccessed == 0)
        return;
    const wxString seen = toString(m_lastAccessed);
    // Starts as the time seen, so that a call that stores nothing counts as a time that did not
    // move.
    long long left = m_lastAccessed;
    GetFileTimestamps(path, &left, nullptr, nullptr, nullptr, nullptr);

    // Sets that were scanned apart may have seen different times.
    std::map<std::pair<wxString, wxString>, Int64Set> versions;
    for (const long long entityId : entityIds) {
        wxString value = seen;
        wxString previousLeft;
        if (Cursor previous =
                m_selectPreviousAccess.Query(entityId, m_highestEntityIdAtStartOfScan);
            previous.NextRow()) {
            previousLeft = previous.IsNull(1) ? wxString() : previous.GetString(1);
            // Suppose the previous version has value 100 and time left 150. Seeing 150 now means
            // that nobody else has read the entity, so the value stays 100; seeing 170 means an
            // access, and 170 becomes the value. Without a time left, the previous value itself is
            // what must be seen again.
            if ((previousLeft.empty() ? previous.GetString(0) : previousLeft) == seen)
                value = previous.GetString(0);
        }
        const wxString timeLeft = toString(left) == value ? wxString() : toString(left);
        // Continuing with 100 and 150: if this scan moves the time to 200, the value is still 100
        // but the kept version must learn 200, or the next scan would take 200 for a foreign
        // access.
        if (timeLeft != previousLeft)
            m_accessTimesLeft.emplace_back(entityId, timeLeft);
        versions[{value, timeLeft}].insert(entityId);
    }
    // Rows that share both texts are written together, in one call for each distinct pair.
    for (const auto& [texts, ids] : versions)
        WriteAttribute(LastAccessedFlag(), texts.first, {}, ids, texts.second);
}

// The version that is kept must learn the time that this scan left.
void CDirectoryIntegrityScanThread::OnEntityUnchanged(const CSqlEntity& newEntity,
                                                      const CSqlEntity& previousEntity)
{
    // Finding no entry means that the previous version already holds the right time. The list is
    // filled by RecordLastAccessed and emptied with the next key, so this has to run in between.
    const auto left = std::ranges::find(m_accessTimesLeft, newEntity.m_entityId,
                                        &std::pair<long long, wxString>::first);
    if (left != m_accessTimesLeft.end())
        m_updateAccessTimeLeft.Execute(left->second, previousEntity.m_entityId);
}

void CDirectoryIntegrityScanThread::ClearEntityAttributeData()
{
    for (auto& [name, entityIds] : m_monitored)
        entityIds.clear();
    // Zeroed so that a key whose status cannot be read does not inherit the values of the one
    // before it.
    m_status = {};
    m_created = m_lastAccessed = m_lastModified = 0;
    m_security = {};
    m_symLinkPath.clear();
    m_accessTimesLeft.clear();
    CIntegrityScanThread::ClearEntityAttributeData();
}

} // namespace KivPluginIm
