#pragma once

#include "agent/changes/WatchTree.h"

#include <mutex>
#include <thread>

namespace KivAgent {

// Collects the changes below some directories on a thread of its own, so that the kernel's short
// queue does not overflow while the owner waits for the database.
class ChangeEngine
{
public:
    // Changes that nobody takes beyond this number become a gap.
    static constexpr size_t kMaxWaitingChanges = 1'000'000;

    // Changes are being caught when it returns. The arguments are those of WatchTree.
    ChangeEngine(const std::vector<std::string>& roots, const std::string& ignored);

    // What was collected since the last call. Throws what has ended the thread, if anything has.
    ChangeBatch Take();

private:
    void Run(const std::stop_token& stop);
    void Append(ChangeBatch batch);

    WatchTree m_tree;
    std::mutex m_mutex;
    ChangeBatch m_waiting;
    std::exception_ptr m_failure;
    std::jthread m_thread;
};

} // namespace KivAgent
