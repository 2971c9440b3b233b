#pragma once

#include "core/base/Text.h"

#include <vector>

namespace KivCore {

// One object of the host, such as an account or a process, or one change notification: a key that
// identifies it within its type, and named attributes.
class CHostMetaData
{
public:
    struct Attribute
    {
        // The values joined by commas.
        wxString Text() const;

        wxString name;
        std::vector<wxString> values;
    };

    CHostMetaData() = default;
    CHostMetaData(const wxString& type, const wxString& key) : m_type(type), m_key(key) {}
    // wxString makes no promise not to throw, and without one a growing list copies its objects.
    CHostMetaData(CHostMetaData&&) noexcept = default;
    CHostMetaData(const CHostMetaData&) = default;
    CHostMetaData& operator=(CHostMetaData&&) noexcept = default;
    CHostMetaData& operator=(const CHostMetaData&) = default;

    // In the order in which they were appended.
    const std::vector<Attribute>& Attributes() const { return m_attributes; }
    // The first attribute of exactly that name, or null.
    const Attribute* FindAttribute(const wxString& name) const;
    // Its text, empty when there is none.
    wxString GetAttribute(const wxString& name) const;

    void AppendAttribute(const wxString& name, wxString value);
    void AppendAttribute(Attribute attribute) { m_attributes.push_back(std::move(attribute)); }
    // Adds the attributes and values of `other` that this object lacks.
    void Merge(const CHostMetaData& other);

    wxString m_type;
    wxString m_key;

private:
    std::vector<Attribute> m_attributes;
};

// The objects that one query found, in ascending order of their keys. No two have the same key.
using CHostMetaDataQueryResult = std::vector<CHostMetaData>;

} // namespace KivCore
