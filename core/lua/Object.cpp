#include "core/lua/Object.h"

namespace KivCore::Lua::Detail {

void* ToUserdata(lua_State* L, int index, const char* typeName)
{
    return lua_type(L, index) == LUA_TUSERDATA ? luaL_testudata(L, index, typeName) : nullptr;
}

void* PushUserdata(lua_State* L, size_t size, const char* typeName)
{
    void* memory = lua_newuserdata(L, size);
    GetField(L, LUA_REGISTRYINDEX, typeName);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 2);
        throw Error(std::string(typeName) + " is not defined in this Lua state");
    }
    lua_setmetatable(L, -2);
    return memory;
}

} // namespace KivCore::Lua::Detail
