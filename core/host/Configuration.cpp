/*
 * Holds an XML tree that readers share and a load replaces as a whole. The mutex covers just the
 * swap and the copy of the root pointer. Searches run unlocked on their copy, so each sees one
 * consistent tree.
 */
#include "core/host/Configuration.h"

#include <wx/tokenzr.h>

#include <algorithm>

namespace KivCore {

void Configuration::Replace(std::unique_ptr<wxXmlNode> root)
{
    const std::lock_guard lock(m_mutex);
    m_root = std::move(root);
}

bool Configuration::IsEmpty() const
{
    const auto root = Root();
    return !root || ChildElements(*root).empty();
}

std::shared_ptr<const wxXmlNode> Configuration::Find(std::string_view path) const
{
    const auto root = Root();
    if (!root)
        return nullptr;

    const wxXmlNode* element = nullptr;
    // Empty names are skipped, so "/Root//Child" gives Root, then Child. The first name is tested
    // against the root itself, later ones against the children of the last match.
    for (const wxString& name : wxStringTokenize(FromUtf8(path), L"/", wxTOKEN_STRTOK)) {
        const auto candidates = element ? ChildElements(*element) : std::vector{root.get()};
        const auto found = std::ranges::find_if(candidates, [&](const wxXmlNode* candidate) {
            return candidate->GetName().CmpNoCase(name) == 0;
        });
        if (found == candidates.end())
            return nullptr;
        element = *found;
    }
    // Shares ownership of the whole tree but points at the element; for a path without names that
    // pointer is null.
    return {root, element};
}

std::shared_ptr<const wxXmlNode> Configuration::Root() const
{
    const std::lock_guard lock(m_mutex);
    return m_root;
}

std::optional<wxString> FindAttribute(const wxXmlNode& element, const wxString& name)
{
    for (const auto* found = element.GetAttributes(); found; found = found->GetNext()) {
        if (found->GetName().CmpNoCase(name) == 0)
            return found->GetValue();
    }
    return std::nullopt;
}

} // namespace KivCore
