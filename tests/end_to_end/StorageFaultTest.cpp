/*
 * Makes storage fail under the agent through a full disk, a file size limit, a database locked
 * from outside and an event file that cannot be used. Tests of single scans expect the run to fail
 * with the cause, then lift the fault and check that nothing was lost. Tests of watch bring the
 * fault on while the agent runs and expect it to catch up by itself. The fault has to be lifted
 * before the recovery is checked.
 */
#include "core/base/Text.h"
#include "core/database/SqliteDatabase.h"
#include "core/host/Dom.h"
#include "tests/end_to_end/FaultFixture.h"
#include "tests/support/WaitUntil.h"

#include <fstream>

namespace KivTest {
namespace {

using namespace KivCore;
using namespace testing;
namespace fs = std::filesystem;

// The work directory is a small file system that only the agent has mounted. It lasts as long as
// the process that holds its namespace.
class FullDisk : public FaultFixture
{
protected:
    void SetUp() override
    {
        // The line "mounted" comes after the mount has succeeded; before that the paths below
        // would lead to the plain directory.
        if (!m_holder.WaitForOut("mounted"))
            GTEST_SKIP() << "no private mount is allowed here: " << m_holder.Err();
        const std::string pid = std::to_string(m_holder.Pid());
        // The agent enters the holder's namespaces and keeps its user and group IDs. The test
        // stays outside and reaches the same files through /proc.
        wrapper = {"nsenter", "--target", pid, "--user", "--mount", "--preserve-credentials"};
        workDirectory = "/proc/" + pid + "/root" + home.Path("work");
    }

    // Emptying the ballast first makes the space of an earlier one count as available. With 16384
    // KiB available and 500 to be left, 15884 KiB are written. At least the space to be left must
    // be available, as the subtraction is unsigned.
    void FillDisk(unsigned kibibytesLeft) const
    {
        const std::string ballast = workDirectory + "/ballast";
        std::ofstream(ballast).close();
        const auto size = fs::space(workDirectory).available - kibibytesLeft * 1024ULL;
        std::ofstream(ballast) << std::string(size, 'x');
    }

    void FreeDisk() const { fs::remove(workDirectory + "/ballast"); }

    // SQLite and the system word the same condition differently, and either may be the one that
    // meets it.
    const Matcher<std::string> saysFull = ContainsRegex("disk is full|No space left on device");

private:
    // The directory is passed as $0 to the shell. The exec keeps the process ID, so Pid() still
    // names the process that holds the namespaces.
    AgentProcess m_holder{
        {"--map-root-user", "--mount", "sh", "-c",
         "mount -t tmpfs -o size=16m work \"$0\" && echo mounted && exec sleep 1h",
         home.MakeDir("work")},
        {.program = "unshare"}};
};

TEST_P(FullDisk, FailsABaselineOrAScanAndTheNextLosesNothing)
{
    FillDisk(500);
    CollectFailure(Run({"scan"}), saysFull);
    FreeDisk();
    ExpectRecovery();

    ChangeFiles();
    // Different remainders let the scan get to different points before it fails. The changes were
    // made once, before all three failures, and a single recovery has to account for them.
    for (const unsigned kibibytesLeft : {0, 100, 300}) {
        FillDisk(kibibytesLeft);
        CollectFailure(Run({"scan"}), saysFull);
    }
    FreeDisk();
    ExpectRecovery();
}

TEST_P(FullDisk, IsOutlastedByWatch)
{
    ASSERT_NO_FATAL_FAILURE(StartWatching());
    // Filled before the files change, so that watch meets the full disk while handling them.
    FillDisk(0);
    ChangeFiles();
    ASSERT_TRUE(WaitUntil([&] { return saysFull.Matches(agent->Err()); })) << agent->Err();
    FreeDisk();
    ExpectWatchToCatchUp();
}

INSTANTIATE_TEST_SUITE_P(Seed, FullDisk, Values(1, 2));

using StorageFault = FaultFixture;

TEST_P(StorageFault, AFileSizeLimitFailsTheScanAndTheNextLosesNothing)
{
    RecordBaseline();
    ChangeFiles();
    // The limit applies to the agent's process alone and goes away with the wrapper.
    wrapper = {"prlimit", "--fsize=200000"};
    CollectFailure(Run({"scan"}), HasSubstr("File too large"));
    wrapper.clear();
    ExpectRecovery();
}

INSTANTIATE_TEST_SUITE_P(Seed, StorageFault, Values(1, 2));

// Holds the write lock of a database, as another program would.
class ForeignLock
{
public:
    // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
    // write. The transaction is left open, so the lock lasts as long as the object.
    explicit ForeignLock(const std::string& workDirectory) : m_dom(FromBytes(workDirectory))
    {
        EXPECT_TRUE(m_db.Open(m_dom.GetWorkdir() + "/si.db"));
        m_db.ExecuteScript("BEGIN IMMEDIATE");
    }

private:
    // Declared before the database, which is constructed with it and has to be destroyed first.
    CDom m_dom;
    CSqliteDatabase m_db{m_dom, "test"};
};

using LockedDatabase = FaultFixture;

TEST_P(LockedDatabase, FailsAScanAndTheNextLosesNothing)
{
    RecordBaseline();
    ChangeFiles();
    {
        // The inner block ends the lock before the recovery runs.
        const ForeignLock lock(workDirectory);
        CollectFailure(Run({"scan"}), MatchesRegex("[^\n]*si.db: database is locked\n"));
    }
    ExpectRecovery();
}

TEST_P(LockedDatabase, IsOutlastedByWatch)
{
    ASSERT_NO_FATAL_FAILURE(StartWatching());
    {
        const ForeignLock lock(workDirectory);
        ChangeFiles();
        ASSERT_TRUE(agent->WaitForErr("database is locked")) << agent->Err();
    }
    ExpectWatchToCatchUp();
}

INSTANTIATE_TEST_SUITE_P(Seed, LockedDatabase, Values(1, 2));

using Watching = WatchFixture;

TEST_F(Watching, RepeatsAScanWhoseEventsCouldNotBeStored)
{
    Configure(FileRule(1, "w"), Settings(2));
    RecordBaseline();
    tree.Write("w/new", "new");
    fs::create_symlink("/dev/null", home.Path("work/events.jsonl"));
    ASSERT_NO_FATAL_FAILURE(StartWatching());
    EXPECT_THAT(agent->Err(), HasSubstr("Cannot store an event"));

    // No file in the tree changes after this, so the event can appear only if watch repeats the
    // scan of its own accord.
    fs::remove(home.Path("work/events.jsonl"));
    EXPECT_TRUE(agent->WaitForOut("w/new")) << agent->Err();
}

} // namespace
} // namespace KivTest
