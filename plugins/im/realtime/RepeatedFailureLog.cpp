#include "plugins/im/realtime/RepeatedFailureLog.h"

#include "core/base/Log.h"

namespace KivPluginIm {

using namespace KivCore;

RepeatedFailureLog::RepeatedFailureLog(const char* failure, const char* recovery, Clock clock)
    : m_failure(failure), m_recovery(recovery), m_clock(std::move(clock))
{
}

void RepeatedFailureLog::Failed(const wxString& reason)
{
    const uint32_t now = m_clock();
    if (m_failures++ == 0 || now - m_loggedTick >= kPeriodMs) {
        LogError(m_failure, reason);
        m_loggedTick = now;
    }
}

void RepeatedFailureLog::Succeeded()
{
    if (m_failures != 0)
        LogWarning(m_recovery, std::exchange(m_failures, 0));
}

} // namespace KivPluginIm
