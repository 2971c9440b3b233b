#pragma once

#include "core/object/XmlDocument.h"

#include <mutex>

namespace KivCore {

// The configuration document of a host. Any thread may call any function.
class Configuration
{
public:
    void Replace(std::unique_ptr<wxXmlNode> root);
    // True when there is no document or its root has no child elements.
    bool IsEmpty() const;
    // The element at a path such as "/Root/Child", or null; names are matched without regard to
    // case. The result keeps its document alive when that is replaced.
    std::shared_ptr<const wxXmlNode> Find(std::string_view path) const;

private:
    std::shared_ptr<const wxXmlNode> Root() const;

    mutable std::mutex m_mutex;
    std::shared_ptr<const wxXmlNode> m_root;
};

// The value of an attribute, whose name is matched without regard to case.
std::optional<wxString> FindAttribute(const wxXmlNode& element, const wxString& name);

} // namespace KivCore
