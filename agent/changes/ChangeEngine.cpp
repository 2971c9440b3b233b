/*
 * Passes file system changes from a watching thread to the owner through one queue behind a mutex.
 * The thread reads the tree in a loop, and Append queues each batch and wakes the owner. Take
 * empties the queue from the front, and what still waits there limits the renames that the next
 * read may produce.
 */
#include "agent/changes/ChangeEngine.h"

#include <algorithm>
#include <functional>

namespace KivAgent {

using namespace KivCore;

ChangeEngine::ChangeEngine(const std::vector<std::string>& roots, const std::string& ignored)
    : m_tree(roots, ignored), m_coverage{m_tree.CountUnwatched(), m_rescanIntervalMs}
{
    // The tree is read here before the thread starts, as the thread then reads it without a lock.
    Append(m_tree.Read(0));
    m_thread = std::jthread(std::bind_front(&ChangeEngine::Run, this));
}

ChangeEngine::Taken ChangeEngine::Take(size_t limit)
{
    const std::lock_guard lock(m_mutex);
    if (m_failure)
        std::rethrow_exception(m_failure);
    // A hold keeps changes in the queue for less than 4 * 50 = 200 ms; gaps are handed out
    // regardless.
    const bool isHeld = m_heldSince && SystemTickCount() - *m_heldSince < kLongestHoldMs;
    const size_t count = isHeld ? 0 : std::min(limit, m_waiting.size());
    const auto end = m_waiting.begin() + static_cast<long>(count);
    Taken taken{.batch = {.changes = {std::make_move_iterator(m_waiting.begin()),
                                      std::make_move_iterator(end)},
                          .gaps = std::exchange(m_gaps, {})},
                .coverage = m_coverage};
    m_waiting.erase(m_waiting.begin(), end);
    taken.isPartial = !m_waiting.empty() || m_renamesPending;
    return taken;
}

void ChangeEngine::Run(const std::stop_token& stop)
{
    const std::stop_callback onStop(stop, [this] { m_tree.Interrupt(); });
    try {
        while (!stop.stop_requested()) {
            if (m_tree.CountUnwatched() > 0 && m_sinceRescan.ElapsedMs() >= m_rescanIntervalMs)
                RescanUnwatched();
            const size_t room = RoomForRenames();
            // No event tells that Take has made room, so the wait is then 10 ms instead of 500.
            const bool isWaitingForRoom = room == 0 && m_tree.HasPendingRenames();
            Append(m_tree.Read(isWaitingForRoom ? kRenamesPollMs : WatchTree::kRootCheckIntervalMs,
                               room));
        }
    } catch (...) {
        const std::lock_guard lock(m_mutex);
        m_failure = std::current_exception();
    }
}

void ChangeEngine::RescanUnwatched()
{
    const Stopwatch duration;
    m_tree.RescanUnwatched();
    m_rescanIntervalMs = RescanIntervalAfter(duration.ElapsedMs());
    m_sinceRescan.Restart();
}

size_t ChangeEngine::RoomForRenames()
{
    const std::lock_guard lock(m_mutex);
    // With 9,990 changes waiting the room is 10; with 12,000 the min keeps the unsigned result at
    // 0.
    return kRenamesAhead - std::min(m_waiting.size(), kRenamesAhead);
}

void ChangeEngine::Append(ChangeBatch batch)
{
    const std::lock_guard lock(m_mutex);
    m_coverage = {m_tree.CountUnwatched(), m_rescanIntervalMs};
    m_renamesPending = m_tree.HasPendingRenames();
    if (!m_tree.HoldsDepartures())
        m_heldSince.reset();
    else if (!m_heldSince)
        m_heldSince = SystemTickCount();
    m_gaps.merge(batch.gaps);
    // Checked before adding, so one batch may pass the limit; after that, whole batches are
    // dropped.
    if (m_waiting.size() >= kMaxWaitingChanges)
        m_gaps.insert("changes came faster than they could be recorded");
    else
        std::ranges::move(batch.changes, std::back_inserter(m_waiting));
    if (!m_waiting.empty() || !m_gaps.empty())
        m_owner->Wake(Waiter::Awakened);
}

} // namespace KivAgent
