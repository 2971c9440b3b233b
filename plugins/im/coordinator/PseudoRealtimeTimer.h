#pragma once

#include "core/base/Clock.h"

namespace KivPluginIm {

// Spaces the pseudo-real-time scans: the longer the last one took, the later the next is due.
class PseudoRealtimeTimer
{
public:
    void Restart();
    // For when a scan has found nothing to do; only Restart ends it.
    void Stop() { m_isStopped = true; }
    void OnScanCompleted(long long durationMs);

    bool IsStopped() const { return m_isStopped; }
    bool IsDue() const { return m_sinceLastScan.ElapsedMs() >= m_intervalMs; }
    uint32_t IntervalMs() const { return m_intervalMs; }

private:
    KivCore::Stopwatch m_sinceLastScan;
    uint32_t m_intervalMs = KivCore::RescanIntervalAfter(0);
    bool m_isStopped = false;
};

} // namespace KivPluginIm
