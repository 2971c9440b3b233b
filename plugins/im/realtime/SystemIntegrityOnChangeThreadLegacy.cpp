/*
 * Runs a thread that opens the database, has the platform start its monitoring, and then does
 * periodic work until it is told to stop. Changes come in through OnEntityChanged, which hands
 * them on only while there is a store; the record of the entity is then looked up or added, and
 * the change is kept if the record is wanted. The loop's pass, the incoming changes and the moving
 * of records all hold m_lock, so one thread at a time works on the store.
 */
#include "plugins/im/realtime/SystemIntegrityOnChangeThreadLegacy.h"

#include "core/base/Log.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr const char* kLockTrace = "imlock";

} // namespace

CSystemIntegrityOnChangeThreadLegacy::CSystemIntegrityOnChangeThreadLegacy(const CDom& dom,
                                                                           Backoff backoff)
    : CRunnable(dom), CChangeReceiver(dom, backoff)
{
}

bool CSystemIntegrityOnChangeThreadLegacy::Open()
{
    const std::lock_guard lock(m_lock);
    if (!OpenDb())
        return false;
    StartMonitoring(m_sets.Directories().m_EntitySetInfo);
    StartMonitoring(m_sets.Files().m_EntitySetInfo);
    return true;
}

void CSystemIntegrityOnChangeThreadLegacy::OnRun()
{
    // When the database does not open, the run ends here, before any monitoring or periodic work.
    if (!Open())
        return;
    while (!TestDestroy()) {
        {
            // The inner block gives the lock back before the pause. Held across the pause, it
            // would make OnEntityChanged wait for the whole interval.
            const std::lock_guard lock(m_lock);
            RunPeriodicWork(m_settings.pollIntervalMs);
        }
        OnMainLoopSleep(m_settings.UpdateIntervalMs());
    }
}

void CSystemIntegrityOnChangeThreadLegacy::OnExit()
{
    const std::lock_guard lock(m_lock);
    CloseDb();
}

void CSystemIntegrityOnChangeThreadLegacy::MoveOnChangeRecords()
{
    const std::lock_guard lock(m_lock);
    KIV_TRACE(kLockTrace, "MoveOnChangeRecords Begin");
    CChangeReceiver::MoveOnChangeRecords();
    KIV_TRACE(kLockTrace, "MoveOnChangeRecords End");
}

void CSystemIntegrityOnChangeThreadLegacy::OnEntityChanged(const CHostMetaData& entity,
                                                           const Notification& notification)
{
    const std::lock_guard lock(m_lock);
    KIV_TRACE(kLockTrace, "OnEntityChanged Begin");
    // OnEntityChangedInternal and AddRecord use m_store without a test of their own, so a change
    // that comes while there is no store is dropped here.
    if (m_store)
        RunIntake(entity, notification);
    KIV_TRACE(kLockTrace, "OnEntityChanged End");
}

bool CSystemIntegrityOnChangeThreadLegacy::OnEntityChangedInternal(const CHostMetaData& entity,
                                                                   const Notification& notification)
{
    auto record = m_store->FindRecord(entity);
    if (!record)
        record = AddRecord(entity, notification.change);
    // The order matters: AddChange needs a record, and a record that is not wanted gives false
    // with no change stored.
    return record && record->isWanted && m_store->AddChange(*record, notification.ToDetail(entity));
}

// An entity that the baseline knows keeps its sets, whatever the rules say of it now.
std::optional<ChangeStore::Record>
CSystemIntegrityOnChangeThreadLegacy::AddRecord(const CHostMetaData& entity, ChangeCode change)
{
    Int64Set entitySetIds = m_store->LoadBaselineSets(entity);
    if (entitySetIds.empty())
        entitySetIds = m_sets.FindWantingSets(entity, change).entitySetIds;
    if (entitySetIds.empty()) {
        // A negative-cache row would also hide the directory's rename or deletion.
        if (!m_sets.FindFileSetsBelow(entity).empty())
            return std::nullopt;
        KIV_TRACE(s_Trace, "%s %s is not included by any rules - caching its status", entity.m_type,
                  entity.m_key);
    }
    // This is reached with no sets as well. The row then stands for an entity that no rule wants,
    // and a later FindRecord can answer without asking the rules again.
    return m_store->AddRecord(entity, entitySetIds);
}

} // namespace KivPluginIm
