#include "plugins/im/bindings/Bindings.h"

// What `require "im"` calls.
extern "C" int luaopen_im(lua_State* L)
{
    return KivCore::Lua::Wrap<KivPluginIm::OpenModule>(L);
}
