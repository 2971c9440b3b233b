/*
 * Checks how the interpreter runs files and scripts: what goes in and comes out over the Lua
 * stack, what a failure leaves behind, and where modules are looked for.
 */
#include "core/lua/LuaInterpreter.h"

#include "tests/support/TempDir.h"

#include <gmock/gmock.h>

namespace KivCore {
namespace {

using namespace KivTest;
using testing::HasSubstr;

TEST(LuaInterpreter, PassesArgumentsAndResults)
{
    const TempDir dir;
    CLuaInterpreter lua;
    const wxString file = FromBytes(dir.Write("a\xff.lua", "#!shebang\nreturn arg[2] .. ..."));

    // The file returns its second argument followed by its first, twoone. That result stays on the
    // stack and is the one argument of the next script. 2^70 does not fit and is held at the
    // largest integer.
    ASSERT_EQ(lua.RunFile(file, {"one", "two"}, 1), 0);
    ASSERT_EQ(lua.RunScript("return (...):upper(), 2^70", 1, 2), 0);
    ASSERT_EQ(lua_gettop(lua.L()), 2);
    EXPECT_EQ(Lua::ToByteView(lua.L(), 1), "TWOONE");
    EXPECT_EQ(Lua::ToInteger(lua.L(), 2), std::numeric_limits<long long>::max());
}

TEST(LuaInterpreter, AFailureLeavesItsTextAndNothingOnTheStack)
{
    CLuaInterpreter lua;
    const std::pair<const char*, const char*> cases[] = {
        {"return +", "chunk:1: unexpected symbol"},
        {"\nerror('stop')", "chunk:2: stop"},
        {"error(setmetatable({}, {__tostring = function() return 'object' end}))", "object"},
        {"\033Lua", "binary chunk"},
    };
    for (const auto& [script, error] : cases) {
        // The argument has to be taken off the stack even if the script does not compile and so
        // never receives it.
        Lua::Push(lua.L(), "argument");
        EXPECT_NE(lua.RunScript(script, 1, 1, "chunk"), 0);
        EXPECT_THAT(ToBytes(lua.LastError()), HasSubstr(error));
        EXPECT_EQ(lua_gettop(lua.L()), 0);
    }
    EXPECT_NE(lua.RunFile("/no/such.lua", {"argument"}), 0);
    EXPECT_THAT(ToBytes(lua.LastError()), HasSubstr("/no/such.lua"));
    EXPECT_EQ(lua_gettop(lua.L()), 0);
}

TEST(LuaInterpreter, FindsModulesInTheHostsDirectoryAndNeverInTheCurrentOne)
{
    const TempDir dir;
    dir.Write("answer.lua", "return 42");
    CLuaInterpreter::SetModuleDirectories(FromBytes(dir.Path()), FromBytes(dir.Path()));

    CLuaInterpreter lua;
    // The pattern finds an entry after a semicolon that does not start with a slash, such as one
    // relative to the current directory.
    lua.RunScript(R"(
        assert(require "answer" == 42)
        assert(not (package.path .. package.cpath):find(";[^/]")))");
    EXPECT_EQ(ToBytes(lua.LastError()), "");
}

} // namespace
} // namespace KivCore
