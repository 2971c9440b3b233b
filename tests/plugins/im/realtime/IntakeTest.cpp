/*
 * Feeds single changes to the receiver and checks which rows reach the integrity database, which
 * names enter the miss cache and which counters move. Nearly all tests store their sets first and
 * then call receiver.Open(), because the rules take effect on opening. Changes go in through
 * Notify or OnEntityChanged. TakeMoved then updates the receiver, reads the waiting details and
 * deletes them, so one test can run many rounds against the same database.
 */
#include "plugins/im/stats/HostNames.h"
#include "plugins/im/stats/MissCache.h"
#include "plugins/im/stats/Statistics.h"
#include "tests/plugins/im/realtime/ReceiverFixture.h"
#include "tests/support/LogCapture.h"

#include <random>

namespace KivTest {
namespace {

using namespace KivCore;
using namespace KivPluginIm;
using enum ChangeCode;
using testing::HasSubstr;

using Intake = ReceiverFixture;

// The entries of the miss cache: "/tmp/" for a whole directory, else a path for each name.
std::vector<std::string> CachedMisses()
{
    std::vector<std::string> misses;
    for (const auto& [directory, entry] : GetRTIMMisses()) {
        // An entry with no names stands for its whole directory, so the loop that follows adds
        // nothing for it; an entry with names lists only those, and a name may be a suffix form
        // such as "*.txt".
        if (entry.names.empty())
            misses.push_back(ToBytes(directory) + '/');
        for (const auto& [name, count] : entry.names)
            misses.push_back(ToBytes(directory + '/' + name));
    }
    return misses;
}

TEST_F(Intake, RecordsAChangeWithTheRealTimeSetsThatWantIt)
{
    // Only this set may appear in the record: the second wants *.conf alone, and the third covers
    // the path but is not enabled for changes.
    const long long all = AddFileSet({"/etc"});
    AddFileSet({"/etc", {"+*.conf"}});
    AddFileSet({.base = "/etc", .onChange = false});
    receiver.Open();

    receiver.OnEntityChanged(Entity("/etc/hosts"), {Update, 7, "root", "/usr/bin/vim", "471"});
    // With a pid but no program path the process column holds just "812", while the first change
    // joins both to "/usr/bin/vim/471". The user left out is stored as NULL.
    receiver.OnEntityChanged(Entity("/etc/hosts"), {.change = Delete, .time = 8, .pid = "812"});
    // No base covers this key, so it leaves no row and is counted as not in the rules.
    Notify("/var/hosts");

    const std::string record = "File|/etc/hosts|(" + std::to_string(all) + ")|";
    EXPECT_EQ(TakeMoved("entityType, keyCanonical, entitySetIds, change, whenChangedFirst, "
                        "keyCanonicalOld, user, process"),
              (Strings{record + "2|7|NULL|root|/usr/bin/vim/471", record + "3|8|NULL|NULL|812"}));
    EXPECT_EQ(MetricValue(Metric::kRealtimeAdded2Cache), 2);
    EXPECT_EQ(MetricValue(Metric::kRealtimeDroppedNotInRules), 1);
}

TEST_F(Intake, CondensesRunsOfLikeChanges)
{
    struct Step
    {
        ChangeCode change;
        long long time;
        const char* user = "";
    };
    // Changes of one kind by one user fold into a row that keeps the first and last time, as long
    // as no other kind comes between. Alice's updates at 1 and 3 become "2|1|3|alice" although
    // Bob's falls between them, but a deletion, an update and a deletion stay three rows.
    const struct
    {
        const char* name;
        std::vector<Step> steps;
        Strings details;
    } cases[] = {
        {"repeated", {{Update, 1}, {Update, 2}, {Update, 3}}, {"2|1|3|NULL"}},
        {"two users",
         {{Update, 1, "alice"}, {Update, 2, "bob"}, {Update, 3, "alice"}},
         {"2|1|3|alice", "2|2|2|bob"}},
        {"not across another kind",
         {{Delete, 1}, {Update, 2}, {Delete, 3}},
         {"3|1|1|NULL", "2|2|2|NULL", "3|3|3|NULL"}},
        {"not across another kind in the same millisecond",
         {{Create, 1}, {Delete, 1}, {Create, 1}},
         {"1|1|1|NULL", "3|1|1|NULL", "1|1|1|NULL"}},
    };
    AddFileSet({"/etc"});
    receiver.Open();
    for (const auto& [name, steps, details] : cases) {
        for (const Step& step : steps)
            receiver.OnEntityChanged(Entity("/etc/x"), {step.change, step.time, step.user});
        // Taking the rows also deletes them, so the next case can use the same key without folding
        // into this one's details.
        EXPECT_EQ(TakeMoved("change, whenChangedFirst, whenChangedLast, user"), details) << name;
    }
}

TEST_F(Intake, TakesARenameThatLeavesNoDetailAsTheDeletionOfTheOldKey)
{
    AddFileSet({"/etc", {"+*.conf"}});
    receiver.Open();

    // Both keys of this rename are wanted, so it is stored as change 4 with its old key. The next
    // rename onto the same key has another old key and gets its own row.
    Notify("/etc/b.conf", Rename, "/etc/a.conf");
    Notify("/etc/b.conf", Rename, "/etc/c.conf");
    // The new key is wanted by no set but the old one is, so what remains is a deletion of
    // /etc/d.conf, with no old key.
    Notify("/tmp/d.conf", Rename, "/etc/d.conf");
    Notify("/tmp/e.conf", Rename, "/etc/e.conf"); // now a cached miss
    // It is enough that the new key is wanted: the rename is kept, and the old key is stored
    // although *.conf does not match it.
    Notify("/etc/f.conf", Rename, "/etc/f.tmp");

    EXPECT_EQ(TakeMoved("keyCanonical, change, keyCanonicalOld"),
              (Strings{"/etc/b.conf|4|/etc/a.conf", "/etc/b.conf|4|/etc/c.conf",
                       "/etc/d.conf|3|NULL", "/etc/e.conf|3|NULL", "/etc/f.conf|4|/etc/f.tmp"}));
}

// A rename is a record of its own, and what happens to a key after it, or a directory above it, was
// renamed away is another, which a scanner meets after the rename.
TEST_F(Intake, StartsANewRecordForAKeyThatWasRenamedAway)
{
    AddFileSet({"/etc"});
    AddDirectorySet({"/etc"});
    receiver.Open();

    Notify("/etc/d/a", Update);
    Notify("/etc/x", Update);
    Notify("/etc/e/", Rename, "/etc/d");
    Notify("/etc/e/a", Rename, "/etc/d/a");
    Notify("/etc/y", Rename, "/etc/x");
    // The rename of /etc/d also moved this key away, so the creation must not join record 0, which
    // belongs to the former file. It opens record 5, and /etc/x likewise moves from record 1 to
    // record 6.
    Notify("/etc/d/a", Create);
    Notify("/etc/x", Create);
    Notify("/etc/y", Update);

    // Subtracting the smallest id turns the ids into offsets from 0, so the expectation does not
    // depend on where numbering starts.
    EXPECT_EQ(TakeMoved("keyCanonical, change, realtimeChangeId - "
                        "(SELECT min(realtimeChangeId) FROM RealtimeChanges)"),
              (Strings{"/etc/d/a|2|0", "/etc/x|2|1", "/etc/e|4|2", "/etc/e/a|4|3", "/etc/y|4|4",
                       "/etc/d/a|1|5", "/etc/x|1|6", "/etc/y|2|7"}));
}

TEST_F(Intake, KeepsTheRenameAndDeletionOfADirectoryThatMayHoldWantedFiles)
{
    // This is a file set, yet its pattern can match files inside directories named logs*. Moving
    // or deleting such a directory affects them without naming them.
    const std::string ids = "(" + std::to_string(AddFileSet({"/srv/app", {"+logs*/*.log"}})) + ")";
    receiver.Open();

    // An update of the directory itself says nothing about the files in it and leaves no row.
    Notify("/srv/app/logs/", Update);
    Notify("/srv/app/logs2/", Rename, "/srv/app/logs");
    // No wanted file can lie in junk, so this counts as the deletion of logs3, and the deletion of
    // junk that follows leaves nothing.
    Notify("/srv/app/junk/", Rename, "/srv/app/logs3");
    Notify("/srv/app/junk/", Delete);
    // A directory above the base matters too: once /srv is gone, so is everything the set covers.
    Notify("/old/", Rename, "/srv");

    EXPECT_EQ(TakeMoved("entityType, keyCanonical, change, entitySetIds"),
              (Strings{"Directory|/srv/app/logs2|4|" + ids, "Directory|/srv/app/logs3|3|" + ids,
                       "Directory|/srv|3|" + ids}));
}

TEST_F(Intake, LeavesTheFeatureExecutableToTheScan)
{
    // One set includes by the feature and the other excludes by it. Neither deletion may be
    // dropped on that ground at intake, so both keys are expected.
    AddFileSet({"/gone/bin", {"+executable=true"}});
    AddFileSet({"/gone/data", {"+**", "-executable=false"}});
    receiver.Open();

    Notify("/gone/bin/tool", Delete);
    Notify("/gone/data/tool", Delete);

    EXPECT_EQ(TakeMoved(), (Strings{"/gone/bin/tool", "/gone/data/tool"}));
}

TEST_F(Intake, DropsTheAgentsOwnFilesOnly)
{
    host.dom.Set(Property::kWorkPath, "/opt/agent");
    // Sets of both types at the root want every path, so whatever is missing from the result was
    // dropped for being the agent's own and not for lack of a rule.
    AddFileSet({"/"});
    AddDirectorySet({"/"});
    receiver.Open();

    // The work path is matched by whole path components: /opt/agent and what lies below it are
    // dropped, while /opt/agentx merely shares the prefix and is kept.
    for (const char* path : {"/opt/agent", "/opt/agent/", "/opt/agent/tmp/x", "/opt/agent/tmp/",
                             "/opt/agentx", "/opt/x"})
        Notify(path);
    Notify(ToBytes(host.dom.GetWxString(Property::kDbPath)));

    EXPECT_EQ(TakeMoved(), (Strings{"/opt/agentx", "/opt/x"}));
}

TEST_F(Intake, CachesAsMuchOfAMissAsIsTrue)
{
    // A cached miss must be no wider than what the rules exclude for certain. With base /a/b, all
    // of /tmp can be cached, but in /a, which leads to the base, only "*.txt" can. With "+app*" a
    // miss of b.txt is cached by its exact name, since "*.txt" would also hide app.txt. A file
    // literally named "*.txt" is not cached, because its entry would read as that suffix form.
    const struct
    {
        std::vector<std::string> criteria;
        const char* missed;
        Strings cached;
        // A key close to the missed one that an entry drawn too wide would swallow.
        const char* stillWanted;
    } cases[] = {
        {{}, "/tmp/x.txt", {"/tmp/"}, "/a/b/x.txt"},
        {{}, "/a/x.txt", {"/a/*.txt"}, "/a/b/x.txt"},
        {{}, "/a/", {}, "/a/b/x"},
        {{"+logs/*.log"}, "/a/b/x.txt", {"/a/b/*.txt"}, "/a/b/logs/x.log"},
        {{"+logs/*.log"}, "/a/b/tmp/x.log", {"/a/b/tmp/"}, "/a/b/logs/x.log"},
        {{"+app*"}, "/a/b/b.txt", {"/a/b/b.txt"}, "/a/b/app.txt"},
        {{"+app*"}, "/a/b/*.txt", {}, "/a/b/app.txt"},
        {{"+**/*.log"}, "/a/b/c/x.txt", {"/a/b/c/*.txt"}, "/a/b/c/x.txt/y.log"},
        {{"+**/*.log"}, "/a/b/c/", {}, "/a/b/c/x.log"},
        {{"+*."}, "/a/b/x", {"/a/b/x"}, "/a/b/x."},
        {{"+x"}, "/a/b/x.", {}, "/a/b/x"},
        {{"+**", "-**/*.tmp"}, "/a/b/c/x.tmp", {"/a/b/c/*.tmp"}, "/a/b/c/d/x"},
        {{"+**", "-c/*"}, "/a/b/c/x.txt", {"/a/b/c/x.txt"}, "/a/b/c/d/x.txt"},
        {{"+whereBaseInOtherSet=false", "-x"}, "/a/b/x", {"/a/b/x"}, "/a/b/y"},
    };
    for (const auto& [criteria, missed, cached, stillWanted] : cases) {
        SCOPED_TRACE(testing::PrintToString(criteria) + " " + missed);
        DeleteSets();
        AddFileSet({"/a/b", criteria});
        // Opening again also empties the cache, so the entries compared below come from this case
        // alone.
        receiver.Open();
        const uint64_t updates = host.dom.ConditionQuery(Condition::kRtimMissUpdated);

        // Sent twice so that the count below also shows that a repeated miss signals no second
        // update: the condition rises by one where an entry is cached and by none otherwise.
        Notify(missed);
        Notify(missed);
        Notify(stillWanted);

        EXPECT_EQ(CachedMisses(), cached);
        EXPECT_EQ(host.dom.ConditionQuery(Condition::kRtimMissUpdated) - updates, cached.size());
        EXPECT_EQ(TakeMoved(), Strings{stillWanted});
    }
}

TEST_F(Intake, NeverDropsWhatASetWantsWhateverWasMissedBefore)
{
    const char* bases[] = {"/", "/a", "/a/b", "/b.x"};
    // Names such as "*.x", ".x" and "a." are there because they resemble suffix forms or have an
    // empty stem or extension.
    const char* names[] = {"a", "b", "a.x", "b.x", "b.y", "*.x", ".x", "a.", "a.b.x"};
    const char* patterns[] = {"*",     "**",    "*.x",  "**/*.x", "a*",     "a/*",   "a/**", "?.y",
                              "*/*.y", "*.x/*", "**/a", "*b.x",   "**/b/*", "\\*.x", "*x",   "*."};
    // The fixed seed gives the same sequence on every run, so a failing round can be repeated.
    std::mt19937 random(20240607);
    const auto pick = [&](const auto& choices) { return choices[random() % std::size(choices)]; };
    const auto randomSet = [&] {
        StoredSet set{pick(bases)};
        // Each criterion is kept two times in three, so a set has at most two inclusions and one
        // exclusion, and may have none.
        for (const char* sign : {"+", "+", "-"}) {
            if (random() % 3 != 0)
                set.criteria.push_back(std::string(sign) + pick(patterns));
        }
        if (random() % 5 == 0)
            set.baseExpression = "/b[^/]*(/.+)?$";
        return set;
    };

    // Asked directly about each change, this second copy of the rules gives the outcome that the
    // receiver, with its misses building up over the round, has to match.
    ReceiverSets sets(host.dom);
    for (int round = 0; round < 60; ++round) {
        DeleteSets();
        AddFileSet(randomSet());
        // Odd rounds combine two file sets, even rounds a file set and a directory set.
        round % 2 ? AddFileSet(randomSet()) : AddDirectorySet(randomSet());
        sets.Load(host.db, {});
        receiver.Open();

        std::set<std::string> wanted;
        for (int change = 0; change < 400; ++change) {
            std::string path;
            for (auto depth = 1 + random() % 4; depth > 0; --depth)
                path += std::string("/") + pick(names);
            path += random() % 3 ? "" : "/";
            const CHostMetaData entity = Entity(path);
            if (sets.FindWantingSets(entity, Delete))
                wanted.insert(ToBytes(entity.m_type + '|' + entity.m_key));
            Notify(path, Delete);
        }
        const Strings moved = TakeMoved("entityType, keyCanonical");
        // Keys repeat among the 400 changes, so both sides are compared as sets. Equality catches
        // a wanted key that was lost as well as an unwanted one that was kept.
        ASSERT_EQ(std::set(moved.begin(), moved.end()), wanted) << "round " << round;
    }
}

TEST_F(Intake, ForgetsWhatTheOldRulesDidNotWantWhenOpenedAgain)
{
    const CHostMetaData process("Process", "/bin/sleep/7");
    const auto notifyBoth = [&] {
        Notify("/etc/hosts");
        receiver.OnEntityChanged(process, {.change = Create, .time = 1});
    };
    // With no sets stored, both keys are misses under these rules. Had they outlived the second
    // Open, the same changes would be dropped again.
    receiver.Open();
    notifyBoth();

    AddFileSet({"/etc"});
    AddProcessSet();
    receiver.Open();
    notifyBoth();

    EXPECT_EQ(TakeMoved(), (Strings{"/etc/hosts", "/bin/sleep/7"}));
}

TEST_F(Intake, CountsWhatArrivesWhileClosed)
{
    const LogCapture log;
    AddFileSet({"/etc"});
    Notify("/etc/early");
    receiver.Open();
    receiver.Close();
    Notify("/etc/late");
    // The database cannot be opened at this path, so the receiver stays closed after Open.
    // Together with the changes before opening and after closing, that makes three drops.
    host.dom.Set(Property::kDbPath, FromBytes(host.work.Path("missing/si.db")));
    receiver.Open();
    Notify("/etc/failed");

    EXPECT_EQ(TakeMoved(), Strings{});
    EXPECT_EQ(MetricValue(Metric::kRealtimeDroppedDbNoInit), 3);
    EXPECT_THAT(log.Text(), HasSubstr("cannot open"));
}

TEST_F(Intake, RollsBackANotificationThatFailsAndGoesOn)
{
    const LogCapture log;
    // In SQLite, RAISE(FAIL) ends the statement but leaves the transaction open, so undoing the
    // rest of the notification falls to the receiver.
    host.db.ExecuteScript("CREATE TRIGGER Refuse BEFORE INSERT ON ChangeDetails "
                          "WHEN NEW.change = 1 BEGIN SELECT RAISE(FAIL, 'refused'); END");
    AddFileSet({"/etc"});
    receiver.Open();

    Notify("/etc/a", Create);
    Notify("/etc/b", Update);

    EXPECT_EQ(TakeMoved(), Strings{"/etc/b"});
    EXPECT_EQ(MetricValue(Metric::kRealtimeDroppedDbErr), 1);
    EXPECT_THAT(log.Text(), HasSubstr("Error in OnEntityChanged: "));
}

// A rename that is rolled back seals nothing: the record that takes its id next still condenses.
TEST_F(Intake, ARenameThatFailsSealsNoRecord)
{
    const LogCapture log;
    host.db.ExecuteScript("CREATE TRIGGER Refuse BEFORE INSERT ON ChangeDetails "
                          "WHEN NEW.change = 4 BEGIN SELECT RAISE(FAIL, 'refused'); END");
    AddFileSet({"/etc"});
    receiver.Open();

    Notify("/etc/b", Rename, "/etc/a");
    Notify("/etc/c", Update);
    Notify("/etc/c", Update);

    // TakeMoved gives one row for each detail, so a single key shows that the two updates were
    // folded together.
    EXPECT_EQ(TakeMoved(), Strings{"/etc/c"});
    EXPECT_THAT(log.Text(), HasSubstr("Error in OnEntityChanged: "));
}

TEST_F(Intake, TakesABurstWhileAScannerHoldsTheWriteLock)
{
    constexpr size_t kFiles = 20000;
    AddFileSet({"/data", {"+**/*.dat"}});
    receiver.Open();
    {
        // An immediate transaction takes SQLite's write lock at once and holds it to the end of
        // the block, so the receiver has to accept the whole burst without writing to the
        // integrity database.
        const Transaction scanner(host.db, Transaction::Immediate);
        for (size_t file = 0; file < kFiles; ++file)
            Notify("/data/" + std::to_string(file) + ".dat", Create);
    }
    // The lock must be released before this call, whose update moves the records over.
    EXPECT_EQ(TakeMoved().size(), kFiles);
}

} // namespace
} // namespace KivTest
