#pragma once

#include "core/object/XMLObjectList.h"

// The parts that every entity-set element of a rule has. Parsing never fails on a name: what is not
// understood is recorded, as written, for the coordinator to report.

namespace KivPluginIm {

class CEntitySet;

class CEntitySetOperation : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("Operation")
    CEntitySetOperation() { AddAttribute("types", m_types); }

    wxString m_types;
};
using CEntitySetOperations = KivCore::ListOf<CEntitySetOperation>;

class CKey : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("Key")
    CKey() { AddAttribute("pattern", m_pattern); }

    wxString m_pattern;
};
using CKeys = KivCore::ListOf<CKey>;

// Key patterns and features that narrow a set. Any attribute but the two registered is a feature.
class CIncludeOrExclude : public KivCore::XMLObject
{
public:
    explicit CIncludeOrExclude(const CEntitySet& entitySet);

    void SetToDefaults() override;

    CKeys m_keys{CKeys::Layout::Inline};
    wxString m_key;
    wxString m_caseSensitive;
    MapStringToString m_features;
    WxStringSet m_unknownAttributes;
    WxStringSet m_unsupportedFeatures;

private:
    void OnUnhandledAttribute(const wxString& name, const wxString& value) override;

    const CEntitySet& m_entitySet;
    WxStringSet m_allowedFeatures;
};

class CInclude : public CIncludeOrExclude
{
public:
    KIV_ELEMENT_NAME("Include")
    using CIncludeOrExclude::CIncludeOrExclude;
};

class CExclude : public CIncludeOrExclude
{
public:
    KIV_ELEMENT_NAME("Exclude")
    using CIncludeOrExclude::CIncludeOrExclude;
};

// A list whose items need to know the set they stand in.
template <class Item>
class SetPartList : public KivCore::ListOf<Item>
{
public:
    explicit SetPartList(const CEntitySet& entitySet)
        : KivCore::ListOf<Item>(KivCore::XMLObjectList::Layout::Inline), m_entitySet(entitySet)
    {
    }

    std::unique_ptr<KivCore::XMLObject> CreateListElement() const override
    {
        return std::make_unique<Item>(m_entitySet);
    }

private:
    const CEntitySet& m_entitySet;
};
using CIncludes = SetPartList<CInclude>;
using CExcludes = SetPartList<CExclude>;

// The attributes to monitor: a child element for each, or the keywords "standard" and "all".
class CAttributes : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("Attributes")
    explicit CAttributes(const CEntitySet& entitySet) : m_entitySet(entitySet) {}

    // In lower case. A set without this element monitors the standard attributes of its type.
    WxStringSet GetAttributesToMonitor() const;

    void SetToDefaults() override;
    bool EnumChildObjects(const Visitor& visit) const override;
    bool HasChildElements() const override;

    WxStringSet m_selectedAttributes;
    WxStringSet m_unknownAttributes;
    WxStringSet m_unsupportedAttributes;

private:
    void OnUnhandledChildElement(const wxString& name) override;
    bool Select(const wxString& lowerCaseName);

    const CEntitySet& m_entitySet;
    WxStringSet m_allowedAttributes;
};

class CEntitySet : public KivCore::XMLObject
{
public:
    CEntitySet();

    // Lists of names, each followed by a comma, for the platform as it is at the call.
    virtual wxString GetStandardAttributes() const = 0;
    virtual wxString GetAllowedAttributes() const = 0;
    virtual wxString GetAllowedFeatures() const { return {}; }

    void SetToDefaults() override;

    CEntitySetOperations m_operations{CEntitySetOperations::Layout::Inline};
    CIncludes m_includes{*this};
    CExcludes m_excludes{*this};
    CAttributes m_attributes{*this};
    bool m_onChange = true;
    WxStringSet m_unknownAttributes;

private:
    void OnUnhandledAttribute(const wxString& name, const wxString& value) override;
};

} // namespace KivPluginIm
