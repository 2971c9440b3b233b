#include "core/object/XMLObject.h"

#include "core/lua/Stack.h"

#include <algorithm>
#include <stdexcept>

namespace KivCore {

namespace {

// Enough for every record that a scan builds in numbers.
constexpr size_t kUsualAttributeCount = 16;

} // namespace

void XMLObject::AddAttribute(const char* name, long long& member, KeyFlag key)
{
    Register(name, &member, Attribute::Type::Int64, member, key);
}

void XMLObject::AddAttribute(const char* name, int& member)
{
    Register(name, &member, Attribute::Type::Int32, member);
}

void XMLObject::AddAttribute(const char* name, bool& member)
{
    Register(name, &member, Attribute::Type::Bool, member ? 1 : 0);
}

void XMLObject::AddAttribute(const char* name, wxString& member)
{
    Register(name, &member, Attribute::Type::Text, 0);
}

void XMLObject::AddAttribute(const char* name, wxMemoryBuffer& member)
{
    Register(name, &member, Attribute::Type::Buffer, 0);
}

void XMLObject::Register(const char* name, void* member, Attribute::Type type,
                         long long defaultNumber, KeyFlag key)
{
    m_attributes.reserve(kUsualAttributeCount);
    m_attributes.push_back({name, member, defaultNumber, type, key == Key});
}

void XMLObject::ReplaceAttribute(std::string_view oldName, const char* newName, KeyFlag key)
{
    for (Attribute& attribute : m_attributes) {
        if (attribute.name == oldName) {
            attribute.name = newName;
            attribute.isKey = key == Key;
        }
    }
}

const Attribute& XMLObject::Find(const void* member) const
{
    const auto found = std::ranges::find(m_attributes, member, &Attribute::member);
    if (found == m_attributes.end())
        throw std::logic_error(std::string("not a registered member of ") + GetElementName());
    return *found;
}

Attribute& XMLObject::Find(const void* member)
{
    return const_cast<Attribute&>(std::as_const(*this).Find(member));
}

void XMLObject::SetToDefaults()
{
    for (Attribute& attribute : m_attributes)
        attribute.SetToDefault();
    for (XMLObject* child : m_children)
        child->SetToDefaults();
    m_elementWasParsed = false;
}

void XMLObject::CopyFrom(const XMLObject& other)
{
    for (size_t i = 0; i < m_attributes.size(); ++i)
        m_attributes[i].CopyValueFrom(other.m_attributes.at(i));
}

bool XMLObject::EnumChildObjects(const Visitor& visit) const
{
    return std::ranges::all_of(m_children, [&](const XMLObject* child) { return visit(*child); });
}

bool XMLObject::HasChildElements() const
{
    return std::ranges::any_of(m_children, [](const XMLObject* child) {
        return !child->IsInline() || child->HasChildElements();
    });
}

void XMLObject::toLua(lua_State* L) const
{
    lua_newtable(L);
    for (const Attribute& attribute : m_attributes) {
        if (!attribute.isNull) {
            attribute.Push(L);
            Lua::PopToField(L, -2, attribute.name);
        }
    }
    EnumChildObjects([L](const XMLObject& child) {
        child.toLua(L);
        Lua::PopToField(L, -2, child.GetElementName());
        return true;
    });
}

} // namespace KivCore
