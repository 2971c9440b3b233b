/*
 * Checks what is left in the database after a scan that never completed has been cleaned up, and
 * what the following scan then reports. A scan is run to its end, the coordinator is stopped, the
 * scan is marked as unfinished and DeleteIncompleteScanData is called directly.
 */
#include "plugins/im/coordinator/Cleanup.h"

#include "tests/plugins/im/coordinator/CoordinatorFixture.h"

namespace KivTest {
namespace {

using namespace KivPluginIm;
using namespace testing;

class AbortedScan : public CoordinatorFixture
{
protected:
    // As if the abort had come after the last scanner and before the completion.
    void AbortLastScan()
    {
        // The coordinator has to be gone before its latest scan is reopened by hand, or it could
        // work on the same rows.
        Stop();
        host.db.ExecuteUpdate(
            "UPDATE Scans SET endTime=NULL WHERE scanId=(SELECT MAX(scanId) FROM Scans)");
        DeleteIncompleteScanData(host.dom, host.db);
    }
};

TEST_F(AbortedScan, TakesOnlyItsOwnEventsAndLeavesTheirChangesToTheNextScan)
{
    tree.Write("one/gone", "gone");
    Start(TwoRules());
    for (const char* content : {"first", "second"}) {
        tree.Write("two/b", content);
        Scan();
    }
    ASSERT_THAT(NewChanges(), SizeIs(2));
    CSystemIntegrityThread::GetEntities(host.dom, 1000, 0); // purges what the first event names

    tree.Write("one/a", "changed");
    tree.Write("one/new", "new");
    std::filesystem::remove(tree.Path("one/gone"));
    Scan();
    AbortLastScan();
    // The deletion stays reported. The update and the creation are undone, and the next scan finds
    // them again.
    EXPECT_THAT(NewChanges(), ElementsAre("delete one/gone"));
    EXPECT_THAT(CurrentKeys(), ElementsAre("one/a", "two/b"));

    Start(TwoRules());
    Scan();
    EXPECT_THAT(NewChanges(), UnorderedElementsAre("update one/a", "create one/new"));
}

TEST_F(AbortedScan, OfABaselineLeavesTheBaselineBeforeItInForce)
{
    Start(TwoRules());
    Reconfigure(Rule(1, Files("one")));
    const Texts events = host.Rows("SELECT * FROM IntegrityEvents");
    tree.Write("one/a", "changed");
    Scan(Property::kNeedRebuildBaseline);
    AbortLastScan();
    // Undoing the baseline restores the events exactly, so the edit made before it still shows as
    // an update later.
    EXPECT_EQ(host.Rows("SELECT * FROM IntegrityEvents"), events);

    Start(Rule(1, Files("one")));
    Scan();
    EXPECT_THAT(NewChanges(), ElementsAre("update one/a"));
}

TEST_F(AbortedScan, IsUndoneWhollyOrNotAtAll)
{
    Start(TwoRules());
    // Deleting the scan fails, so the removal of its other data has to be rolled back too: both
    // keys remain.
    BreakDatabase("DELETE ON Scans");
    AbortLastScan();
    EXPECT_THAT(CurrentKeys(), SizeIs(2));
    EXPECT_THAT(Events(AgentEvent::IntegrityError), ElementsAre(StartsWith("Accessing si.db: ")));
}

} // namespace
} // namespace KivTest
