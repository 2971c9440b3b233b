#pragma once

#include "core/lua/Stack.h"

// C++ objects as Lua values. An object lives inside its userdata and is destroyed when Lua collects
// that; a value whose object is gone is no longer of its class.

namespace KivCore::Lua {

// The name of a bound class, which is also the global path of its class table. Specialise it:
//     template <> inline constexpr const char* Lua::kClassName<CDom> = "SLB.Dom";
template <class T>
inline constexpr const char* kClassName = nullptr;

template <class T>
concept Bound = (kClassName<T> != nullptr);

namespace Detail {

// The memory of a userdata whose metatable is registered as `typeName`, else null.
void* ToUserdata(lua_State* L, int index, const char* typeName);
// Pushes such a userdata. Throws when the state has no type of that name.
void* PushUserdata(lua_State* L, size_t size, const char* typeName);

template <Bound T>
std::optional<T>* ToInstance(lua_State* L, int index)
{
    return static_cast<std::optional<T>*>(ToUserdata(L, index, kClassName<T>));
}

} // namespace Detail

// Constructs an object in a new value on top of the stack. Its class must have been defined.
template <Bound T, class... Arguments>
T& PushObject(lua_State* L, Arguments&&... arguments)
{
    static_assert(alignof(T) <= alignof(lua_Number), "Lua aligns userdata no further");
    void* memory = Detail::PushUserdata(L, sizeof(std::optional<T>), kClassName<T>);
    return std::construct_at(static_cast<std::optional<T>*>(memory))
        ->emplace(std::forward<Arguments>(arguments)...);
}

// The live object of that class at `index`, or null.
template <Bound T>
T* ToObject(lua_State* L, int index)
{
    std::optional<T>* instance = Detail::ToInstance<T>(L, index);
    return instance && *instance ? &**instance : nullptr;
}

// Throws ArgumentError with `complaint` where there is none.
template <Bound T>
T& CheckObject(lua_State* L, int position, const char* complaint)
{
    if (T* object = ToObject<T>(L, position))
        return *object;
    throw ArgumentError(position, complaint);
}

} // namespace KivCore::Lua
