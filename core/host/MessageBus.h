#pragma once

#include "core/host/Conditions.h"

#include <deque>
#include <optional>

namespace KivCore {

// Named queues of messages between the threads of a host. Any thread may call any function.
class MessageBus
{
public:
    // How long a dequeue with kWaitForever waits for a message: a consumer whose producer has gone
    // silent is woken at this pace and can give up.
    static constexpr uint32_t kIdleWakeupMs = 5000;

    explicit MessageBus(Conditions& conditions) : m_conditions(conditions) {}

    void Enqueue(std::string_view queue, std::string message);
    // The oldest message; nothing when the time is up or the calling thread is awakened or stopped.
    std::optional<std::string> Dequeue(std::string_view queue, uint32_t waitMs);

private:
    struct Queue
    {
        std::deque<std::string> messages;
        std::set<Waiter*> consumers;
    };

    Conditions& m_conditions;
    std::mutex m_mutex;
    std::map<std::string, Queue> m_queues;
};

} // namespace KivCore
