/*
 * Collects the attributes of one key, hashes them and hands them to storage. GatherKey clears what
 * the last key left behind, runs the gathering and turns the flags found afterwards into one
 * GatherResult. Values arrive in m_attributes through WriteAttribute, filed by entity id, and
 * HashAttributes and StoreAttributes take them from there. Gathering therefore has to come before
 * hashing, and hashing before storing, because StoreAttributes writes the hash that HashAttributes
 * left in the entity.
 */
#include "core/base/Encoding.h"
#include "plugins/im/engine/SystemIntegrityScannerThread.h"
#include "plugins/im/records/Sql.h"

#include <cwctype>

namespace KivPluginIm {

using namespace KivCore;

namespace {
constexpr std::wstring_view kFlagPrefix = L"monitor";
}

// "monitorOwner" gives "owner", while "owner" and a bare "monitor" come back unchanged. The length
// test ensures that a character is left to lower.
wxString CIntegrityScanThread::TrimAttributeName(const wxString& name)
{
    const std::wstring_view flag = AsWide(name);
    if (flag.size() <= kFlagPrefix.size() || !flag.starts_with(kFlagPrefix))
        return name;
    wxString trimmed = name.substr(kFlagPrefix.size());
    trimmed[0] = static_cast<wchar_t>(std::towlower(flag[kFlagPrefix.size()]));
    return trimmed;
}

CIntegrityScanThread::GatherResult CIntegrityScanThread::GatherKey(const wxString& key,
                                                                   EntityInfoList& rows)
{
    const StatsTimer timer;
    m_attributes.Clear();
    m_reasonToGiveUp.reset();
    m_hasVanished = false;
    m_linkedRead.reset();
    const bool succeeded = GatherAttributesWithResult(key, rows);

    // Asked first, so that a gathering cut short by a stop request is not logged as a failure.
    if (ShouldShutdown())
        return GatherResult::Stopped;
    if (!succeeded) {
        // Takes back all work since the last commit, which may include earlier keys.
        RollbackTransaction();
        LogError("Failing scan of %s due to GatherAttributesWithResult failure.", GetEntityType());
        return GatherResult::Failed;
    }
    if (m_hasVanished)
        return GatherResult::Vanished;
    if (m_reasonToGiveUp) {
        GetDom().DoAgentEventWriteAndLog(AgentEvent::IntegrityError, "%s scanner skipping %s: %s",
                                         GetEntityType(), key, *m_reasonToGiveUp);
        return GatherResult::GivenUp;
    }
    KIV_TRACE_IF_SLOW(timer, "%u msec in GatherAttributes() for %s with key '%s'", GetEntityType(),
                      key);
    return GatherResult::Gathered;
}

void CIntegrityScanThread::NoteLinkedFile(const wxString& key, const FileLinks::Identity& identity,
                                          unsigned long long links)
{
    // Read before Note records the new identity. If the key was noted as A and is now B, this
    // holds A; for a first sighting or an unchanged identity it ends up empty.
    std::optional<FileLinks::Identity> replaced = m_fileLinks->Of(key);
    if (replaced == identity)
        replaced.reset();
    m_fileLinks->Note(key, identity);
    m_linkedRead = {key, identity, links, replaced};
}

bool CIntegrityScanThread::GatherAttributesWithResult(const wxString& key, EntityInfoList& rows)
{
    GatherAttributes(key, rows);
    return true;
}

// FindRenameSource reads the size and the digests, so values left from the previous entity could
// match this one to a wrong source.
void CIntegrityScanThread::ClearEntityAttributeData()
{
    m_attributes.Clear();
    m_contentSize = 0;
    m_md5.clear();
    m_sha1.clear();
    m_sha256.clear();
}

void CIntegrityScanThread::GatherAttributesOfEntity(const wxString& key,
                                                    const MapStringToInt64Set& attributes)
{
    BeginTransaction();
    for (const auto& [name, entityIds] : attributes) {
        const StatsTimer timer;
        RecordAttribute(key, name, entityIds);
        KIV_TRACE_IF_SLOW(timer, "%u msec to record attribute %s of %s %s",
                          name.Mid(kFlagPrefix.size()), GetEntityType(), key);
    }
}

void CIntegrityScanThread::WriteAttribute(const wxString& name, const wxString& value,
                                          const wxString& friendlyValue, const Int64Set& entityIds,
                                          const wxString& internalValue)
{
    m_attributes.Add(TrimAttributeName(name), value, friendlyValue, entityIds, internalValue);
}

void CIntegrityScanThread::SetAttributeHash(CSqlEntity& entity)
{
    HashAttributes(entity);
    StoreAttributes(entity);
}

// Changes the entity in memory only, so that an unchanged entity can be dropped before its
// attributes are stored.
void CIntegrityScanThread::HashAttributes(CSqlEntity& entity)
{
    AssignBytes(entity.m_attributeHash, m_attributes.Hash(entity.m_entityId));
    entity.SetAttributeNull(entity.m_attributeHash, false);
}

void CIntegrityScanThread::StoreAttributes(const CSqlEntity& entity)
{
    const StatsTimer timer;
    // Kept attributes may wait here for a full batch; CommitTransaction stores the rest.
    m_attributes.Keep(entity.m_entityId);
    if (m_reporter->RemembersVersions())
        m_reporter->RememberAttributes(entity.m_entityId, m_attributes.Values(entity.m_entityId));
    // Nothing reads the attributes of a baseline's rows before its commit.
    if (m_scanKind != ScanKind::Baseline ||
        m_attributes.KeptCount() >= ScannerStatements::kRowsPerStatement)
        m_attributes.StoreKept(*m_statements);
    // Until this update the row has no stored hash, and DeleteIfArtifact takes an old row without
    // one for the remains of an interrupted scan.
    m_statements->updateAttributeHash.Execute(entity.m_attributeHash, TimeNowMillis(),
                                              entity.m_entityId);
    KIV_TRACE_IF_SLOW(timer, "%u msec to compute and set the %s of %s %lld with key '%s'",
                      ColumnName(&CSqlEntity::m_attributeHash), GetEntityType(), entity.m_entityId,
                      entity.m_key);
}

} // namespace KivPluginIm
