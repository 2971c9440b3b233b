/*
 * Tests the receiver that runs as a thread of its own. Launch creates and starts it, and tests
 * follow its progress through the count of scan requests or by joining it. Results are read with
 * Waiting, as TakeMoved would update the fixture's other receiver, which is not opened here.
 */
#include "plugins/im/realtime/SystemIntegrityOnChangeThreadLegacy.h"
#include "plugins/im/stats/HostNames.h"
#include "plugins/im/stats/Statistics.h"
#include "tests/plugins/im/realtime/ReceiverFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"

namespace KivTest {
namespace {

using namespace KivCore;
using namespace KivPluginIm;
using enum ChangeCode;

class LegacyReceiver : public ReceiverFixture
{
protected:
    // Stops the thread while the host it uses still exists, since base members are destroyed after
    // this body. Every test must have called Launch, as legacy is dereferenced here.
    ~LegacyReceiver() override { legacy->StopThread("test"); }

    void Launch(int backoffMs)
    {
        legacy = CSystemIntegrityOnChangeThreadLegacy::CreateOnChangeThread(host.dom, backoffMs,
                                                                            backoffMs);
        legacy->start();
    }

    // A record left waiting makes the receiver ask for a scan as it opens.
    void LaunchAndAwaitOpening(int backoffMs)
    {
        // The row has no details, so the join in Waiting leaves it out of the results.
        host.db.ExecuteUpdate("INSERT INTO RealtimeChanges VALUES (2, 'File', '/old', '(1)')");
        Launch(backoffMs);
        ASSERT_TRUE(WaitUntil([&] { return ScanRequests() == 1; }));
    }

    const LogCapture log;
    std::unique_ptr<CSystemIntegrityOnChangeThreadLegacy> legacy;
};

TEST_F(LegacyReceiver, MovesSettledRecordsByItself)
{
    AddProcessSet({"+/none/*"});
    LaunchAndAwaitOpening(0);

    legacy->OnEntityChanged({"Process", "/none/7"}, {.change = Create});
    legacy->OnEntityChanged({"Process", "/other/8"}, {.change = Create});

    // The first request came from opening, so the second shows that the new record has been moved.
    // Only then can the database be read.
    ASSERT_TRUE(WaitUntil([&] { return ScanRequests() == 2; }));
    EXPECT_EQ(Waiting(), Strings{"/none/7"});
    EXPECT_EQ(MetricValue(Metric::kRealtimeAdded2Cache), 0);
}

TEST_F(LegacyReceiver, PrefersTheBaselineToTheRulesAndLosesNothingWhenStopped)
{
    const std::string ids = "(" + std::to_string(AddFileSet({"/etc", {"+**/*.conf"}})) + ")";
    // The row of /etc/a.conf is current and that of /var/b is superseded. The first therefore gets
    // set 40 instead of the set its name matches, while /var/b, which no rule wants either, leaves
    // nothing.
    host.db.ExecuteUpdate(
        "INSERT INTO Entitys (entityType, keyCanonical, entitySetId, supercededBy)"
        "VALUES ('File', '/etc/a.conf', 40, NULL), ('File', '/var/b', 41, -1)");
    // With a delay of an hour, the records can only have reached the database because of the exit
    // request.
    LaunchAndAwaitOpening(3600 * 1000);

    for (const char* path : {"/etc/a.conf", "/var/b", "/var/b", "/etc/c.conf", "/etc/d/"})
        legacy->OnEntityChanged(Entity(path), {.change = Update});
    legacy->OnEntityChanged(Entity("/etc/d/"), {.change = Delete});
    host.dom.RequestExit();
    legacy->join();

    EXPECT_EQ(Waiting("keyCanonical, entitySetIds"),
              (Strings{"/etc/a.conf|(40)", "/etc/c.conf|" + ids, "/etc/d|" + ids}));
}

TEST_F(LegacyReceiver, EndsWhenTheDatabaseDoesNotOpen)
{
    host.dom.Set(Property::kDbPath, FromBytes(host.work.Path("missing/si.db")));
    Launch(0);
    // Nothing asks the thread to stop, so this returns only if it ends by itself after the failed
    // opening.
    legacy->join();
    EXPECT_THAT(log.Text(), testing::HasSubstr("cannot open"));
}

} // namespace
} // namespace KivTest
