/*
 * Runs one Lua file on a host thread and keeps its exit status. OnRun sets up the Lua state,
 * defines SLB.agent in it and runs the file.
 */
#include "agent/ScriptThread.h"

#include "agent/Bindings.h"
#include "agent/Options.h"
#include "core/base/Log.h"
#include "core/lua/LuaInterpreter.h"

namespace KivAgent {

using namespace KivCore;

ScriptThread::ScriptThread(const CDom& dom, const wxString& file, std::vector<wxString> arguments)
    : CRunnable(dom),
      m_file(file),
      m_arguments(std::move(arguments)),
      m_status(ExitStatus::kFailure)
{
    SetParent(CRunnable::This());
}

int ScriptThread::Join()
{
    join();
    // Read only after join(), when OnRun can no longer write it.
    return m_status;
}

void ScriptThread::OnRun()
{
    InitLua(L"kiv.lua");
    DefineAgentNamespace(L());
    // m_status holds kFailure from the constructor on, so a run that does not end in LUA_OK leaves
    // it at 2.
    if (Lua().RunFile(m_file, m_arguments, 1) == LUA_OK)
        m_status = static_cast<int>(Lua::ToInteger(L(), -1).value_or(ExitStatus::kSuccess));
    else
        LogError("%s", Lua().LastError());
}

void ScriptThread::OnExit()
{
    // Closing the Lua state, which comes next, waits for the scripts that this one started.
    if (m_isFirst)
        GetDom().RequestExit();
}

} // namespace KivAgent
