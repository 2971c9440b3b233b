#pragma once

// How far the scan that runs now has come, for a person who watches it: the entities that its
// scanners have found and checked so far, and how many current versions it took up from before.
// Process-wide and in memory only; any thread may call. Each count costs an atomic addition.

namespace KivPluginIm {

struct ScanProgress
{
    long long found = 0;   // rows a scanner has recorded for its entities
    long long checked = 0; // rows whose attributes have been gathered and compared
    long long earlier = 0; // current versions from before, which the scan looks for again

    bool operator==(const ScanProgress&) const = default;
};

// A new scan starts from nothing.
void ResetScanProgress();
void AddFoundEntities(long long count);
void AddCheckedEntities(long long count);
void AddEarlierEntities(long long count);
ScanProgress GetScanProgress();

} // namespace KivPluginIm
