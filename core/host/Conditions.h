#pragma once

#include "core/host/Waiter.h"

#include <map>
#include <set>
#include <string>

namespace KivCore {

// The counted conditions and the exit signal of a host, and the threads that wait for them. A
// thread is known from its first registration or wait until it ends. Any thread may call any
// function.
class Conditions
{
public:
    // From now on a raise of the condition awakens the calling thread.
    void Register(std::string_view name);
    void Raise(std::string_view name);
    uint64_t Count(std::string_view name) const;

    void RequestExit();
    bool IsExiting() const { return m_exit.load(std::memory_order_acquire); }

    // Waiter::Wait for the calling thread, ended also by the exit signal.
    unsigned Wait(unsigned reasons, uint32_t waitMs);
    // Wakes every known thread but the calling one.
    void WakeOthers(Waiter::Reason reason);

private:
    using Waiters = std::set<std::weak_ptr<Waiter>, std::owner_less<>>;

    struct Condition
    {
        uint64_t count = 0;
        Waiters listeners;
    };

    static void AddCallingThread(Waiters& waiters);
    Condition& Find(std::string_view name);

    mutable std::mutex m_mutex;
    std::map<std::string, Condition, std::less<>> m_conditions;
    Waiters m_threads;
    std::atomic<bool> m_exit = false;
};

} // namespace KivCore
