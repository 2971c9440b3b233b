#pragma once

#include "core/host/Dom.h"

#include <atomic>
#include <optional>
#include <thread>

namespace KivAgent {

// Turns the signals of the process into those of the host. Create it before any other thread.
//
// SIGINT and SIGTERM set the property "app.interrupted" and stop the host; a second one ends the
// process at once. SIGHUP raises "app.configReload". A closed pipe and a file size limit become
// errors of the write that meets them.
//
// Some waits cannot be ended: a long SQL statement, a hung disk, an output that nobody reads. With
// `statusWhenOverdue`, a host that has not stopped within kGraceTimeMs is ended with that status.
// As after a kill, the next run takes up its work.
class Signals
{
public:
    static constexpr uint32_t kGraceTimeMs = 1500;

    Signals(const KivCore::CDom& dom, std::optional<int> statusWhenOverdue);
    ~Signals();

private:
    void Listen();
    void EndWhenOverdue(int status) const;

    KivCore::CDom m_dom;
    const std::optional<int> m_statusWhenOverdue;
    std::atomic<bool> m_isClosing = false;
    std::thread m_listener;
};

} // namespace KivAgent
