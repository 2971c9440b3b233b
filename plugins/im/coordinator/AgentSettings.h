#pragma once

#include "core/host/Dom.h"
#include "plugins/im/stats/Statistics.h"

namespace KivPluginIm {

// The module's attributes of the configuration element "AgentConfiguration", with their defaults.
struct AgentSettings
{
    // A setting that is missing or does not parse has its default.
    static AgentSettings Read(const KivCore::CDom& dom);

    bool allowOnChange = false;
    int onChangeBackoffMinMs = 5000;
    int onChangeBackoffMaxMs = 30000;
    int freeMbMin = 5;
    int cpuLimit = 100;
    EventMode eventMode = EventMode::Normalized;
    wxString contentShortHandMapping = "sha1"; // the hash methods that "contents" stands for
};

} // namespace KivPluginIm
