#pragma once

#include "core/host/DomBinding.h"
#include "core/lua/Binder.h"

// The module as scripts see it: the namespace SLB.im.

namespace KivPluginIm {

// Defines the namespace in a Lua state and gives true. Doing so again leaves its classes alone.
int OpenModule(lua_State* L);

void DefineImThreadClass(lua_State* L);
void DefineOnChangeClass(lua_State* L);

// The host handle at that position; throws the argument error where there is none.
KivCore::CDom& CheckDom(lua_State* L, int position);

} // namespace KivPluginIm
