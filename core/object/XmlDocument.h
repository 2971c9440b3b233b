#pragma once

#include "core/base/Text.h"

#include <wx/xml/xml.h>

#include <memory>
#include <stdexcept>

namespace KivCore {

class XmlError : public std::runtime_error
{
public:
    XmlError(const std::string& message, int line) : std::runtime_error(message), m_line(line) {}

    int Line() const { return m_line; }

private:
    int m_line;
};

// Returns the root element of a document. Throws XmlError when the document is malformed or nested
// beyond reason, and logs nothing.
std::unique_ptr<wxXmlNode> ParseXml(std::string_view document);

// The child elements, without text and comments.
std::vector<const wxXmlNode*> ChildElements(const wxXmlNode& element);

} // namespace KivCore
