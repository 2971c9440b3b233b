/*
 * Supplies the program's times in milliseconds, from the clocks and from file timestamps, and maps
 * the cost of a scan to the pause before the next.
 */
#include "core/base/Clock.h"

#include <chrono>

namespace KivCore {

namespace {

template <class Clock>
long long MillisOf()
{
    return std::chrono::floor<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

} // namespace

long long TimeNowMillis()
{
    return MillisOf<std::chrono::system_clock>();
}

uint32_t SystemTickCount()
{
    // Keeps the low 32 bits, which wrap after about 49.7 days.
    return static_cast<uint32_t>(MillisOf<std::chrono::steady_clock>());
}

uint32_t RescanIntervalAfter(long long durationMs)
{
    static constexpr struct
    {
        long long longestDurationMs;
        uint32_t intervalMs;
    } kIntervals[] = {{1000, 10000},  {2500, 15000},   {5000, 20000},  {10000, 30000},
                      {20000, 60000}, {30000, 120000}, {60000, 300000}};
    constexpr uint32_t kLongestIntervalMs = 600000;

    // The first match wins, so the rows must stay in ascending order: 2500 gives 15000, 2501 gives
    // 20000.
    for (const auto& [longestDurationMs, intervalMs] : kIntervals)
        if (durationMs <= longestDurationMs)
            return intervalMs;
    return kLongestIntervalMs;
}

long long FileTimestampToJTime(long long timestamp)
{
    return timestamp / 1'000'000;
}

long long FileTimestampToJTimeWindows(long long timestamp)
{
    constexpr long long kMillisFrom1601To1970 = 11'644'473'600'000;
    // Zero stays zero instead of becoming a date in 1601.
    return timestamp == 0 ? 0 : timestamp / 10'000 - kMillisFrom1601To1970;
}

} // namespace KivCore
