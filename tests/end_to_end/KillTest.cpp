/*
 * Kills the agent at random moments, often several runs in a row, and lets FaultFixture check that
 * an undisturbed run afterwards makes the account of changes come out even. The changes and the
 * moments are drawn from one seeded generator.
 */
#include "core/base/Clock.h"
#include "tests/end_to_end/FaultFixture.h"
#include "tests/support/Vandal.h"

#include <thread>

namespace KivTest {
namespace {

class Kill : public FaultFixture
{
protected:
    // How long an undisturbed scan takes here, which is the span that the moments are drawn from.
    Kill()
    {
        const KivCore::Stopwatch scan;
        Run({"--work", home.Path("rehearsal"), "scan"});
        // The extra millisecond keeps Below from dividing by zero.
        m_spanMs = scan.ElapsedMs() + 1;
    }

    // No moment is wrong, not even one after the process has ended.
    void KillAtRandom(AgentProcess& process)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(Below(m_spanMs)));
        process.Signal(SIGKILL);
        Collect(process.Wait());
    }

    void RunAndKill(const char* command)
    {
        // The temporary process lives until the end of the statement, by which time KillAtRandom
        // has waited for it.
        for (unsigned runs = 1 + Below(3); runs > 0; --runs)
            KillAtRandom(*Start({command}));
    }

private:
    unsigned m_spanMs;
};

TEST_P(Kill, OfABaselineGivesNoFalseEvent)
{
    RunAndKill("scan");
    ExpectRecovery();

    ChangeFiles();
    RunAndKill("baseline");
    // A baseline accepts the present state, so these changes may stay unreported. Those of the
    // next round are owed again.
    Excuse("/");
    ExpectRecovery("baseline");

    ChangeFiles();
    ExpectRecovery();
}

TEST_P(Kill, OfAScanLosesNoChange)
{
    RecordBaseline();
    ChangeFiles();
    RunAndKill("scan");
    ExpectRecovery();

    ChangeFiles();
    KillAtRandom(*Start({"scan"}));
    ConfigureRules("<STANDARD/><Sha256/>");
    // Rule 2 now has other attributes, so changes below v may be absorbed by its new baseline.
    // Those below w are still owed.
    Excuse("v/");
    RunAndKill("scan");
    ExpectRecovery();
}

TEST_P(Kill, OfWatchLosesNoChange)
{
    for (const char* nextCommand : {"scan", "watch"}) {
        ASSERT_NO_FATAL_FAILURE(StartWatching());
        ChangeFiles();
        KillAtRandom(*agent);
        RunAndKill(nextCommand);
        ExpectRecovery();
    }
}

INSTANTIATE_TEST_SUITE_P(Seed, Kill, testing::Range(0U, SeedCount()));

} // namespace
} // namespace KivTest
