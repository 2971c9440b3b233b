#pragma once

#include <wx/string.h>

// Which system the rules are read for: the one the calling thread's host protects.

namespace KivPluginIm {

// Any value but 0 makes the rule model treat the host as Windows. Exported for the host.
[[gnu::visibility("default")]] void SetForcePlatform(int platform);

bool IsWindowsPlatform();
bool IsLinuxPlatform();

// The text for this platform, or the empty text. Either may be null.
wxString PlatformSpecificString(const char* windowsText, const char* linuxText);

} // namespace KivPluginIm
