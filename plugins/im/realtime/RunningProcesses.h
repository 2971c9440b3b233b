#pragma once

#include "plugins/im/realtime/Notification.h"

#include <map>

namespace KivPluginIm {

// The processes that the last poll saw, each as it was when it was first seen.
class RunningProcesses
{
public:
    struct Difference
    {
        KivCore::CHostMetaData process;
        Notification notification;
    };

    // Takes in a poll. Returns the terminations and then the creations, each by ascending id. A
    // creation is attributed to the parent process. An id that has come to run another program
    // has a new key, and gives one of each.
    std::vector<Difference> Update(KivCore::CHostMetaDataQueryResult poll);

private:
    Notification DescribeCreation(const KivCore::CHostMetaData& process) const;

    std::map<long long, KivCore::CHostMetaData> m_processes;
};

} // namespace KivPluginIm
