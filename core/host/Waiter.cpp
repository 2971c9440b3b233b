/*
 * Puts one thread to sleep until another gives it a reason, a stop or an exit, or until time runs
 * out. Wake adds to the pending reasons under the mutex, and Wait takes out only those it listens
 * for and leaves the rest.
 */
#include "core/host/Waiter.h"

#include "core/host/Dom.h"

namespace KivCore {

namespace {

thread_local std::shared_ptr<Waiter> s_threadWaiter;

} // namespace

const std::shared_ptr<Waiter>& Waiter::This()
{
    if (!s_threadWaiter)
        s_threadWaiter = std::make_shared<Waiter>();
    return s_threadWaiter;
}

void Waiter::Adopt(std::shared_ptr<Waiter> waiter)
{
    s_threadWaiter = std::move(waiter);
}

unsigned Waiter::Wait(unsigned reasons, uint32_t waitMs, const std::atomic<bool>& exit)
{
    const auto isOver = [&] { return (m_pending & reasons) != None || m_stop || exit; };
    std::unique_lock lock(m_mutex);
    if (waitMs == kWaitForever)
        m_changed.wait(lock, isOver);
    else
        m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), isOver);

    const unsigned taken = m_pending & reasons;
    m_pending &= ~taken;
    return taken;
}

void Waiter::Wake(Reason reason)
{
    const std::lock_guard lock(m_mutex);
    m_pending |= reason;
    // Waking one is enough, as only the owning thread waits here.
    m_changed.notify_one();
}

void Waiter::RequestStop()
{
    m_stop = true;
    // Wake takes the mutex, so the flag cannot slip in unseen between the waiting thread's check
    // and its sleep.
    Wake(None);
}

} // namespace KivCore
