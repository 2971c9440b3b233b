#include "plugins/im/model/Platform.h"

#include "core/host/Dom.h"

#include <atomic>

namespace KivPluginIm {

using namespace KivCore;

namespace {

std::atomic<int> s_ForcePlatform;

} // namespace

void SetForcePlatform(int platform)
{
    s_ForcePlatform = platform;
}

bool IsWindowsPlatform()
{
    const CDom* dom = CDom::This();
    return s_ForcePlatform != 0 || (dom && dom->IsProtectingWindows());
}

bool IsLinuxPlatform()
{
    const CDom* dom = CDom::This();
    return dom ? dom->IsProtectingLinux() : s_ForcePlatform == 0;
}

wxString PlatformSpecificString(const char* windowsText, const char* linuxText)
{
    if (windowsText && IsWindowsPlatform())
        return windowsText;
    if (linuxText && IsLinuxPlatform())
        return linuxText;
    return {};
}

} // namespace KivPluginIm
