#pragma once

#include "core/base/Clock.h"

#include <wx/string.h>

#include <functional>

namespace KivPluginIm {

// Logs the failures of work that is tried again and again, such as a move every few seconds: the
// first, then at most one a period for as long as they go on, and the recovery once the work
// succeeds again. For one thread at a time.
class RepeatedFailureLog
{
public:
    // Milliseconds that wrap, as KivCore::SystemTickCount gives them.
    using Clock = std::function<uint32_t()>;

    static constexpr uint32_t kPeriodMs = 60000;

    // `failure` is a format for the reason (%s), `recovery` one for the number of failures (%d).
    RepeatedFailureLog(const char* failure, const char* recovery,
                       Clock clock = KivCore::SystemTickCount);

    void Failed(const wxString& reason);
    void Succeeded();

private:
    const char* m_failure;
    const char* m_recovery;
    Clock m_clock;
    int m_failures = 0; // since the work last succeeded
    uint32_t m_loggedTick = 0;
};

} // namespace KivPluginIm
