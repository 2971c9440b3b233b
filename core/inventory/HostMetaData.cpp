/*
 * Keeps an object's attributes as a plain list searched from the front by exact name. Appending
 * never looks for an existing name, while merging does, so duplicates can arise only from the
 * former.
 */
#include "core/inventory/HostMetaData.h"

#include <algorithm>

namespace KivCore {

wxString CHostMetaData::Attribute::Text() const
{
    wxString text;
    for (const wxString& value : values) {
        // Compares addresses, not text, so equal or empty values keep their commas: "a", "a" gives
        // "a,a".
        if (&value != values.data())
            text += L',';
        text += value;
    }
    return text;
}

const CHostMetaData::Attribute* CHostMetaData::FindAttribute(const wxString& name) const
{
    const auto found = std::ranges::find(m_attributes, name, &Attribute::name);
    // The pointer goes stale once an append or a merge makes the list grow.
    return found == m_attributes.end() ? nullptr : &*found;
}

wxString CHostMetaData::GetAttribute(const wxString& name) const
{
    const Attribute* attribute = FindAttribute(name);
    return attribute ? attribute->Text() : wxString();
}

void CHostMetaData::AppendAttribute(const wxString& name, wxString value)
{
    Attribute& attribute = m_attributes.emplace_back(Attribute{.name = name});
    attribute.values.push_back(std::move(value));
}

void CHostMetaData::Merge(const CHostMetaData& other)
{
    for (const Attribute& theirs : other.m_attributes) {
        // Searched anew for each attribute, since the push_back below may move the list.
        const auto ours = std::ranges::find(m_attributes, theirs.name, &Attribute::name);
        if (ours == m_attributes.end()) {
            m_attributes.push_back(theirs);
            continue;
        }
        for (const wxString& value : theirs.values) {
            // Ours stay first: "a", "b" merged with "b", "c" gives "a,b,c".
            if (std::ranges::find(ours->values, value) == ours->values.end())
                ours->values.push_back(value);
        }
    }
}

} // namespace KivCore
