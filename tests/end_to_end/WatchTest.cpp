/*
 * Changes a directory tree while an agent runs `watch` on it, and compares what the agent prints
 * with the changes made. A test writes the rules before it starts the agent, and each Settle
 * returns only the lines since the one before, so that an expectation covers just the changes
 * between two calls. Where a test ends with StopAndExpectNothingLeft, a scan after the watch may
 * find nothing but markers, which shows that the watch also brought the baseline up to date. Texts
 * on the error output tell when a start, a reload or a scan is done.
 */
#include "tests/end_to_end/WatchFixture.h"
#include "tests/support/WaitUntil.h"

#include <cstring>
#include <fstream>

#include <fcntl.h>

namespace KivTest {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::UnorderedElementsAre;
using testing::UnorderedElementsAreArray;
namespace fs = std::filesystem;

using Watch = WatchFixture;

// Runs a test once for each event mode that the suite below lists. The tests of the plain fixture
// stay with the default of Settings, which is 2.
class WatchInEventMode : public WatchFixture, public testing::WithParamInterface<int>
{
};
INSTANTIATE_TEST_SUITE_P(, WatchInEventMode, testing::Values(1, 2));

TEST_P(WatchInEventMode, ReportsWhatItMissedAndThenWhatHappens)
{
    for (const char* name : {"w/early", "w/saved", "w/deleted", "w/dir/\xff"})
        tree.Write(name, name);
    Configure(FileRule(1, "w"), Settings(GetParam()));
    // Records the four files, so that the edit after it is the one difference that the watch can
    // find at its start.
    ASSERT_EQ(Run({"scan"}).status, 0);
    tree.Write("w/early", "while nobody watched");

    ASSERT_NO_FATAL_FAILURE(StartWatching());
    // Read without Settle, since what was missed must be printed by the time the agent says that
    // it is watching. The Settle after it takes this line out of the next result.
    EXPECT_THAT(Changes(agent->Out()), ElementsAre("updated File w/early"));
    Settle();

    // The draft lies outside "w", so that its move onto w/saved is seen from one side only. It
    // must count as an update of the key, not as a deletion and a creation.
    tree.Write("draft", "new text");
    Move("draft", "w/saved");
    fs::remove(tree.Path("w/deleted"));
    Move("w/dir", "w/moved");
    EXPECT_THAT(Changes(Settle()),
                UnorderedElementsAre("updated File w/saved", "deleted File w/deleted",
                                     "renamed File w/dir/\\xff -> w/moved/\\xff"));
    EXPECT_THAT(agent->Err(), Not(HasSubstr("missed")));
    StopAndExpectNothingLeft();
}

TEST_P(WatchInEventMode, TellsAMoveIntoADirectoryMadeAMomentBefore)
{
    tree.Write("w/d/a", "x");
    tree.Write("w/d/sub/b", "y");
    Configure(FileRule(1, "w"), Settings(GetParam()));
    ASSERT_NO_FATAL_FAILURE(StartWatching());

    // inotify watches single directories, so the move may come before w/new/sub has a watch of its
    // own. The files must still be told as renamed, not as deleted and created.
    tree.MakeDir("w/new/sub");
    Move("w/d", "w/new/sub/d");
    EXPECT_THAT(Changes(Settle()),
                UnorderedElementsAre("renamed File w/d/a -> w/new/sub/d/a",
                                     "renamed File w/d/sub/b -> w/new/sub/d/sub/b"));
    EXPECT_THAT(agent->Err(), Not(HasSubstr("missed")));
    StopAndExpectNothingLeft();
}

TEST_P(WatchInEventMode, LosesNoFileOfABurst)
{
    constexpr size_t kFiles = 2000;
    Configure(FileRule(1, "w"), Settings(GetParam()));
    ASSERT_NO_FATAL_FAILURE(StartWatching());
    // Spreads the files over 50 directories of 40 each, file 57 going to w/7/57. The directories
    // are new too, so files may appear in one before it is watched.
    for (size_t i = 0; i < kFiles; ++i)
        tree.Write("w/" + std::to_string(i % 50) + '/' + std::to_string(i), "");

    // The exact count fails for a file that is reported twice as well as for one that is lost.
    const auto changes = Changes(Settle());
    EXPECT_EQ(
        std::ranges::count_if(changes, [](auto& line) { return line.starts_with("created"); }),
        kFiles);
    StopAndExpectNothingLeft();
}

TEST_F(Watch, SaysSoAndScansWhenADirectoryIsMovedOut)
{
    tree.Write("w/dir/f", "x");
    Configure(FileRule(1, "w"), Settings());
    ASSERT_NO_FATAL_FAILURE(StartWatching());

    // No rule covers the new place, so nothing tells where the directory went. To the rule its
    // file is gone, and the agent has to say that it may have missed changes and scan.
    Move("w/dir", "outside");
    EXPECT_THAT(Changes(Settle()), ElementsAre("deleted File w/dir/f"));
    EXPECT_THAT(agent->Err(), HasSubstr("changes may have been missed"));
    EXPECT_TRUE(agent->WaitForErr("Scan finished"));
    StopAndExpectNothingLeft();
}

TEST_F(Watch, ScansWhatTheLimitOfWatchesLeavesUnwatchedUntilItCanWatchIt)
{
    // With "w" there are 301 directories for 100 watches, which leaves 201 unwatched. Once 250 of
    // them are removed, the 50 kept and "w" need only 51 watches, so that all can be watched
    // again.
    constexpr int kDirectories = 300, kWatches = 100, kKept = 50;
    const auto file = [](int i) { return "w/" + std::to_string(i) + "/f"; };
    // Counts over the whole output since the start, whatever Settle has taken already.
    const auto count = [&](std::string_view operation) {
        return std::ranges::count_if(Changes(agent->Out()), [&](const std::string& change) {
            return change.starts_with(operation);
        });
    };
    for (int i = 0; i < kDirectories; ++i)
        tree.Write(file(i), "x");
    Configure(FileRule(1, "w"), Settings());
    ASSERT_NO_FATAL_FAILURE(
        StartWatching({}, {.environment = {"KIV_TEST_MAX_WATCHES=" + std::to_string(kWatches)}}));
    // The watched directory "w" takes a watch too.
    ASSERT_TRUE(agent->WaitForErr(std::to_string(kDirectories + 1 - kWatches) +
                                  " directories are not watched"))
        << agent->Err();
    EXPECT_THAT(agent->Err(), HasSubstr("raise fs.inotify.max_user_watches"));

    for (int i = 0; i < kDirectories; ++i)
        tree.Write(file(i), "edited");
    // An edit in an unwatched directory is found by a scan only, and a marker may be reported
    // before that. So the total is polled for, and Settle then just clears the lines away.
    EXPECT_TRUE(WaitUntil([&] { return count("updated File") == kDirectories; })) << agent->Out();
    Settle();

    for (int i = kKept; i < kDirectories; ++i)
        fs::remove_all(tree.Path("w/" + std::to_string(i)));
    EXPECT_TRUE(agent->WaitForErr("Every directory is watched again"));
    EXPECT_TRUE(WaitUntil([&] { return count("deleted File") == kDirectories - kKept; }))
        << agent->Out();
    Settle();

    // Now the events tell of each change before the markers that follow it.
    for (int i = 0; i < kKept; ++i)
        tree.Write(file(i), "watched");
    EXPECT_EQ(Changes(Settle()).size(), kKept);
    EXPECT_THAT(agent->Err(), Not(HasSubstr("missed")));
    StopAndExpectNothingLeft();
}

// Hard links give one file several names. A change through one name alters what is read through
// each of them, while the watch on a directory tells only of the name that was used there.
class WatchLinks : public WatchFixture
{
protected:
    void Append(std::string_view name) const
    {
        // Appending changes the file in place, so that its other names see the change, where a new
        // file moved over the name would part it from them. The stream is a temporary, so the text
        // is written out when the statement ends.
        std::ofstream(tree.Path(name), std::ios::app) << "more";
    }

    void Link(std::string_view from, std::string_view to) const
    {
        // A hard link can only be made in a directory that exists, so what precedes the last slash
        // is created first.
        fs::create_directories(tree.Path(to).substr(0, tree.Path(to).rfind('/')));
        fs::create_hard_link(tree.Path(from), tree.Path(to));
    }
};

TEST_F(WatchLinks, TellAChangeThroughOneNameForEachNameInTheSets)
{
    tree.Write("w/a/f", "first");
    tree.Write("w/a/single", "alone");
    Link("w/a/f", "w/b/g");
    Configure(FileRule(1, "w"), Settings());
    ASSERT_NO_FATAL_FAILURE(StartWatching());

    Append("w/a/f");
    EXPECT_THAT(Changes(Settle()),
                UnorderedElementsAre("updated File w/a/f", "updated File w/b/g"));
    // The mode belongs to the file and not to a name, so a change through the second name must be
    // told for the first one too.
    fs::permissions(tree.Path("w/b/g"), fs::perms(0600));
    EXPECT_THAT(Changes(Settle()),
                UnorderedElementsAre("updated File w/a/f", "updated File w/b/g"));
    Append("w/a/single");
    EXPECT_THAT(Changes(Settle()), ElementsAre("updated File w/a/single"));

    // A name made while watching, through which the names that were read with no other change.
    Link("w/a/f", "w/c/h");
    EXPECT_THAT(Changes(Settle()), ElementsAre("created File w/c/h"));
    Append("w/c/h");
    EXPECT_THAT(Changes(Settle()), UnorderedElementsAre("updated File w/a/f", "updated File w/b/g",
                                                        "updated File w/c/h"));

    // The name that a change was made through may be gone before the change is taken.
    Append("w/b/g");
    fs::remove(tree.Path("w/b/g"));
    const auto changes = Changes(Settle());
    // Whether w/b/g is still told as updated depends on whether the agent reads it before it is
    // gone. So this check asks for the three certain lines, and the next one allows that fourth
    // besides them and nothing else.
    EXPECT_THAT(changes, testing::IsSupersetOf(
                             {"updated File w/a/f", "updated File w/c/h", "deleted File w/b/g"}));
    EXPECT_THAT(changes, testing::Each(testing::AnyOf("updated File w/a/f", "updated File w/c/h",
                                                      "updated File w/b/g", "deleted File w/b/g")));
    EXPECT_THAT(agent->Err(), Not(HasSubstr("missed")));
    StopAndExpectNothingLeft();
}

TEST_F(WatchLinks, LeaveToTheNextScanWhatIsChangedThroughANameOutsideTheSets)
{
    tree.Write("w/f", "first");
    Link("w/f", "outside/f");
    Configure(FileRule(1, "w"), Settings());
    ASSERT_NO_FATAL_FAILURE(StartWatching());

    Append("w/f");
    EXPECT_THAT(Changes(Settle()), ElementsAre("updated File w/f"));
    // The name used lies in a directory that no rule covers, so no event comes for it, although
    // the content of w/f is now different.
    Append("outside/f");
    EXPECT_THAT(Settle(), IsEmpty());

    // Stopped by hand, because StopAndExpectNothingLeft would reject the update that the scan has
    // to find here.
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait().status, 0);
    EXPECT_THAT(ScanChanges(), ElementsAre("updated File w/f"));
    EXPECT_THAT(last.err, Not(HasSubstr("si.db")));
}

TEST_F(Watch, ReloadsAGoodConfigurationAndKeepsGoingAfterABadOne)
{
    tree.Write("v/old", "x");
    Configure(FileRule(1, "w"), Settings());
    const std::string syslog = home.Path("absent.sock");
    ASSERT_NO_FATAL_FAILURE(StartWatching({"--set", "kiv.syslog.integrity.destination=" + syslog}));

    // The element is never closed, so this is not well-formed XML and the reload has to fail. The
    // file made after it shows that rule 1 is still in force.
    home.Write("config.xml", "<SecurityConfiguration>");
    agent->Signal(SIGHUP);
    ASSERT_TRUE(agent->WaitForErr("the previous configuration stays in force"));
    tree.Write("w/first", "");
    EXPECT_THAT(Changes(Settle()), ElementsAre("created File w/first"));

    Configure(FileRule(1, "w") + FileRule(2, "v"), Settings());
    agent->Signal(SIGHUP);
    // Made while the reload may be under way. It has to be reported exactly once, whether the old
    // or the new configuration sees it.
    tree.Write("w/meanwhile", "");
    // The second "watching" tells that the reload is done. Were v/old removed earlier, rule 2
    // might never have recorded it and would have no deletion to report.
    ASSERT_TRUE(
        WaitUntil([&] { return std::ranges::count(Lines(agent->Err()), "watching") == 2; }));
    fs::remove(tree.Path("v/old"));
    EXPECT_THAT(Changes(Settle()), ElementsAre("created File w/meanwhile", "deleted File v/old"));
    // Once at the start and once at each reload, however many events it loses.
    EXPECT_THAT(Lines(agent->Err()),
                Contains(HasSubstr("destination \"" + syslog + "\" cannot be opened")).Times(3));
    StopAndExpectNothingLeft();
}

TEST_F(Watch, NamesTheSetsThatItCannotCover)
{
    Configure(FileRule(1, "w") + R"(
        <IntegrityRule id='2' name='Odd' allowOnChange='true'>
          <FileSet base='/'><Include key='no-such-file'/></FileSet>
          <DirectorySet base='/no-such-*'/>
          <FileSet base='$TREE/*/*' followLinks='true'/>
        </IntegrityRule>)",
              Settings());
    ASSERT_NO_FATAL_FAILURE(StartWatching());
    EXPECT_THAT(agent->Err(), HasSubstr(R"(changes in the FileSet with the base "/")"));
    EXPECT_THAT(agent->Err(), HasSubstr(R"(in the DirectorySet with the base "/no-such-*")"));
    EXPECT_THAT(agent->Err(), HasSubstr("what links lead to is not watched"));
    EXPECT_THAT(agent->Err(), HasSubstr(tree.Path("*/*") + "\" selects nothing"));
    // This pattern matches nothing either, but its set is already named as one that is not
    // covered, and a second complaint about it must not appear.
    EXPECT_THAT(agent->Err(), Not(HasSubstr(R"("/no-such-*" selects nothing)")));
}

TEST_F(Watch, WarnsThatTheSettingLeavesSetsUnwatchedOnlyWhereThereAreSome)
{
    const std::string settings = "systemIntegrityOnchangeBackoffMinMS='20'";
    const char* warning = "ports are not watched without systemIntegrityAllowOnChange=\"true\"";
    // Neither set asks to be watched: the rule of the first forbids it, and the second turns it
    // off for itself. So the absent setting costs nothing and no warning is due.
    Configure(FileRule(1, "w") +
                  "<IntegrityRule id='2' allowOnChange='false'><UserSet/></IntegrityRule>"
                  "<IntegrityRule id='3' allowOnChange='1'><PortSet onChange='0'/></IntegrityRule>",
              settings);
    ASSERT_NO_FATAL_FAILURE(StartWatching());
    EXPECT_THAT(agent->Err(), Not(HasSubstr(warning)));

    // This set does ask for it. The value and the element are written in unusual case, which must
    // not hide them from the check.
    Configure(FileRule(1, "w") + "<IntegrityRule id='2' allowOnChange='TRUE'><groupset/>"
                                 "</IntegrityRule>",
              settings);
    agent->Signal(SIGHUP);
    ASSERT_TRUE(
        WaitUntil([&] { return std::ranges::count(Lines(agent->Err()), "watching") == 2; }));
    EXPECT_THAT(agent->Err(), HasSubstr(warning));
    StopAndExpectNothingLeft();
}

TEST_F(Watch, KeepsGoingWithoutTheSideDatabaseOfTheReceiver)
{
    // Puts a directory with a file in it where the database would be, so that no database can be
    // opened at that path. The option below asks for one on disk instead of in memory.
    home.Write("work/onChange.db/in the way", "");
    Configure(FileRule(1, "w"), Settings());
    ASSERT_NO_FATAL_FAILURE(StartWatching({"--set", "kix.im.OnChange.UseMemoryDb=0"}));
    tree.Write("w/new", "");
    EXPECT_THAT(Changes(Settle()), ElementsAre("created File w/new"));
    EXPECT_THAT(agent->Err(), HasSubstr("changes may have been missed"));
    StopAndExpectNothingLeft();
}

// Two names below "w" that are exchanged, as a tool that deploys a release does, each of a
// directory with that many files, or of a file where none is given.
struct ExchangeCase
{
    // Ends the name of the test, so it has to be unique and made of letters, digits and
    // underscores.
    const char* name;
    const char* a;
    const char* b;
    std::optional<int> filesInA;
    std::optional<int> filesInB;
};

class WatchAnExchange : public WatchFixture, public testing::WithParamInterface<ExchangeCase>
{
protected:
    // Returns the renames that the exchange will tell of what is made.
    std::vector<std::string> Make(const std::string& path, std::optional<int> files,
                                  const std::string& other)
    {
        if (!files) {
            tree.Write(path, "the file first at " + path);
            return {"renamed File " + path + " -> " + other};
        }
        std::vector<std::string> renames{"renamed Directory " + path + " -> " + other};
        for (int i = 0; i < *files; ++i) {
            const std::string name = "/f" + std::to_string(i);
            // The files of one directory all have the same text, so content alone cannot tell
            // which became which. The pairs have to come out by name, f7 to f7.
            tree.Write(path + name, "a file first in " + path);
            renames.push_back("renamed File " + path + name + " -> " + other + name);
        }
        return renames;
    }
};

INSTANTIATE_TEST_SUITE_P(
    , WatchAnExchange,
    testing::Values(ExchangeCase{"TwoDirectories", "w/a", "w/b", 300, 200},
                    ExchangeCase{"ADirectoryAndAFile", "w/a", "w/b", 3, {}},
                    ExchangeCase{"TwoFilesInOneDirectory", "w/a", "w/b", {}, {}},
                    ExchangeCase{"TwoFilesInTwoDirectories", "w/d/a", "w/e/b", {}, {}}),
    [](const testing::TestParamInfo<ExchangeCase>& exchange) { return exchange.param.name; });

TEST_P(WatchAnExchange, TellsTwoRenamesAndThoseOfWhatTheDirectoriesHeldAndNothingElse)
{
    const auto [name, a, b, filesInA, filesInB] = GetParam();
    // For 300 and 200 files this makes 301 and 201 renames, one of each being that of the
    // directory itself.
    std::vector<std::string> changes = Make(a, filesInA, b);
    for (std::string& rename : Make(b, filesInB, a))
        changes.push_back(std::move(rename));
    // Directories below "w" are entities as well, whose entries change.
    for (const std::string parent : {fs::path(a).parent_path(), fs::path(b).parent_path()}) {
        // Only the case with w/d/a and w/e/b adds lines here, one for w/d and one for w/e. In the
        // others both parents are "w" itself.
        if (parent != "w")
            changes.push_back("updated Directory " + parent);
    }
    Configure("<IntegrityRule id='1' name='Both' allowOnChange='true'>"
              "<FileSet base='$TREE/w'><Include key='**'/></FileSet>"
              "<DirectorySet base='$TREE/w'><Include key='**'/></DirectorySet>"
              "</IntegrityRule>",
              Settings());
    ASSERT_NO_FATAL_FAILURE(StartWatching());
    // Has to be taken before the exchange, as the story starts from the hashes that the entities
    // had until then.
    Story story(Baseline("1"), "1");

    // Swaps both names in a single step, so that neither is ever free and each rename goes onto a
    // key that is still in use.
    ASSERT_EQ(
        renameat2(AT_FDCWD, tree.Path(a).c_str(), AT_FDCWD, tree.Path(b).c_str(), RENAME_EXCHANGE),
        0)
        << std::strerror(errno);
    EXPECT_THAT(Changes(Settle()), UnorderedElementsAreArray(changes));
    // Each with the values that it had.
    story.Read(home.Path("work/events.jsonl"));
    EXPECT_THAT(story.Faults(), IsEmpty());
    EXPECT_THAT(agent->Err(), Not(HasSubstr("missed")));
    StopAndExpectNothingLeft();
}

TEST_F(Watch, DoesNotReportItsOwnWork)
{
    // The second rule covers the agent's own home, where it keeps its database and writes its
    // events. If it reported those writes, each report would cause the next.
    Configure(FileRule(1, "w") + "<IntegrityRule id='2' allowOnChange='true'><FileSet base='" +
                  home.Path() + "'/></IntegrityRule>",
              Settings());
    ASSERT_NO_FATAL_FAILURE(StartWatching());
    EXPECT_THAT(Settle(), IsEmpty());
}

} // namespace
} // namespace KivTest
