/*
 * Hands messages from producers to consumers in the order they came, under one mutex for all
 * queues. A consumer sleeps on its own Waiter, not on the bus: it registers with the queue,
 * releases the mutex and waits. Enqueue wakes every registered consumer, and the first to get the
 * mutex takes the message.
 */
#include "core/host/MessageBus.h"

#include "core/base/Clock.h"
#include "core/host/Dom.h"

namespace KivCore {

void MessageBus::Enqueue(std::string_view queueName, std::string message)
{
    const std::lock_guard lock(m_mutex);
    Queue& queue = m_queues[std::string(queueName)];
    queue.messages.push_back(std::move(message));
    for (Waiter* consumer : queue.consumers)
        consumer->Wake(Waiter::MessageArrived);
}

std::optional<std::string> MessageBus::Dequeue(std::string_view queueName, uint32_t waitMs)
{
    const Stopwatch waited;
    const uint32_t limitMs = waitMs == kWaitForever ? kIdleWakeupMs : waitMs;
    Waiter* const waiter = Waiter::This().get();
    std::unique_lock lock(m_mutex);
    Queue& queue = m_queues[std::string(queueName)];

    // Another consumer may take the message that ended a wait.
    unsigned reason = Waiter::MessageArrived;
    while (queue.messages.empty()) {
        const uint32_t elapsedMs = waited.ElapsedMs();
        // The reason is None after a timeout or a stop and holds Awakened after a wake-up; either
        // ends the loop while the queue is empty.
        if (reason != Waiter::MessageArrived || elapsedMs >= limitMs)
            return std::nullopt;

        // Registered before the mutex is released: a message that comes before the wait begins
        // leaves its reason pending in the waiter, so it is not missed.
        queue.consumers.insert(waiter);
        lock.unlock();
        reason = m_conditions.Wait(Waiter::MessageArrived | Waiter::Awakened, limitMs - elapsedMs);
        lock.lock();
        queue.consumers.erase(waiter);
    }

    // A wake-up that came together with a message is kept for the next wait.
    if (reason & Waiter::Awakened)
        waiter->Wake(Waiter::Awakened);
    std::string message = std::move(queue.messages.front());
    queue.messages.pop_front();
    return message;
}

} // namespace KivCore
