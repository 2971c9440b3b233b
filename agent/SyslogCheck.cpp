/*
 * Opens the integrity syslog as a trial, with the settings the host has now, and logs a warning
 * when that fails.
 */
#include "agent/SyslogCheck.h"

#include "core/base/Log.h"
#include "core/host/Syslogger.h"

namespace KivAgent {

using namespace KivCore;

void WarnOfUnreachableSyslog(const CDom& dom)
{
    CSyslogger syslog("integrity", dom);
    syslog.UpdateConfig();
    // A disabled syslog is not opened and gives no warning.
    if (syslog.IsEnabled() && !syslog.Open())
        LogWarning("the syslog destination \"%s\" cannot be opened (%s); its messages are lost "
                   "until it can be",
                   dom.GetWxString("kiv.syslog.integrity.destination"), syslog.OpenFailure());
}

} // namespace KivAgent
