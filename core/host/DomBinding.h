#pragma once

#include "core/host/Dom.h"
#include "core/lua/Object.h"

namespace KivCore {

template <>
inline constexpr const char* Lua::kClassName<CDom> = "SLB.Dom";

// Defines the class "SLB.Dom" and sets the global `dom` to a copy of the handle. Its methods bear
// the names and take the arguments of CDom's; Set with nil removes the property.
void SetGlobalDom(lua_State* L, const CDom& dom);

} // namespace KivCore
