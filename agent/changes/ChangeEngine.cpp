#include "agent/changes/ChangeEngine.h"

#include <algorithm>
#include <functional>

namespace KivAgent {

using namespace KivCore;

ChangeEngine::ChangeEngine(const std::vector<std::string>& roots, const std::string& ignored)
    : m_tree(roots, ignored),
      m_waiting(m_tree.Read(0)),
      m_coverage{m_tree.CountUnwatched(), m_rescanIntervalMs},
      m_thread(std::bind_front(&ChangeEngine::Run, this))
{
}

std::pair<ChangeBatch, ChangeEngine::Coverage> ChangeEngine::Take()
{
    const std::lock_guard lock(m_mutex);
    if (m_failure)
        std::rethrow_exception(m_failure);
    return {std::exchange(m_waiting, {}), m_coverage};
}

void ChangeEngine::Run(const std::stop_token& stop)
{
    const std::stop_callback onStop(stop, [this] { m_tree.Interrupt(); });
    try {
        while (!stop.stop_requested()) {
            if (m_tree.CountUnwatched() > 0 && m_sinceRescan.ElapsedMs() >= m_rescanIntervalMs)
                RescanUnwatched();
            Append(m_tree.Read(WatchTree::kRootCheckIntervalMs));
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

void ChangeEngine::Append(ChangeBatch batch)
{
    const std::lock_guard lock(m_mutex);
    m_coverage = {m_tree.CountUnwatched(), m_rescanIntervalMs};
    m_waiting.gaps.merge(batch.gaps);
    if (m_waiting.changes.size() >= kMaxWaitingChanges)
        m_waiting.gaps.insert("changes came faster than they could be recorded");
    else
        std::ranges::move(batch.changes, std::back_inserter(m_waiting.changes));
}

} // namespace KivAgent
