#pragma once

#include "core/base/Clock.h"
#include "core/base/Log.h"
#include "plugins/im/stats/HostNames.h"

namespace KivPluginIm {

// Times a piece of work for the statistics channel. While that is off it does not read the clock.
class StatsTimer
{
public:
    static constexpr uint32_t kMinMs = 100;

    StatsTimer()
    {
        if (KivCore::LogTraceIsEnabled(Channel::kStats))
            m_stopwatch.emplace();
    }

    uint32_t ElapsedMs() const { return m_stopwatch ? m_stopwatch->ElapsedMs() : 0; }
    bool IsSlow() const { return ElapsedMs() > kMinMs; }

private:
    std::optional<KivCore::Stopwatch> m_stopwatch;
};

} // namespace KivPluginIm

// Traces work that was slow. The milliseconds are the first argument of the format.
#define KIV_TRACE_IF_SLOW(timer, format, ...)                                                      \
    do {                                                                                           \
        if ((timer).IsSlow())                                                                      \
            KIV_TRACE(::KivPluginIm::Channel::kStats, format,                                      \
                      (timer).ElapsedMs() __VA_OPT__(, ) __VA_ARGS__);                             \
    } while (false)
