#pragma once

#include "core/base/Descriptor.h"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace KivAgent {

// The kernel's notifications about the entries of directories. Failures throw std::system_error.
class Inotify
{
public:
    // An entry of a watched directory, or with an empty name that directory itself.
    struct Place
    {
        int watch;
        std::string name;

        bool operator==(const Place&) const = default;
    };

    struct Event
    {
        uint32_t mask;
        uint32_t cookie;
        Place place;
        // For IN_MOVED_FROM, where the entry went. Its IN_MOVED_TO is then left out.
        std::optional<Place> destination;
    };

    // A read takes no more events than this, but for the second half of a rename.
    static constexpr size_t kMaxEventsPerRead = 64 * 1024;
    // The halves of a rename, and the two renames of an exchange, are queued one after the other,
    // not at once, and the events of other processes may come between: the second comes within
    // this time.
    static constexpr int kSecondHalfWaitMs = 50;

    Inotify();

    // Gives the same number for the same directory, and nothing, with errno set, on failure: ENOSPC
    // where the kernel's limit on the watches of a user is reached. Tests can set a lower limit on
    // the watches of this queue in the environment variable KIV_TEST_MAX_WATCHES.
    std::optional<int> AddWatch(const KivCore::Descriptor& directory);
    // Nothing more is read of the watch, not even the IN_IGNORED that its removal queues: the
    // kernel may queue that between the two renames of an exchange that it is telling meanwhile.
    void RemoveWatch(int watch);
    // Drops every watch and every queued event. The numbers of watches start over.
    void Reset();

    // The events so far, after waiting up to `waitMs` for the first, and up to a limit, beyond
    // which the rest is the next read's. Tests can set a lower limit on the events of a read in the
    // environment variable KIV_TEST_EVENTS_PER_READ.
    std::vector<Event> Read(int waitMs);
    // Ends the present wait and every later one. Any thread may call it.
    void Interrupt();

private:
    bool Wait(int waitMs);
    void AppendQueued(std::vector<Event>& events);

    KivCore::Descriptor m_queue;
    KivCore::Descriptor m_interruption;
    std::optional<size_t> m_maxWatches;
    std::set<int> m_watches; // kept under that limit only
    // Removed, and whose IN_IGNORED is still to be read.
    std::set<int> m_removed;
    size_t m_maxEventsPerRead;
    std::vector<Event> m_unread; // beyond the limit of the last read
};

} // namespace KivAgent
