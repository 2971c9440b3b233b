#include "plugins/im/realtime/ChangeReceiver.h"

#include "core/base/Log.h"
#include "core/inventory/Inventory.h"
#include "plugins/im/engine/SystemIntegrityScannerThread.h"
#include "plugins/im/stats/HostNames.h"

namespace KivPluginIm {

using namespace KivCore;

CChangeReceiver::CChangeReceiver(const CDom& dom, Backoff backoff)
    : m_dom(dom), m_settings(dom, backoff), m_sets(dom)
{
}

bool CChangeReceiver::OpenDb()
{
    KIV_TRACE(s_Trace, "OnRun()");
    CloseDb();
    m_settings = ReceiverSettings(m_dom, m_settings.backoff);

    // No failure leaves here, or the script that opens the receiver would stop. The sets come
    // first: a receiver that has them but no side database drops and counts every notification of
    // them, which tells the host that changes go unrecorded.
    try {
        auto store = std::make_unique<ChangeStore>(m_dom, m_settings);
        store->Connect();
        m_sets.Load(store->Db(), CIntegrityScanThread::GetWorkDirectory(m_dom));
        store->CreateSideDatabase();
        store->AnnounceWaitingRecords();
        m_store = std::move(store);
    } catch (const wxSQLite3Exception&) {
        LogError("Real-time monitoring cannot open %s: %s", m_settings.dbPath,
                 DescribeCurrentException());
        return false;
    }

    m_sinceMove = m_sincePoll = m_sinceStats = Stopwatch();
    UpdateProcessInfo(/*report=*/false);
    return true;
}

void CChangeReceiver::CloseDb()
{
    FlushTables();
    const auto store = std::move(m_store);
    if (store && !store->MoveAllRecords())
        m_dom.Set(Property::kNeedIncrementalScan, true);
}

void CChangeReceiver::RunPeriodicWork(uint32_t pollIntervalMs)
{
    if (m_sinceMove.ElapsedMs() >= m_settings.MoveIntervalMs()) {
        const Stopwatch sinceNow;
        MoveOnChangeRecords();
        PruneCachedRecords();
        m_sinceMove = sinceNow;
    }
    if (m_sincePoll.ElapsedMs() >= pollIntervalMs) {
        UpdateProcessInfo(/*report=*/true);
        m_sincePoll.Restart();
    }
    if (m_sinceStats.ElapsedMs() >= m_settings.statsIntervalMs) {
        m_store->Db().DumpMemoryStats(s_Trace);
        m_sinceStats.Restart();
    }
}

void CChangeReceiver::MoveOnChangeRecords()
{
    const std::lock_guard lock(m_lock);
    if (m_store)
        m_store->MoveSettledRecords();
}

void CChangeReceiver::PruneCachedRecords()
{
    const std::lock_guard lock(m_lock);
    if (m_store)
        m_store->PruneCachedRecords();
}

void CChangeReceiver::UpdateProcessInfo(bool report)
{
    const std::lock_guard lock(m_lock);
    if (!m_store || !m_sets.HaveProcessRules())
        return;
    auto poll = GetHmdRunningProcesses(m_dom.GetWxString(kInventoryRootProperty));
    if (!poll)
        return;

    const auto differences = m_runningProcesses.Update(std::move(*poll));
    if (!report)
        return;
    for (const auto& [process, notification] : differences)
        OnEntityChanged(process, notification);
}

bool CChangeReceiver::RunIntake(const CHostMetaData& entity, Notification notification)
{
    if (notification.time == 0)
        notification.time = TimeNowMillis();
    KIV_TRACE(s_Trace, "logMsg: %s", notification.Describe(entity));
    try {
        ChangeStore::Intake intake(*m_store);
        RecordNotification(entity, notification);
        intake.Commit();
        return true;
    } catch (const wxSQLite3Exception& error) {
        LogError("Error in OnEntityChanged: %s", error.GetMessage());
        return false;
    }
}

void CChangeReceiver::RecordNotification(const CHostMetaData& entity,
                                         const Notification& notification)
{
    OnEntityChangedInternal(entity, notification);
}

} // namespace KivPluginIm
