/*
 * Offers the host handle to Lua scripts as a class and as the global object "dom". The functions
 * written out here take the handle from stack position 1 and their arguments from the positions
 * after it, call the host and push the results. Property values pass through a pair of converters,
 * one for each direction, while simpler methods are bound directly.
 */
#include "core/host/DomBinding.h"

#include "core/host/Host.h"
#include "core/lua/Binder.h"

#include <algorithm>

namespace KivCore {

namespace {

CDom& CheckSelf(lua_State* L)
{
    return Lua::CheckObject<CDom>(L, 1, "SLB.Dom expected");
}

// No argument is no wait, and math.huge is one without a limit.
uint32_t OptWaitMs(lua_State* L, int position)
{
    // Clamped as a 64-bit number before it is narrowed: -5 becomes 0, and 4294967296 becomes
    // 4294967295, the wait without a limit, where plain narrowing would make it 0.
    return std::clamp<long long>(Lua::OptInteger(L, position, 0), 0, kWaitForever);
}

std::optional<CDom::Value> CheckValue(lua_State* L, int position)
{
    switch (lua_type(L, position)) {
    case LUA_TNONE:
    case LUA_TNIL:
        // Exchange takes the empty result as removal, so dom:Set(name, nil) and dom:Set(name) both
        // unset the property.
        return std::nullopt;
    case LUA_TBOOLEAN:
        return lua_toboolean(L, position) != 0;
    case LUA_TNUMBER:
        return Lua::CheckInteger(L, position);
    case LUA_TLIGHTUSERDATA:
        return lua_touserdata(L, position);
    default:
        return Lua::CheckText(L, position);
    }
}

void PushValue(lua_State* L, const CDom::Value& value)
{
    std::visit(
        [L]<class T>(const T& alternative) {
            // The variant's one pointer type, void*, needs its own branch to go back as the light
            // userdata that CheckValue accepts.
            if constexpr (std::is_pointer_v<T>)
                lua_pushlightuserdata(L, alternative);
            else
                Lua::Push(L, alternative);
        },
        value);
}

int ShouldExit(lua_State* L)
{
    return Lua::Results(L, CheckSelf(L).ShouldExit(OptWaitMs(L, 2)));
}

int MsgBusDequeue(lua_State* L)
{
    return Lua::Results(L, CheckSelf(L).MsgBusDequeue(Lua::CheckBytes(L, 2), OptWaitMs(L, 3)));
}

void ConfigLoad(CDom& dom, std::string_view document)
{
    try {
        dom.ConfigLoad(document);
    } catch (const XmlError& error) {
        throw Lua::Error("line " + std::to_string(error.Line()) + ": " + error.what());
    }
}

} // namespace

int CDom::Get(lua_State* L)
{
    const auto value = CheckSelf(L).m_host->properties.Find(Lua::CheckBytes(L, 2));
    value ? PushValue(L, *value) : lua_pushnil(L);
    return 1;
}

int CDom::Set(lua_State* L)
{
    Host& host = *CheckSelf(L).m_host;
    const std::string_view name = Lua::CheckBytes(L, 2);
    host.properties.Exchange(name, CheckValue(L, 3));
    // Comes after the value is stored, so a thread that wakes can read it. The CDom::Set for C++
    // callers stores without this wake-up.
    host.conditions.WakeOthers(Waiter::PropertySet);
    return 0;
}

void SetGlobalDom(lua_State* L, const CDom& dom)
{
    Lua::Class<CDom>(L)
        .StackFunction<&CDom::Get>("Get")
        .StackFunction<&CDom::Set>("Set")
        .Method<&CDom::ConditionRegister>("ConditionRegister")
        .Method<&CDom::ConditionRaise>("ConditionRaise")
        .Method<&CDom::ConditionQuery>("ConditionQuery")
        .Function<ShouldExit>("ShouldExit")
        .Method<&CDom::RequestExit>("RequestExit")
        .Method<&CDom::IsStopRequested>("IsStopRequested")
        .Function<ConfigLoad>("ConfigLoad")
        .Method<&CDom::ConfigIsEmpty>("ConfigIsEmpty")
        .Method<&CDom::ConfigGetAttribute>("ConfigGetAttribute")
        .Method<&CDom::MsgBusEnqueue>("MsgBusEnqueue")
        .Function<MsgBusDequeue>("MsgBusDequeue")
        .Method<&CDom::GetWorkdir>("GetWorkdir")
        .Method<&CDom::GetPluginWorkdirWx>("GetPluginWorkdir");
    Lua::PushObject<CDom>(L, dom);
    Lua::PopToGlobal(L, "dom");
}

} // namespace KivCore
