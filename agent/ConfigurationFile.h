#pragma once

#include "core/object/XmlDocument.h"

namespace KivAgent {

// Reads a SecurityConfiguration document and gives each rule that has no `hash` a digest of its
// element, which comments, layout and the order of attributes do not change. Throws Failure, naming
// the file and the line, for a document that cannot be read or in which a rule could be overlooked.
// Logs a warning, with the file and the line, for each name of an accepted document that nothing
// understands.
std::unique_ptr<wxXmlNode> ReadConfigurationFile(const wxString& path);

// The elements named `setName`, such as "UserSet", of the sets that real-time monitoring covers:
// those that do not opt out with onChange, in rules that allow it. `rules` is <IntegrityRules>.
int CountRealtimeSets(const wxXmlNode& rules, const wxString& setName);

} // namespace KivAgent
