#pragma once

#include "core/host/Dom.h"

namespace KivPluginIm {

// Decides whether the disk of the plugin's work directory has room for scanning.
class DiskSpaceGuard
{
public:
    static constexpr uint32_t kCheckIntervalMs = 30000;

    explicit DiskSpaceGuard(KivCore::CDom& dom) : m_dom(dom) {}

    // Measures, unless the last measurement is less than the interval before the tick `now`. A
    // shortage is reported once for each minimum in the life of the process.
    void Check(int freeMbMin, uint32_t now);
    bool IsSpaceLow() const { return m_isSpaceLow; }

private:
    KivCore::CDom& m_dom;
    std::optional<uint32_t> m_lastDiskCheckTick;
    bool m_isSpaceLow = false;
};

} // namespace KivPluginIm
