/*
 * Scans users, groups and packages from an inventory directory that the tests write, together with
 * files, ports and processes. Each test records a baseline from a first generation of objects,
 * writes the next one and compares the printed changes with those it made. The keys stay the same
 * between generations while an attribute changes, so an object counts as updated and not as
 * replaced.
 */
#include "tests/end_to_end/AgentFixture.h"
#include "tests/support/HostObjects.h"

#include <map>
#include <regex>

#include <sys/socket.h>
#include <sys/stat.h>

namespace KivTest {
namespace {

using testing::IsSupersetOf;
using testing::Not;

// The accounts and packages are the test's own; the ports and processes are the host's.
class InventoryScan : public AgentFixture
{
protected:
    // The agent looks for its whole inventory below `root`, so the link is what leads it to the
    // host's ports and processes.
    InventoryScan() { std::filesystem::create_directory_symlink("/proc", root.Path("proc")); }

    // Every object differs from one generation to the next.
    void WriteInventory(int count, int generation) const
    {
        // The generation becomes the user id, the group id and the package version. In generation
        // 2 the second user is the line "n1:x:2:1::/:/bin/sh".
        const std::string mark = std::to_string(generation);
        std::string users, groups, packages;
        for (int i = 0; i < count; ++i) {
            const std::string name = 'n' + std::to_string(i);
            users += name + ":x:" + mark + ":1::/:/bin/sh\n";
            groups += name + ":x:" + mark + ":\n";
            packages += "Package: " + name + "\nStatus: install ok installed\nArchitecture: all\n" +
                        "Version: " + mark + "\n\n";
        }
        root.Write("etc/passwd", users);
        root.Write("etc/group", groups);
        root.Write("var/lib/dpkg/status", packages);
    }

    Outcome Scan() const { return Run({"--set", "kiv.inventory.root=" + root.Path(), "scan"}); }

    TempDir root;
};

TEST_F(InventoryScan, WithTheDefaultRulesReportsEveryType)
{
    std::filesystem::copy_file(SourcePath("agent/default.xml"), home.Path("config.xml"));
    const std::string rules = home.Read("config.xml");
    // The quotes are part of the pattern, so that the exact value "/etc" is replaced and a longer
    // path that begins with it is left alone.
    home.Write("config.xml",
               std::regex_replace(rules, std::regex("\"/etc\""), '"' + tree.Path() + '"'));
    WriteInventory(1, 1);
    ASSERT_EQ(Scan().status, 0);

    // Two objects of generation 2 follow one of generation 1, so n0 is updated and n1 is created.
    // The sockets are opened after the baseline and are therefore new ports.
    WriteInventory(2, 2);
    const LoopbackSocket tcp(SOCK_STREAM);
    const LoopbackSocket udp(SOCK_DGRAM);
    const Outcome outcome = Scan();
    const std::vector<std::string> expected{
        "updated User n0",           "created User n1",          "updated InstalledSoftware n0:all",
        "updated Group n0",          "created Group n1",         "created InstalledSoftware n1:all",
        "created Port " + tcp.Key(), "created Port " + udp.Key()};
    // Ports and processes of the host may come and go between the scans, so further changes are
    // allowed.
    EXPECT_THAT(Changes(outcome.out), IsSupersetOf(expected)) << outcome;
}

TEST_F(InventoryScan, BesideALongFileScanSkipsNoKey)
{
    constexpr int kFiles = 3000;
    constexpr int kDirectories = 100;
    constexpr int kObjects = 300;
    // File 205 is written as 5/205, which puts 30 files into each directory. The directories get
    // mode 0701 and then 0702, so that they change as well while the owner keeps full access.
    const auto writeAll = [&](int generation) {
        for (int i = 0; i < kFiles; ++i) {
            tree.Write(std::to_string(i % kDirectories) + '/' + std::to_string(i),
                       std::to_string(generation));
        }
        for (int i = 0; i < kDirectories; ++i)
            chmod(tree.Path(std::to_string(i)).c_str(), 0700 + generation);
        WriteInventory(kObjects, generation);
    };
    // The process rule names this copy of the shell, which no other process on the host runs. The
    // one shell started after the baseline is thus the one process to be reported.
    const std::string shell = home.Path("shell");
    std::filesystem::copy_file("/bin/sh", shell);
    Configure(FileRule(1) +
                  "<IntegrityRule id='2' name='The rest'>"
                  "<DirectorySet base='$TREE'><Include key='*'/></DirectorySet>"
                  "<UserSet/><GroupSet/><InstalledSoftwareSet/><PortSet/>"
                  "<ProcessSet><Include path='" +
                  shell + "'/></ProcessSet></IntegrityRule>",
              "systemIntegrityEventMode='2'");
    writeAll(1);
    ASSERT_EQ(Scan().status, 0);

    writeAll(2);
    const IdleShell child(shell);
    const LoopbackSocket socket(SOCK_STREAM);
    const Outcome outcome = Scan();
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_THAT(home.Read("work/agent-events.log"), Not(testing::ContainsRegex("\\s3010\\s")));

    std::map<std::string, int> counts;
    for (const std::string& change : Changes(outcome.out)) {
        // Ports that the host opened meanwhile are left out. The space before the key keeps a
        // longer key with the same ending from matching. Cutting at the last space turns "updated
        // File 5/205" into "updated File".
        if (change.find(" Port ") == change.npos || change.ends_with(' ' + socket.Key()))
            ++counts[change.substr(0, change.rfind(' '))];
    }
    // The maps must be equal, so a key that is skipped, reported twice or invented makes the test
    // fail.
    EXPECT_EQ(counts, (std::map<std::string, int>{{"updated File", kFiles},
                                                  {"updated Directory", kDirectories},
                                                  {"updated User", kObjects},
                                                  {"updated Group", kObjects},
                                                  {"updated InstalledSoftware", kObjects},
                                                  {"created Port", 1},
                                                  {"created Process", 1}}));
}

TEST_F(InventoryScan, APackageListThatCannotBeReadHoldsUpNoChangeOfTheFiles)
{
    Configure("<IntegrityRule id='1' name='Mixed'><FileSet base='$TREE'><Include key='**'/>"
              "</FileSet><InstalledSoftwareSet><Include key='*'/></InstalledSoftwareSet>"
              "</IntegrityRule>");
    // A directory in place of the package list makes reading it fail, even for root, whom file
    // permissions would not stop.
    root.MakeDir("var/lib/dpkg/status");
    tree.Write("f", "1");
    EXPECT_EQ(Scan().status, 2);

    const auto expectEditReported = [&](int generation, int status) {
        SCOPED_TRACE(generation);
        tree.Write("f", std::to_string(generation));
        const Outcome outcome = Scan();
        EXPECT_EQ(outcome.status, status) << outcome;
        EXPECT_THAT(Changes(outcome.out), testing::ElementsAre("updated File f")) << outcome;
    };
    // While the list is unreadable the scan ends with status 2, yet it prints the edit.
    expectEditReported(2, 2);
    std::filesystem::remove(root.Path("var/lib/dpkg/status"));
    WriteInventory(1, 1);
    // The package n0 can be read for the first time here, but the expected output has the edit
    // alone: packages first seen after the failure are a baseline and not creations.
    expectEditReported(3, 1);
    expectEditReported(4, 1);
}

} // namespace
} // namespace KivTest
