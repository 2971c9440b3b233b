#pragma once

#include "core/lua/Stack.h"

#include <memory>
#include <vector>

namespace KivCore {

// A Lua state with the standard libraries, for one thread at a time. Destroying it collects every
// object that it holds.
class CLuaInterpreter
{
public:
    // The stack trace of a failed script goes to `traceChannel`.
    explicit CLuaInterpreter(std::string traceChannel = "kiv.lua");

    // Where `require` looks for NAME.lua and NAME.so in the states created from now on, on any
    // thread, before it looks in the system's directories. It never looks in the current directory.
    static void SetModuleDirectories(const wxString& scripts, const wxString& libraries);

    lua_State* L() const { return m_state.get(); }

    // Both return 0 and leave `results` values on the stack, or return one of Lua's error codes and
    // leave the message in LastError(); they log nothing. The script receives the arguments as
    // "...": the first pops `arguments` values, the second also sets the global `arg`.
    int RunScript(const wxString& text, int arguments = 0, int results = 0,
                  const wxString& chunkName = "script");
    int RunFile(const wxString& path, const std::vector<wxString>& arguments = {}, int results = 0);

    const wxString& LastError() const { return m_lastError; }

private:
    int RunLoaded(int loadStatus, int arguments, int results);

    std::string m_traceChannel;
    wxString m_lastError;
    std::unique_ptr<lua_State, decltype(&lua_close)> m_state;
};

} // namespace KivCore
