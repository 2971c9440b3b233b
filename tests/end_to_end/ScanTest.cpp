/*
 * Runs the built agent against a temporary tree and checks what its scan, baseline and dump
 * commands print, return and leave in the work directory. A test typically writes a configuration,
 * records a baseline, alters the tree and compares the list from ScanChanges with the changes it
 * made. State passes from one run to the next through the files in the work directory under home,
 * so the order of runs within a test matters. Tests on ScanInMode run once for each of two event
 * modes; the others set a mode themselves or leave it out.
 */
#include "core/base/Text.h"
#include "core/database/SqliteDatabase.h"
#include "core/host/Dom.h"
#include "tests/end_to_end/AgentFixture.h"
#include "tests/support/HostObjects.h"
#include "tests/support/TestHost.h"

#include <csignal>
#include <cstring>
#include <set>

#include <netdb.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KivTest {
namespace {

using namespace std::string_literals;
using namespace testing;
namespace fs = std::filesystem;

class Scan : public AgentFixture
{
protected:
    // Changes the agent's database behind its back, so call it between runs. A failed ASSERT_TRUE
    // returns from this helper alone and the calling test goes on.
    void ExecuteSql(const wxString& sql)
    {
        const KivCore::CDom dom(KivCore::FromBytes(home.Path("work")));
        KivCore::CSqliteDatabase db(dom, "test");
        ASSERT_TRUE(db.Open(dom.GetWorkdir() + "/si.db"));
        db.ExecuteScript(sql);
    }
};

// The parameter is the value of systemIntegrityEventMode. The constructor already configures rule
// 1, so a test calls Configure itself just where it needs other rules or another mode.
class ScanInMode : public Scan, public WithParamInterface<int>
{
protected:
    ScanInMode() { Configure(FileRule(1)); }

    // Hides the base's Configure, hence the qualified call inside. The default argument is
    // evaluated at each call, so it gives the mode of the running test.
    void Configure(const std::string& rules, int mode = GetParam())
    {
        Scan::Configure(rules, "systemIntegrityEventMode='" + std::to_string(mode) + "'");
    }
};

INSTANTIATE_TEST_SUITE_P(Events, ScanInMode, Values(1, 2), PrintToStringParamName());

TEST_P(ScanInMode, RecordsABaselineAndThenReportsEachChangeOnce)
{
    // The explicit mode keeps the umask from deciding the permissions that the expected output
    // names.
    for (const char* name : {"same", "edited", "deleted"})
        chmod(tree.Write(name, name).c_str(), 0644);
    tree.Write("old", "long enough to be known by its content");
    RecordBaseline();
    EXPECT_THAT(last.err, MatchesRegex("Baseline recorded: 4 entities in [0-9]+ seconds?.\n"));
    EXPECT_THAT(ScanChanges(), IsEmpty());

    // The file held its own name, 6 bytes, and now holds "abc", 3 bytes. That gives "size 6 -> 3"
    // and a new SHA-1 that can be written out in full below.
    chmod(tree.Write("edited", "abc").c_str(), 0600);
    tree.Write("sub/created", "new");
    fs::remove(tree.Path("deleted"));
    fs::rename(tree.Path("old"), tree.Path("new"));

    // The untouched file "same" must not appear, nor the new directory "sub", which a rule on
    // files does not cover. The rename has to come out as one change and not as a deletion and a
    // creation.
    EXPECT_THAT(ScanChanges(),
                UnorderedElementsAre("updated File edited", "created File sub/created",
                                     "deleted File deleted", "renamed File old -> new"));
    // The times cannot be foreseen, so the pattern fixes their form: 12 characters after the T are
    // hh:mm:ss and a point with three digits. The order of the attributes is part of what is
    // checked.
    EXPECT_THAT(
        last.out,
        ContainsRegex("[-0-9]{10}T[:0-9]{8}[-+][0-9]{4} updated File /.*/edited "
                      "\\(rule 1: Files 1\\): lastModified [-0-9]{10}T[:.0-9]{12} -> [^,]+, "
                      "permissions -?rw-r--r-- -> -?rw-------, sha1 [0-9a-f]{40} -> "
                      "a9993e364706816aba3e25717850c26c9cd0d89d, size 6 -> 3\n"));
    EXPECT_THAT(ScanChanges(), IsEmpty());
}

TEST_F(Scan, ARenameShowsWhatElseHasChanged)
{
    Configure(FileRule(1), "systemIntegrityEventMode='2'");
    chmod(tree.Write("old", "long enough to be known by its content").c_str(), 0755);
    RecordBaseline();
    fs::rename(tree.Path("old"), tree.Path("new"));
    // The set-user-ID bit turns the owner's x into an s, so 0755 to 04755 reads "-rwxr-xr-x ->
    // -rwsr-xr-x".
    chmod(tree.Path("new").c_str(), 04755);

    EXPECT_THAT(ScanChanges(), ElementsAre("renamed File old -> new"));
    // Starting the match at the parenthesis that closes the rule shows that permissions are the
    // first and sole attribute listed.
    EXPECT_THAT(last.out, EndsWith("): permissions -rwxr-xr-x -> -rwsr-xr-x\n"));
}

TEST_P(ScanInMode, NoNameCanForgeALineOrSteerTheTerminal)
{
    // The byte 0xfe cannot occur in UTF-8, so the link's target has to be escaped when it is
    // printed as an old value.
    fs::create_symlink("to\xfe", tree.Path("link"));
    RecordBaseline();
    // In turn a line break, a terminal escape sequence, an invalid byte, the four characters that
    // spell such a byte's escape, a valid letter and a right-to-left override. The backslash
    // itself is doubled in the output, so the third and fourth names stay distinct.
    for (const char* name : {"a\nb", "\033[2J", "\xff", "\\xff", "ÿ", "\u202etxt.exe"})
        tree.Write(name, name);
    fs::remove(tree.Path("link"));
    // A symbolic link cannot be given another target in place, so it is removed and made again;
    // the scan sees one update.
    fs::create_symlink("to\xfd", tree.Path("link"));

    EXPECT_THAT(ScanChanges(),
                UnorderedElementsAre("created File a\\x0ab", "created File \\x1b[2J",
                                     "created File \\xff", "created File \\\\xff", "created File ÿ",
                                     "created File \\u202etxt.exe", "updated File link"));
    EXPECT_THAT(last.out, HasSubstr("to\\xfe -> to\\xfd"));
}

TEST_P(ScanInMode, AChangeThatCouldNotBePrintedIsShownByTheNextRunInEitherMode)
{
    RecordBaseline();
    tree.Write("first", "1");
    // Writes to /dev/full fail with "no space left", so the scan finds the change but cannot show
    // it.
    const Outcome failed = Run({"scan"}, {.outputFile = "/dev/full"});
    EXPECT_EQ(failed.status, 2);
    EXPECT_THAT(failed.err, HasSubstr("cannot write to standard output"));

    // Swaps the modes, as 3 - 1 is 2 and 3 - 2 is 1. What the failed run still owed must survive
    // the switch.
    Configure(FileRule(1), 3 - GetParam());
    tree.Write("second", "2");
    EXPECT_THAT(ScanChanges(), UnorderedElementsAre("created File first", "created File second"));
    EXPECT_THAT(ScanChanges(), IsEmpty());
}

TEST_P(ScanInMode, NoChangeIsSkippedAfterTheEventStoreWasRemoved)
{
    RecordBaseline();
    tree.Write("a", "a");
    EXPECT_THAT(ScanChanges(), SizeIs(1));

    // The -wal and -shm files belong to the SQLite database and have to go with it, or a new
    // database would meet the log of the old one.
    for (const char* name : {"si.db", "si.db-wal", "si.db-shm", "events.jsonl"})
        fs::remove(home.Path("work/") + name);
    // The new baseline takes in "a", so just "b" and "c" remain to be told. One event was shown
    // from the old store, and a position remembered from there must not swallow the first of the
    // new one.
    RecordBaseline();
    tree.Write("b", "b");
    tree.Write("c", "c");
    EXPECT_THAT(ScanChanges(), UnorderedElementsAre("created File b", "created File c"));
}

TEST_P(ScanInMode, AnEditedRuleGetsANewBaselineWhileTheOthersReport)
{
    tree.Write("one/file", "1");
    tree.Write("two/file", "2");
    Configure(FileRule(1, "one") + FileRule(2, "two"));
    RecordBaseline();

    tree.Write("one/file", "edited");
    tree.Write("two/file", "edited");
    // Rule 1 gains an attribute list and so counts as changed. Rule 2 keeps its text and merely
    // moves down by the comment, which must not cost it its baseline.
    Configure(FileRule(1, "one", "<Size/>") + "<!-- moved down -->\n" + FileRule(2, "two"));
    EXPECT_THAT(ScanChanges(), ElementsAre("updated File two/file"));
    // The one entity is one/file: its first edit went into the new baseline and is therefore not
    // reported.
    EXPECT_THAT(last.err, HasSubstr("Baseline recorded for the new and changed rules: 1 entity"));

    // The text grows from 6 to 12 bytes, so a rule that watches the size is bound to notice.
    tree.Write("one/file", "edited again");
    EXPECT_THAT(ScanChanges(), ElementsAre("updated File one/file"));
}

TEST_P(ScanInMode, AnInterruptedBaselineGivesNoFalseEvents)
{
    tree.Write("a", "a");
    tree.Write("z", "z");
    const Outcome stopped = Interrupt("scan", SIGTERM);
    EXPECT_EQ(stopped.status, 2);
    EXPECT_THAT(stopped.err, HasSubstr("interrupted"));
    // SIGKILL cannot be caught, so this run has no chance to tidy up. The baseline must still be
    // owed afterwards, which RecordBaseline checks.
    Interrupt("scan", SIGKILL);
    RecordBaseline();

    tree.Write("z", "accepted");
    // The baseline command was cut off, yet the next scan must not report the edit of "z" that it
    // was asked to accept. The edit of "a" after that scan is an ordinary change again.
    Interrupt("baseline", SIGKILL);
    EXPECT_THAT(ScanChanges(), IsEmpty());
    tree.Write("a", "edited");
    EXPECT_THAT(ScanChanges(), ElementsAre("updated File a"));
}

TEST_P(ScanInMode, AScanThatWasKilledLosesNoChangeAndIsNoSubstituteForTheNext)
{
    for (const char* name : {"a", "b", "z"})
        tree.Write(name, name);
    // The second rule covers directories, so that the one made after the kill can show up below.
    Configure(FileRule(1) + "<IntegrityRule id='2'><DirectorySet base='$TREE'><Include key='**'/>"
                            "<Attributes><Owner/></Attributes></DirectorySet></IntegrityRule>");
    RecordBaseline();

    tree.Write("a", "edited");
    tree.Write("z", "edited");
    const Outcome killed = Interrupt("scan", SIGKILL);
    // Made after the killed run, so the next scan reports it only if it looks at the tree afresh
    // instead of just finishing what was left.
    tree.MakeDir("later");

    ScanChanges();
    // The killed run may have printed some of the changes already, and the next may print them
    // again. Joining both outputs in a set allows repeats but no loss, and its sorting lets
    // ElementsAre give a fixed order.
    const auto changes = Changes(killed.out + last.out);
    EXPECT_THAT(std::set(changes.begin(), changes.end()),
                ElementsAre("created Directory later", "updated File a", "updated File z"));
}

TEST_F(Scan, ARescanThatAnEarlierRunAskedForDoesNotNarrowTheScan)
{
    tree.Write("one/file", "1");
    tree.Write("two/file", "2");
    Configure(FileRule(1, "one") + FileRule(2, "two"));
    RecordBaseline();
    // Leaves a request to rescan the file set of rule 1, as if from an earlier run. The change is
    // made under rule 2, so a scan narrowed to the requested set would miss it.
    ExecuteSql("INSERT INTO ScanEntitySetIds (entityType, entitySetId) "
               "SELECT 'File', entitySetId FROM FileSets WHERE integrityRuleId=1");

    tree.Write("two/file", "edited");
    EXPECT_THAT(ScanChanges(), ElementsAre("updated File two/file"));
}

TEST_F(Scan, ShowsEveryStoredEventHoweverManyShareAMillisecond)
{
    tree.Write("file", "x");
    Configure(FileRule(1));
    RecordBaseline();
    // The first 20100 events share the time 5000. The other 9900 spread over 4000 to 5999, so
    // n=20101 gets 4101 and is older than rows inserted before it. The join with Entitys yields
    // 30000 rows because the baseline holds exactly one entity.
    ExecuteSql(
        "WITH RECURSIVE counted(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM counted LIMIT 30000)"
        "INSERT INTO IntegrityEvents (recorded, integrityRuleId, change, isEntity, entityType, key)"
        "SELECT IIF(n<=20100, 5000, 4000+n%2000), 1, 1, entityId, entityType, key FROM counted, "
        "Entitys");

    const auto changes = ScanChanges();
    EXPECT_EQ(changes.size(), 30000u);
    // The set collapses equal lines, so one element left means that all 30000 told of the same
    // file.
    EXPECT_THAT(std::set(changes.begin(), changes.end()), ElementsAre("created File file"));
    EXPECT_THAT(ScanChanges(), IsEmpty());
}

TEST_F(Scan, AnEventThatCannotBeStoredFailsTheScanAndIsNotLost)
{
    Configure(FileRule(1), "systemIntegrityEventMode='2'");
    RecordBaseline();
    tree.Write("new", "new");

    // A link to /dev/null stands where the event file belongs. Writing through it would appear to
    // succeed while the event vanished, so the run has to fail instead.
    fs::create_symlink("/dev/null", home.Path("work/events.jsonl"));
    const Outcome failed = Run({"scan"});
    EXPECT_EQ(failed.status, 2);
    EXPECT_THAT(failed.err, HasSubstr("Cannot store an event"));
    EXPECT_THAT(failed.err, Not(HasSubstr("Scan finished")));

    fs::remove(home.Path("work/events.jsonl"));
    EXPECT_THAT(ScanChanges(), ElementsAre("created File new"));
}

TEST_F(Scan, LeavesOutItsOwnWorkDirectory)
{
    // The rule covers home itself, and the work directory lies inside it.
    Configure("<IntegrityRule id='1' name='Home'><FileSet base='" + home.Path() +
                  "'/><DirectorySet base='" + home.Path() + "'/></IntegrityRule>",
              "systemIntegrityEventMode='2'");
    RecordBaseline();
    EXPECT_THAT(ScanChanges(), IsEmpty());
    // The second scan would show files that the first one wrote in the work directory, if they
    // were not left out.
    EXPECT_THAT(ScanChanges(), IsEmpty());

    home.Write("notes", "x");
    EXPECT_THAT(ScanChanges(), ElementsAre(EndsWith(home.Path("notes"))));
}

// What it may not read is left out as before, but a summary that said no more would pass for that
// of a scan that looked at everything.
TEST_F(Scan, AnAgentThatIsNotRootSaysHowMuchItCouldNotRead)
{
    const std::optional<uid_t> other = UnprivilegedUser();
    // Only root can start the agent as somebody else and own files that this user cannot read.
    if (geteuid() != 0 || !other)
        GTEST_SKIP() << "the test takes the place of another user";
    const gid_t group = getpwuid(*other)->pw_gid;
    // Clearing the supplementary groups keeps root's group memberships from opening what the test
    // closes.
    wrapper = {"setpriv", "--reuid=" + std::to_string(*other), "--regid=" + std::to_string(group),
               "--clear-groups"};
    // The other user must be able to pass through and list both directories, but not write there;
    // the work directory alone is handed over to it.
    for (const std::string& path : {home.Path(), tree.Path()})
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(chown(home.MakeDir("work").c_str(), *other, group), 0);
    // Root's, like the trees.
    const auto addClosed = [&](const std::string& file, const std::string& directory) {
        // The file becomes 0600 and the directory 0700, both owned by root, so the agent sees
        // their names in the parent but not what is in them.
        fs::permissions(tree.Write(file, "x"), fs::perms::owner_read | fs::perms::owner_write);
        tree.Write(directory + "/inside", "x");
        fs::permissions(tree.Path(directory), fs::perms::owner_all);
    };
    tree.Write("open", "x");
    addClosed("secret", "closed");
    Configure(FileRule(1) + "<IntegrityRule id='2' name='Directories'><DirectorySet base='$TREE'>"
                            "<Include key='**'/></DirectorySet></IntegrityRule>\n");

    RecordBaseline();
    // The three entities are the files "open" and "secret" and the directory "closed". What lies
    // in "closed" cannot be listed and so is not counted.
    EXPECT_THAT(last.err, ContainsRegex("Baseline recorded: 3 entities in [0-9]+ seconds?; 1 "
                                        "directory and 1 file could not be read \\(permission "
                                        "denied\\)\\.\n"));
    addClosed("secret2", "closed2");
    EXPECT_THAT(ScanChanges(),
                UnorderedElementsAre("created File secret2", "created Directory closed2"));
    EXPECT_THAT(ScanChanges(), IsEmpty());
    // Nothing is new in this scan, yet the summary counts both unreadable pairs, not just those
    // found since the last run.
    EXPECT_THAT(last.err, ContainsRegex("Scan finished: 0 changes in [0-9]+ seconds?; 2 "
                                        "directories and 2 files could not be read "
                                        "\\(permission denied\\)\\.\n"));
}

TEST_F(Scan, TooLittleDiskSpaceIsAFailureAndTheBaselineStaysOwed)
{
    tree.Write("file", "x");
    // The minimum is far beyond what a test disk has free, so the check fails whatever the
    // machine.
    Configure(FileRule(1), "systemIntegrityFreeMbMin='2000000000'");
    const Outcome failed = Run({"scan"});
    EXPECT_EQ(failed.status, 2);
    EXPECT_THAT(failed.err, HasSubstr("Disk space is low"));

    Configure(FileRule(1));
    // With the limit gone, a baseline must still be recorded here, so the failed run cannot have
    // passed for one.
    RecordBaseline();
}

TEST_F(Scan, BaselineAcceptsThePresentStateAndDumpListsIt)
{
    tree.Write("old", "old");
    Configure(FileRule(1));
    RecordBaseline();
    fs::rename(tree.Path("old"), tree.Path("new"));

    const Outcome baseline = Run({"baseline"});
    EXPECT_EQ(baseline.status, 0) << baseline;
    EXPECT_THAT(ScanChanges(), IsEmpty());

    const Outcome dump = Run({"dump"});
    EXPECT_EQ(dump.status, 0) << dump;
    EXPECT_EQ(dump.out, home.Path("work/im/im_baseline.txt\n"));
    // One header and one entity. The semicolon inside Path ends the key field, so a longer name
    // that starts with "new" would not match.
    EXPECT_THAT(Lines(home.Read("work/im/im_baseline.txt")),
                ElementsAre(StartsWith("EntityId;"), HasSubstr(";File;" + tree.Path("new;"))));
}

TEST_F(Scan, WarnsOfAFaultyRuleByNameAndStillReportsWhatItCovers)
{
    tree.Write("file", "x");
    Configure("<IntegrityRule id='1' name='Sloppy' sevrity='4'><FileSet base='relative'/>"
              "<FileSet base='$TREE'><Include key='*'/><Attributes><Size/><Colour/></Attributes>"
              "</FileSet></IntegrityRule>" +
                  FileRule(2, "nowhere"),
              "systemIntegrityEventMod='2'");
    // Shared by both runs below, as misspelt attributes have to be named each time with their line
    // in the configuration, not just when the baseline is recorded.
    const auto expectTheNamesOutsideTheSets = [&] {
        EXPECT_THAT(last.err,
                    HasSubstr(home.Path("config.xml:2: unknown attribute of "
                                        "<AgentConfiguration>: systemIntegrityEventMod")));
        EXPECT_THAT(last.err, HasSubstr(home.Path("config.xml:4: unknown attribute of "
                                                  "<IntegrityRule>: sevrity")));
    };
    RecordBaseline();
    EXPECT_THAT(last.err, HasSubstr("rule 1 \"Sloppy\": the base \"relative\" is not a valid"));
    EXPECT_THAT(last.err, ContainsRegex("\"Sloppy\": unknown attribute .* FileSet: [Cc]olour"));
    EXPECT_THAT(last.err, HasSubstr("rule 2 \"Files 2\": matches no entities"));
    expectTheNamesOutsideTheSets();

    // The size goes from 1 to 6. The set keeps working with the attribute it knows, in spite of
    // its unknown one and its faulty neighbour.
    tree.Write("file", "longer");
    EXPECT_THAT(ScanChanges(), ElementsAre("updated File file"));
    expectTheNamesOutsideTheSets();
}

TEST_F(Scan, SaysOnceWhichSyslogDestinationCannotBeOpenedAndWhy)
{
    Configure(FileRule(1));
    RecordBaseline();
    const std::pair<std::string, const char*> cases[] = {
        {"bogus", std::strerror(ENOENT)},
        {home.Path("absent.sock"), std::strerror(ENOENT)},
        {"udp://127.0.0.1:no-port", gai_strerror(EAI_SERVICE)},
    };
    for (const auto& [destination, reason] : cases) {
        // The content differs in each round, so every run has a change to send to the destination.
        tree.Write("file", destination);
        const Outcome run =
            Run({"--set", "kiv.syslog.integrity.destination=" + destination, "scan"});
        // Status 1 sets this apart from a scan that failed, which gives 2.
        EXPECT_EQ(run.status, 1) << run;
        EXPECT_THAT(Lines(run.err), Contains(HasSubstr("the syslog destination \"" + destination +
                                                       "\" cannot be opened (" + reason + ")"))
                                        .Times(1))
            << run;
    }
}

TEST_F(Scan, BadInputIsOneLineAndLeavesTheBaselineAlone)
{
    Configure(FileRule(1));
    RecordBaseline();
    tree.Write("new", "new");
    const std::string junk = home.Write("junk/si.db", std::string(4096, 'x'));

    // The work directory cases are a path below a regular file, where no directory can be made,
    // and a directory whose si.db is 4096 letters and no database.
    const std::pair<Arguments, std::string> cases[] = {
        {{"--config", home.Path("missing.xml")}, "missing.xml: No such file"},
        {{"--config", home.Write("cut.xml", "<SecurityConfiguration>\n<Integ")}, "cut.xml:2: "},
        {{"--config", home.Write("misplaced.xml", "<SecurityConfiguration><AgentConfiguration>\n"
                                                  "<IntegrityRule id='2'/></AgentConfiguration>"
                                                  "<IntegrityRules/></SecurityConfiguration>")},
         "misplaced.xml:2: the rule stands in <AgentConfiguration>"},
        {{"--work", junk + "/work"}, "cannot use the work directory"},
        {{"--work", home.Path("junk")}, "not a database"},
    };
    // Taken by value, since the array is const and the command is appended to the arguments.
    for (auto [arguments, complaint] : cases) {
        arguments.push_back("scan");
        const Outcome run = Run(arguments);
        EXPECT_EQ(run.status, 2) << run;
        EXPECT_THAT(Lines(run.err), ElementsAre(HasSubstr(complaint)));
    }
    // The foreign file must be left as it was, not replaced by a fresh database.
    EXPECT_EQ(home.Read("junk/si.db"), std::string(4096, 'x'));
    EXPECT_THAT(ScanChanges(), ElementsAre("created File new"));
}

TEST_F(Scan, AnEmptyConfigurationShowsWhatWasOwedAndDropsTheBaseline)
{
    Configure(FileRule(1));
    RecordBaseline();
    tree.Write("new", "new");
    // The change is found but cannot be printed, so it is still owed when the rules disappear.
    Run({"scan"}, {.outputFile = "/dev/full"});

    home.Write("config.xml", "<SecurityConfiguration/>");
    EXPECT_THAT(ScanChanges(), ElementsAre("created File new"));
    Configure(FileRule(1));
    // The same rule needs a new baseline, which shows that the empty configuration dropped the old
    // one.
    RecordBaseline();
}

TEST_F(Scan, AnInstalledAgentRecordsThisHostByItsDefaultRules)
{
    AgentProcess install({"--install", BinaryPath(""), "--prefix", home.Path("prefix")},
                         {.program = KIV_CMAKE_COMMAND});
    ASSERT_EQ(install.Wait().status, 0) << install.Wait();
    // The installed tree has to work from a place other than the prefix it was installed to.
    fs::rename(home.Path("prefix"), home.Path("moved"));

    const Outcome run = Run({"scan"}, {.program = home.Path("moved/bin/kiv-agent")});
    EXPECT_EQ(run.status, 0) << run;
    EXPECT_THAT(run.err, Not(ContainsRegex("unknown|cannot monitor|not supported")));

    Run({"dump"});
    const std::string dump = home.Read("work/im/im_baseline.txt");
    // The s suffix makes all elements std::string, without which the type of the braced list could
    // not be deduced.
    for (const std::string& entity : {";File;/etc/passwd;"s, "sha256="s,
                                      ";User;" + UserText(0) + ";", ";Group;" + GroupText(0) + ";"})
        EXPECT_TRUE(dump.find(entity) != std::string::npos) << entity;
}

} // namespace
} // namespace KivTest
