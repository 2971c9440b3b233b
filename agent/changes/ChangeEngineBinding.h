#pragma once

struct lua_State;

namespace KivAgent {

// Gives scripts the class ChangeEngine:
//
//     local engine = SLB.agent.ChangeEngine.Start(directories, ignoredDirectory)
//     local events, gaps, unwatched, rescan_ms = engine:Take()
//
// The events are as SLB.im.OnChange.Change takes them. The directories that the kernel's limit
// on watches leaves unwatched, `unwatched` of them, are looked at again every `rescan_ms`.
//
// An engine stops when it is collected.
void DefineChangeEngineClass(lua_State* L);

} // namespace KivAgent
