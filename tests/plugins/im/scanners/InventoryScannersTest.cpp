/*
 * Tests the scans of ports, processes, users, groups and installed software. Ports and processes
 * come from the live host, so those tests open a socket or start a child and look at the events of
 * that one key. The others read files such as etc/passwd below a temporary root that a property
 * names. A test first chooses the attributes to monitor, then takes a baseline, changes the source
 * and checks what the next scan reports.
 */
#include "plugins/im/scanners/InventoryScanners.h"

#include "tests/plugins/im/engine/ScanFixture.h"
#include "tests/support/HostObjects.h"

#include <sys/socket.h>
#include <unistd.h>

namespace KivTest {
namespace {

using namespace KivCore;
using namespace KivPluginIm;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::UnorderedElementsAre;

class InventoryScanners : public ScanFixture
{
protected:
    // The template argument decides which entity type is monitored. Call it before the baseline,
    // so that the baseline already stores these attributes. The returned set id is needed to
    // attach include or exclude elements.
    template <class Set>
    long long Monitor(const WxStringSet& attributes)
    {
        Set set;
        return AddSet(set, attributes);
    }

    // The events of one key: the rest of a live host changes as it likes.
    Texts EventsOf(const std::string& key, const char* entityType)
    {
        Texts events = Scan(ScanKind::Incremental, entityType);
        // The space in front makes the whole key match: for a key 12 the event "create 112" is
        // dropped.
        std::erase_if(events,
                      [&](const std::string& event) { return !event.ends_with(' ' + key); });
        return events;
    }

    Texts StoredAttributes(const std::string& key)
    {
        // Superseded versions are left out. Rows come set by set and by name within a set, so a
        // key in two sets can list the same attribute twice.
        return Rows(Format("SELECT name, value, friendlyValue FROM EntityAttributes WHERE key='%s' "
                           "AND supercededBy ISNULL ORDER BY entitySetId, name",
                           key));
    }
};

class InventoryScannersOnFiles : public InventoryScanners
{
protected:
    // The member root is already constructed when this body runs, although it is declared further
    // down.
    InventoryScannersOnFiles() { dom.Set(kInventoryRootProperty, FromBytes(root.Path())); }

    TempDir root;
};

TEST_F(InventoryScanners, ReportASocketAsCreatedAndDeleted)
{
    Monitor<CSqlPortEntitySet>({"listeners", "processId", "user", "created"});
    Scan(ScanKind::Baseline, "Port");

    LoopbackSocket socket(SOCK_STREAM);
    const std::string& key = socket.Key();
    EXPECT_THAT(EventsOf(key, "Port"), ElementsAre("create " + key));
    // The socket belongs to the test itself, hence getpid() and geteuid(). The pattern wants a
    // friendly user name that is not NULL. No row is expected for "created", although the set asks
    // for it.
    EXPECT_THAT(
        StoredAttributes(key),
        ElementsAre("listeners|1|NULL", "processId|" + std::to_string(getpid()) + "|NULL",
                    testing::MatchesRegex("user\\|" + std::to_string(geteuid()) + "\\|[^N].*")));
    EXPECT_THAT(EventsOf(key, "Port"), IsEmpty());

    socket.Close();
    EXPECT_THAT(EventsOf(key, "Port"), ElementsAre("delete " + key));
}

TEST_F(InventoryScanners, ReportAChildAsCreatedAndDeleted)
{
    Monitor<CSqlProcessEntitySet>(
        {"commandLine", "group", "parent", "path", "process", "threads", "user"});
    Scan(ScanKind::Baseline, "Process");

    IdleShell child;
    const std::string& key = child.Key();
    EXPECT_THAT(EventsOf(key, "Process"), ElementsAre("create " + key));
    // The values depend on the host, so the test checks just that each of the seven attributes has
    // a row.
    EXPECT_THAT(StoredAttributes(key), testing::SizeIs(7));
    EXPECT_THAT(EventsOf(key, "Process"), IsEmpty());

    child.Stop();
    EXPECT_THAT(EventsOf(key, "Process"), ElementsAre("delete " + key));
}

TEST_F(InventoryScannersOnFiles, ReportChangedAccounts)
{
    // The trace makes the log as detailed as it gets for this plugin, which gives weight to the
    // search for the password hash at the end.
    EnableTrace("kix.im");
    // ann and Ann differ in case alone and must stay two accounts.
    root.Write("etc/passwd", "ann:x:1:1::/:/bin/sh\nAnn:x:2:1::/:/bin/sh\nold:x:3:1::/:\n");
    // The leading ! marks a locked password, from which the attribute disabled becomes true.
    root.Write("etc/shadow", "ann:!$y$secret:19000::::::\n");
    root.Write("etc/group", "staff:x:1:\nsudo:x:27:\n");
    // Two sets cover the same users with different attributes, so an account that appears or
    // vanishes is reported once for each set.
    Monitor<CSqlUserEntitySet>({"user", "groups", "description"});
    Monitor<CSqlUserEntitySet>({"user", "disabled", "fullName"});
    Monitor<CSqlGroupEntitySet>({"members"});
    Scan(ScanKind::Baseline, "User");
    Scan(ScanKind::Baseline, "Group");
    EXPECT_THAT(StoredAttributes("ann"),
                ElementsAre("groups|1|staff", "user|1|ann", "disabled|true|NULL", "fullName||NULL",
                            "user|1|ann"));
    EXPECT_THAT(Scan(ScanKind::Incremental, "User"), IsEmpty());

    // \xff is not valid UTF-8 and must still come through as a key. The new shell of ann is no
    // monitored attribute, and neither is the order of the lines, so ann has no event.
    root.Write("etc/passwd", "\xff:x:0:1::/:\nAnn:x:2:1::/:/bin/sh\nann:x:1:1::/:/bin/bash\n");
    // Joining sudo changes the groups of Ann and the members of sudo. That gives one user event,
    // since only the first user set has groups, and one group event.
    root.Write("etc/group", "staff:x:1:\nsudo:x:27:Ann\n");
    EXPECT_THAT(Scan(ScanKind::PseudoRealtime, "User"),
                UnorderedElementsAre("update Ann", "create \xff", "create \xff", "delete old",
                                     "delete old"));
    EXPECT_THAT(Scan(ScanKind::Incremental, "Group"), ElementsAre("update sudo"));
    // The pseudo-realtime scan has stored the new state, so the same changes are not reported
    // again.
    EXPECT_THAT(Scan(ScanKind::Incremental, "User"), IsEmpty());

    DisableAllTraces();
    EXPECT_THAT(log.Text(), HasSubstr("Including ann"));
    // Recent pages may still be in the write-ahead log instead of the database file, so both are
    // searched.
    EXPECT_THAT(log.Text() + work.Read("si.db") + work.Read("si.db-wal"), Not(HasSubstr("secret")));
}

TEST_F(InventoryScannersOnFiles, ReportAnUpgradeOfThePackagesThatAFeatureSelects)
{
    // Both packages get the same version and differ in name and maintainer.
    const auto install = [&](const char* version) {
        constexpr const char* kParagraph = "Package: %s\nStatus: install ok installed\n"
                                           "Architecture: all\nMaintainer: %s\nVersion: %s\n\n";
        root.Write("var/lib/dpkg/status", ToBytes(Format(kParagraph, "ours", "Ann", version) +
                                                  Format(kParagraph, "theirs", "Bob", version)));
    };
    CSqlIncludeExclude include;
    include.Set(include.m_entityType, "InstalledSoftware");
    include.Set(include.m_entitySetId, Monitor<CSqlInstalledSoftwareEntitySet>({"version"}));
    include.Set(include.m_exclude, false);
    // The feature below takes its id from this element, so the element is inserted first.
    include.SQLInsert(db);
    CSqlFeature feature;
    feature.Set(feature.m_includeExcludeId, include.m_includeExcludeId);
    feature.Set(feature.m_name, "manufacturer");
    // a* matches the maintainer Ann whatever the case, and not Bob. The upgrade of theirs
    // therefore goes unreported.
    feature.Set(feature.m_value, "a*");
    feature.SQLInsert(db);

    install("1");
    Scan(ScanKind::Baseline, "InstalledSoftware");
    install("2");
    EXPECT_THAT(Scan(ScanKind::Incremental, "InstalledSoftware"), ElementsAre("update ours:all"));
}

TEST_F(InventoryScannersOnFiles, FailWithoutDeletingWhenTheSourceCannotBeRead)
{
    const std::string file = root.Write("etc/group", "adm:x:4:\nsudo:x:27:\n");
    Monitor<CSqlGroupEntitySet>({"members"});
    Scan(ScanKind::Baseline, "Group");

    // A directory in place of the file exists but cannot be read as a text file, which fails even
    // for root, unlike withdrawn permissions.
    std::filesystem::remove(file);
    root.MakeDir("etc/group");
    // An unreadable source must not look like an empty one, or adm and sudo would be reported as
    // deleted.
    EXPECT_THAT(Scan(ScanKind::Incremental, "Group"), IsEmpty());
    EXPECT_THAT(Failures(), ElementsAre("Group scan aborted"));
    EXPECT_THAT(log.Text(), HasSubstr("Error fetching host data for Group objects."));

    std::filesystem::remove(file);
    root.Write("etc/group", "adm:x:4:\nsudo:x:27:ann\n");
    // A single update shows that the baseline outlived the failed scan. Otherwise the groups would
    // appear as created.
    EXPECT_THAT(Scan(ScanKind::Incremental, "Group"), ElementsAre("update sudo"));
}

} // namespace
} // namespace KivTest
