#include "plugins/im/stats/ScanProgress.h"

#include <atomic>

namespace KivPluginIm {
namespace {

std::atomic<long long> Found = 0;
std::atomic<long long> Checked = 0;
std::atomic<long long> Earlier = 0;

} // namespace

void ResetScanProgress()
{
    Found = 0;
    Checked = 0;
    Earlier = 0;
}

void AddFoundEntities(long long count)
{
    Found.fetch_add(count, std::memory_order_relaxed);
}

void AddCheckedEntities(long long count)
{
    Checked.fetch_add(count, std::memory_order_relaxed);
}

void AddEarlierEntities(long long count)
{
    Earlier.fetch_add(count, std::memory_order_relaxed);
}

ScanProgress GetScanProgress()
{
    return {.found = Found.load(std::memory_order_relaxed),
            .checked = Checked.load(std::memory_order_relaxed),
            .earlier = Earlier.load(std::memory_order_relaxed)};
}

} // namespace KivPluginIm
