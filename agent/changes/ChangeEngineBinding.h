#pragma once

struct lua_State;

namespace KivAgent {

// Gives scripts the class ChangeEngine:
//
//     local engine = SLB.agent.ChangeEngine.Start(directories, ignoredDirectory)
//     local events, gaps = engine:Take() -- events as SLB.im.OnChange.Change takes them
//
// An engine stops when it is collected.
void DefineChangeEngineClass(lua_State* L);

} // namespace KivAgent
