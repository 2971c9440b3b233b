#pragma once

#include "agent/changes/Change.h"
#include "agent/changes/Inotify.h"
#include "core/base/Clock.h"
#include "core/base/File.h"

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include <sys/stat.h>

namespace KivAgent {

// Watches everything below some root directories and turns the kernel's events into changes.
//
// It remembers the names in each directory, so that what happens to a directory is reported for
// everything in it as well. The events lag behind the file system: a change may be reported twice,
// and a name may be gone when it is, but the last change of a path is never left out without a gap
// in the batch. A root may be a link, and need not exist. Links below it are not followed.
//
// Where the kernel's limit leaves a directory without a watch, the tree remembers when each of its
// entries last changed, and finds what has changed since when it is asked to look again. A watched
// directory in one without a watch is looked for at once when its own watch tells that it has moved
// or gone.
//
// The rename of a directory stands for the renames of everything below it. Those are reported a
// part at a time, as the owner asks for them, so that a large directory takes no memory of its own;
// the rename of an entry comes ahead of any later change that concerns it.
//
// An exchange of two names is reported as two renames, and of two directories, the entries that
// both hold under one name as well.
class WatchTree
{
public:
    // A root that appears, or is replaced without an event, is noticed within this time.
    static constexpr int kRootCheckIntervalMs = 500;
    // The events of what follows a directory's move out of sight come within this time.
    static constexpr uint32_t kDepartureHoldMs = 50;

    // Reports nothing about what exists now, and never anything in the directory `ignored`.
    WatchTree(const std::vector<std::string>& roots, const std::string& ignored);

    // The changes since the last call, after waiting up to `waitMs` for the first where there are
    // none yet, with up to `renameLimit` of the renames that renamed directories still owe.
    ChangeBatch Read(int waitMs, size_t renameLimit = SIZE_MAX);
    // Whether there is more to report, which a later read tells without new events.
    bool HasPendingRenames() const { return !m_pendingRenames.empty() || !m_departures.empty(); }
    // Whether a directory that has left its name where no watch saw where it went is held for a
    // moment: what comes of it, the listing of a new directory or a gap, is still to be reported.
    bool HoldsDepartures() const { return !m_departures.empty(); }
    // Ends the present wait and every later one. Any thread may call it.
    void Interrupt() { m_inotify.Interrupt(); }

    // Looks at the directories without a watch again, and watches those that the limit now
    // allows. What has changed in them comes with the next batch.
    void RescanUnwatched();
    size_t CountUnwatched() const;

private:
    using Kind = KivCore::FileKind;

    struct Entry
    {
        Kind kind;
        // An exchange comes as two renames, and the second leaves its old name taken. Set where the
        // first may have happened: the entry displaced another, or was found by looking.
        bool mayRemain = false;
        // Tells a pending rename whether it has reported the entry: see PendingRename.
        uint64_t stamp = 0;
        // Where known: a file that leaves its name where no watch sees it is found by its inode.
        ino_t inode = 0;
    };

    using Identity = std::pair<dev_t, ino_t>;
    using Entries = std::map<std::string, Entry>;

    // Whatever happens to a file changes its status change time, in steps of the kernel's clock.
    // The birth time tells a file from a later one that has its inode, where the file system keeps
    // one.
    struct Stamp
    {
        ino_t inode = 0;
        long long changedNs = kUnsettled;
        long long bornNs = 0;

        // Too close to the look for a later change in the same step of the clock to show.
        static constexpr long long kUnsettled = -1;

        bool operator==(const Stamp&) const = default;
        bool IsSettled() const { return changedNs != kUnsettled; }
        bool IsSameFile(const Stamp& other) const
        {
            return inode == other.inode && bornNs == other.bornNs && bornNs != 0;
        }
    };
    using Stamps = std::unordered_map<std::string, Stamp>;

    // A name that is new since the last look at a directory without a watch.
    struct Arrival
    {
        std::string name;
        Kind kind;
        Stamp stamp;
    };

    // The number of the watch of a directory that has none.
    static constexpr int kNoWatch = -1;

    struct Directory
    {
        int watch;
        Identity identity;
        Entries entries;
        // Names to look up as soon as the directory is found where the events so far have put it.
        std::set<std::string> unconfirmed;
        // Without a watch: the entries as they were at the last look.
        std::optional<Stamps> stamps;
    };

    // Where a walk through a directory below a pending rename goes on. The path is relative.
    struct Frame
    {
        std::string directory;
        std::optional<std::string> last; // the name of the entry walked last
    };

    // The renames still owed for the contents of a renamed directory, whose entries are found below
    // its new path. An entry with a stamp below the rename's is still to be reported; one with the
    // rename's own has been; one with a later stamp came afterwards, and it is no part of the
    // rename, nor is anything below it.
    struct PendingRename
    {
        std::string from;
        std::string to;
        long long time; // of the directory's rename, which is that of each entry's
        uint64_t stamp;
        std::vector<Frame> walk;
        // Of the other directory of an exchange, whose rename goes the other way; 0 for none.
        uint64_t partner = 0;
    };

    // The directories at and below a path, taken out of the tree to be put back elsewhere.
    struct TakenDirectory
    {
        std::unordered_map<std::string, Directory>::node_type node;
        bool isModified;
        // The names in it to look at once the events at hand are applied.
        std::vector<std::string> toRecheck;
    };

    // An entry by the path of its directory. Paths of directories end with a slash.
    struct Name
    {
        static Name OfDirectory(const std::string& path);
        std::string Path(Kind kind) const;
        bool operator==(const Name&) const = default;

        std::string directory;
        std::string name;
    };

    // WatchTreeEvents.cpp
    void Apply(const Inotify::Event& event);
    void ApplyToEntry(const Name& name, uint32_t mask);
    bool IsHeldByWatchedParent(const std::string& path);
    void ApplyRename(const Inotify::Event& event);
    static bool AreNested(const Name& a, const Name& b);
    // `isRenamedBack` where the event that follows moves the entry back to `from`.
    void Rename(const Name& from, const Name& to, uint32_t mask, bool isFound = false,
                bool isRenamedBack = false);
    void RecheckLeft(const Name& name, Kind kind);
    bool IsMisread(const Name& name, const Entry& entry) const;
    size_t ApplyExchange(std::span<const Inotify::Event> events);
    bool MayBeginExchange(std::span<const Inotify::Event> events) const;
    bool IsMoveOfExchangeUnread(std::span<const Inotify::Event> events) const;
    bool AreMovesOnTheirWay();
    // `later` are the events that follow those of the exchange.
    bool Exchange(const Name& a, const Name& b, uint32_t firstMask, uint32_t secondMask,
                  bool hasSecondMoved, std::span<const Inotify::Event> later);
    // `later` as for Exchange.
    bool HaveChangedPlaces(const Name& a, const Entry& atA, const Name& b, const Entry& atB,
                           bool hasSecondMoved, std::span<const Inotify::Event> later) const;
    // Whether a change of the batch names it, under either kind.
    bool IsToldInBatch(const Name& name) const;
    std::optional<std::string> PathAfter(const Name& name,
                                         std::span<const Inotify::Event> events) const;
    bool IsBroughtBy(const Name& name, std::span<const Inotify::Event> events) const;
    bool IsMovedAwayBy(const std::string& path, std::span<const Inotify::Event> events) const;
    bool IsFoundAt(const std::string& from, Kind kind, const std::string& to) const;
    // Each pair is of the old and the new path of a directory.
    void RenameContents(const std::vector<std::pair<std::string, std::string>>& moves,
                        long long time);
    std::vector<TakenDirectory> TakeDirectories(const std::string& path);
    void Arrive(const Name& name, uint32_t mask);
    void Depart(const Name& name, uint32_t mask);
    bool TakeListedFile(const Name& name, const Entry& entry);
    bool IsLeftByOther(const Name& name, const Entry& entry);
    bool IsLeftByTakenDirectory(const std::string& path);
    void SettleDepartures(const std::string* within = nullptr, bool isNameTaken = false);
    bool SettleDeleted(const std::string& path);
    void Leave(const std::string& path, uint32_t mask);
    std::vector<Name> NamesOf(const Inotify::Place& place) const;
    void Report(Change::Operation operation, std::string path, std::string oldPath = {},
                long long time = KivCore::TimeNowMillis(),
                Change::Exchange exchange = Change::Exchange::None);
    void ReportModifiedDirectories();

    // WatchTreeRenames.cpp
    void ReportPendingRenames(size_t limit);
    size_t Walk(PendingRename& rename, std::vector<Frame>& walk, size_t limit);
    bool SettleAncestry(PendingRename& rename, std::string_view relative);
    void SettleRenamesOf(const std::string& path, uint64_t before = UINT64_MAX);
    void SettleRenamesWithin(const std::string& path);
    void SettleRenamesOfEntry(const std::string& path, Kind kind);
    void SettleAllRenames();
    void ReportRenameOf(PendingRename& rename, const std::string& relative, Entry& entry);
    PendingRename* PartnerOf(const PendingRename& rename);
    Entry* FindDue(const PendingRename& rename, std::string_view relative);
    void SettleRenamesBefore(const PendingRename& rename, const std::string& relative);

    // WatchTreeDirectories.cpp
    void StartOver();
    void WatchSilently();
    void CheckRoots();
    void CheckRoot(const std::string& root);
    void CheckChangedRoots();
    // `isMadeHere`: the directory at the path was made there, by the event at hand.
    void Follow(const std::string& path, bool isMadeHere = false);
    void LookAgainWhereTheWatchHasGone();
    // `waits`: where given, set where the directory is to be watched after the others at hand.
    bool Watch(const std::string& path, bool isMadeHere = false, bool* waits = nullptr);
    bool TakeMovedHere(const std::string& path, const KivCore::Descriptor& directory, int watch,
                       const Identity& identity, bool* waits);
    bool IsOnItsWayHere(const std::string& path, int watch, const Identity& identity) const;
    bool TakeMovedFile(const Name& name, Kind kind, const Identity& identity);
    std::optional<size_t> FindLastChangeOf(const std::string& path, Change::Operation operation,
                                           std::vector<size_t>* takenAgain = nullptr) const;
    std::string PathOwedBy(const std::string& path, uint64_t stamp) const;
    bool IsInParent(const std::string& path, const KivCore::Descriptor& directory) const;
    bool IsWithin(const KivCore::Descriptor& directory, const std::string& parent) const;
    void TakeListing(const std::string& path, const KivCore::Descriptor& directory);
    bool ReportUpdate(const Name& name, Kind kind, const Stamp& stamp, const Stamps& before);
    void AddArrivals(const std::string& path, const std::vector<Arrival>& arrivals, Entries& gone,
                     const Stamps& before);
    static Stamp StampOf(int directory, const char* name, long long settledBeforeNs);
    void Rescan(const std::string& path);
    bool IsTakenByAnother(const std::string& path) const;
    bool IsTakenByOneKnownElsewhere(const std::string& path,
                                    std::optional<Identity> identity = std::nullopt) const;
    // Whether the tree knows the directory at a path other than these.
    bool IsKnownElsewhere(const Identity& identity,
                          std::initializer_list<std::string_view> paths) const;
    void Recheck(const Name& name);
    void Confirm(const std::string& path);
    void ReportUnwatchable(const std::string& path);
    void Forget(const std::string& path);
    void Release(int watch, const std::string& path);
    void Add(const Name& name, Entry entry);
    void Remove(const Name& name);
    Entry* Find(const Name& name);
    bool IsInPlace(const std::string& path) const;
    std::optional<Kind> KindOnDisk(const Name& name, ino_t* inode = nullptr) const;
    static std::optional<Identity> IdentityOf(const std::string& path);

    Inotify m_inotify;
    std::set<std::string> m_roots;
    std::optional<Identity> m_ignored;
    std::unordered_map<std::string, Directory> m_directories;
    // Links and mounts can give one directory several paths. Those without a watch are kept
    // under kNoWatch.
    std::unordered_map<int, std::set<std::string>> m_pathsOfWatch;
    // Each is reported once, however often it is tried again.
    std::set<std::string> m_unwatchableRoots;
    uint32_t m_lastRootCheckTick = 0;
    // Roots below others whose names the events at hand have changed, to look at once they are
    // applied.
    std::set<std::string> m_changedRoots;

    ChangeBatch m_batch;
    std::set<std::string> m_modifiedDirectories;
    // Those without a watch, looked at again since the events at hand were read.
    std::set<std::string> m_rescannedDirectories;
    // Those listed anew since the events at hand were read, with the directory that was listed.
    std::map<std::string, Identity> m_listedDirectories;
    bool m_isReporting = true;
    // While the events at hand are applied, before the directories left to follow are.
    bool m_isApplyingEvents = false;
    // Oldest first.
    std::deque<PendingRename> m_pendingRenames;
    // Renamed directories to look at once the events at hand are applied.
    std::set<std::string> m_toFollow;
    // Directories found gone when they were to be watched, since the events at hand were read.
    std::set<std::string> m_gone;
    // Paths whose watch a directory found at another path has: once no event that may bring it
    // there is queued, one that no longer leads to it is looked at again.
    std::set<std::string> m_watchedElsewhere;
    // Names, as directory and entry, to look at once the events at hand are applied.
    std::set<std::pair<std::string, std::string>> m_toRecheck;
    // A directory moved to where no watch sees it, for a moment: the listing of a new directory may
    // find it.
    struct Departure
    {
        Name name;
        Identity identity;
        uint32_t tick;
    };
    std::vector<Departure> m_departures;
    // Since the events at hand were read: the files that left their names where no watch saw where
    // they went, and those that listings of new directories found, each of which may be the other.
    std::map<Identity, std::pair<Name, Kind>> m_movedOut;
    std::map<Identity, Name> m_listedFiles;
    // Since the events at hand were read: the names, as directory and entry, that a file found by
    // the listing of a new directory has been renamed to or from. The file that a rename from one
    // moved is another, where the disk shows the known one there still.
    std::set<std::pair<std::string, std::string>> m_namesOfListedFiles;
    // Since the events at hand were read: the paths that directories taken where a listing found
    // them have left, whose events are still to be applied.
    std::set<std::string> m_leftByTakenDirectories;
    // Renames whose new names the disk showed taken by another kind of entry.
    size_t m_renamesOntoOtherKinds = 0;
    // How many files listings of new directories have found, and directories taken where they
    // found them, since the events were last read on to the end: the departure of each, which came
    // before its listing, is queued by then, even where the departures of others have taken theirs
    // out of m_listedFiles since.
    size_t m_foundUnread = 0;
    // The stamp of entries that arrive now.
    uint64_t m_stamp = 0;
};

} // namespace KivAgent
