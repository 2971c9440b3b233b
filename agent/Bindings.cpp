/*
 * Makes the agent's functions and its script class callable from Lua. DefineAgentNamespace puts
 * the functions under SLB.agent, then registers ScriptThread and the change engine. The functions
 * that need the host take it from CDom::This(), so a script does not pass one.
 */
#include "agent/Bindings.h"

#include "agent/ConfigurationFile.h"
#include "agent/Console.h"
#include "agent/ScriptThread.h"
#include "agent/SyslogCheck.h"
#include "agent/changes/ChangeEngineBinding.h"
#include "core/lua/Binder.h"

#include <unistd.h>

template <>
inline constexpr const char* KivCore::Lua::kClassName<KivAgent::ScriptThread> = "SLB.agent.Script";

namespace KivAgent {

using namespace KivCore;

namespace {

int StartScript(lua_State* L)
{
    const wxString file = Lua::CheckText(L, 1);
    std::vector<wxString> arguments;
    for (int position = 2; position <= lua_gettop(L); ++position)
        arguments.push_back(Lua::CheckText(L, position));
    Lua::PushObject<ScriptThread>(L, *CDom::This(), file, std::move(arguments)).start();

    // Collecting a script waits for its end, so it is kept until the state closes.
    lua_pushvalue(L, -1);
    // luaL_ref pops the copy pushed above, which leaves the object itself on top as the one
    // result.
    luaL_ref(L, LUA_REGISTRYINDEX);
    return 1;
}

void LoadConfiguration(const wxString& file)
{
    CDom& dom = *CDom::This();
    // Comes before the file is read, so the warning appears even when ReadConfigurationFile then
    // throws.
    WarnOfUnreachableSyslog(dom);
    dom.ConfigLoad(ReadConfigurationFile(file));
}

int CountConfiguredRealtimeSets(const wxString& setName)
{
    const auto rules = CDom::This()->ConfigGetElement("/SecurityConfiguration/IntegrityRules");
    // A configuration without the element has no rules, which counts as 0 and is no error.
    return rules ? CountRealtimeSets(*rules, setName) : 0;
}

wxString BytesOfUtf8(std::string_view text)
{
    return FromUtf8(text);
}

bool IsErrorOutputTerminal()
{
    // isatty gives 0 on an error as well, so a closed descriptor counts as no terminal.
    return isatty(STDERR_FILENO) == 1;
}

} // namespace

void DefineAgentNamespace(lua_State* L)
{
    Lua::Namespace(L, "SLB.agent")
        .Function<StartScript>("StartScript")
        .Function<LoadConfiguration>("LoadConfiguration")
        .Function<CountConfiguredRealtimeSets>("CountRealtimeSets")
        .Function<Printable>("Printable")
        .Function<BytesOfUtf8>("BytesOfUtf8")
        .Function<IsErrorOutputTerminal>("IsErrorOutputTerminal");
    Lua::Class<ScriptThread>(L)
        .Method<&ScriptThread::isRunning>("IsRunning")
        .Method<&ScriptThread::Join>("Join");
    DefineChangeEngineClass(L);
}

} // namespace KivAgent
