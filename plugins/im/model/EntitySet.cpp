/*
 * Reads the include, exclude and attribute parts of an entity set and sorts each name it meets
 * into supported, known but unsupported, or unknown. The parts hold a reference to their set and
 * ask it for the allowed names only while parsing, because those come from virtual functions that
 * are not ready while the set is being constructed.
 */
#include "plugins/im/model/EntitySet.h"

#include "plugins/im/model/Vocabulary.h"

#include <algorithm>

namespace KivPluginIm {

using namespace KivCore;

namespace {

// Presents one selected attribute as an empty element.
class AttributeDummyObject : public XMLObject
{
public:
    explicit AttributeDummyObject(const wxString& name) : m_name(ToUtf8(name)) {}

    const char* GetElementName() const override { return m_name.c_str(); }

private:
    // Owns the UTF-8 text, since GetElementName hands out a bare pointer into it.
    std::string m_name;
};

} // namespace

CIncludeOrExclude::CIncludeOrExclude(const CEntitySet& entitySet) : m_entitySet(entitySet)
{
    AddAttribute("key", m_key);
    AddAttribute("caseSensitive", m_caseSensitive);
    AddChild(m_keys);
}

void CIncludeOrExclude::SetToDefaults()
{
    // The list of allowed features is kept, as it depends on the set and not on what was parsed.
    XMLObject::SetToDefaults();
    m_features.clear();
    m_unknownAttributes.clear();
    m_unsupportedFeatures.clear();
}

void CIncludeOrExclude::OnUnhandledAttribute(const wxString& name, const wxString& value)
{
    if (m_allowedFeatures.empty())
        AddStringsToSet(m_entitySet.GetAllowedFeatures(), m_allowedFeatures);

    // The lookup uses lower case, but the name is stored as written.
    if (m_allowedFeatures.contains(name.Lower())) {
        m_features.emplace(name, value);
    } else if (IsKnownFeatureName(name)) {
        m_unsupportedFeatures.insert(name);
    } else {
        m_unknownAttributes.insert(name);
        XMLObject::OnUnhandledAttribute(name, value);
    }
}

WxStringSet CAttributes::GetAttributesToMonitor() const
{
    // An element that was present but selected nothing gives an empty result, not the standard
    // attributes.
    if (ElementWasParsed())
        return m_selectedAttributes;

    WxStringSet standard;
    AddStringsToSet(m_entitySet.GetStandardAttributes(), standard);
    return standard;
}

void CAttributes::SetToDefaults()
{
    XMLObject::SetToDefaults();
    m_selectedAttributes.clear();
    m_unknownAttributes.clear();
    m_unsupportedAttributes.clear();
}

// Visits the expanded selection, so "all" appears as the single attributes and not as the keyword.
// Each object lives only for its visit, and a visitor that returns false ends the enumeration.
bool CAttributes::EnumChildObjects(const Visitor& visit) const
{
    return std::ranges::all_of(m_selectedAttributes, [&](const wxString& name) {
        return visit(AttributeDummyObject(name));
    });
}

bool CAttributes::HasChildElements() const
{
    return !m_selectedAttributes.empty() || !m_unknownAttributes.empty() ||
           !m_unsupportedAttributes.empty();
}

void CAttributes::OnUnhandledChildElement(const wxString& name)
{
    if (Select(name.Lower()))
        return;

    if (IsKnownAttributeName(name)) {
        m_unsupportedAttributes.insert(name);
    } else {
        m_unknownAttributes.insert(name);
        XMLObject::OnUnhandledChildElement(name);
    }
}

// Selections add up: "standard" joins the names chosen before it, while "all" replaces them with
// the complete allowed list. Real attribute names are looked up before the keywords.
bool CAttributes::Select(const wxString& lowerCaseName)
{
    if (m_allowedAttributes.empty())
        AddStringsToSet(m_entitySet.GetAllowedAttributes(), m_allowedAttributes);
    // Where the type allows no attributes, even the keywords are refused and end up among the
    // names not understood.
    if (m_allowedAttributes.empty())
        return false;

    if (m_allowedAttributes.contains(lowerCaseName))
        m_selectedAttributes.insert(lowerCaseName);
    else if (lowerCaseName == "standard")
        AddStringsToSet(m_entitySet.GetStandardAttributes(), m_selectedAttributes);
    else if (lowerCaseName == "all")
        m_selectedAttributes = m_allowedAttributes;
    else
        return false;
    return true;
}

CEntitySet::CEntitySet()
{
    AddAttribute("onChange", m_onChange);
    AddChild(m_operations);
    AddChild(m_includes);
    AddChild(m_excludes);
    AddChild(m_attributes);
}

void CEntitySet::SetToDefaults()
{
    XMLObject::SetToDefaults();
    m_unknownAttributes.clear();
}

void CEntitySet::OnUnhandledAttribute(const wxString& name, const wxString&)
{
    // The name is recorded without calling the base class, unlike in the include, exclude and
    // attribute parts.
    m_unknownAttributes.insert(name);
}

} // namespace KivPluginIm
