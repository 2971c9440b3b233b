#pragma once

#include "core/lua/Function.h"

// Gives scripts namespaces, enumerations and classes. Each definition leaves the stack as it was.
//
//     Lua::Namespace(L, "SLB.shapes").Function<Area>("Area");
//     Lua::Class<Circle>(L).Constructor<int>().Method<&Circle::Grow>("Grow");

namespace KivCore::Lua {

struct Enumerator
{
    Enumerator(const char* enumeratorName, auto enumeratorValue)
        : name(enumeratorName), value(static_cast<int>(enumeratorValue))
    {
    }

    const char* name;
    int value;
};

// The table at a dotted path from the globals; what is missing of the path is created.
class Namespace
{
public:
    Namespace(lua_State* L, std::string_view path);

    template <auto function>
    Namespace& Function(const char* name)
    {
        Add(name, Wrap<function>);
        return *this;
    }

    // A subtable of typed values. They are not numbers: they compare only within their type,
    // `member.value` is the number, `member.type` is `typeName`, and tostring gives the digits.
    Namespace& Enumeration(const char* name, const char* typeName,
                           std::initializer_list<Enumerator> members);

    void Add(const char* name, lua_CFunction function);

private:
    lua_State* m_state;
    std::string m_path;
};

namespace Detail {

// What defining a class comes to once its type is left aside.
class ClassDefinition
{
public:
    ClassDefinition(lua_State* L, const char* name, lua_CFunction destructor);

    void SetConstructor(lua_CFunction constructor);
    void Add(const char* name, lua_CFunction function);

private:
    lua_State* m_state;
    const char* m_name;
    bool m_isNew;
};

// Keeps the values below the object on top of the stack alive for as long as that is.
void AnchorArguments(lua_State* L);

} // namespace Detail

// Defines the class kClassName<T>: a table at that path, in which its objects find their members,
// and a metatable of that name in the registry. Where the state has the class, nothing is changed.
template <Bound T>
class Class
{
public:
    explicit Class(lua_State* L) : m_definition(L, kClassName<T>, Wrap<Destroy>) {}

    // Calling the class table makes an object, which may keep references to its arguments.
    template <class... Parameters>
    Class& Constructor()
    {
        m_definition.SetConstructor(Wrap<Construct<Parameters...>>);
        return *this;
    }

    // Called on an object: `object:name()`.
    template <auto method>
    Class& Method(const char* name)
    {
        m_definition.Add(name, WrapMethod<T, method>);
        return *this;
    }

    // Stored as it is: it takes its arguments from position 1.
    template <auto function>
    Class& Function(const char* name)
    {
        m_definition.Add(name, Wrap<function>);
        return *this;
    }
    // Picks the stack form from an overload set.
    template <lua_CFunction function>
    Class& StackFunction(const char* name)
    {
        return Function<function>(name);
    }

private:
    template <class... Parameters>
    static int Construct(lua_State* L)
    {
        CheckType(L, 1, LUA_TTABLE);
        lua_remove(L, 1); // the class table
        Detail::Apply<Parameters...>(L, 1, [L](auto&... values) { PushObject<T>(L, values...); });
        Detail::AnchorArguments(L);
        return 1;
    }

    static int Destroy(lua_State* L)
    {
        if (std::optional<T>* instance = Detail::ToInstance<T>(L, 1))
            instance->reset();
        return 0;
    }

    Detail::ClassDefinition m_definition;
};

} // namespace KivCore::Lua
