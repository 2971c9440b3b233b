/*
 * Runs Lua scripts in the agent against its "im" module. The checks are mostly asserts within the
 * scripts, and a failed one shows as a nonzero exit status. Tests that need entities or a database
 * run a scan first, and the script then works on what that scan left in the work directory. The
 * counters and the miss cache are kept outside the Lua states, so a script can read what others
 * have counted.
 */
#include "tests/end_to_end/AgentFixture.h"

namespace KivTest {
namespace {

using testing::HasSubstr;

class Module : public AgentFixture
{
protected:
    // Runs a script with the module loaded; it must end without an error.
    Outcome ExpectToPass(const std::string& script, const Arguments& options = {})
    {
        // The script goes on in the same chunk as this prefix, so it can use the local ImThread.
        // The module's require gives true and not a table; what it defines is found in SLB.im.
        const Outcome run = RunScript(
            R"(assert(require "im" == true) local ImThread = SLB.im.ImThread )" + script, options);
        EXPECT_EQ(run.status, 0) << run;
        return run;
    }
};

TEST_F(Module, DefinesItsNamespaceAndMayBeOpenedAgain)
{
    // The names are numbered from 0 in the order listed, so Idle and ImPseudoRealtime are both 4
    // and must still be unequal, being of different enumerations. Clearing package.loaded makes
    // require open the module a second time, which has to leave the existing class and values in
    // place, as scripts may hold references to them.
    ExpectToPass(R"lua(
        for enumeration, names in pairs {
            ScanStatus = "Queued InProgress Paused Cancelling Idle NotSupported",
            ImScanType = "ImIdle ImBaseline ImIncremental ImRealtime ImPseudoRealtime",
        } do
            local value = 0
            for name in names:gmatch("%a+") do
                assert(SLB.im[enumeration][name].value == value, name)
                value = value + 1
            end
        end
        local idle, object = SLB.im.ScanStatus.Idle, ImThread("ignored")
        assert(idle.type == "CScanStatus::_ScanStatus" and idle ~= SLB.im.ImScanType.ImPseudoRealtime)

        package.loaded.im = nil
        assert(require "im" == true)
        assert(SLB.im.ImThread == ImThread and SLB.im.ScanStatus.Idle == idle)
        object:HandleVmotionStartup()
        assert(object.GetStatus(dom).status == idle.value))lua");
}

TEST_F(Module, BadArgumentsAreLuaErrorsAndCountNothing)
{
    // The queries are plain functions that take the dom first, so an object passed before it, as a
    // call with a colon would do, is an error in argument 1; `main` does need an object. GetStats
    // stands last in its list, where Lua keeps all results of a call, so the loop checks them too,
    // up to the first nil. They must be empty after the refused calls.
    ExpectToPass(R"lua(
        local function fails(expected, ...)
            local ok, message = pcall(...)
            assert(not ok and message:find(expected), message or expected)
        end
        for _, query in ipairs { "GetEntities", "GetEvents", "GetStatus", "DumpBaseline" } do
            fails("#1 .*kiv.Dom object expected", ImThread[query], ImThread(), dom)
        end
        fails("Expected non%-null object%(SLB.im.ImThread%) as first argument", ImThread.main, dom)
        fails("#1 .*number expected", ImThread.IncEntitiesDeletedCount)
        fails("#2 .*string expected", ImThread.IncEntityAttributeMetric, "File")
        fails("#2 .*number expected", ImThread.AddRTIMMiss, "/tmp/a", "why")
        fails("#1 .*kiv.Dom object expected", SLB.im.DecryptDatabase_l, "key", "in", "out")
        fails("#4 .*string expected", SLB.im.DecryptDatabase_l, dom, "key", "in")

        for _, store in ipairs { ImThread.GetRTIMMissStats(), ImThread.GetStats() } do
            assert(next(store) == nil)
        end
        assert(ImThread.GetStatus(dom)))lua");
}

TEST_F(Module, CountersFeedTheStatistics)
{
    // The initial count is cut to 32 bits, which leaves 100. One entity and one marker are added
    // and 2 + 4 + 8 are deleted, so the table has 100 + 2 - 14 = 88. Markers and incomplete
    // entities have metrics of their own but are also part of entitiesCreated and entitiesDeleted.
    // The amounts are distinct powers of two, so that a mix-up shows in the sums. The string "8"
    // is accepted as a number.
    ExpectToPass(R"lua(
        ImThread.InitializeEntityCounts()
        ImThread.SetInitialCount(2^32 + 100)
        ImThread.IncEntitiesTotalCount()
        ImThread.IncMarkersCreatedCount()
        ImThread.IncEntitiesDeletedCount(2)
        ImThread.IncMarkersDeletedCount(4)
        ImThread.IncIncompleteDeletedCount("8")
        ImThread.IncEntitiesSentToKVCCount(16)
        ImThread.IncEntitiesSupercededCount()
        ImThread.IncEntityAttributeMetric("File", "size")

        local _, _, metrics, attributes = ImThread.GetStats()
        for name, value in pairs {
            entitiesInTable = 88, entitiesCreated = 2, entitiesDeleted = 14, entitiesSuperceded = 1,
            entitiesMarkeredCreated = 1, entitiesMarkeredDeleted = 4, entitiesIncompleteDeleted = 8,
            entitiesSentToKVC = 16, realtimeEventReceived = 0,
        } do
            assert(metrics[name] == value, name)
        end
        assert(attributes.File.size == 1)
        ImThread.InitializeAttributeCounts()
        assert(next((select(4, ImThread.GetStats()))) == nil))lua");
}

TEST_F(Module, ShowsTheMissCache)
{
    // Misses are grouped by directory: /var/log has two hits, one under the name a.txt and one
    // under the pattern *.gz. An entry's `path` is normally the directory itself, but the file
    // /path has that very name, so in the entry for "/" its count of 1 takes the place. The byte
    // 255 is not valid UTF-8 and must come back unchanged. A lasttime above 1e12 means
    // milliseconds, since seconds would be near 2e9.
    ExpectToPass(R"lua(
        ImThread.AddRTIMMiss("/var/log/a.txt", 3)
        ImThread.AddRTIMMiss("/var/log/x.gz")
        ImThread.AddRTIMMiss("/tmp/\255/x", 0)
        ImThread.AddRTIMMiss("/path", 6)
        ImThread.AddRTIMMiss("")
        assert(ImThread.GetRTIMExclusions() == "/path;/tmp/\255/;/var/log/*.gz,a.txt")

        local misses = ImThread.GetRTIMMissStats()
        local log = misses["/var/log"]
        assert(log.hitcount == 2 and log.dropped == 0 and log.path == "/var/log")
        assert(log["*.gz"] == 1 and log.lasttime > 1e12 and misses["/"].path == 1)
        ImThread.ClearRTIMMisses()
        assert(ImThread.GetRTIMExclusions() == ""))lua");
}

TEST_F(Module, StatesOnSeveralThreadsShareTheStoresWhichOutliveThem)
{
    home.Write("counts.lua", R"lua(
        require "im"
        for index = 1, 500 do
            SLB.im.ImThread.IncEntitiesTotalCount()
            SLB.im.ImThread.AddRTIMMiss("/shared/" .. index, 3)
            SLB.im.ImThread.GetStats()
        end
        assert(not pcall(SLB.im.ImThread.GetStatus) and SLB.im.ImThread.GetStatus(dom)))lua");

    // Both scripts run at the same time and are joined before the totals are read. Each adds 500
    // to the same counter and the same directory, so a lost update would give less than 1000. Join
    // returns 0 when the asserts in counts.lua held as well.
    const Outcome run = RunScript(R"lua(
        local script = dom:GetWorkdir() .. "/../counts.lua"
        local first, second = SLB.agent.StartScript(script), SLB.agent.StartScript(script)
        assert(first:Join() == 0 and second:Join() == 0)
        require "im"
        print(select(3, SLB.im.ImThread.GetStats()).entitiesCreated,
              SLB.im.ImThread.GetRTIMMissStats()["/shared"].hitcount))lua");
    EXPECT_EQ(run.out, "1000\t1000\n") << run;
}

TEST_F(Module, AnswersTheServersQueries)
{
    Configure(FileRule(7), "systemIntegrityEventMode='1'");
    tree.Write("a", "one");
    tree.Write("b", "two");
    ASSERT_EQ(Run({"scan"}).status, 0);

    // The id of the first entity serves as the position after which the second query goes on.
    // Opening a file with "w" empties it, which is the change that the session's scan then finds
    // for rule 7. While bScanRunning is set, GetEntities gives nil with a message and DumpBaseline
    // the single value -2, but GetEvents still answers. Its time window finds the event from one
    // before to one after its time, and not when it starts one later.
    ExpectToPass(R"lua(
        local entities = ImThread.GetEntities(dom, {}, "2")
        assert(#entities == 2 and entities[1].key:find("/a$") and entities[1].integrityRuleId == 7)
        assert(ImThread.GetEntities(dom, entities[1].id, 9)[1].id == entities[2].id)
        local code, path = ImThread.DumpBaseline(dom)
        assert(code == 0 and path:find("im_baseline.txt$"))

        io.open(entities[1].key, "w"):close()
        local Session = require "session"
        local session = Session.start(Session.SCAN)
        session:wait_for_scans()
        session:finish()
        assert(ImThread.GetRuleIdAndName()[7] == "Files 7" and ImThread.GetStats()[7] == 1)
        local event = ImThread.GetEvents(dom)[1]
        assert(event.wasEntity == entities[1].id)

        dom:Set("kix.im.bScanRunning", true)
        local list, status, message = ImThread.GetEntities(dom)
        assert(list == nil and status == 0 and message == "Integrity scan in progress")
        assert(select("#", ImThread.DumpBaseline(dom)) == 1 and ImThread.DumpBaseline(dom) == -2)
        assert(#ImThread.GetEvents(dom, 0, 0, event.recorded - 1, event.recorded + 1, 9) == 1)
        assert(#ImThread.GetEvents(dom, 0, 0, event.recorded + 1, event.recorded + 2, 9) == 0))lua");
}

TEST_F(Module, DecryptionGivesACountOrMinusOneAndNeverLogsTheKey)
{
    Configure(FileRule(1));
    tree.Write("a", "one");
    ASSERT_EQ(Run({"scan"}).status, 0);
    // The script works on a copy, so the agent's own database is not its input.
    home.Write("in.db", home.Read("work/si.db"));

    const Outcome run = ExpectToPass(R"lua(
        local input, output = dom:GetWorkdir() .. "/../in.db", dom:GetWorkdir() .. "/../out.db"
        print(SLB.im.DecryptDatabase_l(dom, "aes256:hunter2", input, output))
        print(SLB.im.DecryptDatabase_l(dom, "aes256:", input, output)))lua",
                                     {"--trace", "kix.im"});
    EXPECT_EQ(run.out, "-1\n0\t1\n");
    // The first call brings a key for a database that is not encrypted with it, so SQLite cannot
    // make sense of the pages and the call returns -1 alone.
    EXPECT_THAT(run.err, HasSubstr("im-plugin::DecryptDatabase error: file is not a database"));
    // Tracing is switched on for this run, so the search for the key covers the traced messages as
    // well as the error.
    EXPECT_THAT(run.err, testing::Not(HasSubstr("hunter2")));
}

} // namespace
} // namespace KivTest
