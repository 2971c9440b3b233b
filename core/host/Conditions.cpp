/*
 * Counts the raises of named conditions and wakes the threads that listen for them, which it knows
 * by weak references to their waiters. One mutex guards the counts and thread lists; the exit flag
 * is atomic and goes into the wait itself. Wait gives up the mutex before it blocks, since raising
 * a condition needs it too.
 */
#include "core/host/Conditions.h"

namespace KivCore {

void Conditions::Register(std::string_view name)
{
    const std::lock_guard lock(m_mutex);
    AddCallingThread(m_threads);
    AddCallingThread(Find(name).listeners);
}

void Conditions::Raise(std::string_view name)
{
    const std::lock_guard lock(m_mutex);
    Condition& condition = Find(name);
    ++condition.count;
    for (const auto& listener : condition.listeners) {
        if (const auto waiter = listener.lock())
            waiter->Wake(Waiter::Awakened);
    }
}

uint64_t Conditions::Count(std::string_view name) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_conditions.find(name);
    return found == m_conditions.end() ? 0 : found->second.count;
}

void Conditions::RequestExit()
{
    // Set before the wake-up, so a thread that wakes finds the flag already true.
    m_exit = true;
    WakeOthers(Waiter::None);
}

unsigned Conditions::Wait(unsigned reasons, uint32_t waitMs)
{
    {
        const std::lock_guard lock(m_mutex);
        AddCallingThread(m_threads);
    }
    return Waiter::This()->Wait(reasons, waitMs, m_exit);
}

void Conditions::WakeOthers(Waiter::Reason reason)
{
    const std::lock_guard lock(m_mutex);
    for (const auto& thread : m_threads) {
        if (const auto waiter = thread.lock(); waiter && waiter != Waiter::This())
            waiter->Wake(reason);
    }
}

void Conditions::AddCallingThread(Waiters& waiters)
{
    // Ended threads are dropped only when a new one joins; a repeated call leaves the set as it
    // is.
    if (waiters.insert(Waiter::This()).second)
        std::erase_if(waiters, [](const auto& waiter) { return waiter.expired(); });
}

Conditions::Condition& Conditions::Find(std::string_view name)
{
    const auto found = m_conditions.find(name);
    return found != m_conditions.end() ? found->second : m_conditions[std::string(name)];
}

} // namespace KivCore
