#include "agent/changes/WatchTree.h"

#include <algorithm>

// The renames that the rename of a directory owes for what lies below it. They are reported in
// the order of a walk through the tree, each directory before its contents, and a part at a time.
// Before anything else changes an entry, or the name that it left, its own rename and those of the
// directories above it are reported, so that no change comes ahead of the rename that it follows.

namespace KivAgent {

using namespace KivCore;

void WatchTree::ReportPendingRenames(size_t limit)
{
    while (limit > 0 && !m_pendingRenames.empty()) {
        PendingRename& rename = m_pendingRenames.front();
        limit -= Walk(rename, rename.walk, limit);
        if (rename.walk.empty())
            m_pendingRenames.pop_front();
    }
}

// Goes on with `walk` until it has reported `limit` renames, and returns how many it has.
size_t WatchTree::Walk(PendingRename& rename, std::vector<Frame>& walk, size_t limit)
{
    size_t reported = 0;
    while (!walk.empty() && reported < limit) {
        Frame& frame = walk.back();
        const auto directory = m_directories.find(rename.to + frame.directory);
        if (directory == m_directories.end()) {
            walk.pop_back();
            continue;
        }
        Entries& entries = directory->second.entries;
        const auto next = frame.last ? entries.upper_bound(*frame.last) : entries.begin();
        if (next == entries.end()) {
            walk.pop_back();
            continue;
        }
        frame.last = next->first;
        Entry& entry = next->second;
        if (entry.stamp > rename.stamp)
            continue;
        const std::string relative = Name{frame.directory, next->first}.Path(entry.kind);
        if (entry.stamp < rename.stamp) {
            ReportRenameOf(rename, relative, entry);
            ++reported;
        }
        if (entry.kind == Kind::Directory)
            walk.push_back({relative});
    }
    return reported;
}

// Reports what is due of the entry at `relative` below the new path and of the directories above
// it. Returns whether the entry is there and part of the rename.
bool WatchTree::SettleAncestry(PendingRename& rename, std::string_view relative)
{
    std::string directory;
    for (size_t start = 0; start < relative.size();) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        const std::string name(relative.substr(start, end - start));
        Entry* entry = Find({rename.to + directory, name});
        const bool isLast = end + 1 >= relative.size();
        if (!entry || entry->stamp > rename.stamp || (!isLast && entry->kind != Kind::Directory))
            return false;
        const std::string path = Name{directory, name}.Path(entry->kind);
        if (entry->stamp < rename.stamp)
            ReportRenameOf(rename, path, *entry);
        directory = path;
        start = end + 1;
    }
    return true;
}

// Before a change of `path`, by renames older than `before`: whether the change comes to the
// entry's new name or to the old one, which a new entry may take, the rename comes first.
void WatchTree::SettleRenamesOf(const std::string& path, uint64_t before)
{
    for (PendingRename& rename : m_pendingRenames) {
        // Once it has walked through its directory, another may take the path.
        if (rename.walk.empty() || rename.stamp >= before)
            continue;
        for (const std::string* base : {&rename.to, &rename.from}) {
            if (path.size() > base->size() && path.starts_with(*base)) {
                SettleAncestry(rename, std::string_view(path).substr(base->size()));
                break;
            }
        }
    }
}

// Before the directory `path` is forgotten or moved: all that is due at and below it, and all of a
// rename whose new path lies below it.
void WatchTree::SettleRenamesWithin(const std::string& path)
{
    for (PendingRename& rename : m_pendingRenames) {
        if (rename.walk.empty())
            continue;
        if (path.starts_with(rename.to)) {
            const std::string relative = path.substr(rename.to.size());
            std::vector<Frame> walk{{relative}};
            if (SettleAncestry(rename, relative))
                Walk(rename, walk, SIZE_MAX);
            // What takes the path later is another directory.
            while (!rename.walk.empty() && rename.walk.back().directory.starts_with(relative))
                rename.walk.pop_back();
        } else if (rename.to.starts_with(path)) {
            Walk(rename, rename.walk, SIZE_MAX);
        }
    }
}

// Before an entry moves or is replaced: what is due of it and, for a directory, of all below it.
void WatchTree::SettleRenamesOfEntry(const std::string& path, Kind kind)
{
    if (kind == Kind::Directory)
        SettleRenamesWithin(path);
    else
        SettleRenamesOf(path);
}

void WatchTree::SettleAllRenames()
{
    for (PendingRename& rename : m_pendingRenames)
        Walk(rename, rename.walk, SIZE_MAX);
    m_pendingRenames.clear();
}

// An older pending rename may owe the move of an entry away from either name. Those of newer ones
// come after. Where the other directory of an exchange held a like entry under the same name, the
// two entries have been exchanged, and their renames are reported together.
void WatchTree::ReportRenameOf(PendingRename& rename, const std::string& relative, Entry& entry)
{
    PendingRename* partner = PartnerOf(rename);
    Entry* other = partner ? FindDue(*partner, relative) : nullptr;
    if (other && (other->kind == Kind::File) != (entry.kind == Kind::File))
        other = nullptr;
    entry.stamp = rename.stamp;
    if (other)
        other->stamp = partner->stamp;
    SettleRenamesBefore(rename, relative);
    if (other)
        SettleRenamesBefore(*partner, relative);

    const auto report = [&](const PendingRename& renamed, Change::Exchange exchange) {
        if (m_isReporting)
            m_batch.changes.push_back({Change::Operation::Rename, renamed.to + relative,
                                       renamed.from + relative, renamed.time, exchange});
    };
    report(rename, other ? Change::Exchange::First : Change::Exchange::None);
    if (other)
        report(*partner, Change::Exchange::Second);
}

// The other rename of an exchange while it still owes renames.
WatchTree::PendingRename* WatchTree::PartnerOf(const PendingRename& rename)
{
    if (rename.partner == 0)
        return nullptr;
    const auto partner = std::ranges::find(m_pendingRenames, rename.partner, &PendingRename::stamp);
    return partner == m_pendingRenames.end() || partner->walk.empty() ? nullptr : &*partner;
}

// The entry at `relative` below the new path where its rename is still to be reported, and those of
// the directories above it have been.
WatchTree::Entry* WatchTree::FindDue(const PendingRename& rename, std::string_view relative)
{
    std::string directory;
    for (size_t start = 0; start < relative.size();) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        const std::string name(relative.substr(start, end - start));
        Entry* entry = Find({rename.to + directory, name});
        if (end + 1 >= relative.size())
            return entry && entry->stamp < rename.stamp ? entry : nullptr;
        if (!entry || entry->stamp != rename.stamp || entry->kind != Kind::Directory)
            return nullptr;
        directory += name + '/';
        start = end + 1;
    }
    return nullptr;
}

void WatchTree::SettleRenamesBefore(const PendingRename& rename, const std::string& relative)
{
    SettleRenamesOf(rename.to + relative, rename.stamp);
    SettleRenamesOf(rename.from + relative, rename.stamp);
}

} // namespace KivAgent
