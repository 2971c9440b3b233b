#include "plugins/im/scanners/FileIntegrityScanThread.h"

#include "core/base/Encoding.h"
#include "plugins/im/stats/ScanProgress.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

using Set = CSqlFileEntitySet;

const auto Literal = AttributeNameLiteral<Set>;

// Marker, type, key, set id or 0: the size that a current version of the key remembers.
wxString SelectPreviousSize()
{
    using Row = CSqlEntityAttribute;
    return Sql("SELECT ", &Row::m_value, ",", &Row::m_internalValue, " FROM ", Table<Row>,
               " WHERE ", &Row::m_entityId, "<?1 AND ", &Row::m_entityType, "=?2 AND ",
               &Row::m_keyCanonical, "=?3 AND ?4 IN (0,", &Row::m_entitySetId, ") AND ",
               &Row::m_name, " IN (", Literal(&Set::m_monitorSize), ",",
               Literal(&Set::m_monitorGrowing), ",", Literal(&Set::m_monitorShrinking), ") AND (",
               &Row::m_supercededBy, "=", CSqlEntity::kUnseen, " OR ", &Row::m_supercededBy,
               " ISNULL) LIMIT 1");
}

// Size, entity id.
wxString UpdateInternalValue()
{
    using Row = CSqlAttribute;
    return Sql("UPDATE ", Table<Row>, " SET ", &Row::m_internalValue, "=?1 WHERE ",
               &Row::m_entityId, "=?2 AND ", &Row::m_name, " IN (", Literal(&Set::m_monitorGrowing),
               ",", Literal(&Set::m_monitorShrinking), ")");
}

} // namespace

CFileIntegrityScanThread::CFileIntegrityScanThread(const CDom& dom,
                                                   std::unique_ptr<CSqlSubscan> subscan)
    : CDirectoryIntegrityScanThread(dom, std::move(subscan)),
      m_fileKeyMatch(FileIsExecutable, GetPathFormat(dom))
{
}

std::unique_ptr<XMLObjectList> CFileIntegrityScanThread::CreateEntitySetCollection() const
{
    return std::make_unique<CSqlFileEntitySets>();
}

bool CFileIntegrityScanThread::OnThreadStartup()
{
    m_selectPreviousSize = m_db->PreparePersistentStatement(SelectPreviousSize());
    m_updateInternalValue = m_db->PreparePersistentStatement(UpdateInternalValue());
    const bool started = CDirectoryIntegrityScanThread::OnThreadStartup();
    // The database has been read by now, so all its files exist, and they stay while it is open.
    m_content.ProtectDatabase(GetDom().GetWxString(Property::kDbPath));
    return started;
}

void CFileIntegrityScanThread::OnExit()
{
    KIV_TRACE(s_Trace, "CFileIntegrityScanThread::OnExit() %s", GetCPUTimeStr());
    m_selectPreviousSize = {};
    m_updateInternalValue = {};
    CDirectoryIntegrityScanThread::OnExit();
}

bool CFileIntegrityScanThread::FeaturesRequireFileOpen(
    const CSqlIncludeExcludeFeatures& features) const
{
    return std::ranges::any_of(features, CFileIntegrityKeyMatch::IsExecutableFeature);
}

auto CFileIntegrityScanThread::FileAttributes() -> std::span<const FileSource>
{
    using Self = const CFileIntegrityScanThread&;
    static const FileSource sources[] = {
        {&Set::m_monitorSize,
         [](Self self) { return AttributeText{toString(self.m_contentSize)}; }},
        {&Set::m_monitorMd5, [](Self self) { return AttributeText{toHexString(self.m_md5)}; }},
        {&Set::m_monitorSha1, [](Self self) { return AttributeText{toHexString(self.m_sha1)}; }},
        {&Set::m_monitorSha256,
         [](Self self) { return AttributeText{toHexString(self.m_sha256)}; }},
        {&Set::m_monitorGrowing,
         [](Self self) { return self.SizeTrend(self.m_previousSize <= self.m_contentSize); }},
        {&Set::m_monitorShrinking,
         [](Self self) { return self.SizeTrend(self.m_previousSize >= self.m_contentSize); }},
        {&Set::m_monitorBlocksAllocated,
         [](Self self) { return UnlessZero(self.m_status.st_blocks); }},
    };
    return sources;
}

// Every trend holds for a file without a past. The size goes along for the next scan to compare
// with.
auto CFileIntegrityScanThread::SizeTrend(bool holds) const -> AttributeText
{
    return {.value = toString(holds || !m_previousSize), .internalValue = toString(CurrentSize())};
}

void CFileIntegrityScanThread::GatherAttributes(const wxString& key, EntityInfoList& rows)
{
    if (isHexString(key))
        GatherFile(FromBytes(fromHexString(key)), rows);
    else
        GatherFile(key, rows);
}

void CFileIntegrityScanThread::GatherFile(const wxString& path, const EntityInfoList& rows)
{
    if (!ReadCommonAttributes(path, rows))
        return;
    m_contentSize = m_status.st_size;

    ContentHasher::Request digests;
    bool needsPreviousSize = false;
    for (const EntityInfo& row : rows) {
        const auto& set = static_cast<const Set&>(*row.entitySet);
        KIV_TRACE(s_Trace, "Gathering Attributes for EntityId: %ld EntitySetId: %ld",
                  row.entity.m_entityId, set.m_entitySetId);
        NoteMonitored(FileAttributes(), row);
        needsPreviousSize |= set.m_monitorGrowing || set.m_monitorShrinking;
        if (set.m_followLinks || !S_ISLNK(m_status.st_mode))
            digests |= MonitoredDigests(set);
    }

    if (digests.any() && !HashContent(path, digests))
        return;
    if (needsPreviousSize)
        LoadPreviousSize(path);
    GatherAttributesOfEntity(path, m_monitored);
}

ContentHasher::Request CFileIntegrityScanThread::MonitoredDigests(const Set& set) const
{
    return ContentHasher::Request()
        .set(ContentHasher::Md5, set.m_monitorMd5 && m_md5Allowed)
        .set(ContentHasher::Sha1, set.m_monitorSha1)
        .set(ContentHasher::Sha256, set.m_monitorSha256);
}

bool CFileIntegrityScanThread::HashContent(const wxString& path, ContentHasher::Request request)
{
    switch (m_content.OnReadContentBegin(path, m_status)) {
    case CFileContextInfo::Opening::NoContent:
        return true;
    case CFileContextInfo::Opening::Failed:
        if (IsPermissionError(errno))
            AddUnreadFile();
        return !AbandonKeyFor(errno);
    case CFileContextInfo::Opening::Opened:
        break;
    }

    auto digests = m_hasher.HashContent(path, request, [this] {
        CommitIfDue();
        return m_content.OnReadContent();
    });
    m_content.OnReadContentEnd();
    if (!digests)
        return !AbandonKeyAfterReading();
    m_md5 = std::move((*digests)[ContentHasher::Md5]);
    m_sha1 = std::move((*digests)[ContentHasher::Sha1]);
    m_sha256 = std::move((*digests)[ContentHasher::Sha256]);
    return true;
}

// Content that changed or could not be had for now says nothing of the file: it keeps its
// previous version, as after a failure to open it. A lasting error only costs the digests.
bool CFileIntegrityScanThread::AbandonKeyAfterReading()
{
    const auto& failure = m_content.Failure();
    if (!failure)
        return true; // stopped
    if (failure->error != 0 && !IsTransientError(failure->error))
        return false;
    GiveUpOnKey(failure->reason);
    return true;
}

void CFileIntegrityScanThread::LoadPreviousSize(const wxString& keyCanonical, long long entitySetId)
{
    if (m_scanKind == ScanKind::Baseline)
        return;
    constexpr int kValue = 0;
    constexpr int kInternalValue = 1;
    Cursor row = m_selectPreviousSize.Query(m_highestEntityIdAtStartOfScan, GetEntityType(),
                                            keyCanonical, entitySetId);
    if (!row.NextRow())
        return;
    if (const int column = row.IsNull(kInternalValue) ? kValue : kInternalValue;
        !row.IsNull(column))
        m_previousSize = row.GetInt64(column);
}

void CFileIntegrityScanThread::RecordAttribute(const wxString& key, const wxString& name,
                                               const Int64Set& entityIds)
{
    if (!RecordFrom(FileAttributes(), name, entityIds))
        CDirectoryIntegrityScanThread::RecordAttribute(key, name, entityIds);
}

void CFileIntegrityScanThread::ClearEntityAttributeData()
{
    m_previousSize.reset();
    m_externalSize.reset();
    CDirectoryIntegrityScanThread::ClearEntityAttributeData();
}

// A file may grow without any attribute changing. The version that is kept must learn the new size.
void CFileIntegrityScanThread::OnEntityUnchanged(const CSqlEntity& newEntity,
                                                 const CSqlEntity& previousEntity)
{
    if (m_previousSize && *m_previousSize != CurrentSize())
        m_updateInternalValue.Execute(CurrentSize(), previousEntity.m_entityId);
    CDirectoryIntegrityScanThread::OnEntityUnchanged(newEntity, previousEntity);
}

} // namespace KivPluginIm
