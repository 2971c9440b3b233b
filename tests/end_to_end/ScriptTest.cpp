/*
 * Runs Lua scripts through the agent's script command and checks what they receive, how they wait
 * for each other and how they end. The value a script returns becomes the exit status, while an
 * error gives 2 and a single line on standard error. Helper scripts are written to home, next to
 * the work directory, which is why scripts reach them through "/../". Waits inside the scripts
 * have no time limit, so they end only when something wakes them.
 */
#include "tests/end_to_end/AgentFixture.h"

#include <csignal>

namespace KivTest {
namespace {

using testing::HasSubstr;
using Script = AgentFixture;
namespace fs = std::filesystem;

TEST_F(Script, ReceivesItsArgumentsThePropertiesAndTheConfiguration)
{
    Configure("", "colour='blue'");
    const std::string script = home.Write("show.lua", R"(
        print(...)
        for _, name in ipairs({ "truth", "number", "text", "unset" }) do
            print(type(dom:Get(name)), dom:Get(name))
        end
        print(dom:ConfigGetAttribute("/SecurityConfiguration/AgentConfiguration", "colour"))
        return #arg)");

    // The value is split at the first equals sign, so text becomes "a=1,b". What follows the
    // script's name is left to the script, even --help.
    const Outcome run = Run({"--set", "truth=false", "--set", "number=12", "--set", "text=a=1,b",
                             "script", script, "scan", "--help", "a b"});

    // The script returns the number of its arguments: "scan", "--help" and "a b".
    EXPECT_EQ(run.status, 3) << run;
    EXPECT_EQ(run.out,
              "scan\t--help\ta b\nboolean\tfalse\nnumber\t12\nstring\ta=1,b\nnil\tnil\nblue\n");
    EXPECT_EQ(fs::status(home.Path("work")).permissions(), fs::perms::owner_all);
}

TEST_F(Script, AnErrorIsOneLineAndStopsTheScriptsThatWereStarted)
{
    home.Write("waits.lua", "while not dom:ShouldExit(math.huge) do end print('stopped')");

    // The handle from StartScript is dropped and collected at once, yet the script must run on
    // until the error stops it. Level 0 keeps Lua from putting a position before the message.
    const Outcome run = RunScript(R"(
        SLB.agent.StartScript(dom:GetWorkdir() .. "/../waits.lua")
        collectgarbage()
        error("no\nluck", 0))");

    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "stopped\n");
    EXPECT_EQ(run.err, "kiv-agent: error: no\\x0aluck\n");
}

TEST_F(Script, ScriptsOnTwoThreadsWakeEachOther)
{
    // The assertion holds only if each script has global variables of its own, as the starter sets
    // secret first.
    home.Write("answers.lua", R"(
        assert(secret == nil)
        dom:ConditionRegister("unused")
        dom:MsgBusEnqueue("replies", "ready " .. ...)
        while not dom:Get("go") do dom:ShouldExit(math.huge) end
        return 7)");

    // Needs a wake-up in each direction: the reply frees the starter, setting "go" frees the other
    // script, and its end frees the last loop. A lost one would hang the test.
    const Outcome run = RunScript(R"(
        secret = 1
        local other = SLB.agent.StartScript(dom:GetWorkdir() .. "/../answers.lua", "now")
        print(dom:MsgBusDequeue("replies", math.huge))
        dom:Set("go", true)
        while other:IsRunning() do dom:ShouldExit(math.huge) end
        print(other:Join()))");

    EXPECT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.out, "ready now\n7\n");
}

TEST_F(Script, HoldsTheWorkDirectoryAndHearsSignals)
{
    // Output that does not go to a terminal is normally held back in a buffer, so line buffering
    // lets the test see "ready" in time. The condition is registered before that, so the SIGHUP
    // sent afterwards cannot come too early.
    const auto first = Start({"script", home.Write("waits.lua", R"(
        io.stdout:setvbuf("line")
        dom:ConditionRegister("app.configReload")
        print("ready")
        while not dom:ShouldExit(math.huge) do
            print("reloads: " .. dom:ConditionQuery("app.configReload"))
        end
        return dom:Get("app.interrupted") and 5)")});
    ASSERT_TRUE(first->WaitForOut("ready")) << first->Wait();

    const Outcome second = RunScript("print('ran')");
    EXPECT_EQ(second.status, 2);
    EXPECT_THAT(second.err, HasSubstr("is locked by another agent"));

    first->Signal(SIGHUP);
    EXPECT_TRUE(first->WaitForOut("reloads: 1"));
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait().status, 5);
    // The lock ended with the first agent, so the same directory can be used again.
    EXPECT_EQ(RunScript("print('ran')").out, "ran\n");
}

TEST_F(Script, ABadCommandLineIsAFailureAndHelpIsNot)
{
    // In turn no command, an unknown one, a script without a file, a property without a value and
    // a script that does not exist.
    for (const Arguments& arguments : std::vector<Arguments>{
             {}, {"scam"}, {"script"}, {"--set", "novalue", "dump"}, {"script", home.Path("no")}}) {
        const Outcome run = Run(arguments);
        EXPECT_EQ(run.status, 2) << run;
        EXPECT_THAT(run.err, testing::MatchesRegex("kiv-agent: error: [^\n]+\n"));
    }

    EXPECT_THAT(Run({"scam"}).err, HasSubstr("scam"));

    const Outcome help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("baseline"));
}

} // namespace
} // namespace KivTest
