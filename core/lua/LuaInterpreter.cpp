#include "core/lua/LuaInterpreter.h"

#include "core/base/Log.h"

#include <mutex>
#include <sstream>

namespace KivCore {
namespace {

struct ModuleTemplates
{
    std::mutex mutex;
    std::string scripts;
    std::string libraries;
} s_moduleTemplates;

// Puts `first` at the head of a search path of the table `package`, on top of the stack. Lua's own
// path ends in the current directory, where anyone may have left a module for root to run.
void SetSearchPath(lua_State* L, const char* field, const std::string& first)
{
    Lua::GetField(L, -1, field);
    std::istringstream templates(lua_tostring(L, -1));
    lua_pop(L, 1);

    std::string path = first;
    for (std::string entry; std::getline(templates, entry, ';');) {
        if (entry.starts_with('/'))
            path += ';' + entry;
    }
    Lua::SetField(L, field, path);
}

// The message handler of a script: turns the error into text, and traces where it arose.
int DescribeError(lua_State* L)
{
    const char* message = luaL_tolstring(L, 1, nullptr);
    const char* channel = lua_tostring(L, lua_upvalueindex(1));
    if (LogTraceIsEnabled(channel)) {
        luaL_traceback(L, L, message, 1);
        KIV_TRACE(channel, "%s", lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    return 1;
}

} // namespace

CLuaInterpreter::CLuaInterpreter(std::string traceChannel)
    : m_traceChannel(std::move(traceChannel)), m_state(luaL_newstate(), lua_close)
{
    if (!m_state)
        throw std::bad_alloc();
    luaL_openlibs(L());

    const Lua::StackGuard guard(L());
    const std::lock_guard lock(s_moduleTemplates.mutex);
    lua_getglobal(L(), "package");
    SetSearchPath(L(), "path", s_moduleTemplates.scripts);
    SetSearchPath(L(), "cpath", s_moduleTemplates.libraries);
}

void CLuaInterpreter::SetModuleDirectories(const wxString& scripts, const wxString& libraries)
{
    const std::lock_guard lock(s_moduleTemplates.mutex);
    s_moduleTemplates.scripts = ToBytes(scripts) + "/?.lua";
    s_moduleTemplates.libraries = ToBytes(libraries) + "/?.so";
}

int CLuaInterpreter::RunScript(const wxString& text, int arguments, int results,
                               const wxString& chunkName)
{
    const std::string source = ToBytes(text);
    const std::string name = '=' + ToBytes(chunkName);
    return RunLoaded(luaL_loadbufferx(L(), source.data(), source.size(), name.c_str(), "t"),
                     arguments, results);
}

int CLuaInterpreter::RunFile(const wxString& path, const std::vector<wxString>& arguments,
                             int results)
{
    const int count = static_cast<int>(arguments.size());
    if (!lua_checkstack(L(), count + LUA_MINSTACK)) {
        m_lastError = "too many arguments";
        return LUA_ERRMEM;
    }

    lua_createtable(L(), count, 1);
    Lua::SetField(L(), 0, path);
    for (size_t index = 0; index < arguments.size(); ++index)
        Lua::SetField(L(), index + 1, arguments[index]);
    Lua::PopToGlobal(L(), "arg");

    for (const wxString& argument : arguments)
        Lua::Push(L(), argument);
    return RunLoaded(luaL_loadfilex(L(), ToBytes(path).c_str(), "t"), count, results);
}

// The stack holds the arguments and, above them, the chunk or the reason why it did not load.
int CLuaInterpreter::RunLoaded(int loadStatus, int arguments, int results)
{
    const int base = lua_gettop(L()) - arguments;
    int status = loadStatus;
    if (status == LUA_OK) {
        lua_insert(L(), base);
        Lua::Push(L(), m_traceChannel);
        lua_pushcclosure(L(), DescribeError, 1);
        lua_insert(L(), base);
        status = lua_pcall(L(), arguments, results, base);
        lua_remove(L(), base);
    }

    m_lastError.clear();
    if (status != LUA_OK) {
        m_lastError = Lua::ToText(L(), -1).value_or("unknown error");
        lua_settop(L(), base - 1);
    }
    return status;
}

} // namespace KivCore
