#pragma once

#include "plugins/im/engine/EntityChange.h"

namespace KivPluginIm {

// The attributes that an update has changed, in the order of their names. Both texts are empty when
// no difference counts, and the lines also when they are left out.
struct ChangeDescription
{
    wxString lines; // for each, the name, ":", and the two values in Base64 with "_" between them
    wxString names; // joined by commas
};

// `windowsTimes` tells the unit of the file timestamps, which are shown in milliseconds. Without
// `withLines` only the names are given, for whom the values are told otherwise.
ChangeDescription GetUpdatedEventDescription(const AttributeValues& was, const AttributeValues& is,
                                             bool windowsTimes, bool withLines = true);

} // namespace KivPluginIm
