#pragma once

#include "core/host/Dom.h"

namespace KivPluginIm {

// How long a change record is held back, so that a burst of changes becomes one.
struct Backoff
{
    int minMs; // it has settled when its key has been quiet for so long,
    int maxMs; // or when it has been held for so long
};

// What a receiver takes from the host's properties when it opens.
struct ReceiverSettings
{
    // Keeps a receiver with a tiny back-off from spinning.
    static constexpr uint32_t kMinUpdateIntervalMs = 50;

    ReceiverSettings(const KivCore::CDom& dom, Backoff backoffTimes);

    uint32_t MoveIntervalMs() const;
    // The pause between two rounds of periodic work.
    uint32_t UpdateIntervalMs() const;

    Backoff backoff;
    wxString dbPath;
    long long cacheMaxSize; // pruning spares so many of the newest rows
    uint32_t statsIntervalMs;
    uint32_t pollIntervalMs;
    bool useMemoryDb;
};

} // namespace KivPluginIm
