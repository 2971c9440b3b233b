#pragma once

#include "plugins/im/engine/EntityChange.h"

namespace KivPluginIm {

// The next id of a JSON event, for any thread. Ids begin at 1 each time the module is loaded.
long long GetIntegrityEventId();

// The document of a change, on one line and under a new id. It holds both versions in full, and
// every value as a string. Throws std::bad_alloc when it cannot be built.
std::string FormatJsonEvent(const EntityChange& change, const wxString& entityType,
                            const AttributeValues& wasAttributes,
                            const AttributeValues& isAttributes, const char* traceChannel);

} // namespace KivPluginIm
