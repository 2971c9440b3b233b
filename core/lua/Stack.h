#pragma once

#include "core/base/Text.h"

#include <lua.hpp>

#include <map>
#include <span>
#include <stdexcept>

// The Lua stack for C++ code. A Lua error is a longjmp, which skips destructors, so nothing here
// raises one: failures are exceptions and tables are accessed raw. Use these in place of
// luaL_check*, luaL_error, lua_getfield and lua_setfield, and run Lua code only through
// CLuaInterpreter. The rest of the API (lua_newtable, lua_to*, lua_raw*, lua_next) is safe as it
// is, short of exhausted memory.
//
// Text crosses as FromBytes and ToBytes convert it.

namespace KivCore::Lua {

// Reaches the script as an error with this text.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Reaches the script as Lua's "bad argument" error.
class ArgumentError : public std::runtime_error
{
public:
    ArgumentError(int position, const std::string& message)
        : std::runtime_error(message), m_position(position)
    {
    }

    int Position() const { return m_position; }

private:
    int m_position;
};

void Push(lua_State* L, std::nullptr_t);
void Push(lua_State* L, const wxString& text);
void Push(lua_State* L, std::string_view bytes);
void Push(lua_State* L, const std::string& bytes);
void Push(lua_State* L, const char* bytes);

template <class T>
requires std::is_arithmetic_v<T> || std::is_enum_v<T>
void Push(lua_State* L, T value)
{
    if constexpr (std::is_same_v<T, bool>)
        lua_pushboolean(L, value);
    else
        lua_pushnumber(L, static_cast<lua_Number>(value));
}

// Nil for no value.
template <class T>
void Push(lua_State* L, const std::optional<T>& value)
{
    value ? Push(L, *value) : Push(L, nullptr);
}

// A new table of the map's entries.
template <class Key, class Value, class Order>
void Push(lua_State* L, const std::map<Key, Value, Order>& map);

// Pushes the values and returns their number: `return Results(L, nullptr, status, message);`.
template <class... Values>
int Results(lua_State* L, const Values&... values)
{
    (Push(L, values), ...);
    return sizeof...(values);
}

// Sets a field of the table on top of the stack.
template <class Key, class Value>
void SetField(lua_State* L, const Key& key, const Value& value)
{
    Results(L, key, value);
    lua_rawset(L, -3);
}

// Pops a value into a field of the table at `table`.
void PopToField(lua_State* L, int table, std::string_view name);
// Pushes a field of the table at `table`.
void GetField(lua_State* L, int table, std::string_view name);
// Pops a value into a global variable.
void PopToGlobal(lua_State* L, std::string_view name);

// A string, or a number as its text. Bytes are valid while the value stays on the stack.
std::optional<std::string_view> ToByteView(lua_State* L, int index);
std::optional<wxString> ToText(lua_State* L, int index);
// A number or a numeric string, truncated toward zero and held to the range of the result.
std::optional<long long> ToInteger(lua_State* L, int index);

// These throw ArgumentError with Lua's own texts.
std::string_view CheckBytes(lua_State* L, int position);
wxString CheckText(lua_State* L, int position);
long long CheckInteger(lua_State* L, int position);
long long OptInteger(lua_State* L, int position, long long fallback);
void CheckType(lua_State* L, int position, int type);
// The index of the argument among `options`; an absent argument stands for `fallback`.
size_t CheckOption(lua_State* L, int position, std::string_view fallback,
                   std::span<const std::string_view> options);

// Returns the stack to its present height at the end of the scope.
class StackGuard
{
public:
    explicit StackGuard(lua_State* L) : m_state(L), m_top(lua_gettop(L)) {}
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;
    ~StackGuard() { lua_settop(m_state, m_top); }

private:
    lua_State* m_state;
    int m_top;
};

template <class Key, class Value, class Order>
void Push(lua_State* L, const std::map<Key, Value, Order>& map)
{
    lua_createtable(L, 0, static_cast<int>(map.size()));
    for (const auto& [key, value] : map)
        SetField(L, key, value);
}

} // namespace KivCore::Lua
