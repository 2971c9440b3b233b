#include "core/object/Attribute.h"

#include "core/base/Encoding.h"
#include "core/lua/Stack.h"

#include <cstring>
#include <utility>

namespace KivCore {

namespace {

template <class T>
T& As(void* member)
{
    return *static_cast<T*>(member);
}

std::optional<long long> ParseNumber(Attribute::Type type, const wxString& text)
{
    if (type != Attribute::Type::Bool)
        return ParseInteger(text);
    const auto truth = ParseTruth(text);
    return truth ? std::optional<long long>(*truth) : std::nullopt;
}

} // namespace

void Attribute::SetToDefault()
{
    if (type == Type::Text)
        As<wxString>(member).clear();
    else if (type != Type::Buffer)
        SetNumber(defaultNumber);
    else if (!As<wxMemoryBuffer>(member).IsEmpty())
        AssignBytes(As<wxMemoryBuffer>(member), {});
    isNull = true;
    wasParsed = false;
}

void Attribute::CopyValueFrom(const Attribute& other)
{
    if (type == Type::Text)
        As<wxString>(member) = As<wxString>(other.member);
    else if (type == Type::Buffer)
        AssignBytes(As<wxMemoryBuffer>(member), AsBytes(As<wxMemoryBuffer>(other.member)));
    else
        SetNumber(other.GetNumber());
    isNull = other.isNull;
    wasParsed = other.wasParsed;
}

bool Attribute::Parse(const wxString& text)
{
    if (type == Type::Text) {
        As<wxString>(member) = text;
    } else if (type == Type::Buffer) {
        if (!text.empty() && !isHexString(text))
            return false;
        AssignBytes(As<wxMemoryBuffer>(member), fromHexString(text));
    } else {
        const auto number = ParseNumber(type, text);
        if (!number || (type == Type::Int32 && !std::in_range<int>(*number)))
            return false;
        SetNumber(*number);
    }
    isNull = false;
    wasParsed = true;
    return true;
}

wxString Attribute::ToText() const
{
    switch (type) {
    case Type::Text:
        return As<wxString>(member);
    case Type::Buffer:
        return toHexString(AsBytes(As<wxMemoryBuffer>(member)));
    case Type::Bool:
        return toString(As<bool>(member));
    default:
        return toString(GetNumber());
    }
}

void Attribute::Push(lua_State* L) const
{
    if (type == Type::Bool)
        Lua::Push(L, As<bool>(member));
    else if (type == Type::Text || type == Type::Buffer)
        Lua::Push(L, ToText());
    else
        Lua::Push(L, GetNumber());
}

void Attribute::BindTo(Cursor& cursor) const
{
    if (isNull)
        cursor.Bind(nullptr);
    else if (type == Type::Text)
        cursor.Bind(As<wxString>(member));
    else if (type == Type::Buffer)
        cursor.Bind(As<wxMemoryBuffer>(member));
    else
        cursor.Bind(GetNumber());
}

void Attribute::Load(const Cursor& row, int column)
{
    if (column < 0 || row.IsNull(column)) {
        SetToDefault();
        return;
    }
    if (type == Type::Text)
        AssignFromUtf8(As<wxString>(member), row.GetBytes(column));
    else if (type == Type::Buffer)
        AssignBytes(As<wxMemoryBuffer>(member), row.GetBytes(column));
    else
        SetNumber(row.GetInt64(column));
    isNull = false;
    wasParsed = true;
}

// A 32-bit member may be an enumeration, so its bytes are copied rather than read as an int.
long long Attribute::GetNumber() const
{
    if (type == Type::Int64)
        return As<long long>(member);
    if (type == Type::Bool)
        return As<bool>(member) ? 1 : 0;
    int narrow = 0;
    std::memcpy(&narrow, member, sizeof narrow);
    return narrow;
}

void Attribute::SetNumber(long long number)
{
    if (type == Type::Int64) {
        As<long long>(member) = number;
    } else if (type == Type::Bool) {
        As<bool>(member) = number != 0;
    } else {
        const auto narrow = static_cast<int>(number);
        std::memcpy(member, &narrow, sizeof narrow);
    }
}

} // namespace KivCore
