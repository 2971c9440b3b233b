#include "tests/end_to_end/AgentFixture.h"

#include <map>

namespace KivTest {
namespace {

class Guest : public AgentFixture
{
protected:
    // Scans a guest whose companion finds these files, by path, with these digests.
    Outcome Scan(const std::map<std::string, std::string>& files, const std::string& result = "0")
    {
        std::string delivery;
        for (const auto& [path, digest] : files) {
            delivery += "<Entity entityType='File' entitySetId='1' integrityRuleId='1' key='" +
                        path + "' keyCanonical='" + path +
                        "'><Attributes><Attribute name='size' value='99'/>"
                        "<Attribute name='sha256' value='" +
                        digest + "'/></Attributes></Entity>\n";
        }
        return Run({"--set", "kiv.mode.vmsafeGuest=true", "--set", "test.kibo.result=" + result,
                    "--set", "test.kibo.delivery=" + delivery + "<Entity/>", "scan"},
                   {.environment = {"LUA_PATH=" + SourcePath("tests/support/companion/?.lua")}});
    }
};

TEST_F(Guest, IsScannedThroughTheCompanionAlone)
{
    Configure(FileRule(1) + "<IntegrityRule id='2' name='Users'><UserSet/></IntegrityRule>");
    const Outcome baseline = Scan({{"/edited", "aa"}, {"/gone", "bb"}, {"/same", "cc"}});
    ASSERT_EQ(baseline.status, 0) << baseline;

    const Outcome refused = Scan({}, "1");
    EXPECT_EQ(refused.status, 2) << refused;
    EXPECT_EQ(refused.out, "");

    tree.Write("local", "not the guest's");
    const Outcome scan = Scan({{"/edited", "dd"}, {"/new", "ee"}, {"/same", "cc"}});
    EXPECT_EQ(scan.status, 1) << scan;
    EXPECT_THAT(Changes(scan.out), testing::ElementsAre("updated File /edited", "created File /new",
                                                        "deleted File /gone"));
}

} // namespace
} // namespace KivTest
