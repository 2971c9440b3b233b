/*
 * Checks how installed packages are read from dpkg's files under a temporary root. The status file
 * gives one paragraph per package and architecture, numbered files in the updates directory are
 * laid over it, and the time of a package's list file gives the date of installation.
 */
#include "tests/core/inventory/InventoryFixture.h"

#include <utime.h>

namespace KivTest {
namespace {

using namespace KivCore;

std::string Paragraph(const std::string& name, const std::string& status,
                      const std::string& version = "1")
{
    return "Package: " + name + "\nStatus: " + status + "\nArchitecture: all\nVersion: " + version +
           "\n\n";
}

TEST(Packages, AreDescribedForEachArchitecture)
{
    const TempDir root;
    // Field names match in any case, and only the first colon ends a name, so the version keeps
    // its own. A line that starts with a blank continues the field before it: the indented Version
    // is no field, and the line with a single blank does not end the paragraph. The last paragraph
    // counts without a final newline.
    root.Write("var/lib/dpkg/status", "Package: libz\n"
                                      "Status: install ok installed\n"
                                      "Installed-Size: 2\n"
                                      "Maintainer: Ann <ann@example.org>\n"
                                      "Architecture: amd64\n"
                                      "Version: 1:2.3-4\n"
                                      "Description: squeezes\n"
                                      " Version: not a field\n"
                                      " \n"
                                      "nonsense\n\n\n"
                                      "package: libz\n"
                                      "status: hold ok installed\n"
                                      "architecture: i386");
    // The file's time in seconds becomes installedDate in milliseconds. The size goes from 2 KiB
    // to 2048 bytes.
    const utimbuf times{.modtime = 1'700'000'000};
    utime(root.Write("var/lib/dpkg/info/libz:amd64.list", "").c_str(), &times);

    Objects packages = Ask(GetHmdInstalledSoftware, root.Path());
    EXPECT_THAT(packages, HasKeys("libz:amd64", "libz:i386"));
    EXPECT_EQ(packages["libz:amd64"],
              (Attributes{{"name", "libz"},
                          {"version", "1:2.3-4"},
                          {"manufacturer", "Ann <ann@example.org>"},
                          {"size", "2048"},
                          {"installedDate", "1700000000000"},
                          {"installedDateFriendly", "2023-11-14T22:13:20Z"}}));
}

TEST(Packages, CountWhileTheirFilesAreOnTheHost)
{
    const TempDir root;
    // The third word of the status decides, not the first: doomed is to be removed but still
    // installed, while wanted is not there yet.
    root.Write("var/lib/dpkg/status", Paragraph("triggered", "install ok triggers-pending") +
                                          Paragraph("broken", "install ok half-configured") +
                                          Paragraph("doomed", "deinstall ok installed") +
                                          Paragraph("removed", "deinstall ok config-files") +
                                          Paragraph("wanted", "install ok not-installed"));
    EXPECT_THAT(Ask(GetHmdInstalledSoftware, root.Path()),
                HasKeys("triggered:all", "broken:all", "doomed:all"));
}

TEST(Packages, FollowTheJournalOfAnUnfinishedRun)
{
    const TempDir root;
    root.Write("var/lib/dpkg/status",
               Paragraph("a", "install ok installed") + Paragraph("b", "install ok installed"));
    // The entries apply in the order of their numbers. Were 0010 taken before 0009, a would end up
    // half-installed at version 1. The last entry takes b away, and tmp.i is not a numbered entry,
    // so c must not appear.
    root.Write("var/lib/dpkg/updates/0009", Paragraph("a", "install ok half-installed"));
    root.Write("var/lib/dpkg/updates/0010", Paragraph("a", "install ok unpacked", "2"));
    root.Write("var/lib/dpkg/updates/0011", Paragraph("b", "purge ok not-installed"));
    root.Write("var/lib/dpkg/updates/tmp.i", Paragraph("c", "install ok installed"));

    Objects packages = Ask(GetHmdInstalledSoftware, root.Path());
    EXPECT_THAT(packages, HasKeys("a:all"));
    EXPECT_THAT(packages["a:all"], Has({{"version", "2"}}));
}

} // namespace
} // namespace KivTest
