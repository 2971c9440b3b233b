#pragma once

#include "core/object/XMLObject.h"

namespace KivCore {

// What every plugin's status report has in common.
class CScanStatus : public XMLObject
{
public:
    enum class ScanStatus : int
    {
        Queued,
        InProgress,
        Paused,
        Cancelling,
        Idle,
        NotSupported
    };

    CScanStatus()
    {
        AddAttribute("pausable", m_pausable);
        AddAttribute("status", m_status);
        AddAttribute("onDemand", m_onDemand);
    }

    bool m_pausable = false;
    ScanStatus m_status = ScanStatus::Idle;
    int m_onDemand = 0; // 0 for a scan that the agent began by itself
};

} // namespace KivCore
