/*
 * Gathers size, digests, size trends and allocated blocks of files, on top of what the directory
 * scanner records. OnRowsAhead may queue files for reading on other threads; GatherFile later
 * takes those facts through Examine, or has them read on the spot, and UseContent decides whether
 * the key can be recorded. The results rest in members that describe one file at a time:
 * FileAttributes turns them into text, and ClearEntityAttributeData must empty them before the
 * next file. The size trends also need the size that an earlier scan stored, which
 * LoadPreviousSize fetches and OnEntityUnchanged keeps current.
 */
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
    // With ?4 = 0 the IN test holds for every row, so the set does not matter; with ?4 = 7 it
    // holds for rows of set 7. One row is enough, since each of the three attributes carries the
    // size.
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
    // The size attribute is left out because it keeps the size in its value, where a change must
    // show as a change.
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
    m_fileLinks.emplace(*m_db);
    // The result is held until the examiner exists, since the examiner can protect the database
    // files only after the base class has read the database.
    const bool started = CDirectoryIntegrityScanThread::OnThreadStartup();
    // The database has been read by now, so all its files exist, and they stay while it is open.
    m_examiner.emplace([this] { return TestDestroy(); }, s_Trace,
                       GetDom().GetWxString(Property::kDbPath));
    return started;
}

void CFileIntegrityScanThread::OnExit()
{
    KIV_TRACE(s_Trace, "CFileIntegrityScanThread::OnExit() %s", GetCPUTimeStr());
    m_readAhead.reset();
    m_selectPreviousSize = {};
    m_updateInternalValue = {};
    CDirectoryIntegrityScanThread::OnExit();
}

bool CFileIntegrityScanThread::FeaturesRequireFileOpen(
    const CSqlIncludeExcludeFeatures& features) const
{
    // The walk opens entries just for this test, so sets without such a feature are spared an open
    // per entry.
    return std::ranges::any_of(features, CFileIntegrityKeyMatch::IsExecutableFeature);
}

auto CFileIntegrityScanThread::FileAttributes() -> std::span<const FileSource>
{
    using Self = const CFileIntegrityScanThread&;
    // The lambdas capture nothing and are handed the scanner, so one static table serves every
    // instance. NoteMonitored and RecordFrom both work from it, so an attribute added here is both
    // noticed and recorded.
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
    // An empty optional compares as less than any number, so without the second test a file with
    // no past would fail to count as shrinking. From 500 to 700 bytes growing holds and shrinking
    // does not; at an unchanged 500 both hold.
    return {.value = toString(holds || !m_previousSize), .internalValue = toString(CurrentSize())};
}

wxString CFileIntegrityScanThread::PathOf(const wxString& keyCanonical)
{
    // The key 2F746D70 becomes /tmp. A plain path contains a slash, which is no hex digit, and is
    // returned as it is.
    return isHexString(keyCanonical) ? FromBytes(fromHexString(keyCanonical)) : keyCanonical;
}

void CFileIntegrityScanThread::GatherAttributes(const wxString& key, EntityInfoList& rows)
{
    GatherFile(PathOf(key), rows);
    // A directory's link count can exceed one merely because it has subdirectories, so it says
    // nothing of a second name. IdentityOnDisk leaves directories out for the same reason.
    if (m_status.st_nlink > 1 && !S_ISDIR(m_status.st_mode))
        NoteLinkedFile(key, FileLinks::Identity::Of(m_status), m_status.st_nlink);
}

std::optional<FileLinks::Identity>
CFileIntegrityScanThread::IdentityOnDisk(const wxString& key) const
{
    const FileStatus file = FileStatus::Of(PathOf(key));
    if (file.error != 0 || S_ISDIR(file.status.st_mode))
        return std::nullopt;
    return FileLinks::Identity::Of(file.status);
}

void CFileIntegrityScanThread::OnRowsAhead(EntityInfoList::const_iterator row,
                                           EntityInfoList::const_iterator end)
{
    if (HasCPULimit()) {
        // The scanner's own thread is all that a limit holds back.
        m_readAhead.reset();
        return;
    }
    if (!m_readAhead) {
        const size_t threads = FileReadAhead::DefaultThreadCount();
        // Without threads m_readAhead stays empty, and Examine reads the files on this thread.
        if (threads == 0)
            return;
        m_readAhead.emplace(s_Trace, GetDom().GetWxString(Property::kDbPath), threads);
    }
    std::vector<FileReadAhead::Path> paths;
    while (row != end) {
        const wxString& key = row->entity.m_keyCanonical;
        DigestRequest request;
        // Neighbouring rows with one key become one request: if one set wants MD5 and the next
        // SHA-256, the file is queued once for both. Rows of the same key must therefore stand
        // together. GatherFile merges its rows in the same way before it asks for the result.
        for (; row != end && row->entity.m_keyCanonical == key; ++row)
            request |= MonitoredDigests(static_cast<const Set&>(*row->entitySet));
        paths.push_back({PathOf(key), request});
    }
    m_readAhead->Add(std::move(paths));
}

void CFileIntegrityScanThread::OnRowsAheadDropped()
{
    if (m_readAhead)
        m_readAhead->Clear();
}

void CFileIntegrityScanThread::GatherFile(const wxString& path, const EntityInfoList& rows)
{
    DigestRequest request;
    for (const EntityInfo& row : rows)
        request |= MonitoredDigests(static_cast<const Set&>(*row.entitySet));
    // One examination serves all rows of the file, so their digests and status come from the same
    // look at it.
    const FileFacts facts = Examine(path, request);
    if (!ReadCommonAttributes(path, rows, facts.file))
        return;
    m_contentSize = m_status.st_size;

    bool needsPreviousSize = false;
    for (const EntityInfo& row : rows) {
        const auto& set = static_cast<const Set&>(*row.entitySet);
        KIV_TRACE(s_Trace, "Gathering Attributes for EntityId: %ld EntitySetId: %ld",
                  row.entity.m_entityId, set.m_entitySetId);
        NoteMonitored(FileAttributes(), row);
        needsPreviousSize |= set.m_monitorGrowing || set.m_monitorShrinking;
    }

    // False means that the key was given up or the scan is stopping. Nothing may be gathered then,
    // or half-known content would pass for a new version.
    if (!UseContent(facts))
        return;
    if (needsPreviousSize)
        LoadPreviousSize(path);
    GatherAttributesOfEntity(path, m_monitored);
}

DigestRequest CFileIntegrityScanThread::MonitoredDigests(const Set& set) const
{
    const auto digests = ContentHasher::Request()
                             .set(ContentHasher::Md5, set.m_monitorMd5 && m_md5Allowed)
                             .set(ContentHasher::Sha1, set.m_monitorSha1)
                             .set(ContentHasher::Sha256, set.m_monitorSha256);
    // Links have a request of their own, which stays empty for a set that does not follow them. If
    // one set wants SHA-1 without following and another MD5 with following, the merged request is
    // both for a file but just MD5 for a link.
    return {.ofFile = digests, .ofLink = set.m_followLinks ? digests : ContentHasher::Request()};
}

FileFacts CFileIntegrityScanThread::Examine(const wxString& path, const DigestRequest& request)
{
    if (m_readAhead) {
        auto facts = m_readAhead->Take(path, request, [this] {
            CommitIfDue();
            return !ShouldShutdown();
        });
        // A scan takes each file as it finds it on its walk. A real-time step reads the file of
        // a record ahead, while it processes the records before: the file may have changed since,
        // or a link may have taken the place of a directory above.
        if (facts && (m_scanKind != ScanKind::Realtime || facts->HoldNow(path)))
            return std::move(*facts);
    }
    // Reached without a read-ahead, when it had nothing to give, or when its facts no longer hold.
    // The callback lets a due commit happen during a long read.
    return m_examiner->Examine(path, request, [this] { CommitIfDue(); });
}

bool CFileIntegrityScanThread::UseContent(const FileFacts& facts)
{
    switch (facts.opening) {
    case CFileContextInfo::Opening::NoContent:
        return true;
    case CFileContextInfo::Opening::Failed:
        if (IsPermissionError(facts.openError))
            AddUnreadFile();
        // AbandonKeyFor answers true when the key is given up. Otherwise the file is still
        // recorded, without digests.
        return !AbandonKeyFor(facts.openError);
    case CFileContextInfo::Opening::Opened:
        break;
    }

    if (!facts.digests)
        return !AbandonKeyAfterReading(facts.failure);
    m_md5 = (*facts.digests)[ContentHasher::Md5];
    m_sha1 = (*facts.digests)[ContentHasher::Sha1];
    m_sha256 = (*facts.digests)[ContentHasher::Sha256];
    return true;
}

// Content that changed or could not be had for now says nothing of the file: it keeps its
// previous version, as after a failure to open it. A lasting error only costs the digests.
bool CFileIntegrityScanThread::AbandonKeyAfterReading(
    const std::optional<CFileContextInfo::ReadFailure>& failure)
{
    if (!failure)
        return true; // stopped
    // Error 0 stands for a file that shrank or fell silent, so it goes the way of the transient
    // errors.
    if (failure->error != 0 && !IsTransientError(failure->error))
        return false;
    GiveUpOnKey(failure->reason);
    return true;
}

void CFileIntegrityScanThread::LoadPreviousSize(const wxString& keyCanonical, long long entitySetId)
{
    // A baseline has no past to compare with. The previous size stays empty, and both trends hold.
    if (m_scanKind == ScanKind::Baseline)
        return;
    constexpr int kValue = 0;
    constexpr int kInternalValue = 1;
    Cursor row = m_selectPreviousSize.Query(m_highestEntityIdAtStartOfScan, GetEntityType(),
                                            keyCanonical, entitySetId);
    if (!row.NextRow())
        return;
    // A trend row keeps the size in its internal value, as its value says whether the trend held.
    // A row of the size attribute has no internal value, so there the value itself is read.
    if (const int column = row.IsNull(kInternalValue) ? kValue : kInternalValue;
        !row.IsNull(column))
        m_previousSize = row.GetInt64(column);
}

void CFileIntegrityScanThread::RecordAttribute(const wxString& key, const wxString& name,
                                               const Int64Set& entityIds)
{
    // Names missing from this class's table belong to the base class.
    if (!RecordFrom(FileAttributes(), name, entityIds))
        CDirectoryIntegrityScanThread::RecordAttribute(key, name, entityIds);
}

void CFileIntegrityScanThread::ClearEntityAttributeData()
{
    // LoadPreviousSize leaves the member alone when it finds no row, so a size left over here
    // would be compared with the next file.
    m_previousSize.reset();
    m_externalSize.reset();
    CDirectoryIntegrityScanThread::ClearEntityAttributeData();
}

// A file may grow without any attribute changing. The version that is kept must learn the new size.
void CFileIntegrityScanThread::OnEntityUnchanged(const CSqlEntity& newEntity,
                                                 const CSqlEntity& previousEntity)
{
    // A file that grows from 500 to 700 bytes is still growing, so its old version stays. If that
    // version went on saying 500, a later drop to 600 would look like growth.
    if (m_previousSize && *m_previousSize != CurrentSize())
        m_updateInternalValue.Execute(CurrentSize(), previousEntity.m_entityId);
    CDirectoryIntegrityScanThread::OnEntityUnchanged(newEntity, previousEntity);
}

} // namespace KivPluginIm
