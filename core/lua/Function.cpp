#include "core/lua/Function.h"

#include "core/database/SqliteDatabase.h"

namespace KivCore::Lua::Detail {
namespace {

struct Outcome
{
    int results = 0;
    bool failed = false; // the message is on the stack
    int badArgument = 0;
};

Outcome RunAndCatch(lua_State* L, lua_CFunction function) noexcept
{
    Outcome failure{.failed = true};
    try {
        return {.results = function(L)};
    } catch (const ArgumentError& error) {
        failure.badArgument = error.Position();
        lua_settop(L, 0);
        Push(L, error.what());
    } catch (...) {
        lua_settop(L, 0);
        Push(L, DescribeCurrentException());
    }
    return failure;
}

// Lua forgets what was allocated while its collector was stopped, so that work is made up for.
void ResumeCollector(lua_State* L, int kilobytesBefore)
{
    lua_gc(L, LUA_GCRESTART, 0);
    if (const int growth = lua_gc(L, LUA_GCCOUNT, 0) - kilobytesBefore; growth > 0)
        lua_gc(L, LUA_GCSTEP, growth);
}

} // namespace

// Lua errors leave through this frame: it must hold nothing with a destructor.
int RunGuarded(lua_State* L, lua_CFunction function)
{
    // Any allocation may run a script's finalizer, whose error would unwind through the function.
    const bool wasCollecting = lua_gc(L, LUA_GCISRUNNING, 0) != 0;
    const int kilobytes = lua_gc(L, LUA_GCCOUNT, 0);
    lua_gc(L, LUA_GCSTOP, 0);
    const Outcome outcome = RunAndCatch(L, function);
    if (wasCollecting)
        ResumeCollector(L, kilobytes);

    if (!outcome.failed)
        return outcome.results;
    if (outcome.badArgument != 0)
        return luaL_argerror(L, outcome.badArgument, lua_tostring(L, -1));
    return luaL_error(L, "%s", lua_tostring(L, -1));
}

void ThrowNoObject(const char* className)
{
    throw Error(std::string("Expected (non-const) Object ") + className);
}

void ThrowNoSelf(const char* className)
{
    throw Error(std::string("Expected non-null object(") + className +
                ") as first argument to method call");
}

} // namespace KivCore::Lua::Detail
