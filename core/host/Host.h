#pragma once

#include "core/host/Configuration.h"
#include "core/host/EventFile.h"
#include "core/host/MessageBus.h"
#include "core/host/Properties.h"

namespace KivCore {

// What the copies of a CDom share. Each part does its own locking.
struct Host
{
    explicit Host(const wxString& directory) : workDirectory(directory) {}

    const wxString workDirectory;
    Properties properties;
    Conditions conditions;
    Configuration configuration;
    MessageBus messageBus{conditions};
    EventFile events{workDirectory + L"/events.jsonl"};
    EventFile agentEvents{workDirectory + L"/agent-events.log"};
};

} // namespace KivCore
