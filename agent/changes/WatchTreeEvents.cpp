#include "agent/changes/WatchTree.h"
#include "core/base/Clock.h"
#include "core/base/Text.h"

#include <sys/inotify.h>

namespace KivAgent {

using namespace KivCore;
using enum Change::Operation;

namespace {

// What a directory that has moved says of itself, after the rename's own events.
bool IsOfItself(const Inotify::Event& event)
{
    return event.place.name.empty() && (event.mask & IN_MOVE_SELF);
}

// Whether the event may have been queued among those of an exchange of the two names of `rename`.
// The kernel holds both directories of the names until it has queued them all, so that no entry
// comes to them or leaves them meanwhile; but another process may change anything else, or write
// to any file, those of the exchange as well, and its events come between, as do those that the
// directories say of themselves.
bool IsQueuedAside(const Inotify::Event& event, const Inotify::Event& rename)
{
    const auto isInTheDirectories = [&](const Inotify::Place& place) {
        return !place.name.empty() &&
               (place.watch == rename.place.watch || place.watch == rename.destination->watch);
    };
    constexpr uint32_t kOfNames = IN_CREATE | IN_DELETE | IN_MOVE;
    if (event.mask & IN_Q_OVERFLOW)
        return false;
    return !(event.mask & kOfNames) ||
           (!isInTheDirectories(event.place) &&
            !(event.destination && isInTheDirectories(*event.destination)));
}

// Where the events begin with the two renames of an exchange, or of a rename onto a name and back,
// the index of the second: 0 for none.
size_t FindSecondRename(std::span<const Inotify::Event> events)
{
    const Inotify::Event& first = events.front();
    if (!first.destination)
        return 0;
    const auto isAside = [&](const Inotify::Event& event) { return IsQueuedAside(event, first); };
    const size_t next =
        static_cast<size_t>(std::ranges::find_if_not(events.subspan(1), isAside) - events.begin());
    if (next == events.size() || !events[next].destination ||
        events[next].place != *first.destination || *events[next].destination != first.place)
        return 0;
    return next;
}

} // namespace

WatchTree::Name WatchTree::Name::OfDirectory(const std::string& path)
{
    const size_t slash = path.rfind('/', path.size() - 2);
    return {path.substr(0, slash + 1), path.substr(slash + 1, path.size() - slash - 2)};
}

std::string WatchTree::Name::Path(Kind kind) const
{
    return directory + name + (kind == Kind::File ? "" : "/");
}

ChangeBatch WatchTree::Read(int waitMs, size_t renameLimit)
{
    const bool hasNews = !m_batch.changes.empty() || !m_batch.gaps.empty() ||
                         (renameLimit > 0 && !m_pendingRenames.empty());
    const int holdMs = m_departures.empty() ? waitMs : static_cast<int>(kDepartureHoldMs);
    std::vector<Inotify::Event> events = m_inotify.Read(hasNews ? 0 : std::min(waitMs, holdMs));
    // Until nothing more comes, or the events at hand are as many as a read takes.
    bool mayReadOn = true;
    bool isQueueEmpty = events.empty();
    const auto readOn = [&](int maxWaitMs) {
        const size_t read = events.size();
        std::ranges::move(m_inotify.Read(maxWaitMs), std::back_inserter(events));
        isQueueEmpty = events.size() == read;
        mayReadOn = !isQueueEmpty && events.size() < Inotify::kMaxEventsPerRead;
    };
    // The departures of files that listings have found came before the listings, and are queued, as
    // are the events of the change that has left another kind at the new name of a rename.
    size_t ofOtherKind = m_renamesOntoOtherKinds;
    m_gone.clear();
    m_isApplyingEvents = true;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].mask & IN_Q_OVERFLOW) {
            StartOver();
            break;
        }
        // Until the second rename comes, or what comes shows that none will, for a moment.
        for (const Stopwatch waiting; mayReadOn &&
                                      waiting.ElapsedMs() < Inotify::kSecondHalfWaitMs &&
                                      (MayBeginExchange(std::span(events).subspan(i)) ||
                                       IsMoveOfExchangeUnread(std::span(events).subspan(i)));)
            readOn(Inotify::kSecondHalfWaitMs);
        if (const size_t taken = ApplyExchange(std::span(events).subspan(i)))
            i += taken - 1;
        else
            Apply(events[i]);
        if (i + 1 < events.size() || !mayReadOn)
            continue;
        if (AreMovesOnTheirWay())
            readOn(Inotify::kSecondHalfWaitMs);
        else if (m_foundUnread > 0 || m_renamesOntoOtherKinds > ofOtherKind ||
                 !m_watchedElsewhere.empty())
            readOn(0);
        m_foundUnread = 0;
        ofOtherKind = m_renamesOntoOtherKinds;
    }
    m_isApplyingEvents = false;
    // One may have come to a name where the tree knew no directory: the other of an exchange whose
    // watch waited for the events of its move, or that a listing ahead of the events read in the
    // place of another. It has no record to follow, and no watch, but its entry says where it is.
    for (const std::string& path : std::exchange(m_toFollow, {})) {
        const Entry* entry = Find(Name::OfDirectory(path));
        if (m_directories.contains(path) || (entry && entry->kind == Kind::Directory))
            Follow(path);
    }
    if (isQueueEmpty)
        LookAgainWhereTheWatchHasGone();
    // A directory taken where a listing found it, whose departure no event has told by now, was
    // never at the path that the tree knew it by: the tree had read it there in place of the one
    // that the events then moved there, which is still to be found.
    for (const std::string& path : std::exchange(m_leftByTakenDirectories, {})) {
        const Name name = Name::OfDirectory(path);
        m_toRecheck.emplace(name.directory, name.name);
    }
    for (const auto& [directory, name] : std::exchange(m_toRecheck, {}))
        Recheck({directory, name});
    SettleDepartures();
    m_rescannedDirectories.clear();
    m_movedOut.clear();
    m_listedFiles.clear();
    m_namesOfListedFiles.clear();
    m_listedDirectories.clear();
    if (SystemTickCount() - m_lastRootCheckTick >= kRootCheckIntervalMs)
        CheckRoots();
    CheckChangedRoots();
    ReportModifiedDirectories();
    ReportPendingRenames(renameLimit);
    return std::exchange(m_batch, {});
}

void WatchTree::Apply(const Inotify::Event& event)
{
    if (event.destination) {
        ApplyRename(event);
    } else {
        for (const Name& name : NamesOf(event.place))
            ApplyToEntry(name, event.mask);
    }
}

void WatchTree::ApplyToEntry(const Name& name, uint32_t mask)
{
    if (!m_directories.contains(name.directory))
        return;
    if (!name.name.empty()) {
        const std::string below = name.Path(Kind::Directory);
        SettleDepartures(&below);
    }

    if (name.name.empty()) {
        // A root that is in place has come back, or is the directory that the events of a root
        // above have brought there: what it holds has come along.
        const bool isRootGone =
            m_roots.contains(name.directory) &&
            ((mask & IN_IGNORED) || ((mask & IN_MOVE_SELF) && !IsInPlace(name.directory)));
        if (isRootGone && IsHeldByWatchedParent(name.directory)) {
            if (mask & IN_IGNORED)
                Forget(name.directory);
        } else if ((mask & IN_UNMOUNT) || isRootGone) {
            Forget(name.directory);
            Follow(name.directory);
        } else if ((mask & IN_IGNORED) && SettleDeleted(name.directory)) {
            return;
        } else if ((mask & (IN_MOVE_SELF | IN_IGNORED)) && !m_roots.contains(name.directory)) {
            Leave(name.directory, mask);
        }
    } else if (mask & (IN_DELETE | IN_MOVED_FROM)) {
        Depart(name, mask);
    } else if (mask & (IN_CREATE | IN_MOVED_TO)) {
        Arrive(name, mask);
    } else if (const Entry* entry = Find(name)) {
        const std::string path = name.Path(entry->kind);
        Report(Update, path);
        // New permissions may have opened it.
        if (entry->kind == Kind::Directory && !m_directories.contains(path))
            Follow(path);
    }
}

// Whether a watched directory of the tree holds the directory at the path, not through a link. Of a
// root, the events of that parent, still to be applied, tell where it has gone and what has taken
// its name: followed at once, it would be told gone, and the directory found at the path listed,
// before the changes that came first.
bool WatchTree::IsHeldByWatchedParent(const std::string& path)
{
    const Name name = Name::OfDirectory(path);
    const Entry* entry = Find(name);
    return entry && entry->kind == Kind::Directory &&
           m_directories.at(name.directory).watch != kNoWatch;
}

void WatchTree::ApplyRename(const Inotify::Event& event)
{
    const std::vector<Name> sources = NamesOf(event.place);
    const std::vector<Name> targets = NamesOf(*event.destination);
    const uint32_t directoryFlag = event.mask & IN_ISDIR;

    for (size_t i = 0; i < std::max(sources.size(), targets.size()); ++i) {
        if (i >= targets.size())
            ApplyToEntry(sources[i], IN_MOVED_FROM | directoryFlag);
        else if (i >= sources.size())
            ApplyToEntry(targets[i], IN_MOVED_TO | directoryFlag);
        else
            Rename(sources[i], targets[i], directoryFlag);
    }
}

// Lagging events can make it seem that one name is below the other.
bool WatchTree::AreNested(const Name& a, const Name& b)
{
    return a.directory.starts_with(b.Path(Kind::Directory)) ||
           b.directory.starts_with(a.Path(Kind::Directory));
}

// One that is found by looking may have been renamed from a name that has been taken again. One
// that is renamed back at once is at the old name again on disk, which says nothing of how it was
// read.
void WatchTree::Rename(const Name& from, const Name& to, uint32_t mask, bool isFound,
                       bool isRenamedBack)
{
    const std::string fromPath = from.Path(Kind::Directory);
    const std::string toPath = to.Path(Kind::Directory);
    SettleDepartures(&fromPath);
    SettleDepartures(&toPath, true);
    const Entry* source = Find(from);
    const bool isDirectory = (mask & IN_ISDIR) != 0;
    if (source && !isDirectory && source->kind != Kind::Directory && IsLeftByOther(from, *source)) {
        // What the tree knows at the new name is there still, unless the disk shows another.
        ino_t inode = 0;
        const Entry* target = Find(to);
        if (!target || !KindOnDisk(to, &inode) || target->inode != inode)
            ApplyToEntry(to, IN_MOVED_TO);
        return;
    }
    if (isDirectory && IsLeftByTakenDirectory(fromPath)) {
        if (!IsInPlace(toPath))
            ApplyToEntry(to, IN_MOVED_TO | IN_ISDIR);
        return;
    }
    const std::optional<Kind> found = KindOnDisk(to);
    if (!source || AreNested(from, to) || !m_directories.contains(to.directory) ||
        isDirectory != (source->kind == Kind::Directory) ||
        (!isDirectory && found && *found != source->kind && !isRenamedBack &&
         IsMisread(from, *source))) {
        // A directory where a file that the tree did not know has left came later, by events
        // still to be applied.
        if (!source && !isDirectory && KindOnDisk(from) == Kind::Directory) {
            m_modifiedDirectories.insert(from.directory);
            m_toRecheck.emplace(from.directory, from.name);
        } else {
            ApplyToEntry(from, IN_MOVED_FROM);
        }
        // A directory has moved there, and may be one that the tree knows elsewhere.
        ApplyToEntry(to, (isDirectory ? IN_MOVED_TO : IN_CREATE) | mask);
        return;
    }

    const Kind kind = source->kind;
    const bool mayRemain = source->mayRemain;
    const ino_t inode = source->inode;
    SettleRenamesOfEntry(from.Path(kind), kind);
    const Entry* target = Find(to);
    const bool displaces = target != nullptr;
    if (target)
        SettleRenamesOfEntry(to.Path(target->kind), target->kind);
    if (target && target->kind != kind)
        Remove(to);
    else if (target && isDirectory)
        Forget(to.Path(kind));

    m_directories.at(from.directory).entries.erase(from.name);
    m_directories.at(to.directory).entries[to.name] = {kind, displaces || isFound, m_stamp, inode};
    m_modifiedDirectories.insert({from.directory, to.directory});
    const long long now = TimeNowMillis();
    Report(Change::Operation::Rename, to.Path(kind), from.Path(kind), now);
    if (isDirectory) {
        RenameContents({{from.Path(kind), to.Path(kind)}}, now);
        // Where another directory has the path by now, the events still to be applied say why.
        if (m_directories.contains(to.Path(kind)) && !IsInPlace(to.Path(kind)))
            m_toFollow.insert(to.Path(kind));
        else
            Follow(to.Path(kind));
    } else if (!found) {
        Recheck(to);
    } else if (*found != kind) {
        // Of another kind, it came later, by a change that the events at hand may tell.
        m_toRecheck.emplace(to.directory, to.name);
        ++m_renamesOntoOtherKinds;
    }
    // A directory that is back at the old name by now may come back by a rename still to be
    // applied: the name is looked at once the events at hand are.
    if (mayRemain && isDirectory && IsFoundAt(to.Path(kind), kind, from.Path(kind)))
        m_toRecheck.emplace(from.directory, from.name);
    else if (mayRemain)
        RecheckLeft(from, kind);
}

// Looks again at a name that an entry of the kind has left, which the other of an exchange may
// have taken. An entry of another kind that the disk shows there is one that the events still to
// be applied bring, or the other of an exchange with a directory, whose own events say so: a
// listing now would read ahead of them, and the name is looked at once they are applied.
void WatchTree::RecheckLeft(const Name& name, Kind kind)
{
    if (KindOnDisk(name).value_or(kind) != kind)
        m_toRecheck.emplace(name.directory, name.name);
    else
        Recheck(name);
}

// Whether what the tree knows of the entry was read from a later one that has taken its name, and
// is there still: a file does not change its kind.
bool WatchTree::IsMisread(const Name& name, const Entry& entry) const
{
    ino_t inode = 0;
    return entry.inode != 0 && KindOnDisk(name, &inode) && inode == entry.inode;
}

// The kernel tells an exchange as the renames of each name onto the other, one right after the
// other but for what the directory moved first says of itself and the events of others that come
// between, and a rename onto a name and back the same way. What a directory that the second rename
// moved says of itself comes after it, before any later change of the two names: of an exchange,
// the directory that had the second name; of a rename and back, the first again. The events that
// come between are applied after the two renames: an exchange came before them on disk or does not
// concern them, and of a rename and back, a write or a new mode between says no more than the
// renames, after which the file is read. Returns how many events the exchange at the start of
// `events` took, if any.
size_t WatchTree::ApplyExchange(std::span<const Inotify::Event> events)
{
    const size_t next = FindSecondRename(events);
    if (next == 0)
        return 0;
    const Inotify::Event& first = events.front();
    const Inotify::Event& second = events[next];
    const auto isAside = [&](const Inotify::Event& event) { return IsQueuedAside(event, first); };
    const auto movedIn = [&](std::span<const Inotify::Event> within) {
        std::vector<Name> moved;
        for (const Inotify::Event& event : within) {
            if (IsOfItself(event))
                std::ranges::move(NamesOf(event.place), std::back_inserter(moved));
        }
        return moved;
    };
    const std::vector<Name> movedFirst = movedIn(events.subspan(1, next - 1));
    const std::span<const Inotify::Event> later = events.subspan(next + 1);
    const auto laterAside = std::ranges::find_if_not(later, isAside);
    const std::vector<Name> movedSecond = movedIn({later.begin(), laterAside});
    const bool isAfterSecondRead = !later.empty();
    const std::vector<Name> sources = NamesOf(first.place);
    const std::vector<Name> targets = NamesOf(*first.destination);
    if (sources.size() != targets.size()) {
        ApplyRename(first);
        ApplyRename(second);
    } else {
        for (size_t i = 0; i < sources.size(); ++i) {
            // The second rename moved another than the first where the directory at the second
            // name says so, or where the first, which has said that it moved, says nothing again.
            const Name itselfA{sources[i].Path(Kind::Directory), ""};
            const Name itselfB{targets[i].Path(Kind::Directory), ""};
            const bool hasSecondMoved =
                std::ranges::find(movedSecond, itselfB) != movedSecond.end() ||
                (isAfterSecondRead && std::ranges::find(movedFirst, itselfA) != movedFirst.end() &&
                 std::ranges::find(movedSecond, itselfA) == movedSecond.end());
            if (!Exchange(sources[i], targets[i], first.mask, second.mask, hasSecondMoved,
                          events.subspan(next + 1))) {
                Rename(sources[i], targets[i], first.mask & IN_ISDIR, false, true);
                Rename(targets[i], sources[i], second.mask & IN_ISDIR);
            }
        }
    }
    for (const Inotify::Event& event : events.subspan(1, next - 1))
        Apply(event);
    return next + 1;
}

// Whether the rename at the start of `events`, the last of its names read, may be the first of an
// exchange whose second has not been read yet: its old name is taken again, or cannot be looked at
// for its directory has moved on, or it has taken a name that no rename can: that of a directory
// that holds entries, or of an entry of the other kind. The second of an exchange is queued right
// after the first, but for the events of others, and a read may come between the two, and the old
// name may have been given up again by the time it is looked at; any other event that takes the
// old name comes after the rename as well, so that the wait for it is short.
bool WatchTree::MayBeginExchange(std::span<const Inotify::Event> events) const
{
    const Inotify::Event& rename = events.front();
    if (!rename.destination ||
        !std::ranges::all_of(events.subspan(1), [&](const Inotify::Event& event) {
            return IsQueuedAside(event, rename);
        }))
        return false;
    const bool isDirectory = (rename.mask & IN_ISDIR) != 0;
    const auto isIrreplaceable = [&](const Name& name) {
        const auto directory = m_directories.find(name.directory);
        const auto entry = directory == m_directories.end()
                               ? std::nullopt
                               : std::optional(directory->second.entries.find(name.name));
        if (!entry || *entry == directory->second.entries.end())
            return false;
        if (((*entry)->second.kind == Kind::Directory) != isDirectory)
            return true;
        const auto held = m_directories.find(name.Path(Kind::Directory));
        return isDirectory && held != m_directories.end() && !held->second.entries.empty();
    };
    return std::ranges::any_of(NamesOf(rename.place),
                               [&](const Name& name) {
                                   return KindOnDisk(name).has_value() ||
                                          !IsInPlace(name.directory);
                               }) ||
           std::ranges::any_of(NamesOf(*rename.destination), isIrreplaceable);
}

// Whether the events begin with an exchange of which a name is in a directory that has moved on by
// now, or a directory of which has left the name that the exchange gave it to another that the tree
// knows elsewhere, though no event at hand moves either: where the exchange has left each entry may
// show where the directory has gone, and the other would be listed in the place of the first. The
// events of the moves are on their way.
bool WatchTree::IsMoveOfExchangeUnread(std::span<const Inotify::Event> events) const
{
    const size_t second = FindSecondRename(events);
    if (second == 0)
        return false;
    const std::span<const Inotify::Event> later = events.subspan(second + 1);
    const auto isUnread = [&](const Name& name) {
        return m_directories.contains(name.directory) && !IsInPlace(name.directory) &&
               PathAfter(name, later) == name.Path(Kind::File);
    };
    const auto hasMovedOnUnread = [&](const Name& from, const Name& to) {
        const std::string fromPath = from.Path(Kind::Directory);
        const std::string path = to.Path(Kind::Directory);
        const auto directory = m_directories.find(fromPath);
        const std::optional<Identity> there = IdentityOf(path);
        return directory != m_directories.end() && there && *there != directory->second.identity &&
               IsKnownElsewhere(*there, {fromPath, path}) && !IsMovedAwayBy(path, later);
    };
    const std::vector<Name> sources = NamesOf(events.front().place);
    const std::vector<Name> targets = NamesOf(*events.front().destination);
    if (std::ranges::any_of(sources, isUnread) || std::ranges::any_of(targets, isUnread))
        return true;
    for (size_t i = 0; i < sources.size() && i < targets.size(); ++i) {
        if (((events.front().mask & IN_ISDIR) && hasMovedOnUnread(sources[i], targets[i])) ||
            ((events[second].mask & IN_ISDIR) && hasMovedOnUnread(targets[i], sources[i])))
            return true;
    }
    return false;
}

// Whether a directory that was found gone when it was to be watched is still in the tree, with a
// directory above it that has moved on: the events of that move are on their way, and the entries
// that the tree has found in the directory have moved along, as may one moved into it a moment
// before, whose creation a listing has reported. So are those of a rename, or an exchange, that has
// given another directory the path of one renamed there, which is still to be followed.
bool WatchTree::AreMovesOnTheirWay()
{
    std::erase_if(m_gone, [&](const std::string& path) {
        const Name name = Name::OfDirectory(path);
        return !Find(name) || IsInPlace(name.directory);
    });
    return !m_gone.empty() || std::ranges::any_of(m_toFollow, [&](const std::string& path) {
        return m_directories.contains(path) && !IsInPlace(path);
    });
}

// Where the two entries are a directory and a file, or the disk says that they have changed places,
// each takes the other's name, and what a directory holds goes along. Returns false, and changes
// nothing, where neither is so. Where the tree has listed both names since the events were read,
// and found each directory where the exchange has put it, nothing is left to change.
bool WatchTree::Exchange(const Name& a, const Name& b, uint32_t firstMask, uint32_t secondMask,
                         bool hasSecondMoved, std::span<const Inotify::Event> later)
{
    for (const Name* name : {&a, &b}) {
        const std::string below = name->Path(Kind::Directory);
        SettleDepartures(&below, true);
    }
    const Entry* atA = Find(a);
    const Entry* atB = Find(b);
    if (!atA || !atB || AreNested(a, b))
        return false;
    const Kind kindA = atA->kind;
    const Kind kindB = atB->kind;
    const ino_t inodeA = atA->inode;
    const ino_t inodeB = atB->inode;
    if (((firstMask & IN_ISDIR) != 0) != (kindA == Kind::Directory) ||
        ((secondMask & IN_ISDIR) != 0) != (kindB == Kind::Directory))
        return false;
    const auto isListedInPlace = [&](const Name& name, Kind kind) {
        return m_listedDirectories.contains(name.Path(kind)) &&
               IsFoundAt(name.Path(kind), kind, name.Path(kind));
    };
    if (isListedInPlace(a, kindA) && isListedInPlace(b, kindB))
        return true;
    // A rename onto a name and back moves one entry: a directory and a file have been exchanged,
    // whatever has taken their names since, unless the disk shows the file to be a link to a
    // directory, or the link to be a file, which the kernel does not tell apart.
    const auto isOtherFileAt = [&](const Name& name, Kind kind) {
        const std::optional<Kind> now = KindOnDisk(name);
        return kind != Kind::Directory && now && now != Kind::Directory && now != kind;
    };
    if ((kindA == Kind::Directory) != (kindB == Kind::Directory)
            ? isOtherFileAt(b, kindA) || isOtherFileAt(a, kindB)
            : !HaveChangedPlaces(a, *atA, b, *atB, hasSecondMoved, later))
        return false;

    SettleRenamesOfEntry(a.Path(kindA), kindA);
    SettleRenamesOfEntry(b.Path(kindB), kindB);
    // Merged events can make a rename and an exchange look like an exchange and a rename.
    m_directories.at(a.directory).entries[a.name] = {kindB, true, m_stamp, inodeB};
    m_directories.at(b.directory).entries[b.name] = {kindA, true, m_stamp, inodeA};
    m_modifiedDirectories.insert({a.directory, b.directory});
    // A file and a directory are entities of two types, for each of which the other is no part of
    // the exchange.
    const bool isOfOneType = (kindA == Kind::File) == (kindB == Kind::File);
    const long long now = TimeNowMillis();
    Report(Change::Operation::Rename, b.Path(kindA), a.Path(kindA), now,
           isOfOneType ? Change::Exchange::First : Change::Exchange::None);
    Report(Change::Operation::Rename, a.Path(kindB), b.Path(kindB), now,
           isOfOneType ? Change::Exchange::Second : Change::Exchange::None);

    std::vector<std::pair<std::string, std::string>> moves;
    if (kindA == Kind::Directory)
        moves.emplace_back(a.Path(kindA), b.Path(kindA));
    if (kindB == Kind::Directory)
        moves.emplace_back(b.Path(kindB), a.Path(kindB));
    RenameContents(moves, now);
    for (const auto& [from, to] : moves) {
        // Where the two have been exchanged back by now, the events still to be applied say so, and
        // where the directory of an exchange with a file has moved on, as after a rename, why
        // another has the path. So do those that move one of two directories on: a listing of
        // what has taken the path since would tell what the directory holds gone, as would one of
        // another that the tree knows elsewhere, whose move there is still to be read.
        const bool isMovedOn =
            m_directories.contains(to) && !IsInPlace(to) &&
            (moves.size() == 1 || IsMovedAwayBy(to, later) || IsTakenByOneKnownElsewhere(to));
        if (IsFoundAt(from, Kind::Directory, to) || isMovedOn)
            m_toFollow.insert(to);
        else
            Follow(to);
    }
    return true;
}

// Both names are taken by entries of the other's kind, or one that the tree knows is found at the
// other name: of two directories, where what may have moved on from there since is a directory as
// well, and of files, by its inode. A name whose directory has moved on since cannot be looked at,
// and does not count as empty: the other says it alone, unless the tree has learnt of either name
// from the disk since the exchange, which may have shown what the exchange left. An empty name is
// that of a rename and back, unless the events say that the second rename moved the entry at the
// second name: then only the listing of a directory of the two names since the events were read
// can have shown what the exchange left, and of two directories, what has taken a name since says
// nothing against it.
bool WatchTree::HaveChangedPlaces(const Name& a, const Entry& atA, const Name& b, const Entry& atB,
                                  bool hasSecondMoved, std::span<const Inotify::Event> later) const
{
    const Kind kindA = atA.kind;
    const Kind kindB = atB.kind;
    ino_t inodeAtA = 0;
    ino_t inodeAtB = 0;
    const std::optional<Kind> nowAtA = KindOnDisk(a, &inodeAtA);
    const std::optional<Kind> nowAtB = KindOnDisk(b, &inodeAtB);
    // An entry of a kind that neither had has come after either, where it is of the other type,
    // whose events may still be queued, or where a later event of the batch brings it: a file and a
    // link to a directory, which the kernel does not tell apart, may have been taken for each
    // other. The other name alone can show then that the two have changed places.
    const auto isBroughtSince = [&](const Name& name, const std::optional<Kind>& now) {
        return now && *now != kindA && *now != kindB &&
               ((*now == Kind::Directory) != (kindA == Kind::Directory) ||
                IsBroughtBy(name, later));
    };
    const bool isTakenSince = isBroughtSince(a, nowAtA) || isBroughtSince(b, nowAtB);
    if ((!isBroughtSince(b, nowAtB) && nowAtB.value_or(kindA) != kindA) ||
        (!isBroughtSince(a, nowAtA) && nowAtA.value_or(kindB) != kindB))
        return false;
    if (kindA == kindB && (IsFoundAt(a.Path(kindA), kindA, b.Path(kindA)) ||
                           IsFoundAt(b.Path(kindB), kindB, a.Path(kindB))))
        return true;
    // Two names of one file say nothing by its inode.
    const auto isFileAt = [&](const std::optional<Kind>& now, ino_t inodeNow, const Entry& entry) {
        return now && entry.kind != Kind::Directory && entry.inode != 0 &&
               inodeNow == entry.inode && atA.inode != atB.inode;
    };
    if (isFileAt(nowAtA, inodeAtA, atB) || isFileAt(nowAtB, inodeAtB, atA))
        return true;
    // A name whose directory has moved on since is looked at where the events still to be applied
    // move it: the other directory, or the other file, may be there. A file that the tree learnt of
    // at the other name after the exchange, as one made a moment before, is known by the inode of
    // the one that the exchange brought there: there is another file where the name has gone.
    const auto isMovedOnWith = [&](const Name& name, const Entry& atName, const Name& other,
                                   const Entry& entry) {
        const std::optional<std::string> path =
            IsInPlace(name.directory) ? std::nullopt : PathAfter(name, later);
        if (!path)
            return false;
        if (kindA == kindB && IsFoundAt(other.Path(kindA), kindA, *path + '/'))
            return true;
        ino_t inode = 0;
        const std::optional<Kind> now = GetFileKind(FromBytes(*path), &inode);
        const bool isOtherKnownByThis = entry.kind != Kind::Directory && entry.inode != 0 &&
                                        entry.inode == atName.inode && IsToldInBatch(other);
        return isFileAt(now, inode, entry) ||
               (isOtherKnownByThis && now && *now != Kind::Directory && inode != entry.inode &&
                !IsBroughtBy(name, later));
    };
    if (isMovedOnWith(a, atA, b, atB) || isMovedOnWith(b, atB, a, atA))
        return true;
    // Of two directories, the second's own word that it has moved tells the exchange, whatever has
    // taken a name since: the other name may not be found where the events move it, for a move
    // into a directory that an earlier one of them has moved is named by the tree's old path.
    if (isTakenSince && !(hasSecondMoved && kindA == Kind::Directory))
        return false;
    const auto isEmpty = [&](const Name& name, const std::optional<Kind>& now) {
        return !now && IsInPlace(name.directory);
    };
    if (hasSecondMoved)
        return (nowAtA && nowAtB) || (!m_listedDirectories.contains(a.directory) &&
                                      !m_listedDirectories.contains(b.directory));
    // A file that the events have brought, and that was gone when it was looked for, has shown
    // nothing of the disk.
    const auto isLearntOf = [&](const Name& name, const Entry& entry) {
        return IsToldInBatch(name) && (entry.kind == Kind::Directory || entry.inode != 0);
    };
    return !isEmpty(a, nowAtA) && !isEmpty(b, nowAtB) &&
           ((nowAtA && nowAtB) || (!isLearntOf(a, atA) && !isLearntOf(b, atB)));
}

// The path of the name once the events have moved the directories above it, as far as they tell:
// nothing where one moves it out of sight.
std::optional<std::string> WatchTree::PathAfter(const Name& name,
                                                std::span<const Inotify::Event> events) const
{
    std::string path = name.Path(Kind::File);
    for (const Inotify::Event& event : events) {
        if (!(event.mask & IN_MOVED_FROM) || !(event.mask & IN_ISDIR))
            continue;
        for (const Name& moved : NamesOf(event.place)) {
            const std::string from = moved.Path(Kind::Directory);
            if (!path.starts_with(from))
                continue;
            const std::vector<Name> targets =
                event.destination ? NamesOf(*event.destination) : std::vector<Name>();
            if (targets.empty())
                return std::nullopt;
            path = targets.front().Path(Kind::Directory) + path.substr(from.size());
            break;
        }
    }
    return path;
}

// Whether one of the events makes the entry or moves one there.
bool WatchTree::IsBroughtBy(const Name& name, std::span<const Inotify::Event> events) const
{
    return std::ranges::any_of(events, [&](const Inotify::Event& event) {
        const Inotify::Place* place = event.destination        ? &*event.destination
                                      : event.mask & IN_CREATE ? &event.place
                                                               : nullptr;
        if (!place)
            return false;
        const std::vector<Name> names = NamesOf(*place);
        return std::ranges::find(names, name) != names.end();
    });
}

// Whether one of the events moves the directory at the path away.
bool WatchTree::IsMovedAwayBy(const std::string& path, std::span<const Inotify::Event> events) const
{
    const Name name = Name::OfDirectory(path);
    return std::ranges::any_of(events, [&](const Inotify::Event& event) {
        if (!(event.mask & IN_MOVED_FROM))
            return false;
        const std::vector<Name> names = NamesOf(event.place);
        return std::ranges::find(names, name) != names.end();
    });
}

bool WatchTree::IsToldInBatch(const Name& name) const
{
    const std::string file = name.Path(Kind::File);
    const std::string directory = name.Path(Kind::Directory);
    return std::ranges::any_of(m_batch.changes, [&](const Change& change) {
        return change.path == file || change.path == directory;
    });
}

// Whether the directory that the tree knows at `from` is the one at `to` now.
bool WatchTree::IsFoundAt(const std::string& from, Kind kind, const std::string& to) const
{
    const auto directory = m_directories.find(from);
    return kind == Kind::Directory && directory != m_directories.end() &&
           IdentityOf(to) == directory->second.identity;
}

// Takes every directory of the moves out before it puts any back, so that the directories of an
// exchange can take each other's paths, though one may be watched under both by now. The renames
// of their entries are owed from then on.
void WatchTree::RenameContents(const std::vector<std::pair<std::string, std::string>>& moves,
                               long long time)
{
    std::vector<std::pair<std::string, TakenDirectory>> taken;
    for (const auto& [from, to] : moves) {
        for (TakenDirectory& directory : TakeDirectories(from))
            taken.emplace_back(to + directory.node.key().substr(from.size()), std::move(directory));
    }
    // What is left at a new path is of a directory that has gone.
    for (const auto& [path, directory] : taken)
        Forget(path);
    for (const auto& [path, directory] : taken)
        m_pathsOfWatch[directory.node.mapped().watch].erase(directory.node.key());
    for (auto& [path, directory] : taken) {
        m_pathsOfWatch[directory.node.mapped().watch].insert(path);
        if (directory.isModified)
            m_modifiedDirectories.insert(path);
        for (std::string& name : directory.toRecheck)
            m_toRecheck.emplace(path, std::move(name));
        directory.node.key() = path;
        m_directories.insert(std::move(directory.node));
    }
    if (!m_isReporting)
        return;

    const uint64_t first = m_stamp + 1;
    for (const auto& [from, to] : moves)
        m_pendingRenames.push_back({from, to, time, ++m_stamp, {{""}}});
    ++m_stamp;
    if (moves.size() == 2) {
        m_pendingRenames.rbegin()[1].partner = first + 1;
        m_pendingRenames.back().partner = first;
    }
}

std::vector<WatchTree::TakenDirectory> WatchTree::TakeDirectories(const std::string& path)
{
    std::vector<TakenDirectory> taken;
    for (std::vector pending{path}; !pending.empty();) {
        auto node = m_directories.extract(pending.back());
        pending.pop_back();
        if (!node)
            continue;
        for (const auto& [name, entry] : node.mapped().entries) {
            if (entry.kind == Kind::Directory)
                pending.push_back(Name{node.key(), name}.Path(entry.kind));
        }
        const bool isModified = m_modifiedDirectories.erase(node.key()) > 0;
        std::vector<std::string> toRecheck;
        for (auto name = m_toRecheck.lower_bound({node.key(), {}});
             name != m_toRecheck.end() && name->first == node.key(); name = m_toRecheck.erase(name))
            toRecheck.push_back(name->second);
        taken.push_back({std::move(node), isModified, std::move(toRecheck)});
    }
    return taken;
}

void WatchTree::Arrive(const Name& name, uint32_t mask)
{
    m_modifiedDirectories.insert(name.directory);
    if (mask & IN_ISDIR) {
        // The tree may have listed the directory where it is since the events were read, and told
        // of what it holds: its creation, told again after them, would hide theirs.
        const std::string path = name.Path(Kind::Directory);
        const Entry* known = Find(name);
        if (!known || known->kind != Kind::Directory || !m_listedDirectories.contains(path) ||
            !IsFoundAt(path, Kind::Directory, path))
            Add(name, {Kind::Directory});
        Follow(path, (mask & IN_CREATE) != 0);
        return;
    }

    ino_t inode = 0;
    const std::optional<Kind> kind = KindOnDisk(name, &inode);
    // Where a file here is exchanged with one in a new directory, the kernel tells the arrival of
    // the other before the departure of this one: the file that it displaces may be the one that
    // the listing of the new directory has found.
    if (const Entry* displaced = Find(name); displaced && (mask & IN_MOVED_TO) &&
                                             displaced->kind != Kind::Directory &&
                                             displaced->inode != 0 && displaced->inode != inode)
        TakeListedFile(name, Entry(*displaced));
    Add(name,
        {kind == Kind::LinkToDirectory ? Kind::LinkToDirectory : Kind::File, false, 0, inode});
    if (!kind)
        Recheck(name);
}

void WatchTree::Depart(const Name& name, uint32_t mask)
{
    m_modifiedDirectories.insert(name.directory);
    // One that has been found in a new directory meanwhile has been reported renamed.
    const Entry* entry = Find(name);
    const bool isDirectory = entry && entry->kind == Kind::Directory;
    // A directory that leaves the name of a file that the tree knows there, still on disk, is
    // another that had the name before, as the other of an exchange is that the tree has found
    // where it went: the file stays.
    ino_t inode = 0;
    if ((mask & IN_ISDIR) && entry && !isDirectory && entry->inode != 0 &&
        KindOnDisk(name, &inode) && inode == entry->inode)
        return;
    if ((mask & IN_MOVED_FROM) && (mask & IN_ISDIR) &&
        IsLeftByTakenDirectory(name.Path(Kind::Directory)))
        return;
    if ((mask & IN_MOVED_FROM) && isDirectory) {
        const auto directory = m_directories.find(name.Path(Kind::Directory));
        const bool isListed = directory != m_directories.end();
        if ((mask & IN_ISDIR) && isListed && directory->second.watch != kNoWatch) {
            m_departures.push_back({name, directory->second.identity, SystemTickCount()});
            return;
        }
        // One that had gone before it could be listed has told nothing of what it holds.
        if (isListed || !(mask & IN_ISDIR))
            m_batch.gaps.insert("the directory " + name.Path(Kind::File) + " was moved out");
    }
    const std::optional<Kind> kind = entry ? std::optional(entry->kind) : std::nullopt;
    // A file that moves where no watch sees it may have moved into a new directory.
    const bool mayHaveMoved =
        (mask & IN_MOVED_FROM) && !(mask & IN_ISDIR) && entry && !isDirectory && entry->inode != 0;
    if (mayHaveMoved && TakeListedFile(name, *entry)) {
        RecheckLeft(name, *kind);
        return;
    }
    if (mayHaveMoved) {
        const Identity identity{m_directories.at(name.directory).identity.first, entry->inode};
        m_movedOut.insert_or_assign(identity, std::pair(name, *kind));
    }

    Remove(name);
    // The first half of an exchange leaves no trace when the kernel merges it with a like event.
    if ((mask & IN_MOVED_FROM) && kind)
        RecheckLeft(name, *kind);
    else if (mask & IN_MOVED_FROM)
        Recheck(name);
}

// Where the listing of a new directory has found the file that has left `name`, the file was
// renamed there, in place of the creation that the listing reported, unless a later change tells of
// the new name. One that the listing found at `name` itself has left since.
bool WatchTree::TakeListedFile(const Name& name, const Entry& entry)
{
    const Identity identity{m_directories.at(name.directory).identity.first, entry.inode};
    const auto listed = m_listedFiles.find(identity);
    if (listed == m_listedFiles.end() || listed->second == name)
        return false;
    const Name to = listed->second;
    m_listedFiles.erase(listed);
    const Entry* found = Find(to);
    const std::optional<size_t> creation = FindLastChangeOf(to.Path(entry.kind), Create);
    if (!found || found->kind != entry.kind || found->inode != entry.inode || !creation)
        return false;
    m_batch.changes.erase(m_batch.changes.begin() + static_cast<ptrdiff_t>(*creation));
    m_directories.at(to.directory).entries.erase(to.name);
    Rename(name, to, 0, true);
    m_namesOfListedFiles.emplace(name.directory, name.name);
    m_namesOfListedFiles.emplace(to.directory, to.name);
    return true;
}

// Where a file here is exchanged with one in a new directory whose watch the kernel adds between
// the two renames, the first rename is told by one half and the second in full, after the listing
// has found each file where the exchange put it. The second moves the file that had the name
// before: the disk shows the one that the tree knows there, found by the listing or after it, there
// still.
bool WatchTree::IsLeftByOther(const Name& name, const Entry& entry)
{
    ino_t inode = 0;
    if (entry.inode == 0 || !m_namesOfListedFiles.contains({name.directory, name.name}) ||
        !KindOnDisk(name, &inode) || inode != entry.inode)
        return false;
    m_namesOfListedFiles.erase({name.directory, name.name});
    return true;
}

// Whether the event that moves a directory away from the path is that of one that has been taken
// where a listing found it, ahead of the event: what the tree has found at the path since came
// later, and stays. The first such event is that of the move taken.
bool WatchTree::IsLeftByTakenDirectory(const std::string& path)
{
    return m_leftByTakenDirectories.erase(path) > 0;
}

// A departed directory that no listing has found for a moment has left the tree, as has one whose
// path, or that of a directory above it, is named by an event that comes before. Whatever has the
// path now is looked for, unless the event at hand says what.
void WatchTree::SettleDepartures(const std::string* within, bool isNameTaken)
{
    const uint32_t now = SystemTickCount();
    for (size_t i = 0; i < m_departures.size();) {
        const std::string path = m_departures[i].name.Path(Kind::Directory);
        if (within ? !path.starts_with(*within) : now - m_departures[i].tick < kDepartureHoldMs) {
            ++i;
            continue;
        }
        const auto [name, identity, tick] = std::move(m_departures[i]);
        m_departures.erase(m_departures.begin() + static_cast<ptrdiff_t>(i));
        m_batch.gaps.insert("the directory " + name.Path(Kind::File) + " was moved out");
        const auto directory = m_directories.find(path);
        if (directory == m_directories.end() || directory->second.identity != identity)
            continue;
        Remove(name);
        if (!isNameTaken)
            Recheck(name);
    }
}

// A departed directory whose watch has ended has been deleted wherever it went, and nothing of it
// is missed: it is gone, with what it held. Whatever has the name now is looked for.
bool WatchTree::SettleDeleted(const std::string& path)
{
    const auto departure = std::ranges::find_if(m_departures, [&](const Departure& held) {
        return held.name.Path(Kind::Directory) == path;
    });
    if (departure == m_departures.end())
        return false;
    const auto [name, identity, tick] = std::move(*departure);
    m_departures.erase(departure);
    const auto directory = m_directories.find(path);
    if (directory != m_directories.end() && directory->second.identity == identity) {
        Remove(name);
        Recheck(name);
    }
    return true;
}

// The event of the parent says where a directory has gone, unless the parent has no watch. A watch
// that has ended was of a directory that has gone, whatever has its name or its inode now.
void WatchTree::Leave(const std::string& path, uint32_t mask)
{
    const Name name = Name::OfDirectory(path);
    const auto parent = m_directories.find(name.directory);
    if (parent == m_directories.end() || parent->second.watch != kNoWatch)
        return;
    if (mask & IN_IGNORED)
        Remove(name);
    // Its entries as they are now account for every event read with this one.
    if (m_rescannedDirectories.insert(name.directory).second)
        Rescan(name.directory);
}

std::vector<WatchTree::Name> WatchTree::NamesOf(const Inotify::Place& place) const
{
    std::vector<Name> names;
    if (const auto paths = m_pathsOfWatch.find(place.watch); paths != m_pathsOfWatch.end()) {
        for (const std::string& path : paths->second)
            names.push_back({path, place.name});
    }
    return names;
}

void WatchTree::Report(Change::Operation operation, std::string path, std::string oldPath,
                       long long time, Change::Exchange exchange)
{
    SettleRenamesOf(path);
    SettleRenamesOf(oldPath);
    // A root below another may have been followed through a link that the change has replaced.
    for (const std::string* changed : {&path, &oldPath}) {
        const std::string directory = changed->ends_with('/') ? *changed : *changed + '/';
        if (operation != Update && !changed->empty() && m_roots.contains(directory))
            m_changedRoots.insert(directory);
    }
    // Writing a file takes several events in a row.
    std::vector<Change>& changes = m_batch.changes;
    const bool isRepetition = operation == Update && !changes.empty() &&
                              changes.back().path == path && changes.back().operation != Delete;
    if (m_isReporting && !isRepetition)
        changes.push_back({operation, std::move(path), std::move(oldPath), time, exchange});
}

// A directory's modification time follows its entries, but no event says so.
void WatchTree::ReportModifiedDirectories()
{
    for (const std::string& path : std::exchange(m_modifiedDirectories, {})) {
        if (m_directories.contains(path))
            Report(Update, path);
    }
}

} // namespace KivAgent
