/*
 * Times the wait between scans: Restart lifts a stop and keeps the interval, while a completed
 * scan sets a new one.
 */
#include "plugins/im/coordinator/PseudoRealtimeTimer.h"

namespace KivPluginIm {

void PseudoRealtimeTimer::Restart()
{
    m_sinceLastScan.Restart();
    m_isStopped = false;
}

void PseudoRealtimeTimer::OnScanCompleted(long long durationMs)
{
    m_intervalMs = KivCore::RescanIntervalAfter(durationMs);
    m_sinceLastScan.Restart();
}

} // namespace KivPluginIm
