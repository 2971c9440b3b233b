/*
 * Scans in guest mode, where a Lua companion from the test support directory stands in for the
 * file system. Scan hands it the files to deliver through settings, and the tests compare what
 * successive scans report on the same work directory.
 */
#include "tests/end_to_end/AgentFixture.h"

#include <map>

namespace KivTest {
namespace {

class Guest : public AgentFixture
{
protected:
    // Scans a guest whose companion finds these files, by path, with these digests, and then tells
    // that there are no more unless it `fallsSilent`.
    Outcome Scan(const std::map<std::string, std::string>& files, const std::string& result = "0",
                 Arguments settings = {}, bool fallsSilent = false)
    {
        std::string delivery;
        // The size is the same for every file, so a change shows in the digest alone. The map
        // delivers the paths in sorted order.
        for (const auto& [path, digest] : files) {
            delivery += "<Entity entityType='File' entitySetId='1' integrityRuleId='1' key='" +
                        path + "' keyCanonical='" + path +
                        "'><Attributes><Attribute name='size' value='99'/>"
                        "<Attribute name='sha256' value='" +
                        digest + "'/></Attributes></Entity>\n";
        }
        if (!fallsSilent)
            delivery += "<Entity/>";
        settings.insert(settings.end(), {"--set", "kiv.mode.vmsafeGuest=true", "--set",
                                         "test.kibo.result=" + result, "--set",
                                         "test.kibo.delivery=" + delivery, "scan"});
        return Run(settings,
                   {.environment = {"LUA_PATH=" + SourcePath("tests/support/companion/?.lua")}});
    }
};

TEST_F(Guest, IsScannedThroughTheCompanionAlone)
{
    Configure(FileRule(1) + "<IntegrityRule id='2' name='Users'><UserSet/></IntegrityRule>");
    const Outcome baseline = Scan({{"/edited", "aa"}, {"/gone", "bb"}, {"/same", "cc"}});
    ASSERT_EQ(baseline.status, 0) << baseline;

    // A refused scan must not be taken for a guest without files. Otherwise the three stored files
    // would be dropped here, and the scan below would report /edited and /same as created.
    const Outcome refused = Scan({}, "1");
    EXPECT_EQ(refused.status, 2) << refused;
    EXPECT_EQ(refused.out, "");

    tree.Write("local", "not the guest's");
    const Outcome scan = Scan({{"/edited", "dd"}, {"/new", "ee"}, {"/same", "cc"}});
    EXPECT_EQ(scan.status, 1) << scan;
    EXPECT_THAT(Changes(scan.out), testing::ElementsAre("updated File /edited", "created File /new",
                                                        "deleted File /gone"));
}

TEST_F(Guest, ACompanionThatFallsSilentFailsTheScanAndNothingIsDeleted)
{
    Configure(FileRule(1));
    ASSERT_EQ(Scan({{"/a", "aa"}, {"/b", "bb"}}).status, 0);

    // Without the closing empty entity nobody can tell whether /b is gone or still to come. The
    // change of /a is reported all the same.
    const Outcome silent = Scan({{"/a", "a2"}}, "0", {"--set", "kix.im.MaxDequeueErrors=1"}, true);
    EXPECT_EQ(silent.status, 2) << silent;
    EXPECT_THAT(Changes(silent.out), testing::ElementsAre("updated File /a"));
    EXPECT_THAT(silent.err, testing::HasSubstr("1 consecutive wake-ups"));
    EXPECT_THAT(home.Read("work/agent-events.log"), testing::ContainsRegex("\\s3010\\s"));

    // Status 0 shows two things: the new digest of /a was stored by the failed scan, and /b is
    // still in the baseline.
    const Outcome next = Scan({{"/a", "a2"}, {"/b", "bb"}});
    EXPECT_EQ(next.status, 0) << next;
}

} // namespace
} // namespace KivTest
