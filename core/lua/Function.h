#pragma once

#include "core/lua/Object.h"

#include <tuple>

// C++ functions as Lua functions. A bound function either has the form `int(lua_State*)` and works
// on the stack through core/lua/Stack.h, or has its arguments and its result converted: bool,
// integers (cut to their width), wxString, std::string_view and references to bound objects.
//
// It may throw anything. The exception becomes a Lua error only after the C++ frames are gone, and
// no finalizer runs, or fails, while they are there.

namespace KivCore::Lua {
namespace Detail {

int RunGuarded(lua_State* L, lua_CFunction function);
[[noreturn]] void ThrowNoObject(const char* className);
[[noreturn]] void ThrowNoSelf(const char* className);

template <class Parameter>
decltype(auto) CheckArgument(lua_State* L, int position)
{
    using T = std::remove_cvref_t<Parameter>;
    if constexpr (std::is_same_v<T, bool>) {
        return lua_toboolean(L, position) != 0;
    } else if constexpr (std::is_integral_v<T>) {
        return static_cast<T>(CheckInteger(L, position));
    } else if constexpr (std::is_same_v<T, wxString>) {
        return CheckText(L, position);
    } else if constexpr (std::is_same_v<T, std::string_view> || std::is_same_v<T, std::string>) {
        return T(CheckBytes(L, position));
    } else {
        T* object = ToObject<T>(L, position);
        if (!object)
            ThrowNoObject(kClassName<T>);
        return *object;
    }
}

template <class... Parameters, size_t... offsets>
auto CheckArguments([[maybe_unused]] lua_State* L, [[maybe_unused]] int position,
                    std::index_sequence<offsets...>)
{
    // Braces have the arguments checked from left to right.
    return std::tuple<decltype(CheckArgument<Parameters>(L, 0))...>{
        CheckArgument<Parameters>(L, position + static_cast<int>(offsets))...};
}

// Calls `function` with the arguments from `position` on and returns the number of its results.
template <class... Parameters>
int Apply(lua_State* L, [[maybe_unused]] int position, auto function)
{
    if constexpr (std::is_same_v<std::tuple<Parameters...>, std::tuple<lua_State*>>) {
        return function(L);
    } else {
        auto arguments =
            CheckArguments<Parameters...>(L, position, std::index_sequence_for<Parameters...>());
        if constexpr (std::is_void_v<decltype(std::apply(function, arguments))>) {
            std::apply(function, arguments);
            return 0;
        } else {
            return Results(L, std::apply(function, arguments));
        }
    }
}

template <class Result, class... Parameters>
int Invoke(lua_State* L, Result (*function)(Parameters...))
{
    return Apply<Parameters...>(L, 1, function);
}

template <class Result, class Base, class... Parameters>
int Invoke(lua_State* L, Result (Base::*method)(Parameters...), auto& self)
{
    return Apply<Parameters...>(L, 2, std::bind_front(method, &self));
}

template <class Result, class Base, class... Parameters>
int Invoke(lua_State* L, Result (Base::*method)(Parameters...) const, auto& self)
{
    return Apply<Parameters...>(L, 2, std::bind_front(method, &self));
}

} // namespace Detail

// The lua_CFunction of a free or static function.
template <auto function>
int Wrap(lua_State* L)
{
    return Detail::RunGuarded(L, [](lua_State* state) { return Detail::Invoke(state, function); });
}

// The lua_CFunction of a member function of T. The object stays at position 1.
template <Bound T, auto method>
int WrapMethod(lua_State* L)
{
    return Detail::RunGuarded(L, [](lua_State* state) {
        T* self = ToObject<T>(state, 1);
        if (!self)
            Detail::ThrowNoSelf(kClassName<T>);
        return Detail::Invoke(state, method, *self);
    });
}

} // namespace KivCore::Lua
