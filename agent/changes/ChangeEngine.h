#pragma once

#include "agent/changes/WatchTree.h"
#include "core/base/Clock.h"
#include "core/host/Waiter.h"

#include <deque>
#include <mutex>
#include <thread>

namespace KivAgent {

// Collects the changes below some directories on a thread of its own, so that the kernel's short
// queue does not overflow while the owner waits for the database.
//
// The directories that the kernel's limit on watches leaves without one are looked at again as
// often as the module rescans what sends no notice of its changes, and watched once the limit
// allows.
class ChangeEngine
{
public:
    // Changes that nobody takes beyond this number become a gap.
    static constexpr size_t kMaxWaitingChanges = 1'000'000;
    // The renames that a renamed directory owes for its contents are produced while fewer changes
    // than this wait, and looked for this often while more do.
    static constexpr size_t kRenamesAhead = 10'000;
    static constexpr int kRenamesPollMs = 10;
    // What comes after the departure of a directory that the tree holds waits with it, so that the
    // gap that the departure may bring is taken no later, but for no longer than this, however
    // many departures follow each other.
    static constexpr uint32_t kLongestHoldMs = 4 * WatchTree::kDepartureHoldMs;

    struct Coverage
    {
        size_t unwatched = 0; // directories
        uint32_t rescanIntervalMs = 0;
    };

    // Changes are being caught when it returns, and the calling thread is woken whenever changes
    // come to wait. The arguments are those of WatchTree.
    ChangeEngine(const std::vector<std::string>& roots, const std::string& ignored);

    struct Taken
    {
        ChangeBatch batch;
        Coverage coverage;
        bool isPartial = false; // more changes wait
    };

    // The oldest changes collected, no more than `limit`, unless the tree holds a departure, the
    // gaps since the last call, and what is not watched now. The changes of a large directory that
    // has been renamed are thus taken in parts of a bounded size, and made only as they are taken.
    // Throws what has ended the thread, if anything has.
    Taken Take(size_t limit);

private:
    void Run(const std::stop_token& stop);
    void RescanUnwatched();
    size_t RoomForRenames();
    void Append(ChangeBatch batch);

    WatchTree m_tree;
    // Of the engine's thread.
    uint32_t m_rescanIntervalMs = KivCore::RescanIntervalAfter(0);
    KivCore::Stopwatch m_sinceRescan;

    std::mutex m_mutex;
    // Gives back its memory as it is taken from the front.
    std::deque<Change> m_waiting;
    std::set<std::string> m_gaps;
    Coverage m_coverage;
    bool m_renamesPending = false;
    // Since when the tree has held departures.
    std::optional<uint32_t> m_heldSince;
    std::exception_ptr m_failure;
    const std::shared_ptr<KivCore::Waiter> m_owner = KivCore::Waiter::This();
    std::jthread m_thread;
};

} // namespace KivAgent
