#include "plugins/im/coordinator/PseudoRealtimeTimer.h"

namespace KivPluginIm {

uint32_t PseudoRealtimeTimer::IntervalAfter(long long scanDurationMs)
{
    static constexpr struct
    {
        long long longestScanMs;
        uint32_t intervalMs;
    } kIntervals[] = {{1000, 10000},  {2500, 15000},   {5000, 20000},  {10000, 30000},
                      {20000, 60000}, {30000, 120000}, {60000, 300000}};
    constexpr uint32_t kLongestIntervalMs = 600000;

    for (const auto& [longestScanMs, intervalMs] : kIntervals)
        if (scanDurationMs <= longestScanMs)
            return intervalMs;
    return kLongestIntervalMs;
}

void PseudoRealtimeTimer::Restart()
{
    m_sinceLastScan.Restart();
    m_isStopped = false;
}

void PseudoRealtimeTimer::OnScanCompleted(long long durationMs)
{
    m_intervalMs = IntervalAfter(durationMs);
    m_sinceLastScan.Restart();
}

} // namespace KivPluginIm
