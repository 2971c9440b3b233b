#pragma once

#include <cstdint>

namespace KivCore {

// Wall-clock milliseconds since the epoch: the unit of every stored time.
long long TimeNowMillis();

// Monotonic milliseconds. The count wraps, so take intervals by unsigned subtraction.
uint32_t SystemTickCount();

// Convert a file timestamp to milliseconds since the epoch: the first from nanoseconds since the
// epoch, the second from the 100 ns units since 1601 that a Windows guest reports.
long long FileTimestampToJTime(long long timestamp);
long long FileTimestampToJTimeWindows(long long timestamp);

// How long to wait before looking again at what sends no notice of its changes, after a look that
// took `durationMs`: from 10 s after a look of at most a second to 10 minutes after one of more
// than a minute.
uint32_t RescanIntervalAfter(long long durationMs);

class Stopwatch
{
public:
    uint32_t ElapsedMs() const { return SystemTickCount() - m_start; }
    void Restart() { m_start = SystemTickCount(); }

private:
    uint32_t m_start = SystemTickCount();
};

} // namespace KivCore
