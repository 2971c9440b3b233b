#pragma once

#include "core/base/Text.h"

#include <map>

// The process-wide cache of directories and file names whose changes no real-time entity set
// wants. Any thread may call any function.
//
// A path is split into its directory, without a trailing separator, and its last component, whose
// extension follows the last dot that is not its first character; a final dot is dropped.

struct RTIM_Miss_Entry
{
    long long hitcount = 0;
    long long dropped = 0;  // names refused because the entry was full
    long long lasttime = 0; // of the latest recording or match
    wxString path;
    // File names and "*.extension", with their counts. Without any, the entry covers the whole
    // directory and what lies below it.
    std::map<wxString, int> names;
};

using RTIMMisses = std::map<wxString, RTIM_Miss_Entry>;

inline constexpr size_t kMaxRTIMMissDirectories = 20;
inline constexpr size_t kMaxRTIMMissNames = 100;

// Records the path's name for the unmatched reasons 3 and 6, its extension for 2 and 5, and its
// directory for any other. True when the cache has gained a directory or a name. A new directory
// takes the place of the least recently used one when the cache is full. Records nothing that
// would cover other paths: nothing of a path without a directory, no name or extension of a name
// with a final dot, and no name that begins with "*".
bool AddRTIMMiss(const wxString& fullPath, int reason);

// True, and counted, when the cache covers the path. The bare "*" that is recorded for a file
// without an extension is no wildcard here, and a name with a final dot is covered only by its
// directory.
bool CheckRTIMMiss(const wxString& fullPath);

void ClearRTIMMisses();

// A copy of the entries, by directory.
RTIMMisses GetRTIMMisses();
