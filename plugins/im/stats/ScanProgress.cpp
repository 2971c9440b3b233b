/*
 * Keeps the running scan's counters, and a short queue of what earlier scans could not read.
 * Scanners add to the counters while a reader takes snapshots; at the end of a scan the unread
 * counts are copied into the queue under the summary's text. A reset clears the counters but not
 * the queue, so a summary can still be matched after the next scan has begun.
 */
#include "plugins/im/stats/ScanProgress.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

namespace KivPluginIm {
namespace {

constexpr size_t kKeptSummaries = 64;

std::atomic<long long> Found = 0;
std::atomic<long long> Checked = 0;
std::atomic<long long> Earlier = 0;

std::atomic<long long> UnreadFiles = 0;
std::mutex UnlistedLock;
WxStringSet UnlistedDirectories;

std::mutex KeptLock;
using KeptSummary = std::pair<wxString, UnreadEntries>;
std::deque<KeptSummary> Kept;

} // namespace

void ResetScanProgress()
{
    Found = 0;
    Checked = 0;
    Earlier = 0;
    UnreadFiles = 0;
    const std::lock_guard lock(UnlistedLock);
    UnlistedDirectories.clear();
}

void AddFoundEntities(long long count)
{
    Found.fetch_add(count, std::memory_order_relaxed);
}

void AddCheckedEntities(long long count)
{
    Checked.fetch_add(count, std::memory_order_relaxed);
}

void AddEarlierEntities(long long count)
{
    Earlier.fetch_add(count, std::memory_order_relaxed);
}

// The three loads are separate, so additions made meanwhile may show in one count and not in
// another.
ScanProgress GetScanProgress()
{
    return {.found = Found.load(std::memory_order_relaxed),
            .checked = Checked.load(std::memory_order_relaxed),
            .earlier = Earlier.load(std::memory_order_relaxed)};
}

void AddUnlistedDirectory(const wxString& path)
{
    const std::lock_guard lock(UnlistedLock);
    UnlistedDirectories.insert(path);
}

void AddUnreadFile()
{
    UnreadFiles.fetch_add(1, std::memory_order_relaxed);
}

UnreadEntries GetUnreadEntries()
{
    const std::lock_guard lock(UnlistedLock);
    return {.directories = static_cast<long long>(UnlistedDirectories.size()),
            .files = UnreadFiles.load(std::memory_order_relaxed)};
}

void KeepUnreadEntriesFor(const wxString& summary)
{
    // This is taken before KeptLock, so the two mutexes are never held together and need no fixed
    // order.
    const UnreadEntries unread = GetUnreadEntries();
    const std::lock_guard lock(KeptLock);
    if (Kept.size() == kKeptSummaries)
        Kept.pop_front();
    Kept.emplace_back(summary, unread);
}

std::optional<UnreadEntries> TakeUnreadEntriesOf(const wxString& summary)
{
    const std::lock_guard lock(KeptLock);
    const auto found = std::ranges::find(Kept, summary, &KeptSummary::first);
    if (found == Kept.end())
        return std::nullopt;
    const UnreadEntries unread = found->second;
    // The end of the range is exclusive, hence found + 1. With A, B, C kept, taking B drops A and
    // B and leaves C.
    Kept.erase(Kept.begin(), found + 1);
    return unread;
}

} // namespace KivPluginIm
