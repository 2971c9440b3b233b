#pragma once

#include "core/host/Dom.h"

namespace KivAgent {

// Warns when the module's syslog destination is set and cannot be opened. The module drops each
// message to it without a word, so this is said at the start and at each reload.
void WarnOfUnreachableSyslog(const KivCore::CDom& dom);

} // namespace KivAgent
