/*
 * Checks how the coordinator behaves in a guest, where files trigger scans and where it has to
 * step aside while the machine is saved or restored. The fixture switches to guest mode with the
 * feature off and makes the tree the working directory, in which the trigger files are looked for.
 * Two tests start the coordinator by hand, since Start would wait for rules to be processed.
 */
#include "tests/plugins/im/coordinator/CoordinatorFixture.h"

namespace KivTest {
namespace {

using namespace KivPluginIm;
using namespace testing;
namespace fs = std::filesystem;

class GuestCoordinator : public CoordinatorFixture
{
protected:
    GuestCoordinator()
    {
        Set(Property::kVmsafeGuest);
        Set(Property::kFeatureOn, false);
        fs::current_path(tree.Path());
    }
    ~GuestCoordinator() override
    {
        // Stopping comes first, as a running coordinator would go on looking for its files in the
        // changed directory.
        Stop();
        fs::current_path(m_directory);
    }

    bool Becomes(const char* property)
    {
        return WaitUntil([&] {
            // Repeated in each round, so the coordinator looks again even if an earlier call came
            // too soon.
            coordinator->Awaken();
            return host.dom.GET<bool>(property);
        });
    }

private:
    // Initialized before the constructor's body runs, so it holds the directory from before the
    // change.
    const fs::path m_directory = fs::current_path();
};

TEST_F(GuestCoordinator, TurnsTriggerFilesIntoRequests)
{
    tree.Write("do-baseline", "");
    tree.Write("do-incremental", "");
    Start("");
    EXPECT_TRUE(Becomes(Property::kNeedRebuildBaseline));
    EXPECT_TRUE(Becomes(Property::kNeedIncrementalScan));
    EXPECT_FALSE(fs::exists("do-baseline") || fs::exists("do-incremental"));
}

TEST_F(GuestCoordinator, BeforeASaveDeletesTheOpenScanAndWaitsForTheHostToStop)
{
    const std::string saving = host.work.Write("vmotion/saving", "");
    Set(Property::kVmotioned);
    // The NULL is the end time, which makes this an open scan.
    host.db.ExecuteUpdate("INSERT INTO Scans VALUES (1, 1, NULL, 1, NULL, 1)");
    coordinator.emplace(host.dom);
    coordinator->Awaken(); // which is not the time-out
    ASSERT_TRUE(WaitUntil([&] { return host.Rows("SELECT * FROM Scans").empty(); }));
    // The scan is already deleted, yet the file has to stay until the host stops.
    EXPECT_TRUE(fs::exists(saving));

    host.dom.RequestExit();
    coordinator->join();
    EXPECT_FALSE(fs::exists(saving));
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(Raises(Condition::kConfigReload), 0U);
}

TEST_F(GuestCoordinator, AfterARestoreWaitsForItsEndAndThenForTheConfiguration)
{
    const std::string restoring = host.work.Write("vmotion/restoring", "");
    Set(Property::kVmotioned);
    coordinator.emplace(host.dom);
    ASSERT_TRUE(Becomes(Property::kVmotionProcessing));
    EXPECT_EQ(Raises(Condition::kConfigReload), 0U);

    fs::remove(restoring);
    coordinator->Awaken();
    ASSERT_TRUE(WaitUntil([&] { return Raises(Condition::kConfigReload) == 1; }));
    EXPECT_FALSE(host.dom.GET<bool>(Property::kVmotionProcessing));
    // After the restore the coordinator asks for a reload, and no rules count as processed until
    // Reconfigure brings a configuration.
    EXPECT_EQ(Raises(Condition::kConfigProcessed), 0U);

    Reconfigure(TwoRules());
    EXPECT_THAT(host.Rows("SELECT name FROM IntegrityRules"), ElementsAre("rule 1", "rule 2"));
}

} // namespace
} // namespace KivTest
