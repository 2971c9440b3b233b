#pragma once

#include "core/base/Text.h"

// Every name that a rule may use for some entity type on some platform, in any case. A known name
// that is not handled where it stands is unsupported; any other is unknown.

namespace KivPluginIm {

bool IsKnownEntitySetName(const wxString& name);
bool IsKnownFeatureName(const wxString& name);
bool IsKnownAttributeName(const wxString& name);

// Adds the names of a comma-separated list in lower case. Nothing is trimmed.
void AddStringsToSet(const wxString& list, WxStringSet& names);

} // namespace KivPluginIm
