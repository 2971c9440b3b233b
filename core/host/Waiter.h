#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace KivCore {

// Where one thread sleeps. A reason to wake stays pending until a wait that listens for it takes
// it, so none is lost between two waits. Only its own thread waits; any thread may do the rest.
class Waiter
{
public:
    enum Reason : unsigned
    {
        None = 0,
        Awakened = 1,
        PropertySet = 2,
        MessageArrived = 4
    };

    // The waiter of the calling thread, made at the first call unless the thread has adopted one.
    static const std::shared_ptr<Waiter>& This();
    static void Adopt(std::shared_ptr<Waiter> waiter);

    // Waits for one of `reasons` and returns those it took. Returns None when the time is up, the
    // thread is to stop or `exit` is set; whoever sets `exit` then calls Wake(None).
    unsigned Wait(unsigned reasons, uint32_t waitMs, const std::atomic<bool>& exit);
    void Wake(Reason reason);

    // Ends the present wait and every later one.
    void RequestStop();
    bool IsStopRequested() const { return m_stop.load(std::memory_order_acquire); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    unsigned m_pending = None;
    std::atomic<bool> m_stop = false;
};

} // namespace KivCore
