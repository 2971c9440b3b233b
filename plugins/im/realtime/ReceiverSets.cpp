#include "plugins/im/realtime/ReceiverSets.h"

#include "core/base/Log.h"
#include "core/database/SqliteDatabase.h"
#include "plugins/im/engine/SystemIntegrityScannerThread.h"
#include "plugins/im/matching/FileKeyMatch.h"
#include "plugins/im/matching/HostMetaDataKeyMatch.h"
#include "plugins/im/realtime/SetReach.h"
#include "plugins/im/records/InventoryEntitySet.h"

#include <algorithm>

namespace KivPluginIm {

using namespace KivCore;

namespace {

// Takes a file to be executable or not, whichever keeps it in the set.
class PathOnlyFileKeyMatch final : public CFileIntegrityKeyMatch
{
public:
    explicit PathOnlyFileKeyMatch(wxPathFormat format) : CFileIntegrityKeyMatch(nullptr, format) {}

    bool EntityMatchesFeature(const MatchSubject& subject, const CEntitySetInfo& set,
                              const CSqlIncludeExcludeFeature& feature) const override
    {
        return IsExecutableFeature(feature)
                   ? !feature.m_exclude
                   : CFileIntegrityKeyMatch::EntityMatchesFeature(subject, set, feature);
    }
};

bool AnyMayWantBelow(const CEntityTypeInfo& type, const wxString& directory)
{
    return std::ranges::any_of(type.m_EntitySetInfo, [&](const CEntitySetInfo& set) {
        return MayWantBelow(*type.m_keyMatch, set, directory);
    });
}

} // namespace

ReceiverSets::ReceiverSets(const CDom& dom)
    : m_directoryTypeInfo(
          std::make_unique<CSqlDirectoryEntitySets>(),
          std::make_unique<CDirectoryIntegrityKeyMatch>(CIntegrityScanThread::GetPathFormat(dom))),
      m_fileTypeInfo(
          std::make_unique<CSqlFileEntitySets>(),
          std::make_unique<PathOnlyFileKeyMatch>(CIntegrityScanThread::GetPathFormat(dom))),
      m_processTypeInfo(std::make_unique<CSqlProcessEntitySets>(),
                        std::make_unique<CProcessIntegrityKeyMatch>())
{
}

void ReceiverSets::Load(CSqliteDatabase& db, const wxString& workDirectory)
{
    m_ourPrefix = workDirectory;
    // One snapshot, in case the rules are being changed.
    Transaction transaction(db, Transaction::Deferred);
    for (CEntityTypeInfo* type : {&m_directoryTypeInfo, &m_fileTypeInfo, &m_processTypeInfo})
        type->Init(db, /*onChangeEnabled=*/true);
    transaction.Commit();
}

Inclusion ReceiverSets::FindWantingSets(const CHostMetaData& entity, ChangeCode change) const
{
    if ((IsFile(entity) || IsDirectory(entity)) && IsOurFile(entity.m_key))
        return {};

    Inclusion inclusion = IsIncluded(entity);
    if (inclusion) {
        KIV_TRACE(kOnChangeTrace, "%s %s entityInfo was included in entitySetIds", entity.m_type,
                  entity.m_key);
    } else if (IsDirectory(entity)) {
        inclusion = m_fileTypeInfo.IsIncluded(entity.m_key);
        if (change == ChangeCode::Create || change == ChangeCode::Rename ||
            change == ChangeCode::Delete)
            inclusion.entitySetIds.merge(FindFileSetsBelow(entity));
        if (inclusion)
            KIV_TRACE(kOnChangeTrace, "%s %s included as File", entity.m_type, entity.m_key);
    }
    return inclusion;
}

Inclusion ReceiverSets::IsIncluded(const CHostMetaData& entity) const
{
    if (IsFile(entity))
        return m_fileTypeInfo.IsIncluded(entity.m_key);
    if (IsDirectory(entity))
        return m_directoryTypeInfo.IsIncluded(entity.m_key);
    if (EqualsAscii(entity.m_type, CSqlProcessEntitySet::EntityType()))
        return m_processTypeInfo.IsIncluded(entity.m_key, {.hostObject = &entity});
    return {};
}

Int64Set ReceiverSets::FindFileSetsBelow(const CHostMetaData& entity) const
{
    Int64Set entitySetIds;
    if (!IsDirectory(entity) || entity.m_key.empty())
        return entitySetIds;
    for (const CEntitySetInfo& set : m_fileTypeInfo.m_EntitySetInfo) {
        if (MayWantBelow(*m_fileTypeInfo.m_keyMatch, set, entity.m_key))
            entitySetIds.insert(set.m_entitySet.m_entitySetId);
    }
    return entitySetIds;
}

bool ReceiverSets::IsOurFile(const wxString& key) const
{
    return !m_ourPrefix.empty() && IsAtOrBelow(*m_fileTypeInfo.m_keyMatch, m_ourPrefix, key);
}

bool ReceiverSets::IsTreeUnwanted(const wxString& directory) const
{
    return IsOurFile(directory) || !(AnyMayWantBelow(m_fileTypeInfo, directory) ||
                                     AnyMayWantBelow(m_directoryTypeInfo, directory) ||
                                     m_directoryTypeInfo.IsIncluded(directory));
}

bool ReceiverSets::IsExtensionUnwanted(const wxString& file) const
{
    return std::ranges::none_of(m_fileTypeInfo.m_EntitySetInfo, [&](const CEntitySetInfo& set) {
        return MayWantFilesLike(*m_fileTypeInfo.m_keyMatch, set, file);
    });
}

} // namespace KivPluginIm
