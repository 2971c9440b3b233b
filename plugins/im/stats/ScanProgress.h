#pragma once

#include "core/base/Text.h"

#include <optional>

// How far the scan that runs now has come, for a person who watches it: the entities that its
// scanners have found and checked so far, and how many current versions it took up from before;
// and what it was not permitted to read, which its summary tells. Process-wide and in memory only;
// any thread may call. Each count but that of a directory costs an atomic addition.

namespace KivPluginIm {

struct ScanProgress
{
    long long found = 0;   // rows a scanner has recorded for its entities
    long long checked = 0; // rows whose attributes have been gathered and compared
    long long earlier = 0; // current versions from before, which the scan looks for again

    bool operator==(const ScanProgress&) const = default;
};

// What a scan could not look at for want of permission: the directories that it could not list,
// and with them all that they hold, and the files whose content it could not read.
struct UnreadEntries
{
    long long directories = 0;
    long long files = 0;

    bool operator==(const UnreadEntries&) const = default;
};

// A new scan starts from nothing.
void ResetScanProgress();
void AddFoundEntities(long long count);
void AddCheckedEntities(long long count);
void AddEarlierEntities(long long count);
ScanProgress GetScanProgress();

// A directory counts once however many sets and scanners come upon it; a file is read once a scan.
void AddUnlistedDirectory(const wxString& path);
void AddUnreadFile();
UnreadEntries GetUnreadEntries();

// The end of a scan is announced in a summary that the host reads later, when further scans may
// have begun. What the scan could not read is kept with that summary until the host takes it, in
// the order of the announcements; only the latest few are kept for a host that takes none.
void KeepUnreadEntriesFor(const wxString& summary);
// Those kept with the oldest such summary, which are then dropped with all that were kept before
// them: the host has missed those. Nothing, and nothing dropped, when none was kept with it.
std::optional<UnreadEntries> TakeUnreadEntriesOf(const wxString& summary);

} // namespace KivPluginIm
