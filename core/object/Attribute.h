#pragma once

#include "core/database/Statement.h"

#include <cstdint>

struct lua_State;

namespace KivCore {

// One registered member of an XMLObject, with its conversions to and from XML, Lua and SQL.
struct Attribute
{
    enum class Type : uint8_t
    {
        Int64,
        Int32,
        Bool,
        Text,
        Buffer
    };

    void SetToDefault();
    void CopyValueFrom(const Attribute& other);

    // A text that is no value of the type leaves the member as it was and gives false.
    bool Parse(const wxString& text);
    wxString ToText() const;
    void Push(lua_State* L) const;
    void BindTo(Cursor& cursor) const;
    void Load(const Cursor& row, int column);

    // For the three numeric types.
    long long GetNumber() const;
    void SetNumber(long long number);

    const char* name;
    void* member;
    long long defaultNumber;
    Type type;
    bool isKey;
    bool isNull = true;
    bool wasParsed = false;
};

} // namespace KivCore
