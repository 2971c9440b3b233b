/*
 * Measures the free space of the work directory's file system at spaced intervals and keeps the
 * verdict for callers to read in between.
 */
#include "plugins/im/coordinator/DiskSpaceGuard.h"

#include "core/base/Log.h"
#include "plugins/im/stats/HostNames.h"

#include <sys/statvfs.h>

namespace KivPluginIm {

using namespace KivCore;

namespace {

std::atomic<int> s_WarnedOfLowDiskMb = 0;

std::optional<long long> FreeMegabytes(const wxString& directory)
{
    struct statvfs disk = {};
    if (statvfs(ToBytes(directory).c_str(), &disk) != 0)
        return std::nullopt;
    // f_bavail counts the blocks open to unprivileged processes in units of f_frsize: 2560 blocks
    // of 4096 bytes give 10.
    return static_cast<long long>(disk.f_bavail * disk.f_frsize / (1024 * 1024));
}

} // namespace

void DiskSpaceGuard::Check(int freeMbMin, uint32_t now)
{
    if (m_lastDiskCheckTick && now - *m_lastDiskCheckTick < kCheckIntervalMs)
        return;
    // Set before measuring, so a failed measurement also waits for the interval, and the previous
    // verdict stays.
    m_lastDiskCheckTick = now;
    const auto freeMb = FreeMegabytes(m_dom.GetPluginWorkdirWx(kPluginName));
    if (!freeMb)
        return;

    m_isSpaceLow = *freeMb < freeMbMin;
    // The exchange stores the minimum and tells whether the last warning was for the same one.
    if (m_isSpaceLow && s_WarnedOfLowDiskMb.exchange(freeMbMin) != freeMbMin) {
        m_dom.DoAgentEventWrite(AgentEvent::LowDiskSpace, "%s|%lu|%d",
                                m_dom.GetWxString(Property::kDbPath), *freeMb, freeMbMin);
        LogWarning("Disk space is low - suspending integrity scanning temporarily. %lu MB are free "
                   "and we need a minimum of %d MB.",
                   *freeMb, freeMbMin);
    }
}

} // namespace KivPluginIm
