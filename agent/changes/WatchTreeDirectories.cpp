#include "agent/changes/WatchTree.h"
#include "core/base/Clock.h"
#include "core/base/File.h"
#include "core/base/Log.h"

#include <algorithm>
#include <filesystem>
#include <ranges>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>

namespace KivAgent {

using namespace KivCore;
using enum Change::Operation;

namespace {

// The steps of the clock that stamps files are no longer than this, on the file systems that are
// walked.
constexpr long long kSettlingNs = 2'000'000'000;

long long TimeNowNanos()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

long long Nanoseconds(const statx_timestamp& time)
{
    return time.tv_sec * 1'000'000'000LL + time.tv_nsec;
}

} // namespace

// Unsettled where the file may change again within the step of the clock that it changed in.
WatchTree::Stamp WatchTree::StampOf(int directory, const char* name, long long settledBeforeNs)
{
    struct statx facts = {};
    if (statx(directory, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_INO | STATX_CTIME | STATX_BTIME, &facts) != 0)
        return {};
    const long long changedNs = Nanoseconds(facts.stx_ctime);
    return {facts.stx_ino, changedNs < settledBeforeNs ? changedNs : Stamp::kUnsettled,
            facts.stx_mask & STATX_BTIME ? Nanoseconds(facts.stx_btime) : 0};
}

WatchTree::WatchTree(const std::vector<std::string>& roots, const std::string& ignored)
    : m_ignored(IdentityOf(ignored))
{
    for (const std::string& root : roots) {
        if (root.starts_with('/'))
            m_roots.insert(std::filesystem::path(root + '/').lexically_normal());
    }
    WatchSilently();
}

void WatchTree::StartOver()
{
    m_batch.gaps.insert("the kernel's queue of changes overflowed");
    SettleAllRenames();
    m_departures.clear();
    m_movedOut.clear();
    m_listedFiles.clear();
    m_namesOfListedFiles.clear();
    m_leftByTakenDirectories.clear();
    m_listedDirectories.clear();
    m_toFollow.clear();
    m_watchedElsewhere.clear();
    m_inotify.Reset();
    m_pathsOfWatch.clear();
    m_directories.clear();
    WatchSilently();
}

void WatchTree::WatchSilently()
{
    m_isReporting = false;
    CheckRoots();
    m_isReporting = true;
}

// Nothing watches the way to a root, on which any directory or link may change, unless it lies in
// another root.
void WatchTree::CheckRoots()
{
    for (const std::string& root : m_roots)
        CheckRoot(root);
    m_lastRootCheckTick = SystemTickCount();
}

// The roots whose own names the events of the directory above have changed. Where that lists a
// directory at the name, its events have taken the one below along; one that a link led to is
// none of its concern.
void WatchTree::CheckChangedRoots()
{
    for (const std::string& root : std::exchange(m_changedRoots, {})) {
        const Entry* entry = Find(Name::OfDirectory(root));
        if (m_directories.contains(root) && (!entry || entry->kind != Kind::Directory))
            CheckRoot(root);
    }
}

void WatchTree::CheckRoot(const std::string& root)
{
    const auto identity = IdentityOf(root);
    const auto known = m_directories.find(root);
    if (!identity)
        Forget(root);
    else if (known == m_directories.end() || known->second.identity != identity)
        Follow(root);
}

// Sees to it that the directories at and below `path` are the ones that are being watched. Of those
// that moved there, one whose old parent has moved as well is taken after the others: where the
// parent came too, its move came first, and the directory left it where that move took it.
void WatchTree::Follow(const std::string& path, bool isMadeHere)
{
    std::vector<std::string> pending{path};
    std::vector<std::string> waiting;
    while (!pending.empty() || !waiting.empty()) {
        const bool mayWait = !pending.empty();
        std::vector<std::string>& next = mayWait ? pending : waiting;
        const std::string directory = std::move(next.back());
        next.pop_back();
        bool waits = false;
        if (!Watch(directory, isMadeHere && directory == path, mayWait ? &waits : nullptr)) {
            if (waits)
                waiting.insert(waiting.begin(), directory);
            continue;
        }
        Confirm(directory);
        for (const auto& [name, entry] : m_directories.at(directory).entries) {
            if (entry.kind == Kind::Directory)
                pending.push_back(directory + name + '/');
        }
    }
}

// A directory found at one path has the watch of one that the tree knows at another, and no event
// that may have brought it there is queued: where the other path no longer leads to what the tree
// knows there, the tree had read it there in place of the directory there, which it has never
// watched. That path is followed afresh, and its listing tells what the directory holds; then the
// one found, where the tree waited for the events of its move.
void WatchTree::LookAgainWhereTheWatchHasGone()
{
    std::vector<std::string> awaited;
    for (const std::string& path : std::exchange(m_watchedElsewhere, {})) {
        const auto known = m_directories.find(path);
        if (known == m_directories.end())
            awaited.push_back(path);
        else if (!m_roots.contains(path) && IdentityOf(path) != known->second.identity)
            Follow(path);
    }
    for (const std::string& path : awaited) {
        const Entry* entry = Find(Name::OfDirectory(path));
        if (entry && entry->kind == Kind::Directory && !m_directories.contains(path))
            Follow(path);
    }
}

bool WatchTree::Watch(const std::string& path, bool isMadeHere, bool* waits)
{
    // A trailing slash would follow a link in spite of O_NOFOLLOW.
    const bool isRoot = m_roots.contains(path);
    const Descriptor directory =
        OpenFile(FromBytes(isRoot ? path : path.substr(0, path.size() - 1)),
                 O_RDONLY | O_DIRECTORY | (isRoot ? 0 : O_NOFOLLOW));
    struct stat status;
    if (!directory || fstat(directory.Get(), &status) != 0) {
        // Where it has gone, an event is on its way. What cannot be read is not scanned either.
        if (errno == ENOENT && !isRoot)
            m_gone.insert(path);
        else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP && errno != EACCES)
            ReportUnwatchable(path);
        return false;
    }

    // Where the parent has moved on, the path leads to what has taken its name: the parent's own
    // events are on their way, and it is followed where they put it.
    if (!isRoot && !IsInParent(path, directory)) {
        m_gone.insert(path);
        return false;
    }
    const Identity identity{status.st_dev, status.st_ino};
    if (identity == m_ignored || (!isRoot && IsExcludedFileSystem(FromBytes(path)))) {
        Forget(path);
        return false;
    }
    const std::optional<int> watch = m_inotify.AddWatch(directory);
    // Where the limit leaves it without a watch, the directory is looked at again when asked.
    if (!watch && errno != ENOSPC) {
        ReportUnwatchable(path);
        Forget(path);
        return false;
    }

    m_unwatchableRoots.erase(path);
    // One made in a watched parent came by no move into a new directory: where the tree knows the
    // directory found there at another path, the events still to be read tell how it came.
    if (watch && isMadeHere && IsOnItsWayHere(path, *watch, identity)) {
        m_watchedElsewhere.insert(path);
        std::ranges::copy(m_pathsOfWatch.at(*watch),
                          std::inserter(m_watchedElsewhere, m_watchedElsewhere.end()));
        return false;
    }
    if (watch && (TakeMovedHere(path, directory, *watch, identity, waits) || (waits && *waits)))
        return false;
    // Where one that the tree knows elsewhere has taken the place of the one that it knows here,
    // the events still to be applied move the one here away and the other here: listed now, the
    // other would be taken for it. It is followed once they are applied.
    if (watch && m_isApplyingEvents && !isRoot && IsTakenByOneKnownElsewhere(path, identity)) {
        m_toFollow.insert(path);
        return false;
    }
    const auto [known, isNew] = m_directories.try_emplace(path);
    const int number = watch.value_or(kNoWatch);
    if (!isNew && known->second.watch == number && watch)
        return true;
    if (!isNew && known->second.watch != number)
        Release(known->second.watch, path);
    // Another directory has taken the name, which the name's events are still to tell.
    if (!isNew && known->second.identity != identity && !isRoot) {
        if (Entry* entry = Find(Name::OfDirectory(path)))
            entry->mayRemain = true;
    }
    known->second.watch = number;
    known->second.identity = identity;
    std::set<std::string>& paths = m_pathsOfWatch[number];
    if (watch)
        std::ranges::copy(paths, std::inserter(m_watchedElsewhere, m_watchedElsewhere.end()));
    paths.insert(path);
    TakeListing(path, directory);
    return true;
}

// A directory moved into one made a moment before comes without an event of its arrival, for there
// was no watch to send it. It keeps the watch that it has, under which it is known by the path that
// it has left, if the event of its departure is still to be read. Reports the rename in place of
// the creation that the listing of its new parent has reported, and takes along what is known below
// it. Another path that still leads to the directory is one of several that it has. The new parent
// may have moved on since it was listed, and its events are still to be read: the directory is
// taken where it is in the parent listed. What the tree knows at the path by now may be of another
// directory, which an exchange of the new parent, read after its first listing, took there. Where
// the old parent is not in place and `waits` is given, it is set, and nothing is taken yet.
bool WatchTree::TakeMovedHere(const std::string& path, const Descriptor& directory, int watch,
                              const Identity& identity, bool* waits)
{
    const auto paths = m_pathsOfWatch.find(watch);
    const auto atPath = m_directories.find(path);
    // Where the directory has been listed here since the events were read, the record elsewhere
    // that has its watch was taken from here by a rename of another directory, which had the name
    // before: the listing read this one in its place.
    const auto listed = m_listedDirectories.find(path);
    if (!m_isReporting || paths == m_pathsOfWatch.end() ||
        (atPath != m_directories.end() && atPath->second.identity == identity) ||
        (listed != m_listedDirectories.end() && listed->second == identity))
        return false;
    // Another may have taken the path that it left: where it moved into a directory listed since
    // the events were read, with no event of its arrival. Elsewhere the events of both are still to
    // be read, as of an exchange.
    const Name to = Name::OfDirectory(path);
    const bool isInListed = m_listedDirectories.contains(to.directory);
    const auto source = std::ranges::find_if(paths->second, [&](const std::string& known) {
        const std::optional<Identity> there = IdentityOf(known);
        return !known.starts_with(path) && !path.starts_with(known) && !m_roots.contains(known) &&
               m_directories.at(known).identity == identity &&
               (isInListed ? there != identity : !there);
    });
    if (source == paths->second.end())
        return false;
    const Name from = Name::OfDirectory(*source);
    const Entry* entry = Find(from);
    const Entry* found = Find(to);
    std::vector<Change>& changes = m_batch.changes;
    const std::string created = found ? PathOwedBy(path, found->stamp) : path;
    const auto creation =
        std::ranges::find_if(changes.rbegin(), changes.rend(),
                             [&](const Change& change) { return change.path == created; });
    // What has moved along with its parent is renamed when the parent's event is read. One that
    // has left its parent has moved alone, though the parent may have moved on as well, and the
    // events of that are still to be read.
    const auto oldParent = m_directories.find(from.directory);
    if (!entry || entry->kind != Kind::Directory || !found || creation == changes.rend() ||
        creation->operation != Create || oldParent == m_directories.end() ||
        !IsWithin(directory, to.directory) ||
        (!IsInPlace(from.directory) &&
         oldParent->second.identity == m_directories.at(to.directory).identity))
        return false;
    if (waits && !IsInPlace(from.directory)) {
        *waits = true;
        return false;
    }

    const bool hasDeparted = std::erase_if(m_departures, [&](const Departure& departure) {
                                 return departure.name == from;
                             }) > 0;
    changes.erase(std::next(creation).base());
    m_directories.at(to.directory).entries.erase(to.name);
    Rename(from, to, IN_ISDIR, true);
    // Where the event of its departure has not been applied yet, it is still to come.
    if (!hasDeparted) {
        m_leftByTakenDirectories.insert(from.Path(Kind::Directory));
        ++m_foundUnread;
    }
    return true;
}

// Whether the directory found at the path of one made there is one that the tree knows at another
// path, which no longer leads to it, in a watched parent: the events of its move here are still to
// be read, as are those of an exchange with the directory made there a moment before, for the
// parent's watch, which told the creation, was there before them, even where the parent was listed
// since the events at hand were read. Listed now, it would be taken for another. Where the path has
// been listed since the events were read, what the tree knows elsewhere may be that listing, which
// the events of another directory have moved on.
bool WatchTree::IsOnItsWayHere(const std::string& path, int watch, const Identity& identity) const
{
    const auto paths = m_pathsOfWatch.find(watch);
    const Name name = Name::OfDirectory(path);
    const auto parent = m_directories.find(name.directory);
    if (!m_isReporting || paths == m_pathsOfWatch.end() || m_roots.contains(path) ||
        parent == m_directories.end() || parent->second.watch == kNoWatch ||
        m_listedDirectories.contains(path) || !IsInPlace(name.directory))
        return false;
    return std::ranges::any_of(paths->second, [&](const std::string& known) {
        return known != path && !m_roots.contains(known) &&
               m_directories.at(known).identity == identity && IdentityOf(known) != identity;
    });
}

// The path that an entry made with `stamp` had before the pending renames that still owe it its
// move to `path`.
std::string WatchTree::PathOwedBy(const std::string& path, uint64_t stamp) const
{
    std::string before = path;
    for (const PendingRename& rename : std::views::reverse(m_pendingRenames)) {
        if (!rename.walk.empty() && stamp < rename.stamp && before.starts_with(rename.to))
            before = rename.from + before.substr(rename.to.size());
    }
    return before;
}

// A file moves into a directory made a moment before with only the event of its departure, for the
// directory has no watch yet. Where the events at hand have told that the file found by a listing
// left its name, its rename takes the place of the deletion reported there. Another file may have
// taken the name at once, as the other of an exchange does: what is told of it there comes after
// the rename, and no earlier. One found again at the name that it left has come back.
bool WatchTree::TakeMovedFile(const Name& name, Kind kind, const Identity& identity)
{
    const auto movedOut = m_movedOut.find(identity);
    if (movedOut == m_movedOut.end() || movedOut->second.second != kind ||
        movedOut->second.first == name || Find(name))
        return false;
    const std::string from = movedOut->second.first.Path(kind);
    m_movedOut.erase(movedOut);
    std::vector<size_t> takenAgain;
    const std::optional<size_t> deletion = FindLastChangeOf(from, Delete, &takenAgain);
    std::vector<Change>& changes = m_batch.changes;
    const auto isDeletion = [&](const Change& change) {
        return change.operation == Delete && change.path == from;
    };
    // An earlier deletion may be the file's own, and the later one of what took the name.
    if (!deletion || (!takenAgain.empty() &&
                      std::any_of(changes.begin(), changes.begin() + *deletion, isDeletion)))
        return false;

    std::vector<Change> later;
    for (const size_t i : takenAgain) {
        later.insert(later.begin(), std::move(changes[i]));
        changes.erase(changes.begin() + static_cast<ptrdiff_t>(i));
    }
    changes.erase(changes.begin() + static_cast<ptrdiff_t>(*deletion));
    m_directories.at(name.directory).entries[name.name] = {kind, true, m_stamp, identity.second};
    const long long now = TimeNowMillis();
    Report(Change::Operation::Rename, name.Path(kind), from, now);
    for (Change& change : later) {
        change.time = std::max(change.time, now);
        changes.push_back(std::move(change));
    }
    return true;
}

// The last change of the batch that tells of `path`, or of a directory above it, other than by an
// update, where it is `operation` of the path itself. Where `takenAgain` is given, the path may
// have been taken again since: it is given the places of the creations and updates there, last
// first.
std::optional<size_t> WatchTree::FindLastChangeOf(const std::string& path,
                                                  Change::Operation operation,
                                                  std::vector<size_t>* takenAgain) const
{
    const auto isOf = [&](const std::string& other) {
        return other == path || (other.ends_with('/') && path.starts_with(other));
    };
    const std::vector<Change>& changes = m_batch.changes;
    for (size_t i = changes.size(); i-- > 0;) {
        const Change& change = changes[i];
        const bool isTaking = change.operation == Create || change.operation == Update;
        if (takenAgain && isTaking && change.path == path && change.oldPath.empty())
            takenAgain->push_back(i);
        else if (change.operation != Update && (isOf(change.path) || isOf(change.oldPath)))
            return change.operation == operation && change.path == path ? std::optional(i)
                                                                        : std::nullopt;
    }
    return std::nullopt;
}

// Whether the directory open at a path is in the one that the tree knows as its parent, where it
// knows one and the directory lets its parent be looked up.
bool WatchTree::IsInParent(const std::string& path, const Descriptor& directory) const
{
    const auto parent = m_directories.find(Name::OfDirectory(path).directory);
    struct stat status;
    return parent == m_directories.end() || fstatat(directory.Get(), "..", &status, 0) != 0 ||
           Identity{status.st_dev, status.st_ino} == parent->second.identity;
}

// Whether the directory open is in the one that the tree knows at `parent`, wherever the path of
// either leads by now.
bool WatchTree::IsWithin(const Descriptor& directory, const std::string& parent) const
{
    struct stat status;
    return fstatat(directory.Get(), "..", &status, 0) == 0 &&
           Identity{status.st_dev, status.st_ino} == m_directories.at(parent).identity;
}

// Reports what came into the directory before it was watched, and what an earlier one had. Of one
// that was looked at without a watch, only what has changed since.
void WatchTree::TakeListing(const std::string& path, const Descriptor& directory)
{
    Descriptor copy(openat(directory.Get(), ".", O_RDONLY | O_CLOEXEC));
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(fdopendir(copy.Get()), closedir);
    if (!listing)
        return ReportUnwatchable(path);
    copy.Release();

    Directory& known = m_directories.at(path);
    const std::optional<Stamps> before = std::exchange(known.stamps, std::nullopt);
    const bool isWatched = known.watch != kNoWatch;
    const long long settledBeforeNs = TimeNowNanos() - kSettlingNs;
    const size_t reported = m_batch.changes.size();
    Stamps stamps;
    Entries gone = known.entries;
    std::vector<Arrival> arrivals;
    while (const dirent* entry = readdir(listing.get())) {
        const Name name{path, entry->d_name};
        if (name.name == "." || name.name == "..")
            continue;
        gone.erase(name.name);
        std::optional<Kind> kind = entry->d_type == DT_DIR ? Kind::Directory : Kind::File;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
            kind = KindOnDisk(name);
        if (!kind)
            known.unconfirmed.insert(name.name);
        Stamp stamp;
        if (before || !isWatched)
            stamp = StampOf(dirfd(listing.get()), entry->d_name, settledBeforeNs);
        if (!isWatched)
            stamps.emplace(name.name, stamp);
        // A file in a new directory may have moved in, and the events may tell that before or
        // after.
        const Identity identity{known.identity.first, entry->d_ino};
        const bool mayHaveMovedIn = !before && kind && kind != Kind::Directory && m_isReporting;
        if (mayHaveMovedIn && TakeMovedFile(name, *kind, identity))
            continue;
        if (mayHaveMovedIn) {
            m_listedFiles.insert_or_assign(identity, name);
            ++m_foundUnread;
        }
        if (!before || !kind)
            Add(name, {kind.value_or(Kind::File), m_isReporting, 0, entry->d_ino});
        else if (!ReportUpdate(name, *kind, stamp, *before))
            arrivals.push_back({name.name, *kind, stamp});
    }
    if (before)
        AddArrivals(path, arrivals, gone, *before);
    for (const auto& [name, entry] : gone)
        Remove({path, name});
    if (!isWatched)
        known.stamps = std::move(stamps);
    if (m_isReporting && (!before || m_batch.changes.size() != reported))
        m_modifiedDirectories.insert(path);
    if (!before && m_isReporting)
        m_listedDirectories.insert_or_assign(path, known.identity);
}

// For an entry that was there at the last look: reports an update where it has changed since, and
// returns whether that says all. A directory that has been replaced is another one.
bool WatchTree::ReportUpdate(const Name& name, Kind kind, const Stamp& stamp, const Stamps& before)
{
    const Entry* entry = Find(name);
    const auto seen = before.find(name.name);
    if (!entry || entry->kind != kind || seen == before.end())
        return false;
    if (kind == Kind::Directory && seen->second.inode != stamp.inode) {
        Remove(name);
        return false;
    }
    if (!seen->second.IsSettled() || seen->second != stamp)
        Report(Update, name.Path(kind));
    return true;
}

// Of the names that are new since the last look, one whose file has lost its name meanwhile was
// renamed.
void WatchTree::AddArrivals(const std::string& path, const std::vector<Arrival>& arrivals,
                            Entries& gone, const Stamps& before)
{
    std::unordered_map<ino_t, std::pair<std::string, Stamp>> departures;
    for (const auto& [name, entry] : gone) {
        if (const auto seen = before.find(name); seen != before.end())
            departures.try_emplace(seen->second.inode, name, seen->second);
    }
    for (const auto& [name, kind, stamp] : arrivals) {
        const auto departure = departures.find(stamp.inode);
        const bool isDeparture =
            departure != departures.end() && departure->second.second.IsSameFile(stamp);
        const Entry* source = isDeparture ? Find({path, departure->second.first}) : nullptr;
        if (source && source->kind == kind) {
            const std::string from = departure->second.first;
            Rename({path, from}, {path, name}, kind == Kind::Directory ? IN_ISDIR : 0);
            gone.erase(from);
            departures.erase(departure);
        } else {
            Add({path, name}, {kind, m_isReporting, 0, stamp.inode});
        }
    }
}

void WatchTree::RescanUnwatched()
{
    const auto unwatched = m_pathsOfWatch.find(kNoWatch);
    if (unwatched == m_pathsOfWatch.end())
        return;
    // Parents come first, so that what they have lost is not looked at.
    for (const std::string& path : std::set(unwatched->second)) {
        const auto known = m_directories.find(path);
        if (known != m_directories.end() && known->second.watch == kNoWatch)
            Rescan(path);
    }
}

// Looks again at a directory without a watch, and follows the directories that are new in it. A
// watch ends with its directory, and no event here says so: one made again on the inode of a
// watched one would seem watched until its watch is tried again.
void WatchTree::Rescan(const std::string& path)
{
    if (IsTakenByAnother(path) || !Watch(path))
        return;
    Confirm(path);
    std::vector<std::string> found;
    std::vector<std::pair<std::string, int>> watched;
    for (const auto& [name, entry] : m_directories.at(path).entries) {
        if (entry.kind != Kind::Directory)
            continue;
        const std::string directory = path + name + '/';
        if (const auto known = m_directories.find(directory); known == m_directories.end())
            found.push_back(directory);
        else if (known->second.watch != kNoWatch)
            watched.emplace_back(directory, known->second.watch);
    }
    for (const auto& [directory, watch] : watched) {
        if (!Watch(directory) || m_directories.at(directory).watch == watch)
            continue;
        for (const auto& [name, entry] : m_directories.at(directory).entries) {
            if (entry.kind == Kind::Directory)
                found.push_back(directory + name + '/');
        }
    }
    for (const std::string& directory : found)
        Follow(directory);
}

// Whether another directory has the path in a watched parent: the parent's events, still to be
// read, tell what has become of the one that the tree knows there, and where the other came from.
// Looked at now, the other would be taken for the first, its entries for the first's changes.
bool WatchTree::IsTakenByAnother(const std::string& path) const
{
    const auto known = m_directories.find(path);
    const auto parent = m_directories.find(Name::OfDirectory(path).directory);
    if (m_roots.contains(path) || known == m_directories.end() || parent == m_directories.end() ||
        parent->second.watch == kNoWatch || !IsInPlace(parent->first))
        return false;
    const std::optional<Identity> identity = IdentityOf(path);
    return identity && *identity != known->second.identity;
}

// Whether the directory at the path, where given its identity, is another than the one that the
// tree knows there, and one that it knows at another path.
bool WatchTree::IsTakenByOneKnownElsewhere(const std::string& path,
                                           std::optional<Identity> identity) const
{
    const auto atPath = m_directories.find(path);
    if (!identity)
        identity = IdentityOf(path);
    return identity && atPath != m_directories.end() && atPath->second.identity != *identity &&
           IsKnownElsewhere(*identity, {path});
}

bool WatchTree::IsKnownElsewhere(const Identity& identity,
                                 std::initializer_list<std::string_view> paths) const
{
    return std::ranges::any_of(m_directories, [&](const auto& known) {
        return known.second.identity == identity &&
               std::ranges::find(paths, known.first) == paths.end();
    });
}

size_t WatchTree::CountUnwatched() const
{
    const auto unwatched = m_pathsOfWatch.find(kNoWatch);
    return unwatched == m_pathsOfWatch.end() ? 0 : unwatched->second.size();
}

void WatchTree::Recheck(const Name& name)
{
    const auto directory = m_directories.find(name.directory);
    if (directory == m_directories.end())
        return;
    directory->second.unconfirmed.insert(name.name);
    Confirm(name.directory);
    if (const Entry* entry = Find(name); entry && entry->kind == Kind::Directory)
        Follow(name.Path(Kind::Directory));
}

void WatchTree::Confirm(const std::string& path)
{
    Directory& directory = m_directories.at(path);
    while (!directory.unconfirmed.empty()) {
        const Name name{path, *directory.unconfirmed.begin()};
        ino_t inode = 0;
        const std::optional<Kind> kind = KindOnDisk(name, &inode);
        if (!kind && !IsInPlace(path))
            return;
        directory.unconfirmed.erase(name.name);
        if (const Entry* entry = Find(name); kind && (!entry || entry->kind != kind))
            Add(name, {*kind, true, 0, inode});
    }
}

void WatchTree::ReportUnwatchable(const std::string& path)
{
    const int error = errno;
    if (m_roots.contains(path) && !m_unwatchableRoots.insert(path).second)
        return;
    m_batch.gaps.insert("cannot watch " + path + ": " + ToBytes(SystemErrorText(error)));
}

// Reports everything below `path` as deleted and stops watching it.
void WatchTree::Forget(const std::string& path)
{
    SettleRenamesWithin(path);
    for (std::vector pending{path}; !pending.empty();) {
        const auto node = m_directories.extract(pending.back());
        pending.pop_back();
        if (!node)
            continue;
        Release(node.mapped().watch, node.key());
        for (const auto& [name, entry] : node.mapped().entries) {
            const std::string entryPath = Name{node.key(), name}.Path(entry.kind);
            Report(Delete, entryPath);
            if (entry.kind == Kind::Directory)
                pending.push_back(entryPath);
        }
    }
}

void WatchTree::Release(int watch, const std::string& path)
{
    std::set<std::string>& paths = m_pathsOfWatch[watch];
    paths.erase(path);
    if (paths.empty()) {
        m_pathsOfWatch.erase(watch);
        if (watch != kNoWatch)
            m_inotify.RemoveWatch(watch);
    }
}

void WatchTree::Add(const Name& name, Entry entry)
{
    if (const Entry* existing = Find(name)) {
        SettleRenamesOfEntry(name.Path(existing->kind), existing->kind);
        entry.mayRemain = true;
        if (existing->kind != entry.kind)
            Remove(name);
    }
    entry.stamp = m_stamp;
    m_directories.at(name.directory).entries[name.name] = entry;
    Report(Create, name.Path(entry.kind));
}

void WatchTree::Remove(const Name& name)
{
    const Entry* entry = Find(name);
    if (!entry)
        return;
    const std::string path = name.Path(entry->kind);
    SettleRenamesOf(path);
    if (entry->kind == Kind::Directory)
        Forget(path);
    m_directories.at(name.directory).entries.erase(name.name);
    Report(Delete, path);
}

WatchTree::Entry* WatchTree::Find(const Name& name)
{
    const auto directory = m_directories.find(name.directory);
    if (directory == m_directories.end())
        return nullptr;
    const auto entry = directory->second.entries.find(name.name);
    return entry == directory->second.entries.end() ? nullptr : &entry->second;
}

// Where the path of a watched directory leads elsewhere by now, a rename's event is on its way.
bool WatchTree::IsInPlace(const std::string& path) const
{
    const auto directory = m_directories.find(path);
    return directory != m_directories.end() && IdentityOf(path) == directory->second.identity;
}

// Nothing for a name that is gone, or whose directory is not in place.
std::optional<WatchTree::Kind> WatchTree::KindOnDisk(const Name& name, ino_t* inode) const
{
    const std::optional<Kind> kind = GetFileKind(FromBytes(name.Path(Kind::File)), inode);
    return kind && IsInPlace(name.directory) ? kind : std::nullopt;
}

std::optional<WatchTree::Identity> WatchTree::IdentityOf(const std::string& path)
{
    struct stat status;
    if (!GetStatusOfTarget(FromBytes(path), status))
        return std::nullopt;
    return Identity{status.st_dev, status.st_ino};
}

} // namespace KivAgent
