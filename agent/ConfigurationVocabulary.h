#pragma once

#include "core/object/XmlDocument.h"

#include <vector>

namespace KivAgent {

// A part of a document that nothing reads, so that what it says is not in force.
struct IgnoredPart
{
    int line;
    wxString description;
};

// Walks a SecurityConfiguration document and returns, in document order, the names that neither the
// agent nor the module knows. Those of which the module warns itself, in the rules, are left to it.
// Throws XmlError for a rule that stands anywhere but directly in <IntegrityRules>, which would be
// overlooked.
std::vector<IgnoredPart> FindUnknownNames(const wxXmlNode& root);

} // namespace KivAgent
