#pragma once

struct lua_State;

namespace KivAgent {

// Gives a script the namespace SLB.agent:
//
//   StartScript(file, ...)     starts a ScriptThread; the result has :IsRunning() and :Join()
//   LoadConfiguration(file)    replaces the host's configuration; raises an error, and leaves the
//                              configuration as it was, when the file is not fit
//   Printable(bytes)           the bytes as one line that is safe to show
//   BytesOfUtf8(text)          the original bytes of a name that went through JSON or a log
//   IsErrorOutputTerminal()
void DefineAgentNamespace(lua_State* L);

} // namespace KivAgent
