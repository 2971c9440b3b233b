#include "plugins/im/realtime/ReceiverSettings.h"

#include "plugins/im/stats/HostNames.h"

#include <sqlite3.h>

#include <algorithm>

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr long long kDefaultCacheSize = 8192;
constexpr long long kMinCacheSize = 512;
constexpr long long kDefaultStatsSeconds = 900;
constexpr long long kDefaultPollSeconds = 15;
constexpr long long kMinIntervalSeconds = 5;
constexpr long long kMaxIntervalSeconds = std::numeric_limits<int>::max() / 1000;
constexpr int kLastSqliteWithoutMemoryDb = 3006018;

uint32_t ReadInterval(const CDom& dom, const char* property, long long defaultSeconds)
{
    const long long seconds = dom.GET(property, defaultSeconds);
    return static_cast<uint32_t>(std::clamp(seconds, kMinIntervalSeconds, kMaxIntervalSeconds)) *
           1000;
}

} // namespace

ReceiverSettings::ReceiverSettings(const CDom& dom, Backoff backoffTimes)
    : backoff(backoffTimes),
      dbPath(dom.GetWxString(Property::kDbPath)),
      cacheMaxSize(
          std::max(dom.GET(Property::kOnChangeCacheMaxSize, kDefaultCacheSize), kMinCacheSize)),
      statsIntervalMs(ReadInterval(dom, Property::kOnChangeStatsFrequency, kDefaultStatsSeconds)),
      pollIntervalMs(ReadInterval(dom, Property::kOnChangePollFrequency, kDefaultPollSeconds)),
      useMemoryDb(dom.GET<long long>(Property::kOnChangeUseMemoryDb,
                                     sqlite3_libversion_number() > kLastSqliteWithoutMemoryDb) != 0)
{
}

uint32_t ReceiverSettings::MoveIntervalMs() const
{
    return static_cast<uint32_t>(std::max(backoff.minMs, 0) / 2);
}

uint32_t ReceiverSettings::UpdateIntervalMs() const
{
    return std::max(std::min(pollIntervalMs, MoveIntervalMs()), kMinUpdateIntervalMs);
}

} // namespace KivPluginIm
