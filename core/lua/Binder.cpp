#include "core/lua/Binder.h"

#include <algorithm>

namespace KivCore::Lua {
namespace {

constexpr const char* kEnumerationTypeField = "__enumeration";

// Replaces the table on top of the stack with its subtable, which is created where it is missing.
void EnterSubtable(lua_State* L, std::string_view name)
{
    GetField(L, -1, name);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        PopToField(L, -3, name);
    }
    lua_remove(L, -2);
}

void PushTableAt(lua_State* L, std::string_view path)
{
    lua_pushglobaltable(L);
    while (!path.empty()) {
        const std::string_view name = path.substr(0, path.find('.'));
        EnterSubtable(L, name);
        path.remove_prefix(std::min(name.size() + 1, path.size()));
    }
}

void SetFunction(lua_State* L, const char* name, lua_CFunction function)
{
    lua_pushcfunction(L, function);
    PopToField(L, -2, name);
}

// The enumeration type of the first argument.
const char* CheckEnumerationType(lua_State* L)
{
    const StackGuard guard(L);
    if (!luaL_getmetafield(L, 1, kEnumerationTypeField) || lua_type(L, -1) != LUA_TSTRING)
        throw ArgumentError(1, "enumeration value expected");
    return lua_tostring(L, -1); // the metatable keeps the string alive
}

// The number of an argument that is of the same enumeration as the first.
int CheckEnumerator(lua_State* L, int position)
{
    const char* typeName = CheckEnumerationType(L);
    if (const void* value = Detail::ToUserdata(L, position, typeName))
        return *static_cast<const int*>(value);
    throw ArgumentError(position, std::string(typeName) + " expected");
}

template <class Comparison>
int CompareEnumerators(lua_State* L)
{
    return Results(L, Comparison()(CheckEnumerator(L, 1), CheckEnumerator(L, 2)));
}

int EnumeratorsAreEqual(lua_State* L)
{
    if (!Detail::ToUserdata(L, 2, CheckEnumerationType(L)))
        return Results(L, false);
    return CompareEnumerators<std::equal_to<>>(L);
}

int EnumeratorToString(lua_State* L)
{
    return Results(L, std::to_string(CheckEnumerator(L, 1)));
}

int IndexEnumerator(lua_State* L)
{
    const auto field = ToByteView(L, 2);
    if (field == "value")
        return Results(L, CheckEnumerator(L, 1));
    if (field == "type")
        return Results(L, CheckEnumerationType(L));
    return 0;
}

void DefineEnumerationType(lua_State* L, const char* typeName)
{
    const StackGuard guard(L);
    if (!luaL_newmetatable(L, typeName))
        return;
    SetField(L, kEnumerationTypeField, typeName);
    SetFunction(L, "__eq", Wrap<EnumeratorsAreEqual>);
    SetFunction(L, "__lt", Wrap<CompareEnumerators<std::less<>>>);
    SetFunction(L, "__le", Wrap<CompareEnumerators<std::less_equal<>>>);
    SetFunction(L, "__tostring", Wrap<EnumeratorToString>);
    SetFunction(L, "__index", Wrap<IndexEnumerator>);
}

} // namespace

Namespace::Namespace(lua_State* L, std::string_view path) : m_state(L), m_path(path)
{
    const StackGuard guard(L);
    PushTableAt(L, path);
}

Namespace& Namespace::Enumeration(const char* name, const char* typeName,
                                  std::initializer_list<Enumerator> members)
{
    const StackGuard guard(m_state);
    DefineEnumerationType(m_state, typeName);
    PushTableAt(m_state, m_path);
    EnterSubtable(m_state, name);
    for (const Enumerator& member : members) {
        *static_cast<int*>(Detail::PushUserdata(m_state, sizeof(int), typeName)) = member.value;
        PopToField(m_state, -2, member.name);
    }
    return *this;
}

void Namespace::Add(const char* name, lua_CFunction function)
{
    const StackGuard guard(m_state);
    PushTableAt(m_state, m_path);
    SetFunction(m_state, name, function);
}

namespace Detail {

ClassDefinition::ClassDefinition(lua_State* L, const char* name, lua_CFunction destructor)
    : m_state(L), m_name(name)
{
    const StackGuard guard(L);
    m_isNew = luaL_newmetatable(L, name) != 0;
    if (!m_isNew)
        return;
    SetFunction(L, "__gc", destructor);
    PushTableAt(L, name);
    PopToField(L, -2, "__index");
}

void ClassDefinition::SetConstructor(lua_CFunction constructor)
{
    if (!m_isNew)
        return;
    const StackGuard guard(m_state);
    PushTableAt(m_state, m_name);
    lua_newtable(m_state);
    SetFunction(m_state, "__call", constructor);
    lua_setmetatable(m_state, -2);
}

void ClassDefinition::Add(const char* name, lua_CFunction function)
{
    if (m_isNew)
        Namespace(m_state, m_name).Add(name, function);
}

void AnchorArguments(lua_State* L)
{
    const int object = lua_gettop(L);
    lua_createtable(L, object - 1, 0);
    for (int position = 1; position < object; ++position) {
        lua_pushvalue(L, position);
        lua_rawseti(L, -2, position);
    }
    lua_setuservalue(L, object);
}

} // namespace Detail
} // namespace KivCore::Lua
