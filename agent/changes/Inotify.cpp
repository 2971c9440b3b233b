#include "agent/changes/Inotify.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <span>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace KivAgent {

using KivCore::Descriptor;

namespace {

// A write through a memory mapping shows only as IN_CLOSE_WRITE.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVE | IN_MODIFY | IN_ATTRIB |
                           IN_CLOSE_WRITE | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;
constexpr size_t kReadSize = 64 * 1024;

Descriptor Checked(int descriptor, const char* call)
{
    if (descriptor == -1)
        throw std::system_error(errno, std::generic_category(), call);
    return Descriptor(descriptor);
}

std::vector<Inotify::Event> PairRenames(std::vector<Inotify::Event> events)
{
    std::vector<Inotify::Event> paired;
    std::unordered_map<uint32_t, size_t> departures;
    for (Inotify::Event& event : events) {
        if (event.mask & IN_MOVED_FROM)
            departures[event.cookie] = paired.size();
        if ((event.mask & IN_MOVED_TO) && departures.contains(event.cookie))
            paired[departures[event.cookie]].destination = std::move(event.place);
        else
            paired.push_back(std::move(event));
    }
    return paired;
}

std::optional<size_t> LimitOfTests(const char* variable)
{
    const char* limit = std::getenv(variable);
    return limit ? std::optional<size_t>(std::strtoull(limit, nullptr, 10)) : std::nullopt;
}

// The cookies of the first halves of renames among the events whose second halves are not.
std::unordered_set<uint32_t> HalvesOf(std::span<const Inotify::Event> events)
{
    std::unordered_set<uint32_t> halves;
    for (const Inotify::Event& event : events) {
        if (event.mask & IN_MOVED_FROM)
            halves.insert(event.cookie);
        else if (event.mask & IN_MOVED_TO)
            halves.erase(event.cookie);
    }
    return halves;
}

// Whether the kernel may still be about to queue the second half of a rename among the events of
// a read of at most `limit`. It holds the directory of the first half until both are queued, and
// the events of other processes that come between are of other directories or of what files hold:
// a later change of a name in the same directory shows that the rename is done, its second half
// queued or none to come. A read that ends with a first half reads on for it beyond the limit.
bool IsHalfway(std::span<const Inotify::Event> events, size_t limit)
{
    if (events.size() > limit)
        return false;
    if (!events.empty() && (events.back().mask & IN_MOVED_FROM))
        return true;
    // At the limit, the second halves read already are taken along.
    if (events.size() == limit)
        return false;
    std::unordered_map<uint32_t, int> open;
    for (const Inotify::Event& event : events) {
        if (event.mask & (IN_CREATE | IN_DELETE | IN_MOVE))
            std::erase_if(open, [&](const auto& half) { return half.second == event.place.watch; });
        if (event.mask & IN_MOVED_FROM)
            open[event.cookie] = event.place.watch;
        else if (event.mask & IN_MOVED_TO)
            open.erase(event.cookie);
    }
    return !open.empty();
}

} // namespace

Inotify::Inotify()
    : m_interruption(Checked(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd")),
      m_maxWatches(LimitOfTests("KIV_TEST_MAX_WATCHES")),
      m_maxEventsPerRead(LimitOfTests("KIV_TEST_EVENTS_PER_READ").value_or(kMaxEventsPerRead))
{
    Reset();
}

// Removing the watches one by one would queue an event for each, enough to overflow.
void Inotify::Reset()
{
    m_queue.Close();
    m_queue = Checked(inotify_init1(IN_NONBLOCK | IN_CLOEXEC), "inotify_init1");
    m_watches.clear();
    m_removed.clear();
    m_unread.clear();
}

std::optional<int> Inotify::AddWatch(const Descriptor& directory)
{
    // This name is short, and cannot come to mean another directory than the one that is open.
    const std::string path = "/proc/self/fd/" + std::to_string(directory.Get());
    const int watch = inotify_add_watch(m_queue.Get(), path.c_str(), kMask);
    if (watch == -1)
        return std::nullopt;
    if (m_maxWatches && m_watches.insert(watch).second && m_watches.size() > *m_maxWatches) {
        RemoveWatch(watch);
        errno = ENOSPC;
        return std::nullopt;
    }
    return watch;
}

void Inotify::RemoveWatch(int watch)
{
    m_watches.erase(watch);
    // One that has ended by itself has queued its IN_IGNORED already, and may have had it read.
    if (inotify_rm_watch(m_queue.Get(), watch) == 0)
        m_removed.insert(watch);
    std::erase_if(m_unread, [&](const Event& event) { return event.place.watch == watch; });
}

// The kernel queues the two halves of a rename one after the other, and the events of other
// processes may come between. A read that ends while the second half of a rename may still come
// reads on for it, and the second half of one whose first is taken is taken as well.
std::vector<Inotify::Event> Inotify::Read(int waitMs)
{
    std::vector<Event> events = std::exchange(m_unread, {});
    if (!events.empty())
        waitMs = 0;
    for (bool isHalfway = IsHalfway(events, m_maxEventsPerRead);
         (isHalfway || events.size() < m_maxEventsPerRead) &&
         Wait(isHalfway ? kSecondHalfWaitMs : waitMs);
         isHalfway = IsHalfway(events, m_maxEventsPerRead)) {
        AppendQueued(events);
        waitMs = 0;
    }

    const auto limit =
        events.begin() + static_cast<ptrdiff_t>(std::min(events.size(), m_maxEventsPerRead));
    const std::unordered_set<uint32_t> taken = HalvesOf({events.begin(), limit});
    const auto end = std::stable_partition(limit, events.end(), [&](const Event& event) {
        return (event.mask & IN_MOVED_TO) && taken.contains(event.cookie);
    });
    m_unread.assign(std::make_move_iterator(end), std::make_move_iterator(events.end()));
    events.erase(end, events.end());
    return PairRenames(std::move(events));
}

void Inotify::Interrupt()
{
    eventfd_write(m_interruption.Get(), 1);
}

bool Inotify::Wait(int waitMs)
{
    std::array sources{pollfd{m_queue.Get(), POLLIN}, pollfd{m_interruption.Get(), POLLIN}};
    if (poll(sources.data(), sources.size(), waitMs) == -1 && errno != EINTR)
        throw std::system_error(errno, std::generic_category(), "poll");
    return sources.front().revents != 0;
}

void Inotify::AppendQueued(std::vector<Event>& events)
{
    std::array<char, kReadSize> buffer;
    const ssize_t size = read(m_queue.Get(), buffer.data(), buffer.size());
    if (size == -1 && errno != EAGAIN && errno != EINTR)
        throw std::system_error(errno, std::generic_category(), "reading from inotify");

    for (const char* next = buffer.data(); next - buffer.data() < size;) {
        inotify_event header;
        std::memcpy(&header, next, sizeof header);
        const char* name = next + sizeof header;
        next = name + header.len;
        if (m_removed.contains(header.wd)) {
            if (header.mask & IN_IGNORED)
                m_removed.erase(header.wd);
            continue;
        }
        if (header.mask & IN_IGNORED)
            m_watches.erase(header.wd);
        events.push_back(
            {header.mask, header.cookie, {header.wd, {name, strnlen(name, header.len)}}});
    }
}

} // namespace KivAgent
