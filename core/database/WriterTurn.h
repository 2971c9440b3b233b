#pragma once

#include "core/base/StopSignal.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace KivCore {

// One connection's place among the connections of this process that write to a database file.
//
// SQLite decides who holds the write lock, but lets waiters poll for it, so a writer that takes it
// again at once starves the rest. Here waiters stand in a queue: only the first one tries for the
// lock, and a writer that comes back goes to the end.
class WriterTurn
{
public:
    WriterTurn(const std::string& file, const StopSignal& stop,
               std::chrono::milliseconds foreignLockTimeout);
    WriterTurn(const WriterTurn&) = delete;
    WriterTurn& operator=(const WriterTurn&) = delete;
    ~WriterTurn() { AfterStep(false); }

    // Before a statement that writes. Outside a transaction it lets earlier waiters go first.
    void BeforeWrite(bool inTransaction);
    // SQLite's busy handler: true when it is time to try again, false to give up.
    bool OnBusy();
    // After any call that may have waited or ended a transaction.
    void AfterStep(bool inTransaction);

    bool IsAnyoneWaiting() const;

private:
    struct Queue;
    using Lock = std::unique_lock<std::mutex>;

    static std::shared_ptr<Queue> QueueOf(const std::string& file);
    bool WaitUntilFirst(Lock& lock);
    bool Pause(Lock& lock);

    const std::shared_ptr<Queue> m_queue;
    const StopSignal& m_stop;
    const std::chrono::milliseconds m_foreignLockTimeout;
    std::chrono::steady_clock::duration m_foreignWait{}; // spent on a lock of another process
    bool m_waiting = false;
    bool m_writing = false;
};

} // namespace KivCore
