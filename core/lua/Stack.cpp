#include "core/lua/Stack.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace KivCore::Lua {
namespace {

[[noreturn]] void ThrowTypeError(lua_State* L, int position, int expected)
{
    throw ArgumentError(position, std::string(lua_typename(L, expected)) + " expected, got " +
                                      luaL_typename(L, position));
}

} // namespace

void Push(lua_State* L, std::nullptr_t)
{
    lua_pushnil(L);
}

void Push(lua_State* L, const wxString& text)
{
    Push(L, ToBytes(text));
}

void Push(lua_State* L, std::string_view bytes)
{
    lua_pushlstring(L, bytes.empty() ? "" : bytes.data(), bytes.size());
}

void Push(lua_State* L, const std::string& bytes)
{
    Push(L, std::string_view(bytes));
}

void Push(lua_State* L, const char* bytes)
{
    lua_pushstring(L, bytes);
}

void PopToField(lua_State* L, int table, std::string_view name)
{
    table = lua_absindex(L, table);
    Push(L, name);
    lua_insert(L, -2);
    lua_rawset(L, table);
}

void GetField(lua_State* L, int table, std::string_view name)
{
    table = lua_absindex(L, table);
    Push(L, name);
    lua_rawget(L, table);
}

void PopToGlobal(lua_State* L, std::string_view name)
{
    lua_pushglobaltable(L);
    lua_insert(L, -2);
    PopToField(L, -2, name);
    lua_pop(L, 1);
}

std::optional<std::string_view> ToByteView(lua_State* L, int index)
{
    size_t length = 0;
    if (const char* bytes = lua_tolstring(L, index, &length))
        return std::string_view(bytes, length);
    return std::nullopt;
}

std::optional<wxString> ToText(lua_State* L, int index)
{
    if (const auto bytes = ToByteView(L, index))
        return FromBytes(*bytes);
    return std::nullopt;
}

std::optional<long long> ToInteger(lua_State* L, int index)
{
    int isNumber = 0;
    const lua_Number number = lua_tonumberx(L, index, &isNumber);
    if (!isNumber || std::isnan(number))
        return std::nullopt;
    if (number >= 0x1p63)
        return std::numeric_limits<long long>::max();
    return static_cast<long long>(std::max(number, -0x1p63));
}

std::string_view CheckBytes(lua_State* L, int position)
{
    if (const auto bytes = ToByteView(L, position))
        return *bytes;
    ThrowTypeError(L, position, LUA_TSTRING);
}

wxString CheckText(lua_State* L, int position)
{
    return FromBytes(CheckBytes(L, position));
}

long long CheckInteger(lua_State* L, int position)
{
    if (const auto number = ToInteger(L, position))
        return *number;
    ThrowTypeError(L, position, LUA_TNUMBER);
}

long long OptInteger(lua_State* L, int position, long long fallback)
{
    return lua_isnoneornil(L, position) ? fallback : CheckInteger(L, position);
}

void CheckType(lua_State* L, int position, int type)
{
    if (lua_type(L, position) != type)
        ThrowTypeError(L, position, type);
}

size_t CheckOption(lua_State* L, int position, std::string_view fallback,
                   std::span<const std::string_view> options)
{
    const std::string_view name = lua_isnoneornil(L, position) ? fallback : CheckBytes(L, position);
    const auto found = std::ranges::find(options, name);
    if (found == options.end())
        throw ArgumentError(position, "invalid option '" + std::string(name) + "'");
    return static_cast<size_t>(found - options.begin());
}

} // namespace KivCore::Lua
