/*
 * Runs file and directory scans over a temporary tree and checks which entities the walk reaches.
 * A test lays out files and links, adds sets, patterns or features, and then lets Baseline store
 * the present state; Keys shows what was stored, and Changes scans again and gives the
 * differences. Where the result alone can't show that a directory was left unread, the trace in
 * the log does. ResumedWalk puts its own scanner in place to start from a checkpoint.
 */
#include "plugins/im/scanners/FileIntegrityScanThread.h"
#include "plugins/im/stats/ScanProgress.h"
#include "tests/plugins/im/scanners/TreeFixture.h"

#include <fcntl.h>
#include <unistd.h>

namespace KivTest {
namespace {

using namespace KivCore;
using namespace KivPluginIm;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

using DirectoryWalk = TreeFixture;

TEST_F(DirectoryWalk, GivesDirectoriesToOneScannerAndAllElseToTheOther)
{
    tree.Write("a/.hidden", "");
    tree.Write("a-b/c/file", "");
    // No set here follows links, yet a link that leads to a directory belongs to the directory
    // scanner. All others, even those that lead nowhere or to themselves, belong to the file
    // scanner.
    Link("to-directory", "a");
    Link("to-file", "a/.hidden");
    Link("dangling", "nowhere");
    Link("loop", "loop");
    AddFileSet({});
    AddDirectorySet({});

    Baseline("Directory");
    EXPECT_THAT(Keys(), ElementsAre("a", "a-b", "a-b/c", "to-directory"));
    // Without this, the keys of the directory scan would show up among those of the file scan.
    db.ExecuteUpdate("DELETE FROM Entitys");
    Baseline("File");
    EXPECT_THAT(Keys(), ElementsAre("a-b/c/file", "a/.hidden", "dangling", "loop", "to-file"));
}

// So that a person who watches a long scan of one large set sees it advance.
TEST_F(DirectoryWalk, CountsTheEntitiesItFindsAndChecks)
{
    for (const char* name : {"a", "b", "c/d"})
        tree.Write(name, "");
    AddFileSet({});
    ResetScanProgress();
    Baseline();
    EXPECT_EQ(GetScanProgress(), (ScanProgress{.found = 3, .checked = 3, .earlier = 0}));

    tree.Write("e", "");
    ResetScanProgress();
    EXPECT_THAT(Changes(), ElementsAre("create e"));
    // The three files of the baseline are the earlier count, against which a watcher can measure
    // the progress of this scan.
    EXPECT_EQ(GetScanProgress(), (ScanProgress{.found = 4, .checked = 4, .earlier = 3}));
}

TEST_F(DirectoryWalk, ListsNoDirectoryThatThePatternsCannotReach)
{
    for (const char* name :
         {"a.conf", "a.txt", "x/b.conf", "x/no.conf", "x/deep/c.conf", "y/d.conf"})
        tree.Write(name, "");
    const long long set = AddFileSet({});
    AddPattern(set, "*.conf");
    AddPattern(set, "x/*.conf");
    AddPattern(set, "x/no*", true);

    // The trace names each directory that is listed.
    EnableTrace(CFileIntegrityScanThread::s_Trace);
    Baseline();
    DisableAllTraces();

    EXPECT_THAT(Keys(), ElementsAre("a.conf", "x/b.conf"));
    // The space after the x ends the path in the trace, so that a line for x/deep couldn't satisfy
    // this.
    EXPECT_THAT(log.Text(), HasSubstr("Directory=" + tree.Path("x ")));
    EXPECT_THAT(log.Text(), Not(HasSubstr(tree.Path("x/deep"))));
    EXPECT_THAT(log.Text(), Not(HasSubstr(tree.Path("y"))));
}

TEST_F(DirectoryWalk, TakesPatternsRelativeToEachDirectoryThatTheExpressionSelects)
{
    for (const char* name :
         {"user1/.ssh/key", "user2/.ssh/key", "user2/key", "other/.ssh/key", "user3"})
        tree.Write(name, "");
    // The expression selects user1 and user2, and the pattern is applied from each of them. That
    // leaves out user2/key, which isn't in .ssh, and other/.ssh/key, whose directory isn't
    // selected.
    AddPattern(AddFileSet({.expression = "/user[^/]*(/.+)?$"}), ".ssh/*");

    Baseline();
    EXPECT_THAT(Keys(), ElementsAre("user1/.ssh/key", "user2/.ssh/key"));
}

TEST_F(DirectoryWalk, AbortsOnAnExpressionThatDoesNotCompile)
{
    AddFileSet({.expression = "(a|b"});

    Baseline();
    // A bar separates the fields of an event in this text, so the one inside the expression has to
    // be replaced first.
    EXPECT_THAT(AgentEvents(8050), ElementsAre("1|Rule||" + ToBytes(ReplaceBars("(a|b"))));
    EXPECT_THAT(Failures(), ElementsAre("File scan aborted"));
}

TEST_F(DirectoryWalk, FollowsLinksButNotInCirclesOrIntoTheKernelsFileSystems)
{
    tree.Write("base/a/file", "");
    tree.Write("outside/other", "");
    // The links lead to their own directory, to its parent and, by way of outside, back to the
    // base. What lies outside the base is still reached through a link, under the name of that
    // link: base/out/other.
    Link("base/a/self", ".");
    Link("base/a/up", "..");
    Link("base/out", "../outside");
    Link("outside/back", "../base");
    Link("base/proc", "/proc");
    AddFileSet({.followLinks = true, .base = "base"});

    Baseline();
    EXPECT_THAT(Keys(), ElementsAre("base/a/file", "base/out/other"));
}

TEST_F(DirectoryWalk, LeavesOutTheAgentsWorkDirectoryUnderAnyName)
{
    dom.Set(Property::kWorkPath, FromBytes(tree.Path("agent")));
    // The name agentx only begins like the work directory. It must stay in, so whole path
    // components have to be compared.
    const Texts names{"agent/si.db",
                      "agent/si.db-wal",
                      "agent/events.jsonl",
                      "agent/agent-events.log",
                      "agent/im/im_baseline.txt",
                      "agentx/file",
                      "other"};
    for (const std::string& name : names)
        tree.Write(name, "1");
    // The link itself is an entity of the directory set, but nothing is reported from behind it.
    // The set based on agent/im, inside the work directory, yields nothing at all.
    Link("link", "agent");
    AddFileSet({.followLinks = true});
    AddFileSet({.base = "agent/im"});
    AddDirectorySet({.attributes = {"lastModified"}, .followLinks = true});
    Baseline("File");
    Baseline("Directory");
    EXPECT_THAT(Keys(), ElementsAre("agentx", "agentx/file", "link", "other"));

    // The new content has the same length as the old, so it is the digest that tells the two
    // updates.
    for (const std::string& name : names)
        tree.Write(name, "2");
    EXPECT_THAT(Changes("File"), ElementsAre("update agentx/file", "update other"));
    EXPECT_THAT(Keys(), ElementsAre("agentx", "agentx/file", "link", "other"));
}

TEST_F(DirectoryWalk, TestsForExecutablesWithoutBlockingOnAFifo)
{
    // The FIFO has its execute bits set, so the mode alone doesn't rule it out, and opening it to
    // look at its content would wait for a writer that never comes.
    ASSERT_EQ(mkfifo(tree.Path("fifo").c_str(), 0755), 0);
    ASSERT_EQ(chmod(tree.Write("bin/tool", "").c_str(), 0755), 0);
    tree.Write("bin/notes", "");
    const long long set = AddFileSet({});
    AddFeature(set, "EXECUTABLE", "true");
    // A set with nothing but an excluding pattern still takes all the rest.
    AddPattern(set, "*.bak", true);

    Baseline();
    EXPECT_THAT(Keys(), ElementsAre("bin/tool"));
}

TEST_F(DirectoryWalk, AScanOfSomeRulesStillYieldsToTheSetsOfTheOthers)
{
    tree.Write("own", "");
    tree.Write("inner/file", "");
    // The outer set gives up what lies under the base of another set, here inner/file.
    AddFeature(AddFileSet({}), "whereBaseInOtherSet", "false");
    AddRule(2, "Inner");
    db.ExecuteUpdate("UPDATE FileSets SET integrityRuleId=2 WHERE entitySetId=?1",
                     AddFileSet({.base = "inner"}));
    Baseline();

    // Rule 2 isn't part of this scan, but its set must still be known to it. Otherwise the outer
    // set would claim inner/file and report it as created.
    EXPECT_THAT(Scan(ScanKind::Incremental, "File", {1}), IsEmpty());
    EXPECT_THAT(Keys(), ElementsAre("inner/file", "own"));
}

TEST_F(DirectoryWalk, KeepsEveryNameApartWhateverItsBytes)
{
    // The last is the valid encoding of the character that stands for the byte 0xFF.
    const Texts names{
        "\xFF", "\xFE", "ÿ", "a\nb", "x.log\n", "\xC3/\xED\xA0\x80", "\xF4\x80\x83\xBF"};
    // Among the names are single bytes that can't occur in UTF-8, a lead byte without its
    // continuation as a directory, and an encoded surrogate.
    for (const std::string& name : names)
        tree.Write(name, "1");
    Link("link", "\xFF");
    const long long set = AddFileSet({.attributes = {"sha256", "symLinkPath"}});
    AddPattern(set, "**");
    // In many regular expressions a dollar sign also matches before a final newline. The name
    // "x.log\n" must not be excluded that way.
    AddPattern(set, "*.log", true);
    Baseline();
    EXPECT_THAT(log.Text(), HasSubstr("Found illegal utf8 char in the path."));

    // If both targets were read as the same replacement character, this change would go unnoticed.
    Link("link", "\xFE");
    EXPECT_THAT(Changes(), ElementsAre("update link"));
    EXPECT_EQ(AttributesOf("link"), (Attributes{{"symLinkPath", "\xFE"}}));
    // Changing one file at a time shows that each name leads back to its own entity and to no
    // other.
    for (const std::string& name : names) {
        tree.Write(name, "2");
        EXPECT_THAT(Changes(), ElementsAre("update " + name));
    }
}

TEST_F(DirectoryWalk, ReachesFilesFarBeyondTheLongestPath)
{
    std::string directory = "top";
    tree.MakeDir(directory);
    // Each level adds 7 bytes, 7700 in all, while Linux takes at most 4096 for a path in one call.
    // So every directory is made relative to a descriptor of its parent.
    for (int level = 0; level < 1100; ++level) {
        directory += "/deeper";
        const PathAt at(FromBytes(tree.Path(directory)));
        ASSERT_EQ(mkdirat(at.Directory(), at.Name(), 0700), 0);
    }
    const wxString file = FromBytes(tree.Path(directory + "/file"));
    const PathAt link(file + ".link");
    ASSERT_TRUE(OpenFile(file, O_WRONLY | O_CREAT, 0600).WriteAll("1"));
    ASSERT_EQ(symlinkat("file", link.Directory(), link.Name()), 0);
    AddFileSet({.attributes = {"sha256", "symLinkPath"}, .followLinks = true});
    Baseline();

    ASSERT_TRUE(OpenFile(file, O_WRONLY).WriteAll("2"));
    // The link is updated along with the file since the set follows links, while its symLinkPath
    // is still the bare target.
    EXPECT_EQ(Changes(),
              (Texts{"update " + directory + "/file", "update " + directory + "/file.link"}));
    EXPECT_EQ(AttributesOf(directory + "/file.link")["symLinkPath"], "file");
    EXPECT_THAT(Failures(), IsEmpty());
}

class ResumedWalk : public TreeFixture
{
    class Scanner : public CFileIntegrityScanThread
    {
    public:
        using CFileIntegrityScanThread::CFileIntegrityScanThread;

        bool OnMatchEntities() override
        {
            // Must come before the call of the base method, which takes the place to resume from
            // out of the subscan.
            m_subscan->Set(m_subscan->m_checkpointInfo, checkpoint);
            return CFileIntegrityScanThread::OnMatchEntities();
        }

        wxString checkpoint;
    };

    std::unique_ptr<CIntegrityScanThread>
    CreateScanner(std::unique_ptr<CSqlSubscan> subscan) override
    {
        // The text is copied when the scanner is made, so a test must set it before it starts the
        // scan.
        auto scanner = std::make_unique<Scanner>(dom, std::move(subscan));
        scanner->checkpoint = checkpoint;
        return scanner;
    }

protected:
    wxString checkpoint;
};

TEST_F(ResumedWalk, SkipsTheDirectoriesUpToItsCheckpoint)
{
    for (const char* name : {"f", "a/f", "b/f", "b/c/f", "b-c/f"})
        tree.Write(name, "");
    AddFileSet({});
    // The checkpoint is the id of a set and a directory. The set added first comes before it and
    // is skipped whole; otherwise "f" would be among the keys. In the second set the walk has
    // passed the top, a and b themselves, but neither b/c nor b-c.
    checkpoint = Format("%d:%s", AddFileSet({}), tree.Path("b"));

    Baseline();
    EXPECT_THAT(Keys(), ElementsAre("b-c/f", "b/c/f"));
}

} // namespace
} // namespace KivTest
