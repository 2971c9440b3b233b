/*
 * Lets Lua scripts start a change engine and take its changes as plain tables. Start builds the
 * engine as a Lua object from a list of directories and an ignored one, and Take turns each batch
 * into a list of event tables, followed by the gaps, the coverage and whether more waits.
 */
#include "agent/changes/ChangeEngineBinding.h"

#include "agent/changes/ChangeEngine.h"
#include "core/lua/Binder.h"

#include <algorithm>
#include <array>

// The specialization must come before the first use of the name that would instantiate the
// template.
template <>
inline constexpr const char* KivCore::Lua::kClassName<KivAgent::ChangeEngine> =
    "SLB.agent.ChangeEngine";

namespace KivAgent {

using namespace KivCore;

namespace {

// Indexed by the value of Change::Operation, so both must keep the same order.
constexpr std::array kOperationNames{"create", "update", "delete", "rename"};
constexpr std::array kExchangeHalves{"none", "first", "second"};

void PushEvent(lua_State* L, const Change& change)
{
    lua_createtable(L, 0, 5);
    Lua::SetField(L, "operationType", kOperationNames.at(static_cast<size_t>(change.operation)));
    Lua::SetField(L, "realpath", change.path);
    Lua::SetField(L, "time", change.time);
    // Without an old path the field stays absent, which a script reads as nil.
    if (!change.oldPath.empty())
        Lua::SetField(L, "oldname", change.oldPath);
    if (change.exchange != Change::Exchange::None)
        Lua::SetField(L, "exchange", kExchangeHalves.at(static_cast<size_t>(change.exchange)));
}

int Start(lua_State* L)
{
    Lua::CheckType(L, 1, LUA_TTABLE);
    const std::string ignored(Lua::CheckBytes(L, 2));
    std::vector<std::string> roots;
    for (size_t i = 1; i <= lua_rawlen(L, 1); ++i) {
        const Lua::StackGuard guard(L);
        lua_rawgeti(L, 1, static_cast<int>(i));
        roots.emplace_back(Lua::ToByteView(L, -1).value_or(""));
    }
    Lua::PushObject<ChangeEngine>(L, roots, ignored);
    return 1;
}

int Take(lua_State* L)
{
    ChangeEngine& engine = Lua::CheckObject<ChangeEngine>(L, 1, "ChangeEngine expected");
    const long long limit = Lua::CheckInteger(L, 2);
    // Raised to 1 before the cast, since a limit of -1 would otherwise become a huge unsigned
    // number.
    const auto [batch, coverage, isPartial] =
        engine.Take(static_cast<size_t>(std::max(limit, 1LL)));
    lua_newtable(L);
    for (int count = 0; const Change& change : batch.changes) {
        PushEvent(L, change);
        // Takes the event off the stack and leaves the list on top for the next one.
        lua_rawseti(L, -2, ++count);
    }
    lua_newtable(L);
    for (int count = 0; const std::string& gap : batch.gaps)
        Lua::SetField(L, ++count, gap);
    lua_pushinteger(L, static_cast<lua_Integer>(coverage.unwatched));
    lua_pushinteger(L, coverage.rescanIntervalMs);
    lua_pushboolean(L, isPartial);
    return 5;
}

} // namespace

void DefineChangeEngineClass(lua_State* L)
{
    Lua::Class<ChangeEngine>(L).Function<Start>("Start").Function<Take>("Take");
}

} // namespace KivAgent
