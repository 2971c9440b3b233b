#pragma once

#include "core/host/Dom.h"

#include <atomic>
#include <thread>

namespace KivAgent {

// Turns the signals of the process into those of the host. Create it before any other thread.
//
// SIGINT and SIGTERM set the property "app.interrupted" and stop the host; a second one ends the
// process at once. SIGHUP raises "app.configReload". A closed pipe and a file size limit become
// errors of the write that meets them.
class Signals
{
public:
    explicit Signals(const KivCore::CDom& dom);
    ~Signals();

private:
    void Listen();

    KivCore::CDom m_dom;
    std::atomic<bool> m_isClosing = false;
    std::thread m_listener;
};

} // namespace KivAgent
