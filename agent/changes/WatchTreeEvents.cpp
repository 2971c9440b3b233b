#include "agent/changes/WatchTree.h"
#include "core/base/Clock.h"

#include <sys/inotify.h>

namespace KivAgent {

using namespace KivCore;
using enum Change::Operation;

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
    for (const Inotify::Event& event : m_inotify.Read(hasNews ? 0 : std::min(waitMs, holdMs))) {
        if (event.mask & IN_Q_OVERFLOW) {
            StartOver();
            break;
        }
        Apply(event);
    }
    for (const std::string& path : std::exchange(m_toFollow, {})) {
        if (m_directories.contains(path))
            Follow(path);
    }
    SettleDepartures();
    m_rescannedDirectories.clear();
    if (SystemTickCount() - m_lastRootCheckTick >= kRootCheckIntervalMs)
        CheckRoots();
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
        if ((mask & IN_UNMOUNT) ||
            ((mask & (IN_MOVE_SELF | IN_IGNORED)) && m_roots.contains(name.directory))) {
            Forget(name.directory);
            Follow(name.directory);
        } else if (mask & (IN_MOVE_SELF | IN_IGNORED)) {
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

// One that is found by looking may have been renamed from a name that has been taken again.
void WatchTree::Rename(const Name& from, const Name& to, uint32_t mask, bool isFound)
{
    const std::string fromPath = from.Path(Kind::Directory);
    const std::string toPath = to.Path(Kind::Directory);
    SettleDepartures(&fromPath);
    SettleDepartures(&toPath, true);
    const Entry* source = Find(from);
    const bool isDirectory = (mask & IN_ISDIR) != 0;
    // Lagging events can make it seem that one name is below the other.
    const bool areNested = from.directory.starts_with(to.Path(Kind::Directory)) ||
                           to.directory.starts_with(from.Path(Kind::Directory));
    const std::optional<Kind> found = KindOnDisk(to);
    if (!source || areNested || !m_directories.contains(to.directory) ||
        isDirectory != (source->kind == Kind::Directory) ||
        (!isDirectory && found.value_or(source->kind) != source->kind)) {
        ApplyToEntry(from, IN_MOVED_FROM);
        ApplyToEntry(to, IN_CREATE | mask);
        return;
    }

    const Kind kind = source->kind;
    const bool mayRemain = source->mayRemain;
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
    m_directories.at(to.directory).entries[to.name] = {kind, displaces || isFound, m_stamp};
    m_modifiedDirectories.insert({from.directory, to.directory});
    const long long now = TimeNowMillis();
    Report(Change::Operation::Rename, to.Path(kind), from.Path(kind), now);
    if (isDirectory) {
        RenameContents(from.Path(kind), to.Path(kind), now);
        // Where another directory has the path by now, the events still to be applied say why.
        if (m_directories.contains(to.Path(kind)) && !IsInPlace(to.Path(kind)))
            m_toFollow.insert(to.Path(kind));
        else
            Follow(to.Path(kind));
    } else if (!found) {
        Recheck(to);
    }
    if (mayRemain)
        Recheck(from);
}

void WatchTree::RenameContents(const std::string& from, const std::string& to, long long time)
{
    for (std::vector<std::string> pending{""}; !pending.empty();) {
        const std::string below = std::move(pending.back());
        pending.pop_back();
        auto node = m_directories.extract(from + below);
        if (!node)
            continue;

        Forget(to + below);
        std::set<std::string>& paths = m_pathsOfWatch[node.mapped().watch];
        paths.erase(node.key());
        node.key() = to + below;
        paths.insert(node.key());
        if (m_modifiedDirectories.erase(from + below))
            m_modifiedDirectories.insert(node.key());

        for (const auto& [name, entry] : node.mapped().entries) {
            if (entry.kind == Kind::Directory)
                pending.push_back(Name{below, name}.Path(entry.kind));
        }
        m_directories.insert(std::move(node));
    }
    if (m_isReporting) {
        m_pendingRenames.push_back({from, to, time, ++m_stamp, {{""}}});
        ++m_stamp;
    }
}

void WatchTree::Arrive(const Name& name, uint32_t mask)
{
    m_modifiedDirectories.insert(name.directory);
    if (mask & IN_ISDIR) {
        Add(name, {Kind::Directory});
        Follow(name.Path(Kind::Directory));
        return;
    }

    const std::optional<Kind> kind = KindOnDisk(name);
    Add(name, {kind == Kind::LinkToDirectory ? Kind::LinkToDirectory : Kind::File});
    if (!kind)
        Recheck(name);
}

void WatchTree::Depart(const Name& name, uint32_t mask)
{
    m_modifiedDirectories.insert(name.directory);
    // One that has been found in a new directory meanwhile has been reported renamed.
    const Entry* entry = Find(name);
    const bool isDirectory = entry && entry->kind == Kind::Directory;
    if ((mask & IN_MOVED_FROM) && isDirectory) {
        const auto directory = m_directories.find(name.Path(Kind::Directory));
        if ((mask & IN_ISDIR) && directory != m_directories.end() &&
            directory->second.watch != kNoWatch) {
            m_departures.push_back({name, directory->second.identity, SystemTickCount()});
            return;
        }
        m_batch.gaps.insert("the directory " + name.Path(Kind::File) + " was moved out");
    }

    Remove(name);
    // The first half of an exchange leaves no trace when the kernel merges it with a like event.
    if (mask & IN_MOVED_FROM)
        Recheck(name);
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
                       long long time)
{
    SettleRenamesOf(path);
    SettleRenamesOf(oldPath);
    // Writing a file takes several events in a row.
    std::vector<Change>& changes = m_batch.changes;
    const bool isRepetition = operation == Update && !changes.empty() &&
                              changes.back().path == path && changes.back().operation != Delete;
    if (m_isReporting && !isRepetition)
        changes.push_back({operation, std::move(path), std::move(oldPath), time});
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
