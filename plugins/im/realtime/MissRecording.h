#pragma once

#include "plugins/im/realtime/ReceiverSets.h"

// How a receiver uses the miss cache, so that the cache never covers a path that a set wants.
//
// Directories go by their path with a trailing separator. They are thus covered only together with
// everything below them, and never by the name or the extension of a file.

namespace KivPluginIm {

bool IsCachedMiss(const KivCore::CHostMetaData& fileOrDirectory);

// Records as much of what the reason claims as holds for every set: the directory, else the
// extension, else the name, else nothing. Returns whether the cache has gained by it.
bool RecordMiss(const ReceiverSets& sets, const KivCore::CHostMetaData& fileOrDirectory,
                UnmatchedReason reason);

} // namespace KivPluginIm
