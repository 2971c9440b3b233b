/*
 * Checks how two successive process lists become reports of ended and started processes, and that
 * the receiver records those its sets want. RunningProcesses keeps the last list, so the first
 * update in a test sets the starting state and later ones return the differences.
 */
#include "tests/plugins/im/realtime/ReceiverFixture.h"
#include "tests/support/HostObjects.h"

namespace KivTest {
namespace {

using namespace KivCore;
using namespace KivPluginIm;

CHostMetaData Process(const char* pid, std::map<wxString, wxString> attributes = {})
{
    CHostMetaData process({}, pid);
    // A pid already among the attributes would be kept, since emplace does not overwrite.
    attributes.emplace("pid", pid);
    for (const auto& [name, value] : attributes)
        process.AppendAttribute(name, value);
    return process;
}

TEST(RunningProcesses, ReportsTerminationsAndThenCreationsByTheirParents)
{
    const CHostMetaData init = Process("1", {{"user", "root"}, {"path", "/sbin/init"}});
    RunningProcesses running;
    running.Update({init, Process("50"), Process("60")});

    std::vector<wxString> reported;
    // Compared with the first list, 50 is gone, 1 and 60 are unchanged and three are new. Pid 0 is
    // never reported.
    for (const auto& [process, notification] : running.Update({
             init,
             Process("60"),
             Process("900", {{"parent", "1"}, {"user", "alice"}, {"created", "7000000"}}),
             Process("12", {{"parent", "345"}, {"user", "bob"}}),
             Process("345", {{"parent", "2"}, {"user", "carol"}, {"path", "/bin/sh"}}),
             Process("0"),
         }))
        reported.push_back(Format("%s at %d", notification.Describe(process), notification.time));

    // The deletion comes first, then the creations by rising pid and not in list order. Process 12
    // gets path and user from its parent 345, although that is new as well. Parent 2 is not
    // listed, so 345 shows the bare pid and its own user. A creation time of 7000000 is reported
    // as 7.
    EXPECT_THAT(reported, testing::ElementsAre(
                              "Process 50 deleted (3) at 0",
                              "Process 12 created (1) by /bin/sh (345) by user carol at 0",
                              "Process 345 created (1) (2) by user carol at 0",
                              "Process 900 created (1) by /sbin/init (1) by user root at 7"));
}

TEST(RunningProcesses, CompletesAProcessOnlyUntilItHasACreationTime)
{
    RunningProcesses running;
    running.Update({Process("7", {{"user", "first"}})});
    // The creation time is still missing, so this update adds it but keeps the user already known.
    // From then on the process counts as complete, and the path in the next update is ignored.
    running.Update({Process("7", {{"user", "second"}, {"created", "1"}})});
    running.Update({Process("7", {{"path", "/bin/late"}})});

    // An empty list ends the process, and the report hands back the attributes gathered so far.
    const auto ended = running.Update({});
    ASSERT_EQ(ended.size(), 1U);
    EXPECT_EQ(ended[0].process.GetAttribute("user"), "first");
    EXPECT_EQ(ended[0].process.GetAttribute("created"), "1");
    EXPECT_EQ(ended[0].process.GetAttribute("path"), "");
}

TEST(RunningProcesses, ReportsAProcessThatHasTakenUpAnotherProgram)
{
    CHostMetaData process = Process("7", {{"created", "7000000"}});
    RunningProcesses running;
    process.m_key = "/bin/sh/7";
    running.Update({process});
    // The pid and creation time stay the same and only the program in the key changes, which has
    // to be reported as an end and a start.
    process.m_key = "/tmp/other/7";

    const auto changes = running.Update({process});
    ASSERT_EQ(changes.size(), 2U);
    EXPECT_EQ(changes[0].notification.Describe(changes[0].process),
              "Process /bin/sh/7 deleted (3)");
    EXPECT_EQ(changes[1].notification.Describe(changes[1].process),
              "Process /tmp/other/7 created (1)");
    // The creation time belongs to the first program, so the new one is reported with 0 and not 7.
    EXPECT_EQ(changes[1].notification.time, 0);
    EXPECT_TRUE(running.Update({process}).empty());
}

using ProcessPoll = ReceiverFixture;

TEST_F(ProcessPoll, RecordsTheWantedProcessesThatStartOrEndAfterOpening)
{
    const std::string shell = host.work.Path("sh");
    // A private copy of the shell gives the set a path that other processes on the machine do not
    // run from.
    std::filesystem::copy_file("/bin/sh", shell);
    AddProcessSet({"+" + shell + "/*"});
    // Runs before opening and until after the check, so it must not be reported.
    const IdleShell staying(shell);
    IdleShell ending(shell);
    receiver.Open();

    const IdleShell starting(shell);
    const IdleShell unwanted;
    ending.Stop();
    receiver.UpdateProcessInfo(true);
    receiver.Close();

    // Waiting does not update the receiver, so the rows must already have been stored when Close
    // returns.
    EXPECT_EQ(Waiting("entityType, keyCanonical, change"),
              (Strings{"Process|" + ending.Key() + "|3", "Process|" + starting.Key() + "|1"}));
}

} // namespace
} // namespace KivTest
