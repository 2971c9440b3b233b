/*
 * Lets the file scanner work from entities that an external scan delivers, instead of finding the
 * files itself. For a guest host, matching asks a Lua script to start that scan and moves straight
 * on to the step that processes external entities. That step carries on only if this same scanner
 * object did the matching; otherwise it deletes what was recorded since the scan began and goes
 * back to matching. Of the delivered attributes, growth and shrinkage are judged here against the
 * previous size and flags are given their names, while the rest goes to the base class.
 */
#include "core/lua/LuaInterpreter.h"
#include "plugins/im/engine/ExternalEntity.h"
#include "plugins/im/records/IntegrityEvent.h"
#include "plugins/im/records/Sql.h"
#include "plugins/im/scanners/FileIntegrityScanThread.h"
#include "plugins/im/stats/Statistics.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

// The file attributes of Windows.
constexpr std::pair<long long, const char*> kFileFlags[] = {
    {0x1, "Readonly"},       {0x2, "Hidden"},       {0x4, "System"},      {0x10, "Directory"},
    {0x20, "Archived"},      {0x40, "Device"},      {0x100, "Temporary"}, {0x200, "Sparse"},
    {0x400, "ReparsePoint"}, {0x800, "Compressed"}, {0x1000, "Offline"},  {0x2000, "NotIndexed"},
    {0x4000, "Encrypted"},
};
// "Archived" and "Normal", which every backup changes: only "flagsAll" keeps them.
constexpr long long kBackupFlags = 0x20 | 0x80;

// Joins the names of the set bits in the order of the table: 0x21 gives "Readonly,Archived". A bit
// without an entry, such as 0x80, adds nothing, and 0 gives an empty text.
wxString FlagNames(long long flags)
{
    wxString names;
    for (const auto& [bit, name] : kFileFlags) {
        if (flags & bit)
            names << (names.empty() ? "" : ",") << name;
    }
    return names;
}

struct Discarded
{
    int entities;
    int events;
};

// Takes back the versions of a type that were recorded after the marker, with all that they caused.
Discarded DiscardVersionsAfter(CSqliteDatabase& db, long long startMarker, const wxString& type)
{
    // Binds the marker as ?1 and the type as ?2. Each statement below contains fromRows, which
    // uses both.
    const auto run = [&](const auto&... pieces) {
        return db.ExecuteUpdate(Sql(pieces...), startMarker, type);
    };
    const auto id = &CSqlEntity::m_entityId;
    const auto successor = &CSqlEntity::m_supercededBy;
    const wxString fromRows = Sql(" FROM ", Table<CSqlEntity>, " WHERE ", id, ">?1 AND ",
                                  &CSqlEntity::m_entityType, "=?2");
    const wxString inRows = Sql(" IN (SELECT ", id, fromRows, ")");

    // Events and successor links are found through a subquery on the entity rows, so those rows
    // have to go last. Were they deleted first, the subquery would find nothing, and both would
    // stay behind, pointing at versions that are gone.
    const int events =
        run("DELETE FROM ", Table<CSqlIntegrityEvent>, " WHERE ", &CSqlIntegrityEvent::m_isEntity,
            inRows, " OR ", &CSqlIntegrityEvent::m_wasEntity, inRows);
    // An older version that a discarded one had replaced has no successor again: with marker 100,
    // version 90 superseded by 105 gets NULL.
    run("UPDATE ", Table<CSqlEntity>, " SET ", successor, "=NULL WHERE ", successor, inRows);
    return {.entities = run("DELETE", fromRows), .events = events};
}

} // namespace

bool CFileIntegrityScanThread::OnMatchEntities()
{
    // The test property alone takes the external path too, but without requesting a scan.
    const bool isGuest = GetDom().GET<bool>(Property::kVmsafeGuest);
    if (!isGuest && !GetDom().GET<bool>(Property::kTestExternalEntities))
        return CDirectoryIntegrityScanThread::OnMatchEntities();
    if (isGuest && !RequestExternalScan())
        return false;

    AdvanceToStep(ScanStep::ProcessExternalEntities);
    // Kept in memory only. Another scanner object that enters at the external step finds it false
    // and restarts the scan.
    m_externalMatchingDone = true;
    return true;
}

bool CFileIntegrityScanThread::RequestExternalScan()
{
    // What a failed scan has left in the queue would pass for the whole of this one's delivery.
    while (GetDom().MsgBusDequeue(ExternalEntityQueue(GetEntityType()), 0)) {
    }

    // The uuid is the script's argument and never part of its text.
    const wxString uuid = GetDom().GetWxString(Property::kUuid);
    const wxString script = Format("require 'kibo'; return SLB.kobu.imscan_enqueue_%s(...)",
                                   m_scanKind == ScanKind::Baseline ? "baseline" : "incremental");
    KIV_TRACE(s_Trace, "IMSCAN: need to start for uuid '%s'", uuid);

    InitLua(Format("%s.lua", s_Trace));
    const Lua::StackGuard guard(L());
    Lua::Push(L(), uuid);
    if (Lua().RunScript(script, 1, 1, "CFileIntegrityScanThread::OnMatchEntities()") != 0) {
        LogError("%s", Lua().LastError());
        return false;
    }

    const auto result = Lua::ToInteger(L(), -1);
    if (!result) {
        LogError("Unexpected non number return from %s", script);
        return false;
    }
    KIV_TRACE(s_Trace, "%s returns %d", script, *result);
    // Only 0 means that the scan was started. Any other number makes the matching return false,
    // with the trace above but no error in the log.
    return *result == 0;
}

bool CFileIntegrityScanThread::OnProcessExternalEntities()
{
    return m_externalMatchingDone ? CDirectoryIntegrityScanThread::OnProcessExternalEntities()
                                  : RestartExternalScan();
}

// The delivery that an earlier scanner asked for cannot be resumed.
bool CFileIntegrityScanThread::RestartExternalScan()
{
    KIV_TRACE(s_Trace,
              "Scan was aborted - deleting previously recorded entities & events and restarting.");
    try {
        BeginTransaction();
        const Discarded discarded =
            DiscardVersionsAfter(*m_db, m_highestEntityIdAtStartOfScan, GetEntityType());
        // What was seen counts as unseen again. This commits, and leads on to matching.
        OnResetSupersededBy();
        // Counted after the commit, so that a database error, which rolls the deletion back,
        // leaves the count as it was.
        IncEntitiesDeletedCount(discarded.entities);
        KIV_TRACE(s_Trace, "Deleted %d entities and %d events. Restarting the scan.",
                  discarded.entities, discarded.events);
        return true;
    } catch (const wxSQLite3Exception&) {
        RollbackAfterDatabaseError();
        return false;
    }
}

bool CFileIntegrityScanThread::ProcessExternalEntityAttribute(const CSqlEntity& entity,
                                                              const Int64Set& entityIds,
                                                              const CSqlAttribute& attribute)
{
    const wxString& name = attribute.m_name;
    if (const bool growing = EqualsAscii(name, "growing");
        growing || EqualsAscii(name, "shrinking")) {
        // Each set has a document of its own, so another set's version may know this size already.
        LoadPreviousSize(entity.m_keyCanonical, entity.m_entitySetId);
        // From here on CurrentSize() returns this size rather than m_contentSize, so it has to be
        // set before the trend is worked out. An unchanged size satisfies both directions: 100
        // before and 100 now is neither a break in growing nor in shrinking.
        m_externalSize = LeadingInteger(attribute.m_internalValue);
        const AttributeText trend = SizeTrend(growing ? m_previousSize <= m_externalSize
                                                      : m_previousSize >= m_externalSize);
        WriteAttribute(name, trend.value, {}, entityIds, trend.internalValue);
        return true;
    }

    // Takes both "flags" and "flagsAll". For an incoming 0x21, "flags" is written as 0x1 with the
    // name "Readonly", while "flagsAll" keeps 0x21 and "Readonly,Archived".
    if (name.StartsWith(L"flags")) {
        long long flags = LeadingInteger(attribute.m_value);
        if (EqualsAscii(name, "flags"))
            flags &= ~kBackupFlags;
        WriteAttribute(name, toString(flags), FlagNames(flags), entityIds,
                       attribute.m_internalValue);
        return true;
    }
    return CDirectoryIntegrityScanThread::ProcessExternalEntityAttribute(entity, entityIds,
                                                                         attribute);
}

} // namespace KivPluginIm
