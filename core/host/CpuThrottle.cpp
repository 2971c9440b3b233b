#include "core/host/CpuThrottle.h"

#include <ctime>

namespace KivCore {

using namespace std::chrono;

namespace {

// Reading the thread's clock is a system call, so it is done once in a period this long.
constexpr auto kPeriod = 20ms;

} // namespace

nanoseconds ThreadCpuTime()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return seconds(time.tv_sec) + nanoseconds(time.tv_nsec);
}

uint32_t CpuThrottle::ExcessMs()
{
    const int percent = m_percent.load(std::memory_order_relaxed);
    if (percent == 0) {
        m_periodStart = {};
        return 0;
    }
    const auto now = Clock::now();
    const auto elapsed = now - m_periodStart;
    if (elapsed < kPeriod)
        return 0;

    const auto cpuTime = ThreadCpuTime();
    const auto due = (cpuTime - m_cpuTimeAtStart) * 100 / percent;
    const bool isFirstPeriod = m_periodStart == Clock::time_point();
    const auto excess = isFirstPeriod || due < elapsed ? 0ms : ceil<milliseconds>(due - elapsed);
    m_periodStart = now + excess;
    m_cpuTimeAtStart = cpuTime;
    return static_cast<uint32_t>(excess.count());
}

} // namespace KivCore
