#pragma once

#include <atomic>
#include <chrono>

namespace KivCore {

// The processor time that the calling thread has used.
std::chrono::nanoseconds ThreadCpuTime();

// Keeps one thread to a share of a processor by telling it how long to sleep.
class CpuThrottle
{
public:
    // For any thread. Values outside 1 to 99 mean no limit.
    void SetLimit(int percent) { m_percent = percent >= 1 && percent <= 99 ? percent : 0; }
    bool HasLimit() const { return m_percent != 0; }

    // For the limited thread: the sleep that makes up for what it has used beyond its share. Time
    // it left unused is not saved up.
    uint32_t ExcessMs();

private:
    using Clock = std::chrono::steady_clock;

    std::atomic<int> m_percent = 0;
    Clock::time_point m_periodStart;
    std::chrono::nanoseconds m_cpuTimeAtStart{};
};

} // namespace KivCore
