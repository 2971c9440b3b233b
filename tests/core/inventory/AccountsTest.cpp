/*
 * Checks the inventory queries against small host trees that each test writes into a temporary
 * directory and passes as the root. Ask runs a query that has to succeed and turns its objects
 * into maps, while tests of failure or missing access call the query itself and look at the
 * optional it returns. The account tests feed etc/passwd, etc/shadow and etc/group; the later ones
 * put sources there that are unreadable, or none at all.
 */
#include "tests/core/inventory/InventoryFixture.h"
#include "tests/support/HostObjects.h"
#include "tests/support/LogCapture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace KivTest {
namespace {

using namespace KivCore;
using testing::HasSubstr;

TEST(Accounts, DescribeAUserAndItsGroups)
{
    const TempDir root;
    // Only the part of the full name before the first comma counts. The groups join the primary
    // one from passwd, 100, with those that list ann, ordered by number: 4, 27, 100.
    root.Write("etc/passwd", "ann:x:1000:100:Ann Lee,Room 5,555 1234,:/home/ann:/bin/bash\n");
    root.Write("etc/shadow", "ann:$y$secret:19000:2:99999:7:14:90000:\n");
    root.Write("etc/group", "users:x:100:\nsudo:x:27:zed, ann,,zed\nadm:x:4:ann");

    // Shadow counts in days: 19000 * 86400000 ms gives passwordLastChanged, and the eighth field,
    // 90000, gives passwordExpiry in the same way. A maximum age of 99999 days counts as never
    // expiring.
    const Attributes ann{{"user", "1000"},
                         {"userFriendly", "ann"},
                         {"fullName", "Ann Lee"},
                         {"homeFolder", "/home/ann"},
                         {"logonShell", "/bin/bash"},
                         {"group", "100"},
                         {"groupFriendly", "users"},
                         {"groups", "4,27,100"},
                         {"groupsFriendly", "adm,sudo,users"},
                         {"lockedOut", "false"},
                         {"disabled", "false"},
                         {"cannotChangePassword", "false"},
                         {"passwordHasExpired", "false"},
                         {"passwordNeverExpires", "true"},
                         {"passwordLastChanged", "1641600000000"},
                         {"passwordLastChangedFriendly", "2022-01-08T00:00:00Z"},
                         {"passwordExpiry", "7776000000000"},
                         {"passwordExpiryFriendly", "2216-05-31T00:00:00Z"},
                         {"passwordMinDaysBetweenChanges", "2"},
                         {"passwordExpiryInDays", "99999"},
                         {"passwordWarningDays", "7"},
                         {"passwordExpiredDaysBeforeDisabled", "14"}};
    EXPECT_EQ(Ask(GetHmdUsers, root.Path()), (Objects{{"ann", ann}}));

    Objects groups = Ask(GetHmdGroups, root.Path());
    EXPECT_THAT(groups, HasKeys("adm", "sudo", "users"));
    // Blanks, empty names and the second zed go, and the rest is sorted. The group users has no
    // members although it is ann's primary group, since only the list in etc/group is shown.
    EXPECT_THAT(groups["sudo"], Has({{"group", "27"}, {"members", "ann,zed"}}));
    EXPECT_THAT(groups["users"], Has({{"members", ""}}));
}

TEST(Accounts, TellTheStateOfAPassword)
{
    // Each row pairs the password field of passwd with a whole shadow file. A password set on day
    // 100 and valid for 30 days has expired on day 130, but the account is disabled only where an
    // inactivity of 5 days follows, on day 135. In the last row the hash in passwd itself counts,
    // so the star in shadow changes nothing.
    const struct
    {
        std::string ownField, shadow;
        Attributes expected;
    } cases[] = {
        {"x", "u:!$y$h:19000:0:99999:7:::", {{"lockedOut", "true"}, {"disabled", "true"}}},
        {"x", "u:*:19000:0:99999:7:::", {{"lockedOut", "true"}}},
        {"x", "u::19000::::::", {{"lockedOut", "false"}, {"passwordNeverExpires", "true"}}},
        {"x", "u:h:19000:0:99999:7::1:", {{"lockedOut", "false"}, {"disabled", "true"}}},
        {"x", "u:h:0:0:99999:7:::", {{"passwordHasExpired", "true"}, {"disabled", "false"}}},
        {"x", "u:h:100:0:30:7:::", {{"passwordHasExpired", "true"}, {"disabled", "false"}}},
        {"x", "u:h:100:0:30:7:5::", {{"passwordNeverExpires", "false"}, {"disabled", "true"}}},
        {"x", "u:h:19000:31:30:7:::", {{"cannotChangePassword", "true"}}},
        {"x", "other:h:19000::::::", {{"disabled", "true"}, {"passwordLastChanged", ""}}},
        {"$1$own", "u:*:19000::::::", {{"disabled", "false"}}},
    };
    for (const auto& [ownField, shadow, expected] : cases) {
        const TempDir root;
        root.Write("etc/passwd", "u:" + ownField + ":1:1::/:/bin/sh\n");
        root.Write("etc/shadow", shadow);
        EXPECT_THAT(Ask(GetHmdUsers, root.Path())["u"], Has(expected)) << ownField << ' ' << shadow;
    }
}

TEST(Accounts, MissNoLineThatLetsSomeoneIn)
{
    const TempDir root;
    // The comment, the empty line, the line without colons and the one with no numeric user are
    // skipped. A doubled name, leading blanks, a signed number or missing last fields must not
    // hide an account, so bin shows both 2 and 0. The bytes ff and fe are not UTF-8 and still have
    // to give two different keys.
    root.Write("etc/passwd", "# old:x:1:1::/:/bin/sh\n\nnonsense\nbad:x:one:1::/:/bin/sh\n"
                             "bin:x:2:2::/bin:/bin/false\n"
                             "bin:x:0:2::/bin:/bin/sh\n"
                             "  short::+0:0\n"
                             "a\xff:x:3:3::/:\n"
                             "a\xfe:x:4:4::/:");
    root.Write("etc/group", "sudo:x:27:ann\nbroken\nsudo:x:27:bin\n");

    Objects users = Ask(GetHmdUsers, root.Path());
    EXPECT_THAT(users, HasKeys("bin", "short", "a\xff", "a\xfe"));
    EXPECT_THAT(users["bin"],
                Has({{"user", "2,0"}, {"logonShell", "/bin/false,/bin/sh"}, {"groups", "2,27"}}));
    EXPECT_THAT(users["short"], Has({{"user", "0"}, {"disabled", "false"}}));
    EXPECT_THAT(Ask(GetHmdGroups, root.Path())["sudo"], Has({{"members", "ann,bin"}}));
}

TEST(Accounts, LeaveOutWhatOnlyRootMayRead)
{
    const TempDir root;
    root.Write("etc/passwd", "ann:x:1000:100::/home/ann:/bin/sh\n");
    // Mode 0 denies the file to an ordinary user but not to root, so as root the test changes its
    // effective user. That user needs the directories opened to reach passwd.
    chmod(root.Write("etc/shadow", "ann:h:19000::::::\n").c_str(), 0);
    for (const char* name : {".", "etc", "etc/passwd"})
        chmod(root.Path(name).c_str(), 0755);

    const std::optional<uid_t> other = UnprivilegedUser();
    const bool isRoot = geteuid() == 0;
    if (isRoot && !other)
        GTEST_SKIP() << "the test takes the place of another user";
    ASSERT_TRUE(!isRoot || seteuid(*other) == 0);
    const auto users = GetHmdUsers(FromBytes(root.Path()));
    // Root is taken back before the results are checked, because a failing ASSERT leaves the test
    // at once and the process would go on as the other user.
    ASSERT_TRUE(!isRoot || seteuid(0) == 0);

    ASSERT_TRUE(users && users->size() == 1);
    EXPECT_EQ(users->front().GetAttribute("user"), "1000");
    // What could not be read is left out, not reported as false.
    EXPECT_FALSE(users->front().FindAttribute("disabled"));
}

TEST(Inventory, FailsOnASourceThatCannotBeRead)
{
    const std::pair<Query, const char*> cases[] = {
        {GetHmdUsers, "etc/passwd"},
        {GetHmdUsers, "etc/shadow"},
        {GetHmdUsers, "etc/group"},
        {GetHmdGroups, "etc/group"},
        {GetHmdInstalledSoftware, "var/lib/dpkg/status"},
        {GetHmdInstalledSoftware, "var/lib/dpkg/updates/0000"},
        {GetHmdListenPorts, "proc/net/tcp"},
        {GetHmdRunningProcesses, "proc/7/status"}};
    for (const auto& [query, source] : cases) {
        const TempDir root;
        const LogCapture log;
        // A directory in the place of the file cannot be read as one, even by root.
        root.MakeDir(source);
        EXPECT_FALSE(query(FromBytes(root.Path()))) << source;
        EXPECT_THAT(log.Text(), HasSubstr("Cannot read " + root.Path())) << source;
    }
}

TEST(Inventory, TakesAHostWithoutDpkgButNotOneWithoutProc)
{
    const TempDir root;
    const LogCapture log;
    // Ask throws when the query fails, so this tells an empty list from a failure.
    EXPECT_EQ(Ask(GetHmdInstalledSoftware, root.Path()), Objects());
    EXPECT_FALSE(GetHmdListenPorts(FromBytes(root.Path())));
    EXPECT_FALSE(GetHmdRunningProcesses(FromBytes(root.Path())));
}

} // namespace
} // namespace KivTest
