#pragma once

#include "core/database/SqliteDatabase.h"
#include "core/host/Runnable.h"
#include "plugins/im/coordinator/AgentSettings.h"
#include "plugins/im/records/Scan.h"

#include <deque>
#include <list>

namespace KivPluginIm {

class CIntegrityScanThread;

// Owns the coordinator's threads: the scanners, which it starts in order of arrival under a limit,
// and the legacy real-time receiver. It keeps the host properties that tell the queries whether
// scanners run. All calls come from the coordinator's thread, which a scanner wakes when it ends.
class ScannerSupervisor
{
public:
    ScannerSupervisor(KivCore::CDom& dom, bool vmsafeGuest);
    ~ScannerSupervisor();

    // Replaces the queue by one scanner for each open subscan of an open scan, and returns how many
    // those are. No scanner may be running.
    int QueueIncompleteScanners(KivCore::CSqliteDatabase& db);
    void DeleteScannersWaiting();

    void ReapEndedScanners();
    void StartWaitingScanners(int cpuLimit);
    bool HasRunningScanners() const { return !m_runningScanners.empty(); }

    // Does nothing when there is one already.
    void StartLegacyReceiver(const AgentSettings& settings);
    bool HasLegacyReceiver() const { return m_onChangeThread != nullptr; }

    // Stops the running scanners and the receiver. The queue stays.
    void StopScannerThreads();

private:
    struct Scanner
    {
        std::unique_ptr<CIntegrityScanThread> thread;
        ScanKind kind; // the thread itself learns it only after it has started
    };

    void QueueScanner(KivCore::CSqliteDatabase& db, const CSqlSubscan& subscan);
    void PublishRunningFlags();

    KivCore::CDom& m_dom;
    const bool m_bVmsafeGuest;
    const size_t ScannersRunningLimit;
    std::deque<Scanner> m_waitingScanners;
    std::list<Scanner> m_runningScanners;
    std::unique_ptr<KivCore::CRunnable> m_onChangeThread;
};

} // namespace KivPluginIm
