#pragma once

#include "plugins/im/realtime/ChangeStore.h"
#include "plugins/im/realtime/ReceiverSets.h"
#include "plugins/im/realtime/RunningProcesses.h"

#include <mutex>

namespace KivPluginIm {

// What the two real-time receivers share. While it is open, a receiver keeps the notifications that
// a real-time entity set wants, condenses them and moves them into the integrity database once they
// have settled. Nothing notifies it of processes, so it polls those.
//
// Any thread may call the public functions; the protected ones expect m_lock to be held.
class CChangeReceiver
{
public:
    static constexpr const char* s_Trace = kOnChangeTrace;

    CChangeReceiver(const CChangeReceiver&) = delete;
    CChangeReceiver& operator=(const CChangeReceiver&) = delete;

    // Takes one notification. A database failure is logged and costs that notification only.
    virtual void OnEntityChanged(const KivCore::CHostMetaData& entity,
                                 const Notification& notification) = 0;

    // Each does nothing while the receiver is closed.
    virtual void MoveOnChangeRecords();
    virtual void PruneCachedRecords();
    // Polls the processes, where a real-time set is about them. With `report`, those that have
    // started or ended since the last poll are taken as notifications.
    void UpdateProcessInfo(bool report);

protected:
    CChangeReceiver(const KivCore::CDom& dom, Backoff backoff);
    ~CChangeReceiver() = default;

    // Closes the receiver if it is open, then reads the settings and the sets afresh. False, and
    // logged, when it cannot open; it is then closed.
    bool OpenDb();
    // Moves the records that are still pending, or else asks for a scan in their place.
    void CloseDb();
    // Moves, prunes, polls and traces the memory statistics, each when it is due.
    void RunPeriodicWork(uint32_t pollIntervalMs);

    // Runs the intake of a notification in one transaction. False, and logged, when that failed.
    bool RunIntake(const KivCore::CHostMetaData& entity, Notification notification);
    // What is done in that transaction; the notification has its time by now.
    virtual void RecordNotification(const KivCore::CHostMetaData& entity,
                                    const Notification& notification);
    // Filters and condenses one change. Returns whether it took a new detail.
    virtual bool OnEntityChangedInternal(const KivCore::CHostMetaData& entity,
                                         const Notification& notification) = 0;

    KivCore::CDom m_dom;
    std::recursive_mutex m_lock;
    ReceiverSettings m_settings;
    ReceiverSets m_sets;
    std::unique_ptr<ChangeStore> m_store; // null while closed

private:
    void FlushTables() { m_runningProcesses = {}; }

    RunningProcesses m_runningProcesses;
    KivCore::Stopwatch m_sinceMove;
    KivCore::Stopwatch m_sincePoll;
    KivCore::Stopwatch m_sinceStats;
};

} // namespace KivPluginIm
