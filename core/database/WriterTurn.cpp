#include "core/database/WriterTurn.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <vector>

namespace KivCore {

namespace {

// Nothing signals a stop request or the release of another process's lock.
constexpr std::chrono::milliseconds kPollInterval(10);

} // namespace

struct WriterTurn::Queue
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<const WriterTurn*> waiters;
    std::atomic<bool> anyWaiter = false;
    // Connections that have begun to write and are not pausing. The first waiter counts while it
    // tries, because a statement that gets the lock runs to its end before it leaves the queue.
    int activeWriters = 0;
};

WriterTurn::WriterTurn(const std::string& file, const StopSignal& stop,
                       std::chrono::milliseconds foreignLockTimeout)
    : m_queue(QueueOf(file)), m_stop(stop), m_foreignLockTimeout(foreignLockTimeout)
{
}

std::shared_ptr<WriterTurn::Queue> WriterTurn::QueueOf(const std::string& file)
{
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<Queue>> queues;

    const std::lock_guard lock(mutex);
    std::erase_if(queues, [](const auto& entry) { return entry.second.expired(); });
    std::shared_ptr<Queue> queue = queues[file].lock();
    if (!queue)
        queues[file] = queue = std::make_shared<Queue>();
    return queue;
}

void WriterTurn::BeforeWrite(bool inTransaction)
{
    if (m_writing)
        return;

    Lock lock(m_queue->mutex);
    m_writing = true;
    ++m_queue->activeWriters;
    // After a wait that was given up the statement still gets its one try.
    if (!inTransaction && !m_queue->waiters.empty())
        WaitUntilFirst(lock);
}

bool WriterTurn::OnBusy()
{
    Lock lock(m_queue->mutex);
    return WaitUntilFirst(lock) && Pause(lock);
}

void WriterTurn::AfterStep(bool inTransaction)
{
    const bool finishedWriting = m_writing && !inTransaction;
    if (!m_waiting && !finishedWriting)
        return;

    const Lock lock(m_queue->mutex);
    if (finishedWriting) {
        m_writing = false;
        --m_queue->activeWriters;
    }
    m_waiting = false;
    std::erase(m_queue->waiters, this);
    m_queue->anyWaiter = !m_queue->waiters.empty();
    m_queue->changed.notify_all();
}

bool WriterTurn::IsAnyoneWaiting() const
{
    return m_queue->anyWaiter.load(std::memory_order_relaxed);
}

bool WriterTurn::WaitUntilFirst(Lock& lock)
{
    if (!m_waiting) {
        m_waiting = true;
        m_foreignWait = {};
        m_queue->waiters.push_back(this);
        m_queue->anyWaiter = true;
    }
    while (m_queue->waiters.front() != this)
        if (!Pause(lock))
            return false;
    return true;
}

bool WriterTurn::Pause(Lock& lock)
{
    if (m_foreignWait >= m_foreignLockTimeout || m_stop.IsStopRequested())
        return false;

    m_queue->activeWriters -= m_writing ? 1 : 0;
    const bool heldHere = m_queue->activeWriters > 0;
    const auto start = std::chrono::steady_clock::now();
    m_queue->changed.wait_for(lock, kPollInterval);
    m_queue->activeWriters += m_writing ? 1 : 0;
    if (!heldHere)
        m_foreignWait += std::chrono::steady_clock::now() - start;
    return true;
}

} // namespace KivCore
