#pragma once

#include "plugins/im/records/Entity.h"

// Entities that a scanner outside the module delivers through the host's message bus, one XML
// document each. A document without a canonical key ends the delivery.

namespace KivPluginIm {

std::string ExternalEntityQueue(const wxString& entityType);

// The entity with its attributes, ready to be inserted: whatever the document says of the row's id,
// its place among the versions and its hash is dropped. Null for any other message.
std::unique_ptr<CSqlEntity> ParseExternalEntity(std::string_view document);

} // namespace KivPluginIm
