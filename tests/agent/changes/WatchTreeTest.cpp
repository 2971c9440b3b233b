#include "agent/changes/WatchTree.h"

#include "tests/support/TempDir.h"
#include "tests/support/Vandal.h"
#include "tests/support/WaitUntil.h"

#include <gmock/gmock.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace KivAgent {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::AllOf;
using testing::AnyOf;
using testing::AnyOfArray;
using testing::Contains;
using testing::Each;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::IsSupersetOf;
using testing::Not;
using testing::StartsWith;
using testing::UnorderedElementsAre;

// The tree reads only when asked, so each test decides how far the events lag behind.
class WatchTreeTest : public testing::Test
{
protected:
    static constexpr const char* kMaxWatches = "KIV_TEST_MAX_WATCHES";
    static constexpr const char* kEventsPerRead = "KIV_TEST_EVENTS_PER_READ";
    // All the events queued in a read, one, and three.
    static constexpr std::array<std::optional<int>, 3> kReadLimits{std::nullopt, 1, 3};

    // With limits on the watches and on the events of a read lower than the kernel's, where given.
    void Start(std::vector<std::string> roots = {"w"}, std::optional<int> maxWatches = {},
               std::optional<int> eventsPerRead = {})
    {
        for (std::string& root : roots)
            root = m_dir.Path(root);
        for (const auto& [variable, limit] :
             {std::pair(kMaxWatches, maxWatches), std::pair(kEventsPerRead, eventsPerRead)}) {
            if (limit)
                setenv(variable, std::to_string(*limit).c_str(), 1);
        }
        m_tree.emplace(roots, m_dir.Path("w/work"));
        unsetenv(kMaxWatches);
        unsetenv(kEventsPerRead);
    }

    void Move(std::string_view from, std::string_view to)
    {
        fs::rename(m_dir.Path(from), m_dir.Path(to));
    }

    // The changes as "rename w/a w/b", or "exchange 1 w/a w/b" and "exchange 2 w/b w/a" for the
    // halves of an exchange, without the updates of directories unless asked for.
    std::vector<std::string> Changes(bool withDirectoryUpdates = false,
                                     size_t renameLimit = SIZE_MAX)
    {
        constexpr std::array kVerbs{"create ", "update ", "delete ", "rename "};
        constexpr std::array kExchangeVerbs{"", "exchange 1 ", "exchange 2 "};
        const size_t prefix = m_dir.Path().size() + 1;
        ChangeBatch batch = m_tree->Read(0, renameLimit);
        m_gaps.merge(batch.gaps);

        std::vector<std::string> lines;
        for (const auto& [operation, path, oldPath, time, exchange] : batch.changes) {
            if (operation != Change::Operation::Update || !path.ends_with('/') ||
                withDirectoryUpdates) {
                lines.push_back((exchange == Change::Exchange::None
                                     ? kVerbs.at(static_cast<size_t>(operation))
                                     : kExchangeVerbs.at(static_cast<size_t>(exchange))) +
                                (oldPath.empty() ? "" : oldPath.substr(prefix) + ' ') +
                                path.substr(prefix));
            }
        }
        return lines;
    }

    // False where the file system cannot exchange names.
    bool Exchange(std::string_view a, std::string_view b)
    {
        return renameat2(AT_FDCWD, m_dir.Path(a).c_str(), AT_FDCWD, m_dir.Path(b).c_str(),
                         RENAME_EXCHANGE) == 0;
    }

    // Those of reads until the tree has nothing more to report.
    std::vector<std::string> AllChanges()
    {
        std::vector<std::string> changes;
        for (bool isQuiet = false; !isQuiet;) {
            std::vector<std::string> read = Changes();
            isQuiet = read.empty() && !m_tree->HasPendingRenames();
            std::ranges::move(read, std::back_inserter(changes));
        }
        return changes;
    }

    // Those of reads while another thread changes the tree, until it is done and the tree has
    // nothing more to report.
    std::vector<std::string> AllChangesOnceDone(const std::atomic_bool& isDone)
    {
        std::vector<std::string> changes;
        for (bool isQuiet = false; !isQuiet;) {
            const bool wasDone = isDone;
            std::vector<std::string> read = Changes();
            isQuiet = wasDone && read.empty() && !m_tree->HasPendingRenames();
            std::ranges::move(read, std::back_inserter(changes));
        }
        return changes;
    }

    // Those of reads until `last` is among them: a read that a limit ends may bring nothing while
    // the tree still has events to apply.
    std::vector<std::string> AllChangesUntil(const std::string& last)
    {
        std::vector<std::string> changes;
        // The caller looks for `last` among them.
        std::ignore = KivTest::WaitUntil([&] {
            std::ranges::move(AllChanges(), std::back_inserter(changes));
            return std::ranges::find(changes, last) != changes.end();
        });
        return changes;
    }

    bool Eventually(const std::string& change)
    {
        return KivTest::WaitUntil([&] { return testing::Value(Changes(), Contains(change)); });
    }

    // Those that name one of the paths.
    static std::vector<std::string> ChangesOf(const std::vector<std::string>& paths,
                                              const std::vector<std::string>& changes)
    {
        std::vector<std::string> of;
        std::ranges::copy_if(changes, std::back_inserter(of), [&](const std::string& change) {
            return std::ranges::any_of(paths, [&](const std::string& path) {
                return change.ends_with(' ' + path) ||
                       change.find(' ' + path + ' ') != std::string::npos;
            });
        });
        return of;
    }

    KivTest::TempDir m_dir;
    std::string m_root = m_dir.MakeDir("w");
    std::optional<WatchTree> m_tree;
    std::set<std::string> m_gaps;
};

TEST_F(WatchTreeTest, ReportsTheLifeOfAFileWhateverItsName)
{
    m_dir.Write("w/sub/old", "x");
    Start();
    EXPECT_THAT(Changes(true), IsEmpty());

    m_dir.Write("w/sub/\xff\n", "x");
    EXPECT_THAT(Changes(true), ElementsAre("create w/sub/\xff\n", "update w/sub/"));
    fs::permissions(m_dir.Path("w/sub/\xff\n"), fs::perms::owner_all);
    EXPECT_THAT(Changes(true), ElementsAre("update w/sub/\xff\n"));
    Move("w/sub/\xff\n", "w/b");
    Move("w/b", "outside");
    Move("outside", "w/c");
    fs::remove(m_dir.Path("w/c"));
    EXPECT_THAT(Changes(),
                ElementsAre("rename w/sub/\xff\n w/b", "delete w/b", "create w/c", "delete w/c"));
    EXPECT_THAT(m_gaps, IsEmpty());
}

TEST_F(WatchTreeTest, FollowsADirectoryInAroundAndOut)
{
    m_dir.Write("outside/sub/f", "x");
    Start();

    Move("outside", "w/a");
    EXPECT_THAT(Changes(), ElementsAre("create w/a/", "create w/a/sub/", "create w/a/sub/f"));
    Move("w/a", "w/b");
    m_dir.Write("w/b/sub/f", "y");
    EXPECT_THAT(Changes(), ElementsAre("rename w/a/ w/b/", "rename w/a/sub/ w/b/sub/",
                                       "rename w/a/sub/f w/b/sub/f"));
    m_dir.Write("w/b/sub/f", "z");
    EXPECT_THAT(Changes(), ElementsAre("update w/b/sub/f"));
    EXPECT_THAT(m_gaps, IsEmpty());

    Move("w/b", "outside");
    m_dir.Write("outside/sub/g", "x");
    // It may yet turn up in a new directory. What comes of it meanwhile is reported under its path.
    std::vector<std::string> changes;
    EXPECT_TRUE(KivTest::WaitUntil([&] {
        std::ranges::move(Changes(), std::back_inserter(changes));
        return !m_tree->HasPendingRenames();
    }));
    EXPECT_THAT(changes, IsSupersetOf({"delete w/b/sub/", "delete w/b/sub/f", "delete w/b/"}));
    EXPECT_THAT(m_gaps, ElementsAre(HasSubstr("w/b was moved out")));
}

TEST_F(WatchTreeTest, ReportsWhatARenamedDirectoryHeldAsAskedAndEachBeforeItsLaterChanges)
{
    for (const char* name : {"w/a/f1", "w/a/f2", "w/a/f3", "w/a/sub/x", "w/a/sub/y"})
        m_dir.Write(name, "x");
    Start();
    Move("w/a", "w/b");
    EXPECT_THAT(Changes(false, 0), ElementsAre("rename w/a/ w/b/"));
    EXPECT_TRUE(m_tree->HasPendingRenames());

    m_dir.Write("w/b/f2", "edited");
    fs::remove(m_dir.Path("w/b/sub/y"));
    m_dir.Write("w/a/f1", "a new file under the old name");
    m_dir.Write("w/b/new", "x");
    std::vector<std::string> changes = Changes(false, 0);
    const auto before = [&](const std::string& first, const std::string& second) {
        const auto at = [&](const std::string& change) {
            return std::ranges::find(changes, change);
        };
        return at(first) < at(second) && at(second) != changes.end();
    };
    // An update that comes right after the rename says nothing more.
    EXPECT_THAT(*std::ranges::find_if(changes, [](auto& change) { return change.ends_with("f2"); }),
                "rename w/a/f2 w/b/f2")
        << testing::PrintToString(changes);
    EXPECT_TRUE(before("rename w/a/sub/ w/b/sub/", "rename w/a/sub/y w/b/sub/y"));
    EXPECT_TRUE(before("rename w/a/sub/y w/b/sub/y", "delete w/b/sub/y"));
    EXPECT_TRUE(before("rename w/a/f1 w/b/f1", "create w/a/f1"));
    EXPECT_THAT(changes, Not(Contains(HasSubstr("f3"))));

    for (std::vector<std::string> rest; m_tree->HasPendingRenames();) {
        rest = Changes(false, 1);
        changes.insert(changes.end(), rest.begin(), rest.end());
    }
    const auto renames = std::ranges::count_if(
        changes, [](const std::string& change) { return change.starts_with("rename "); });
    EXPECT_EQ(renames, 6) << testing::PrintToString(changes);
    EXPECT_THAT(changes, IsSupersetOf({"rename w/a/f3 w/b/f3", "rename w/a/sub/x w/b/sub/x"}));
    EXPECT_THAT(changes, Not(Contains(HasSubstr("w/b/new "))));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// Each rename is read when the directory has moved on, and another has its first name.
TEST_F(WatchTreeTest, ReportsTheRenamesOfADirectoryThatMovedOnBeforeTheyWereRead)
{
    for (const char* name : {"a", "b", "c"})
        m_dir.Write(std::string("w/d/") + name, "x");
    Start();
    Move("w/d", "w/e");
    Move("w/e", "w/f");
    Move("w/f", "w/g");
    m_dir.Write("w/e/a", "new");
    m_dir.Write("w/f/b", "new");
    std::vector<std::string> changes;
    EXPECT_TRUE(KivTest::WaitUntil([&] {
        std::ranges::move(Changes(), std::back_inserter(changes));
        return !m_tree->HasPendingRenames();
    }));
    EXPECT_THAT(changes,
                IsSupersetOf({"rename w/d/ w/e/", "rename w/e/ w/f/", "rename w/f/ w/g/",
                              "create w/e/", "create w/e/a", "create w/f/", "create w/f/b"}));
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_THAT(changes, Contains(std::string("rename w/f/") + name + " w/g/" + name));
        EXPECT_THAT(changes, Not(Contains(std::string("create w/g/") + name)));
    }
    EXPECT_THAT(changes, Each(Not(StartsWith("delete"))));
}

TEST_F(WatchTreeTest, CatchesUpWithDirectoriesThatMovedBeforeTheyWereWatched)
{
    Start();
    m_dir.Write("w/a/first", "x");
    Move("w/a", "w/b");
    m_dir.Write("w/a/second", "x");
    EXPECT_THAT(Changes(), IsSupersetOf({"create w/b/first", "create w/a/second"}));

    m_dir.Write("w/a/second", "y");
    m_dir.Write("w/b/first", "y");
    EXPECT_THAT(Changes(), ElementsAre("update w/a/second", "update w/b/first"));
}

struct ExchangeCase
{
    const char* name;
    std::vector<const char*> files; // below "w"
    const char* a;
    const char* b;
    std::vector<std::string> changes;
};

class ExchangeInWatchTree : public WatchTreeTest, public testing::WithParamInterface<ExchangeCase>
{
};

INSTANTIATE_TEST_SUITE_P(
    , ExchangeInWatchTree,
    testing::Values(ExchangeCase{"TwoFilesInOneDirectory",
                                 {"a", "b"},
                                 "w/a",
                                 "w/b",
                                 {"exchange 1 w/a w/b", "exchange 2 w/b w/a"}},
                    ExchangeCase{"TwoFilesInTwoDirectories",
                                 {"d/a", "e/b"},
                                 "w/d/a",
                                 "w/e/b",
                                 {"exchange 1 w/d/a w/e/b", "exchange 2 w/e/b w/d/a"}},
                    ExchangeCase{"ADirectoryAndAFile",
                                 {"a/f", "b"},
                                 "w/a",
                                 "w/b",
                                 {"rename w/a/ w/b/", "rename w/b w/a", "rename w/a/f w/b/f"}},
                    // Of the entries that both hold, those of one type are exchanged as well.
                    ExchangeCase{"TwoDirectories",
                                 {"a/only-a", "a/both", "a/s/f", "a/t/g", "b/both", "b/s/f", "b/t"},
                                 "w/a",
                                 "w/b",
                                 {"exchange 1 w/a/ w/b/", "exchange 2 w/b/ w/a/",
                                  "exchange 1 w/a/both w/b/both", "exchange 2 w/b/both w/a/both",
                                  "rename w/a/only-a w/b/only-a", "exchange 1 w/a/s/ w/b/s/",
                                  "exchange 2 w/b/s/ w/a/s/", "exchange 1 w/a/s/f w/b/s/f",
                                  "exchange 2 w/b/s/f w/a/s/f", "rename w/a/t/ w/b/t/",
                                  "rename w/a/t/g w/b/t/g", "rename w/b/t w/a/t"}}),
    [](const testing::TestParamInfo<ExchangeCase>& exchange) { return exchange.param.name; });

TEST_P(ExchangeInWatchTree, ReportsTwoRenamesAndThoseOfWhatTheDirectoriesHold)
{
    for (const char* file : GetParam().files)
        m_dir.Write("w/"s + file, file);
    Start();
    if (!Exchange(GetParam().a, GetParam().b))
        GTEST_SKIP() << "the file system cannot exchange names";
    EXPECT_THAT(Changes(), testing::UnorderedElementsAreArray(GetParam().changes));
    EXPECT_THAT(m_gaps, IsEmpty());

    // What each directory holds is watched under its new name.
    const auto exchanged = [&](std::string path) {
        for (const auto& [from, to] :
             {std::pair(GetParam().a, GetParam().b), std::pair(GetParam().b, GetParam().a)}) {
            if (path.starts_with(from + "/"s))
                return to + path.substr(std::strlen(from));
        }
        return path;
    };
    std::vector<std::string> creations;
    for (const char* file : GetParam().files) {
        const std::string path = exchanged("w/"s + file) + ".new";
        m_dir.Write(path, "x");
        creations.push_back("create " + path);
    }
    EXPECT_THAT(Changes(), testing::UnorderedElementsAreArray(creations));
}

// The kernel queues the second rename of an exchange right after the first, and a read of the
// events may come between the two: here each read takes two events, the two halves of a rename.
TEST_P(ExchangeInWatchTree, ReportsTheSameWhereAReadEndsBetweenTheTwoRenames)
{
    for (const char* file : GetParam().files)
        m_dir.Write("w/"s + file, file);
    Start({"w"}, {}, 2);
    if (!Exchange(GetParam().a, GetParam().b))
        GTEST_SKIP() << "the file system cannot exchange names";
    const std::vector<std::string> changes = AllChanges();
    EXPECT_THAT(changes, testing::UnorderedElementsAreArray(GetParam().changes));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// A directory renamed and at once exchanged with another: where a read ends with the rename, the
// new name holds the other directory already, and the events of the exchange say why.
TEST_F(WatchTreeTest, ReportsAnExchangeOfARenamedDirectoryThatAReadEndsBefore)
{
    for (const char* name : {"w/a/f", "w/a/g", "w/c/f", "w/c/h"})
        m_dir.Write(name, name);
    Start({"w"}, {}, 2);
    Move("w/a", "w/b");
    if (!Exchange("w/b", "w/c"))
        GTEST_SKIP() << "the file system cannot exchange names";
    const std::vector<std::string> changes = AllChanges();
    EXPECT_THAT(changes,
                testing::UnorderedElementsAre(
                    "rename w/a/ w/b/", "rename w/a/f w/b/f", "rename w/a/g w/b/g",
                    "exchange 1 w/b/ w/c/", "exchange 2 w/c/ w/b/", "exchange 1 w/b/f w/c/f",
                    "exchange 2 w/c/f w/b/f", "rename w/b/g w/c/g", "rename w/c/h w/b/h"));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// Two directories exchanged twice, in one read of the events or in several: each exchanged
// directory holds the other by the time the first exchange is applied.
TEST_F(WatchTreeTest, ReportsAnExchangeOfDirectoriesThatAreExchangedBackAtOnce)
{
    for (const char* name : {"w/a/f", "w/a/g", "w/c/f", "w/c/h"})
        m_dir.Write(name, name);
    for (const std::optional<int> eventsPerRead : {std::optional<int>(), std::optional(2)}) {
        SCOPED_TRACE(eventsPerRead ? "two events a read" : "one read");
        Start({"w"}, {}, eventsPerRead);
        if (!Exchange("w/a", "w/c") || !Exchange("w/a", "w/c"))
            GTEST_SKIP() << "the file system cannot exchange names";
        // Either half may come first.
        std::vector<std::string> changes = AllChanges();
        for (std::string& change : changes) {
            if (change.starts_with("exchange "))
                change.erase(sizeof "exchange", 2);
        }
        EXPECT_THAT(changes,
                    testing::UnorderedElementsAre(
                        "exchange w/a/ w/c/", "exchange w/c/ w/a/", "exchange w/a/f w/c/f",
                        "exchange w/c/f w/a/f", "rename w/a/g w/c/g", "rename w/c/h w/a/h",
                        "exchange w/a/ w/c/", "exchange w/c/ w/a/", "exchange w/a/f w/c/f",
                        "exchange w/c/f w/a/f", "rename w/c/g w/a/g", "rename w/a/h w/c/h"));
        EXPECT_THAT(m_gaps, IsEmpty());
    }
}

// No rename replaces a directory that holds entries: the rename of one onto it that ends a read
// is the first half of an exchange, though the old name may be empty again by the time it is looked
// at, and the second half is waited for.
TEST_F(WatchTreeTest, ReportsAnExchangeThatAReadEndsWithinWhereTheFirstDirectoryHasMovedOn)
{
    for (const char* name : {"w/a/f", "w/a/g", "w/a/s/f", "w/b/f", "w/b/h", "w/b/s/f"})
        m_dir.Write(name, name);
    // A read of two events ends after the first rename.
    Start({"w"}, {}, 2);
    if (!Exchange("w/a", "w/b"))
        GTEST_SKIP() << "the file system cannot exchange names";
    m_dir.MakeDir("w/n/sub");
    Move("w/a", "w/n/sub/d");
    EXPECT_THAT(AllChanges(),
                UnorderedElementsAre("exchange 1 w/a/ w/b/", "exchange 2 w/b/ w/a/",
                                     "exchange 1 w/a/f w/b/f", "exchange 2 w/b/f w/a/f",
                                     "exchange 1 w/a/s/ w/b/s/", "exchange 2 w/b/s/ w/a/s/",
                                     "exchange 1 w/a/s/f w/b/s/f", "exchange 2 w/b/s/f w/a/s/f",
                                     "rename w/a/g w/b/g", "rename w/b/h w/a/h", "create w/n/",
                                     "create w/n/sub/", "rename w/a/ w/n/sub/d/",
                                     "rename w/a/f w/n/sub/d/f", "rename w/a/h w/n/sub/d/h",
                                     "rename w/a/s/ w/n/sub/d/s/", "rename w/a/s/f w/n/sub/d/s/f"));
    EXPECT_THAT(m_gaps, IsEmpty());
}

TEST_F(WatchTreeTest, ReportsTheHalvesOfAnExchangeTogetherAndBeforeLaterChanges)
{
    for (const char* name : {"w/a/f", "w/a/g", "w/b/f", "w/b/g"})
        m_dir.Write(name, "x");
    Start();
    if (!Exchange("w/a", "w/b"))
        GTEST_SKIP() << "the file system cannot exchange names";
    fs::remove(m_dir.Path("w/a/g"));
    EXPECT_THAT(Changes(false, 0),
                ElementsAre("exchange 1 w/a/ w/b/", "exchange 2 w/b/ w/a/",
                            "exchange 1 w/a/g w/b/g", "exchange 2 w/b/g w/a/g", "delete w/a/g"));
    EXPECT_THAT(Changes(), ElementsAre("exchange 1 w/a/f w/b/f", "exchange 2 w/b/f w/a/f"));
}

// The kernel hands out only whole events, as many as fit, and the two of a rename may fall into two
// reads. Short old names and long new ones leave room for the first of a pair alone at the end of
// a read.
TEST_F(WatchTreeTest, ReportsEachRenameOfABurstThatFillsSeveralReads)
{
    constexpr int kFiles = 2000;
    const auto longName = [](int i) {
        return "w/renamed-with-a-name-of-forty-" + std::to_string(i);
    };
    for (int i = 0; i < kFiles; ++i)
        m_dir.Write("w/" + std::to_string(i), "x");
    Start();
    std::vector<std::string> renames;
    for (int i = 0; i < kFiles; ++i) {
        Move("w/" + std::to_string(i), longName(i));
        renames.push_back("rename w/" + std::to_string(i) + ' ' + longName(i));
    }
    EXPECT_THAT(Changes(), testing::ElementsAreArray(renames));
}

// Both directories move on from the names that the exchange gave them before its events are read,
// and the disk shows neither name taken.
TEST_F(WatchTreeTest, ReportsAnExchangeOfDirectoriesThatBothMoveOnAtOnce)
{
    m_dir.Write("w/a/sub/f", "x");
    m_dir.Write("w/b/g", "x");
    m_dir.Write("w/b/h", "x");
    Start();
    ASSERT_TRUE(Exchange("w/a", "w/b"));
    ASSERT_TRUE(Exchange("w/a/g", "w/a/h"));
    Move("w/a", "w/x");
    Move("w/x", "w/y");
    Move("w/b", "w/z");
    const std::vector<std::string> changes = AllChanges();
    EXPECT_THAT(changes, IsSupersetOf({"rename w/b/sub/f w/z/sub/f", "rename w/x/g w/y/g"}))
        << testing::PrintToString(changes);
    EXPECT_THAT(changes, Each(Not(AnyOf(StartsWith("delete"), StartsWith("create")))))
        << testing::PrintToString(changes);
    EXPECT_THAT(m_gaps, IsEmpty());

    m_dir.Write("w/z/sub/f", "y");
    m_dir.Write("w/y/g", "y");
    EXPECT_THAT(Changes(), UnorderedElementsAre("update w/z/sub/f", "update w/y/g"));
}

// Two directories exchanged, and one of them exchanged again at once, in one read or in two: with a
// third, whose name the first exchange gave it has by now, or with a directory that the other
// holds, which a listing of the other where the first exchange put it would find in the place of
// the one that it holds. Neither is listed in the place of another.
TEST_F(WatchTreeTest, ReportsAnExchangeOfDirectoriesWhoseOneIsExchangedOnAtOnce)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> files;
        std::pair<const char*, const char*> first, second;
        std::vector<std::string> renames;
        // Where the files are at the end.
        std::vector<std::string> moved;
    };
    const std::vector<Case> cases{
        {"with a third",
         {"w/a/f", "w/b/g", "w/c/h"},
         {"w/a", "w/b"},
         {"w/c", "w/a"},
         {"rename w/b/g w/a/g", "rename w/a/g w/c/g", "rename w/c/h w/a/h", "rename w/a/f w/b/f"},
         {"w/c/g", "w/a/h", "w/b/f"}},
        {"with one that the other holds",
         {"w/d/f", "w/d/s/g", "w/c/h"},
         {"w/c", "w/d"},
         {"w/d", "w/c/s"},
         {"rename w/d/f w/c/f", "rename w/c/h w/d/h", "rename w/c/s/g w/d/g",
          "rename w/d/h w/c/s/h"},
         {"w/c/f", "w/d/g", "w/c/s/h"}},
    };
    for (const Case& exchange : cases) {
        for (const std::optional<int> eventsPerRead : kReadLimits) {
            SCOPED_TRACE(exchange.what + " in reads of "s +
                         std::to_string(eventsPerRead.value_or(0)));
            fs::remove_all(m_root);
            for (const std::string& file : exchange.files)
                m_dir.Write(file, "x");
            Start({"w"}, {}, eventsPerRead);
            if (!Exchange(exchange.first.first, exchange.first.second))
                GTEST_SKIP() << "the file system cannot exchange names";
            Exchange(exchange.second.first, exchange.second.second);
            const std::vector<std::string> changes = AllChanges();
            EXPECT_THAT(changes, IsSupersetOf(exchange.renames));
            EXPECT_THAT(changes, Each(Not(AnyOf(StartsWith("delete"), StartsWith("create")))));
            std::vector<std::string> updates;
            for (const std::string& file : exchange.moved) {
                m_dir.Write(file, "y");
                updates.push_back("update " + file);
            }
            EXPECT_THAT(AllChanges(), AllOf(IsSupersetOf(updates), Each(StartsWith("update"))));
            EXPECT_THAT(m_gaps, IsEmpty());
            m_tree.reset();
        }
    }
}

// A rename onto a name and back looks the same to the kernel.
TEST_F(WatchTreeTest, TellsARenameOntoANameAndBackFromAnExchange)
{
    m_dir.Write("w/a", "x");
    m_dir.Write("w/b", "y");
    Start();
    Move("w/a", "w/b");
    Move("w/b", "w/a");
    EXPECT_THAT(Changes(), ElementsAre("rename w/a w/b", "rename w/b w/a"));
    EXPECT_THAT(Changes(), IsEmpty());
}

// The file is back at its old name when the events are read, and a directory has taken the other:
// neither says that the file was another than the tree knows, however the reads fall.
TEST_F(WatchTreeTest, TellsARenameOntoANameAndBackWhoseNameADirectoryTakesAfter)
{
    for (const std::optional<int> eventsPerRead :
         {std::optional<int>(), std::optional(1), std::optional(2), std::optional(3)}) {
        m_dir.Write("w/f", "a");
        m_dir.Write("w/g", "b");
        Start({"w"}, {}, eventsPerRead);
        Move("w/f", "w/g");
        Move("w/g", "w/f");
        m_dir.MakeDir("w/g");
        m_dir.Write("w/g/x", "x");
        EXPECT_THAT(AllChanges(),
                    ElementsAre("rename w/f w/g", "rename w/g w/f", "create w/g/", "create w/g/x"))
            << "with reads of " << eventsPerRead.value_or(0) << " events";
        m_tree.reset();
        fs::remove_all(m_dir.Path("w/g"));
    }
    EXPECT_THAT(m_gaps, IsEmpty());
}

// A directory that has come to one of the names since, by an exchange with a file still to be
// read, says nothing of the first: the file at the other name tells two files exchanged.
TEST_F(WatchTreeTest, TellsAnExchangeOfFilesWhoseOneNameADirectoryHasTakenSince)
{
    m_dir.Write("w/d", "x");
    m_dir.Write("w/f", "y");
    m_dir.Write("w/e/a", "x");
    m_dir.Write("w/e/s/g", "x");
    Start();
    if (!Exchange("w/d", "w/f"))
        GTEST_SKIP() << "the file system cannot exchange names";
    Exchange("w/e", "w/d");
    EXPECT_THAT(AllChanges(),
                ElementsAre("exchange 1 w/d w/f", "exchange 2 w/f w/d", "rename w/e/ w/d/",
                            "rename w/d w/e", "rename w/e/a w/d/a", "rename w/e/s/ w/d/s/",
                            "rename w/e/s/g w/d/s/g"));
    m_dir.Write("w/d/s/h", "x");
    EXPECT_THAT(Changes(), ElementsAre("create w/d/s/h"));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// The same of two directories, where a file has taken one of the names since, and a read ends
// before the events of that: a name that holds an entry of the other type has been taken since,
// whether its events are at hand or still queued.
TEST_F(WatchTreeTest, TellsAnExchangeOfDirectoriesWhoseOneNameAFileHasTakenSince)
{
    for (const std::optional<int> eventsPerRead : kReadLimits) {
        fs::remove_all(m_dir.Path("w"));
        m_dir.Write("w/e/a", "x");
        m_dir.Write("w/c/b", "x");
        m_dir.Write("w/c/s/g", "x");
        Start({"w"}, {}, eventsPerRead);
        if (!Exchange("w/e", "w/c"))
            GTEST_SKIP() << "the file system cannot exchange names";
        Move("w/c", "w/x");
        m_dir.Write("w/c", "y");
        const std::vector<std::string> changes = AllChangesUntil("rename w/c/a w/x/a");
        ASSERT_THAT(changes, Contains("rename w/c/a w/x/a"));
        EXPECT_THAT(changes, IsSupersetOf({"exchange 1 w/e/ w/c/", "exchange 2 w/c/ w/e/",
                                           "rename w/c/b w/e/b", "rename w/c/s/g w/e/s/g",
                                           "rename w/c/ w/x/", "create w/c"}));
        EXPECT_THAT(changes, Each(Not(StartsWith("delete"))));
        EXPECT_THAT(m_gaps, IsEmpty());
        m_tree.reset();
    }
}

// Where the parent of one has moved on as well, what has taken the other's name is looked for where
// the events move the parent.
TEST_F(WatchTreeTest, TellsAnExchangeOfDirectoriesWhoseOneParentHasMovedOnAndOneNameAFileHasTaken)
{
    m_dir.Write("w/d/c/f", "x");
    m_dir.Write("w/b/g", "x");
    m_dir.Write("w/a", "x");
    m_dir.Write("w/e", "x");
    Start();
    if (!Exchange("w/d/c", "w/b"))
        GTEST_SKIP() << "the file system cannot exchange names";
    Exchange("w/a", "w/b");
    Exchange("w/e", "w/d");
    const std::vector<std::string> changes = AllChanges();
    EXPECT_THAT(changes, IsSupersetOf({"exchange 1 w/d/c/ w/b/", "exchange 2 w/b/ w/d/c/",
                                       "rename w/d/c/f w/b/f", "rename w/b/g w/d/c/g",
                                       "rename w/d/c/g w/e/c/g", "rename w/b/f w/a/f"}));
    EXPECT_THAT(changes, Each(Not(StartsWith("delete"))));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// The same where the parent is exchanged with another directory and then moved into it: the path
// where the events put the parent is not that of the tree's other directory now.
TEST_F(WatchTreeTest, TellsAnExchangeOfDirectoriesWhoseOneParentHasMovedIntoOneExchangedWithIt)
{
    for (const std::optional<int> eventsPerRead : kReadLimits) {
        SCOPED_TRACE(eventsPerRead.value_or(0));
        fs::remove_all(m_root);
        m_dir.Write("w/d/c/f", "x");
        m_dir.Write("w/b/g", "x");
        m_dir.Write("w/e/h", "x");
        m_dir.Write("w/a", "x");
        Start({"w"}, {}, eventsPerRead);
        if (!Exchange("w/d/c", "w/b"))
            GTEST_SKIP() << "the file system cannot exchange names";
        Exchange("w/a", "w/b");
        Exchange("w/e", "w/d");
        Move("w/e", "w/d/p");
        const std::vector<std::string> changes = AllChangesUntil("rename w/e/c/g w/d/p/c/g");
        EXPECT_THAT(changes, IsSupersetOf({"exchange 1 w/d/c/ w/b/", "exchange 2 w/b/ w/d/c/",
                                           "rename w/b/g w/d/c/g", "rename w/d/c/f w/b/f",
                                           "rename w/e/c/g w/d/p/c/g"}));
        EXPECT_THAT(changes, Each(Not(StartsWith("delete"))));
        EXPECT_THAT(m_gaps, IsEmpty());
        m_dir.Write("w/d/p/c/n", "y");
        EXPECT_TRUE(Eventually("create w/d/p/c/n"));
        m_tree.reset();
    }
}

// A file made a moment before is exchanged with one whose directory moves on at once: the tree,
// which learns of the new file where the exchange has put the other, finds the new one where the
// directory has gone.
TEST_F(WatchTreeTest, TellsAnExchangeWithAFileMadeAMomentBeforeWhoseOtherDirectoryHasMovedOn)
{
    for (const std::optional<int> eventsPerRead : kReadLimits) {
        SCOPED_TRACE(eventsPerRead.value_or(0));
        fs::remove_all(m_root);
        m_dir.Write("w/f/a", "x");
        m_dir.MakeDir("w/g");
        Start({"w"}, {}, eventsPerRead);
        m_dir.Write("w/g/b", "y");
        if (!Exchange("w/f/a", "w/g/b"))
            GTEST_SKIP() << "the file system cannot exchange names";
        Move("w/f", "w/n");
        const std::vector<std::string> changes = AllChanges();
        EXPECT_THAT(changes, IsSupersetOf({"exchange 1 w/f/a w/g/b", "exchange 2 w/g/b w/f/a",
                                           "rename w/f/ w/n/", "rename w/f/a w/n/a"}));
        EXPECT_EQ(std::ranges::count(changes, "create w/g/b"), 1);
        m_tree.reset();
    }
}

TEST_F(WatchTreeTest, KeepsBothSidesOfAnExchangeWhoseDirectoryHasMovedOn)
{
    m_dir.Write("w/d/a/one", "x");
    m_dir.Write("w/d/b/two", "x");
    m_dir.Write("w/f/a", "x");
    m_dir.Write("w/g/b", "y");
    Start();
    if (!Exchange("w/d/a", "w/d/b"))
        GTEST_SKIP() << "the file system cannot exchange names";
    Move("w/d", "w/e");
    EXPECT_THAT(Changes(), IsSupersetOf({EndsWith(" w/e/b/one"), EndsWith(" w/e/a/two")}));

    fs::remove(m_dir.Path("w/e/a/two"));
    fs::remove(m_dir.Path("w/e/b/one"));
    EXPECT_THAT(Changes(), ElementsAre("delete w/e/a/two", "delete w/e/b/one"));

    // A file whose directory has moved on by the time the events are read cannot be looked at: the
    // other name says that the two have changed places, or where neither can, the kernel does.
    Exchange("w/f/a", "w/g/b");
    Move("w/f", "w/n");
    EXPECT_THAT(Changes(), ElementsAre("exchange 1 w/f/a w/g/b", "exchange 2 w/g/b w/f/a",
                                       "rename w/f/ w/n/", "rename w/f/a w/n/a"));
    Exchange("w/n/a", "w/g/b");
    Move("w/n", "w/o");
    Move("w/g", "w/p");
    EXPECT_THAT(Changes(),
                ElementsAre("exchange 1 w/n/a w/g/b", "exchange 2 w/g/b w/n/a", "rename w/n/ w/o/",
                            "rename w/g/ w/p/", "rename w/n/a w/o/a", "rename w/g/b w/p/b"));
    EXPECT_THAT(m_gaps, IsEmpty());

    // So is one made a moment before: that its creation is told in the same batch says nothing of
    // where the exchange has left it.
    m_dir.Write("w/p/new", "z");
    Exchange("w/o/a", "w/p/new");
    Move("w/p", "w/q");
    EXPECT_THAT(Changes(), ElementsAre("create w/p/new", "exchange 1 w/o/a w/p/new",
                                       "exchange 2 w/p/new w/o/a", "rename w/p/ w/q/",
                                       "rename w/p/b w/q/b", "rename w/p/new w/q/new"));
    EXPECT_THAT(m_gaps, IsEmpty());

    // An entry of an exchange may still have the other at its name, and that is looked at again
    // once it has left; one that has come back by the time the events are read is no newcomer.
    m_dir.Write("w/e/a/f", "x");
    m_dir.Write("w/e/b/f", "y");
    Changes();
    Exchange("w/e/a", "w/e/b");
    Move("w/e/b", "w/n");
    Move("w/n", "w/e/b");
    EXPECT_THAT(Changes(), ElementsAre("exchange 1 w/e/a/ w/e/b/", "exchange 2 w/e/b/ w/e/a/",
                                       "exchange 1 w/e/a/f w/e/b/f", "exchange 2 w/e/b/f w/e/a/f",
                                       "rename w/e/b/ w/n/", "rename w/e/b/f w/n/f",
                                       "rename w/n/ w/e/b/", "rename w/n/f w/e/b/f"));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// A rename onto a name and back moves one entry, of one kind. A directory and a file have been
// exchanged, though the disk no longer shows it by the time the events are read: here the directory
// has moved on, and a new file has taken its name.
TEST_F(WatchTreeTest, TellsTheExchangeOfADirectoryAndAFileWhateverHasTakenTheirNamesSince)
{
    m_dir.Write("w/e", "x");
    m_dir.Write("w/c/f", "x");
    m_dir.MakeDir("w/d");
    Start();
    if (!Exchange("w/e", "w/c"))
        GTEST_SKIP() << "the file system cannot exchange names";
    Move("w/e", "w/d/c");
    m_dir.Write("w/e", "new");
    EXPECT_THAT(Changes(),
                AllOf(IsSupersetOf({"rename w/e w/c", "rename w/c/ w/e/", "rename w/c/f w/e/f",
                                    "rename w/e/ w/d/c/", "rename w/e/f w/d/c/f", "create w/e"}),
                      Each(Not(StartsWith("delete")))));

    // What the directory holds is watched where it has gone.
    m_dir.Write("w/d/c/new", "x");
    EXPECT_THAT(Changes(), ElementsAre("create w/d/c/new"));

    // A new directory at the name is another, with a watch of its own.
    Exchange("w/d/c", "w/e");
    Move("w/e", "w/b");
    m_dir.MakeDir("w/e");
    EXPECT_THAT(Changes(), AllOf(IsSupersetOf({"rename w/d/c/ w/e/", "rename w/e/ w/b/",
                                               "rename w/e/new w/b/new", "create w/e/"}),
                                 Each(Not(StartsWith("delete")))));
    m_dir.Write("w/e/g", "x");
    m_dir.Write("w/b/g", "x");
    EXPECT_THAT(Changes(), UnorderedElementsAre("create w/e/g", "create w/b/g"));

    // One that was exchanged before it could be listed is listed where the exchange has put it.
    m_dir.MakeDir("w/n");
    m_dir.Write("w/n/f", "x");
    Exchange("w/n", "w/c");
    EXPECT_THAT(Changes(), Contains("create w/c/f"));
    m_dir.Write("w/c/g", "x");
    EXPECT_THAT(Changes(), ElementsAre("create w/c/g"));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// An entry of another kind than the one that has left a name came later, by events still to be
// applied: a listing of it now would take ahead of them what they then move. Here two files are
// exchanged, a third renamed onto one of them, and a directory exchanged with the other and then
// with the first; and a file moved out, a new directory made at its name and exchanged with
// another.
TEST_F(WatchTreeTest, ReadsNoDirectoryAheadOfTheEventsThatBringItWhereAFileWas)
{
    m_dir.Write("w/e", "e");
    m_dir.Write("w/c", "c");
    m_dir.Write("w/x", "x");
    m_dir.Write("w/a/f", "f");
    m_dir.Write("w/a/s/g", "g");
    m_dir.MakeDir("out");
    Start();
    if (!Exchange("w/e", "w/c"))
        GTEST_SKIP() << "the file system cannot exchange names";
    Move("w/x", "w/c");
    Exchange("w/e", "w/a");
    Exchange("w/e", "w/c");
    std::vector<std::string> changes = AllChanges();
    EXPECT_THAT(changes,
                IsSupersetOf({"rename w/x w/c", "rename w/e/ w/c/", "rename w/e/s/g w/c/s/g"}));
    EXPECT_THAT(changes, Each(Not(AnyOf(StartsWith("delete"), StartsWith("create")))));
    m_dir.Write("w/c/s/h", "x");
    m_dir.Write("w/c/k", "x");
    EXPECT_THAT(Changes(), UnorderedElementsAre("create w/c/s/h", "create w/c/k"));

    Move("w/e", "out/e");
    m_dir.MakeDir("w/e");
    Exchange("w/e", "w/c/s");
    changes = AllChanges();
    EXPECT_THAT(changes,
                IsSupersetOf({"create w/e/", "exchange 1 w/e/ w/c/s/", "exchange 2 w/c/s/ w/e/",
                              "rename w/c/s/g w/e/g", "rename w/c/s/h w/e/h"}));
    EXPECT_THAT(changes, Each(Not(AnyOf(StartsWith("delete w/c/"), StartsWith("create w/e/g")))));
    m_dir.Write("w/e/g", "y");
    m_dir.Write("w/c/s/n", "x");
    EXPECT_THAT(Changes(), UnorderedElementsAre("update w/e/g", "create w/c/s/n"));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// Two directories exchanged, one of them moved on and a new directory made at once at the name
// that the exchange gave it: what it holds is renamed along wherever it has gone, and the new
// directory is another, whose listing says nothing of them.
TEST_F(WatchTreeTest, TellsAnExchangeOfTwoDirectoriesWhoseOneHasMovedOnAndBeenReplaced)
{
    for (const char* name : {"w/a/f", "w/a/g", "w/b/f", "w/b/h"})
        m_dir.Write(name, name);
    Start();
    if (!Exchange("w/a", "w/b"))
        GTEST_SKIP() << "the file system cannot exchange names";
    Move("w/b", "w/n");
    m_dir.Write("w/b/f", "new");
    EXPECT_THAT(AllChanges(),
                AllOf(IsSupersetOf({"exchange 1 w/a/ w/b/", "exchange 2 w/b/ w/a/",
                                    "exchange 1 w/a/f w/b/f", "exchange 2 w/b/f w/a/f",
                                    "rename w/a/g w/b/g", "rename w/b/h w/a/h", "rename w/b/ w/n/",
                                    "rename w/b/f w/n/f", "rename w/b/g w/n/g", "create w/b/",
                                    "create w/b/f"}),
                      Each(Not(StartsWith("delete")))));

    // Each is watched where it is.
    m_dir.Write("w/n/new", "x");
    m_dir.Write("w/b/new", "x");
    EXPECT_THAT(Changes(), UnorderedElementsAre("create w/n/new", "create w/b/new"));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// The events lag behind the disk, which may show at a name what a later change brought: here a
// link to a directory, which an exchange puts where a file has just been renamed. The file that the
// rename brought is what the exchange moves on, though its new directory has moved on as well by
// the time the events are read, and it is told as a file wherever it goes.
TEST_F(WatchTreeTest, TellsWhatARenameBroughtAsTheEventsSayThoughALaterChangeShowsOnDisk)
{
    m_dir.MakeDir("target");
    // Where the events of the rename end a read, those of the exchange are read on for.
    for (const std::optional<int> eventsPerRead : {std::optional<int>(), std::optional(2)}) {
        SCOPED_TRACE(eventsPerRead ? "two events a read" : "one read");
        fs::remove_all(m_root);
        m_dir.Write("w/a/e", "x");
        m_dir.MakeDir("w/c");
        fs::create_directory_symlink(m_dir.Path("target"), m_dir.Path("w/c/l"));
        Start({"w"}, {}, eventsPerRead);
        m_dir.Write("w/a/e.tmp", "y");
        Move("w/a/e.tmp", "w/a/e");
        if (!Exchange("w/a/e", "w/c/l"))
            GTEST_SKIP() << "the file system cannot exchange names";
        Move("w/c", "w/d");
        std::vector<std::string> changes = AllChanges();
        std::erase(changes, "update w/a/e.tmp");
        EXPECT_THAT(changes,
                    ElementsAre("create w/a/e.tmp", "rename w/a/e.tmp w/a/e", "rename w/a/e w/c/l",
                                "rename w/c/l/ w/a/e/", "rename w/c/ w/d/", "rename w/c/l w/d/l"));
        m_dir.Write("w/d/l", "z");
        EXPECT_THAT(Changes(), ElementsAre("update w/d/l"));
        EXPECT_THAT(m_gaps, IsEmpty());
    }
}

// A file exchanged with a link to a directory, which then moves out of sight, and the directory of
// the file moves on to take its name: neither name shows what the exchange left there, but where
// the directory went does, whether its move comes with the exchange in one read or after it.
TEST_F(WatchTreeTest, TellsAnExchangeOfAFileAndALinkWhoseDirectoryHasMovedOn)
{
    m_dir.MakeDir("target");
    m_dir.MakeDir("out");
    for (const std::optional<int> eventsPerRead : kReadLimits) {
        SCOPED_TRACE(eventsPerRead.value_or(0));
        fs::remove_all(m_root);
        m_dir.Write("w/f", "x");
        m_dir.MakeDir("w/a");
        fs::create_directory_symlink(m_dir.Path("target"), m_dir.Path("w/a/l"));
        Start({"w"}, {}, eventsPerRead);
        if (!Exchange("w/a/l", "w/f"))
            GTEST_SKIP() << "the file system cannot exchange names";
        Move("w/f", "out/f");
        Move("w/a", "w/f");
        m_dir.Write("w/a", "y");
        const std::vector<std::string> changes = AllChanges();
        EXPECT_THAT(changes,
                    IsSupersetOf({"rename w/a/l/ w/f/", "rename w/f w/a/l", "delete w/f/",
                                  "rename w/a/ w/f/", "rename w/a/l w/f/l", "create w/a"}));
        EXPECT_THAT(changes,
                    AllOf(Not(Contains("delete w/f")),
                          Each(Not(AnyOf(StartsWith("delete w/f/l"), StartsWith("create w/f/"))))));
        m_dir.Write("w/f/l", "z");
        EXPECT_THAT(Changes(), ElementsAre("update w/f/l"));
        EXPECT_THAT(m_gaps, IsEmpty());
        m_tree.reset();
        fs::remove_all(m_dir.Path("out/f"));
    }
}

// No event tells of a move into a directory made a moment before, for it has no watch yet. Its
// listing finds the directory, which still has its watch, whether the event of its departure has
// been read by then or not.
TEST_F(WatchTreeTest, RenamesWhatMovesIntoADirectoryMadeAMomentBefore)
{
    m_dir.Write("w/d/sub/f", "x");
    m_dir.Write("w/e/f", "x");
    m_dir.MakeDir("w/x");
    Start();
    m_dir.MakeDir("w/new/sub");
    Move("w/d", "w/new/sub/d");
    std::vector<std::string> changes = Changes();
    EXPECT_THAT(
        changes,
        IsSupersetOf({"create w/new/", "create w/new/sub/", "rename w/d/ w/new/sub/d/",
                      "rename w/d/sub/ w/new/sub/d/sub/", "rename w/d/sub/f w/new/sub/d/sub/f"}));
    EXPECT_THAT(changes, Each(Not(StartsWith("delete"))));

    m_dir.MakeDir("w/later/sub");
    Move("w/e", "w/later/sub/e");
    Move("w/later/sub", "w/x/sub");
    changes = Changes();
    EXPECT_THAT(changes, IsSupersetOf({"create w/x/sub/", "rename w/e/ w/x/sub/e/",
                                       "rename w/e/f w/x/sub/e/f"}));
    EXPECT_THAT(changes, Each(Not(StartsWith("delete"))));
    EXPECT_THAT(m_gaps, IsEmpty());

    m_dir.Write("w/new/sub/d/sub/f", "y");
    m_dir.Write("w/x/sub/e/f", "y");
    EXPECT_THAT(Changes(), ElementsAre("update w/new/sub/d/sub/f", "update w/x/sub/e/f"));
}

// A directory moves into one made a moment before, and another takes its old name, before the
// events are read: the listing of the new directory takes the first there, and then finds the other
// at the old name. The event of the first one's departure comes after that, and moves neither.
TEST_F(WatchTreeTest, KeepsTheDirectoryFoundAtTheOldNameOfOneTakenIntoANewDirectory)
{
    m_dir.Write("w/x/f", "x");
    m_dir.MakeDir("w/d");
    m_dir.Write("w/c/g", "x");
    Start();
    // A directory that took the place of another may still have left it, as of an exchange.
    Move("w/x", "w/d");
    EXPECT_THAT(AllChanges(), IsSupersetOf({"rename w/x/ w/d/", "rename w/x/f w/d/f"}));

    m_dir.MakeDir("w/n");
    Move("w/d", "w/n/d");
    Move("w/c", "w/d");
    const std::vector<std::string> changes = AllChanges();
    EXPECT_THAT(changes, IsSupersetOf({"rename w/d/ w/n/d/", "rename w/d/f w/n/d/f",
                                       "rename w/c/ w/d/", "rename w/c/g w/d/g"}));
    EXPECT_THAT(changes, Each(Not(AnyOf(StartsWith("delete"), StartsWith("create w/d")))))
        << testing::PrintToString(changes);
    EXPECT_THAT(m_gaps, IsEmpty());

    m_dir.Write("w/n/d/f", "y");
    m_dir.Write("w/d/g", "y");
    EXPECT_THAT(Changes(), ElementsAre("update w/n/d/f", "update w/d/g"));
}

// A directory moves into one made a moment before, and one that it holds is exchanged with a file
// there, before the new directory is listed: the moves are told in the order in which they came,
// each from where the one before left the directory, as a scan that looked between finds them.
TEST_F(WatchTreeTest, TellsTheMovesOfDirectoriesFoundInANewOneInTheirOrder)
{
    m_dir.Write("w/d/d/f", "x");
    Start();
    m_dir.MakeDir("w/b");
    Move("w/d", "w/b/b");
    m_dir.Write("w/b/c", "y");
    ASSERT_TRUE(Exchange("w/b/c", "w/b/b/d"));
    const std::vector<std::string> changes = AllChanges();
    const auto outer = std::ranges::find(changes, "rename w/d/ w/b/b/");
    const auto inner = std::ranges::find(changes, "rename w/b/b/d/ w/b/c/");
    EXPECT_TRUE(outer < inner && inner != changes.end()) << testing::PrintToString(changes);
    EXPECT_THAT(changes, Contains("rename w/b/b/d/f w/b/c/f"));
    EXPECT_THAT(changes,
                Each(Not(AnyOf(StartsWith("rename w/d/d/ w/b/c/"), StartsWith("create w/b/c")))));
    EXPECT_THAT(m_gaps, IsEmpty());

    m_dir.Write("w/b/c/f", "z");
    EXPECT_THAT(Changes(), ElementsAre("update w/b/c/f"));
}

// A file in a directory made a moment before is exchanged with a directory that the tree watches:
// only the events of the watched side come, the file's arrival before the directory's departure.
// The directory is found where it went, and the file that has its old name is there all along.
TEST_F(WatchTreeTest, KeepsAFileThatAnExchangeBringsFromADirectoryMadeAMomentBefore)
{
    m_dir.Write("w/x/d/f", "x");
    Start();
    m_dir.Write("w/n/c", "y");
    if (!Exchange("w/n/c", "w/x/d"))
        GTEST_SKIP() << "the file system cannot exchange names";
    const std::vector<std::string> changes = AllChanges();
    EXPECT_THAT(changes,
                IsSupersetOf({"rename w/x/d/ w/n/c/", "create w/x/d", "rename w/x/d/f w/n/c/f"}));
    EXPECT_THAT(changes, Each(Not(StartsWith("delete"))));
    m_dir.Write("w/x/d", "z");
    EXPECT_THAT(Changes(), ElementsAre("update w/x/d"));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// A directory is renamed, and another is made under its old name, before the events are read: the
// listing that the creation of the first brings reads the later one, whose watch the rename then
// takes along. The creation of the later one is no move of the first into a new directory, which is
// followed where it has gone.
TEST_F(WatchTreeTest, FollowsADirectoryWhoseOldNameALaterOneTookBeforeItsCreationWasRead)
{
    m_dir.MakeDir("w/b");
    Start();
    m_dir.MakeDir("w/e");
    Move("w/e", "w/b/d");
    m_dir.MakeDir("w/e");
    Move("w/b", "w/c");
    EXPECT_THAT(AllChanges(), IsSupersetOf({"rename w/b/ w/c/", "rename w/b/d/ w/c/d/"}));
    m_dir.Write("w/c/d/f", "x");
    m_dir.Write("w/e/f", "x");
    EXPECT_THAT(AllChanges(), UnorderedElementsAre("create w/c/d/f", "create w/e/f"));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// The new directory moves on into another before either is listed: a directory that has gone before
// it could be listed takes nothing along that has been told, and misses nothing.
TEST_F(WatchTreeTest, RenamesWhatMovesIntoANewDirectoryThatMovesOnAtOnce)
{
    m_dir.Write("w/d/f", "x");
    Start();
    m_dir.MakeDir("w/new/sub");
    Move("w/d", "w/new/sub/d");
    m_dir.MakeDir("w/newer/sub");
    Move("w/new", "w/newer/sub/d");
    Move("w/newer", "w/n");
    const std::vector<std::string> changes = Changes();
    EXPECT_THAT(changes,
                IsSupersetOf({"rename w/d/ w/n/sub/d/sub/d/", "rename w/d/f w/n/sub/d/sub/d/f"}));
    EXPECT_THAT(changes, Each(Not(StartsWith("delete w/d"))));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// The directory moves into the new one out of a parent that has been renamed twice before, and the
// events of those renames are read after the listing: the directory is renamed from where the tree
// knows it, and what the parent still holds goes along with the parent.
TEST_F(WatchTreeTest, RenamesWhatMovesIntoANewDirectoryFromAParentRenamedBefore)
{
    m_dir.Write("w/d/s/f", "x");
    m_dir.Write("w/d/g", "x");
    Start();
    m_dir.MakeDir("w/new/sub");
    Move("w/d", "w/e");
    Move("w/e", "w/m");
    Move("w/m/s", "w/new/sub/s");
    const std::vector<std::string> changes = AllChanges();
    EXPECT_THAT(changes, IsSupersetOf({"rename w/d/s/ w/new/sub/s/", "rename w/d/s/f w/new/sub/s/f",
                                       "rename w/e/g w/m/g"}))
        << testing::PrintToString(changes);
    EXPECT_THAT(changes, Each(Not(AnyOf(StartsWith("delete"), StartsWith("create w/new/sub/s")))));
    EXPECT_THAT(m_gaps, IsEmpty());

    m_dir.Write("w/new/sub/s/f", "y");
    m_dir.Write("w/m/g", "y");
    EXPECT_THAT(Changes(), ElementsAre("update w/new/sub/s/f", "update w/m/g"));
}

// The new directory loses what moved into it before it is listed: the directory that departed is
// gone, and nothing of it is missed. One that departs out of sight and stays is.
TEST_F(WatchTreeTest, TellsADirectoryDeletedInANewOneBeforeItIsListedDeleted)
{
    m_dir.Write("w/d/s/f", "x");
    m_dir.Write("w/d/g", "x");
    m_dir.Write("w/e/f", "x");
    const std::string outside = m_dir.MakeDir("outside");
    Start();
    m_dir.MakeDir("w/new/sub");
    Move("w/d", "w/new/sub/d");
    fs::remove_all(m_dir.Path("w/new/sub"));
    std::vector<std::string> changes = AllChanges();
    EXPECT_THAT(changes, IsSupersetOf({"delete w/d/", "delete w/d/s/", "create w/new/"}));
    EXPECT_THAT(changes, Each(Not(AnyOf(StartsWith("create w/new/sub"), StartsWith("rename")))));
    EXPECT_THAT(m_gaps, IsEmpty());

    Move("w/e", "outside/e");
    changes = AllChanges();
    EXPECT_THAT(m_gaps, ElementsAre(HasSubstr("w/e was moved out")));
}

// A file that moves into a directory made a moment before leaves only the event of its departure.
// The listing of the new directory finds it, before the departure is read or after, where the other
// file of an exchange takes its old name at once, and where a read ends between the two.
TEST_F(WatchTreeTest, RenamesAFileThatMovesIntoADirectoryMadeAMomentBefore)
{
    for (const char* name : {"w/a/f", "w/a/g", "w/a/h", "w/a/k", "w/a/m"})
        m_dir.Write(name, "x");
    Start();
    m_dir.MakeDir("w/new/sub");
    Move("w/a/f", "w/new/sub/f");
    m_dir.MakeDir("w/other/sub");
    m_dir.Write("w/other/sub/g", "y");
    ASSERT_TRUE(Exchange("w/a/g", "w/other/sub/g"));
    std::vector<std::string> changes = Changes();
    EXPECT_THAT(changes, IsSupersetOf({"rename w/a/f w/new/sub/f", "rename w/a/g w/other/sub/g"}));
    EXPECT_THAT(changes, Each(Not(AnyOf(StartsWith("delete"), "create w/new/sub/f",
                                        "create w/other/sub/g"))));
    EXPECT_THAT(changes, Contains("create w/a/g"));

    m_dir.MakeDir("w/next/sub");
    Move("w/a/h", "w/next/sub/h");
    Move("w/next", "w/last");
    m_dir.MakeDir("w/x");
    m_dir.Write("w/x/k", "y");
    ASSERT_TRUE(Exchange("w/a/k", "w/x/k"));
    Move("w/x", "w/y");
    changes = Changes();
    EXPECT_THAT(changes, IsSupersetOf({"rename w/a/h w/last/sub/h", "rename w/a/k w/y/k"}));
    EXPECT_THAT(changes, Each(Not(AnyOf(StartsWith("delete"), "create w/y/k"))));
    const auto at = [&](const std::string& change) {
        return std::ranges::find(changes, change) - changes.begin();
    };
    EXPECT_LT(at("rename w/a/k w/y/k"), at("create w/a/k")) << testing::PrintToString(changes);
    EXPECT_THAT(m_gaps, IsEmpty());

    for (const char* name : {"w/new/sub/f", "w/other/sub/g", "w/last/sub/h", "w/y/k", "w/a/k"})
        m_dir.Write(name, "z");
    EXPECT_THAT(Changes(), ElementsAre("update w/new/sub/f", "update w/other/sub/g",
                                       "update w/last/sub/h", "update w/y/k", "update w/a/k"));

    Start({"w"}, {}, 1);
    m_dir.MakeDir("w/late");
    m_dir.Write("w/late/m", "y");
    ASSERT_TRUE(Exchange("w/a/m", "w/late/m"));
    changes = AllChanges();
    EXPECT_THAT(changes, Contains("rename w/a/m w/late/m"));
    EXPECT_THAT(changes, Each(Not(AnyOf(StartsWith("delete"), "create w/late/m"))));
    EXPECT_LT(at("rename w/a/m w/late/m"), at("create w/a/m")) << testing::PrintToString(changes);
}

// The exchange of a file with one in a directory made a moment before, either way round, from a
// second thread: the directory may get its watch before the exchange or after, and be listed before
// it or after, and the listings of many new directories fall between the departures of their files
// in one read, or its watch may come between the two renames of the exchange. Wherever the file has
// gone, it is renamed there, and once.
TEST_F(WatchTreeTest, RenamesAFileExchangedIntoADirectoryMadeAMomentBefore)
{
    constexpr int kMoves = 200;
    const auto path = [](const char* prefix, int i, const char* rest = "") {
        return prefix + std::to_string(i) + rest;
    };
    for (int i = 0; i < kMoves; ++i)
        m_dir.Write(path("w/a/f", i), "x");
    Start();
    std::atomic_bool isDone = false;
    std::jthread mover([&] {
        for (int i = 0; i < kMoves; ++i) {
            m_dir.Write(path("w/n", i, "/f"), "y");
            if (i % 2 == 0)
                Exchange(path("w/a/f", i), path("w/n", i, "/f"));
            else
                Exchange(path("w/n", i, "/f"), path("w/a/f", i));
        }
        isDone = true;
    });
    const std::vector<std::string> changes = AllChangesOnceDone(isDone);
    EXPECT_THAT(m_gaps, IsEmpty());
    for (int i = 0; i < kMoves; ++i) {
        const std::string moved = path("w/a/f", i);
        const std::string arrived = path(" w/n", i, "/f");
        const auto isMoveHere = [&](const std::string& change) {
            return (change.starts_with("rename ") || change.starts_with("exchange ")) &&
                   change.ends_with(arrived);
        };
        EXPECT_EQ(std::ranges::count_if(changes, isMoveHere), 1)
            << testing::PrintToString(ChangesOf({moved, path("w/n", i, "/f")}, changes));
        const auto last =
            std::ranges::find_if(changes.rbegin(), changes.rend(), [&](const std::string& change) {
                return change.ends_with(arrived);
            });
        ASSERT_NE(last, changes.rend()) << i;
        EXPECT_THAT(*last, AnyOf(StartsWith("rename " + moved + ' '),
                                 StartsWith("exchange 1 " + moved + ' '),
                                 StartsWith("exchange 2 " + moved + ' ')))
            << testing::PrintToString(ChangesOf({moved, path("w/n", i, "/f")}, changes));
    }
}

// A directory that may still have the other of an exchange at its name is looked at again when it
// moves on, and a new one there is listed before the event of its creation is applied: a file that
// moved into it is renamed all the same.
TEST_F(WatchTreeTest, RenamesAFileThatMovesIntoANewDirectoryListedBeforeItsCreationIsRead)
{
    m_dir.MakeDir("w/a");
    m_dir.MakeDir("w/b");
    m_dir.Write("w/c/f", "x");
    Start();
    ASSERT_TRUE(Exchange("w/a", "w/b"));
    Changes();
    Move("w/a", "w/x");
    m_dir.MakeDir("w/a");
    Move("w/c/f", "w/a/g");
    const std::vector<std::string> changes = AllChanges();
    EXPECT_THAT(changes, Contains("rename w/c/f w/a/g")) << testing::PrintToString(changes);
    EXPECT_THAT(changes, Each(Not(AnyOf("delete w/c/f", "create w/a/g"))));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// The new directory takes the place of another by an exchange before either event is read: the
// listing of its first name finds the other directory, and what it held before is at its new one.
// Where the other is new as well, the listings of both names find what the exchange left there.
TEST_F(WatchTreeTest, RenamesWhatMovesIntoANewDirectoryThatIsExchangedAtOnce)
{
    m_dir.Write("w/old/sub/d/f", "x");
    for (const char* name : {"w/d/f", "w/e/f"})
        m_dir.Write(name, "x");
    Start();
    m_dir.MakeDir("w/new/sub");
    Move("w/d", "w/new/sub/d");
    ASSERT_TRUE(Exchange("w/new", "w/old"));
    std::vector<std::string> changes = AllChanges();
    EXPECT_THAT(changes, Contains(AllOf(StartsWith("rename w/d/f "), EndsWith(" w/old/sub/d/f"))))
        << testing::PrintToString(changes);
    EXPECT_THAT(changes, Each(Not(StartsWith("delete w/d"))));

    m_dir.MakeDir("w/next/sub");
    Move("w/e", "w/next/sub/e");
    m_dir.Write("w/made/g", "x");
    ASSERT_TRUE(Exchange("w/next", "w/made"));
    changes = AllChanges();
    EXPECT_THAT(changes, Contains(AllOf(StartsWith("rename w/e/f "), EndsWith(" w/made/sub/e/f"))))
        << testing::PrintToString(changes);
    EXPECT_THAT(changes, Each(Not(AnyOf(StartsWith("delete w/e"), "create w/made/sub/e/f"))));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// The new directory moves on while the tree lists it, and the events of its rename are still to
// come: what the listing found in it is in it still, wherever it has gone. Where the rename falls
// is a matter of timing, and the moves give it many chances.
TEST_F(WatchTreeTest, RenamesWhatMovesIntoANewDirectoryThatMovesOnWhileItIsListed)
{
    constexpr int kMoves = 200;
    const auto path = [](const char* prefix, int i, const char* rest = "") {
        return prefix + std::to_string(i) + rest;
    };
    for (int i = 0; i < kMoves; ++i)
        m_dir.Write(path("w/d", i, "/f"), "x");
    Start();
    std::atomic_bool isDone = false;
    std::jthread mover([&] {
        for (int i = 0; i < kMoves; ++i) {
            m_dir.MakeDir(path("w/n", i, "/sub"));
            Move(path("w/d", i), path("w/n", i, "/sub/d"));
            Move(path("w/n", i), path("w/m", i));
        }
        isDone = true;
    });
    const std::vector<std::string> changes = AllChangesOnceDone(isDone);
    EXPECT_THAT(m_gaps, IsEmpty());
    EXPECT_THAT(changes, Each(Not(StartsWith("delete"))));
    for (int i = 0; i < kMoves; ++i)
        EXPECT_THAT(changes,
                    Contains(AllOf(StartsWith("rename "), EndsWith(path(" w/m", i, "/sub/d/f")))));
}

// A file in a new directory that moves out of sight once the listing has found it there has left:
// its departure is no move into the directory. The file moves as soon as the tree has read the
// directory, which a watch of the test's own tells, while the tree is still busy with what it read.
TEST_F(WatchTreeTest, TellsAFileThatLeavesANewDirectoryOnceItIsListedDeleted)
{
    constexpr int kMoves = 20;
    constexpr int kOthers = 300;
    const auto path = [](const char* prefix, int i, const char* rest = "") {
        return prefix + std::to_string(i) + rest;
    };
    for (int i = 0; i < kMoves; ++i) {
        for (int other = 0; other < kOthers; ++other)
            m_dir.Write(path("stage/n", i, "/o") + std::to_string(other), "x");
        m_dir.Write(path("stage/n", i, "/f"), "x");
    }
    m_dir.MakeDir("outside");
    Start();
    std::atomic_bool isDone = false;
    std::jthread mover([&] {
        const KivCore::Descriptor reads(inotify_init1(IN_CLOEXEC));
        for (int i = 0; i < kMoves; ++i) {
            std::array<char, 4096> events;
            if (inotify_add_watch(reads.Get(), m_dir.Path(path("stage/n", i)).c_str(),
                                  IN_ACCESS | IN_ONESHOT) < 0)
                break;
            Move(path("stage/n", i), path("w/n", i));
            if (read(reads.Get(), events.data(), events.size()) <= 0)
                break;
            Move(path("w/n", i, "/f"), path("outside/", i));
        }
        isDone = true;
    });
    const std::vector<std::string> changes = AllChangesOnceDone(isDone);
    for (int i = 0; i < kMoves; ++i) {
        const auto last =
            std::ranges::find_if(changes.rbegin(), changes.rend(), [&](const std::string& change) {
                return change.ends_with(path(" w/n", i, "/f"));
            });
        ASSERT_NE(last, changes.rend());
        EXPECT_THAT(*last, StartsWith("delete")) << i;
    }
}

TEST_F(WatchTreeTest, FindsARootThatAppearsOrIsReplaced)
{
    Start({"top/base"});
    m_dir.Write("top/base/f", "x");
    ASSERT_TRUE(Eventually("create top/base/f"));

    fs::remove_all(m_dir.Path("top/base"));
    m_dir.Write("top/base/g", "x");
    EXPECT_THAT(Changes(), ElementsAre("delete top/base/f", "create top/base/g"));

    Move("top", "elsewhere");
    ASSERT_TRUE(Eventually("delete top/base/g"));
}

TEST_F(WatchTreeTest, FollowsOnlyLinksThatAreRootsAndReportsEachPathOnce)
{
    m_dir.MakeDir("w/sub");
    fs::create_directory_symlink("w/sub", m_dir.Path("alias"));
    Start({"w", "w/sub//", "alias"});

    fs::create_directory_symlink("sub", m_dir.Path("w/link"));
    EXPECT_THAT(Changes(), ElementsAre("create w/link/"));
    m_dir.MakeDir("w/sub/d");
    fs::remove(m_dir.Path("w/link"));
    EXPECT_THAT(Changes(), ElementsAre("create alias/d/", "create w/sub/d/", "delete w/link/"));
}

// The events of the root above tell when the way to the one below changes, and what the link led
// to is gone from its path with the same batch.
TEST_F(WatchTreeTest, LooksAtARootAtOnceWhenTheRootAboveReplacesIt)
{
    m_dir.Write("target/a", "x");
    fs::create_directory_symlink(m_dir.Path("target"), m_dir.Path("w/link"));
    Start({"w", "w/link"});

    m_dir.Write("w/f", "x");
    ASSERT_TRUE(Eventually("create w/f"));
    Move("w/f", "w/link");
    EXPECT_THAT(Changes(), IsSupersetOf({"rename w/f w/link", "delete w/link/a"}));
}

// A directory that takes the name of a root below another, by a rename or by an exchange with the
// file there, tells of its own move once it is there: the root is the directory that the events of
// the root above have brought, with what it holds, and no entry of it is told deleted and created.
TEST_F(WatchTreeTest, TakesAlongADirectoryThatMovesOntoARootBelowAnother)
{
    m_dir.Write("w/d/f", "x");
    m_dir.Write("w/e/g", "x");
    m_dir.Write("w/s", "x");
    Start({"w", "w/r", "w/s"});
    Move("w/d", "w/r");
    ASSERT_TRUE(Exchange("w/s", "w/e"));
    EXPECT_THAT(AllChanges(), ElementsAre("rename w/d/ w/r/", "rename w/s w/e", "rename w/e/ w/s/",
                                          "rename w/d/f w/r/f", "rename w/e/g w/s/g"));

    Move("w/r/f", "outside");
    m_dir.Write("w/s/g", "y");
    EXPECT_THAT(Changes(), ElementsAre("delete w/r/f", "update w/s/g"));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// A directory that comes to the name of a root below another is told of by the events of the other,
// as any directory is: it has come with what it holds, and the root has its watch.
TEST_F(WatchTreeTest, RenamesWhatADirectoryMovedOntoARootBelowAnotherHolds)
{
    m_dir.Write("w/a/f", "x");
    m_dir.Write("w/b/g", "x");
    Start({"w", "w/r"});
    Move("w/a", "w/r");
    EXPECT_THAT(Changes(), UnorderedElementsAre("rename w/a/ w/r/", "rename w/a/f w/r/f"));
    if (!Exchange("w/b", "w/r"))
        GTEST_SKIP() << "the file system cannot exchange names";
    EXPECT_THAT(Changes(), UnorderedElementsAre("exchange 1 w/b/ w/r/", "exchange 2 w/r/ w/b/",
                                                "rename w/b/g w/r/g", "rename w/r/f w/b/f"));
    m_dir.Write("w/r/h", "x");
    m_dir.Write("w/b/h", "x");
    EXPECT_THAT(Changes(), UnorderedElementsAre("create w/r/h", "create w/b/h"));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// A root below another is deleted, and a directory takes its name, before the events are read: the
// deletion is told first, then the move that the events of the root above tell, whether or not a
// read ends between.
TEST_F(WatchTreeTest, TellsADirectoryThatTakesTheNameOfADeletedRootBelowAnotherAfterTheDeletion)
{
    for (const std::optional<int> eventsPerRead : kReadLimits) {
        fs::remove_all(m_dir.Path("w"));
        m_dir.Write("w/r/f", "x");
        m_dir.Write("w/c/g", "x");
        Start({"w", "w/r"}, {}, eventsPerRead);
        fs::remove_all(m_dir.Path("w/r"));
        Move("w/c", "w/r");
        const std::vector<std::string> changes = AllChangesUntil("rename w/c/g w/r/g");
        ASSERT_THAT(changes, Contains("rename w/c/g w/r/g"));
        EXPECT_THAT(changes, ElementsAre("delete w/r/f", "delete w/r/", "rename w/c/ w/r/",
                                         "rename w/c/g w/r/g"));
        m_dir.Write("w/r/h", "x");
        EXPECT_TRUE(Eventually("create w/r/h"));
        EXPECT_THAT(m_gaps, IsEmpty());
        m_tree.reset();
    }
}

// So are the moves of a directory that takes the name of such a root, by an exchange, and leaves it
// by another before the events are read: what it holds goes along, where a read ends or not.
TEST_F(WatchTreeTest, TakesAlongADirectoryThatExchangesMoveOnAcrossARootBelowAnother)
{
    for (const std::optional<int> eventsPerRead : kReadLimits) {
        fs::remove_all(m_dir.Path("w"));
        m_dir.Write("w/r/f", "x");
        m_dir.Write("w/e/g", "x");
        m_dir.Write("w/x", "x");
        Start({"w", "w/r"}, {}, eventsPerRead);
        if (!Exchange("w/r", "w/e"))
            GTEST_SKIP() << "the file system cannot exchange names";
        ASSERT_TRUE(Exchange("w/r", "w/x"));
        const std::vector<std::string> changes = AllChangesUntil("rename w/r/g w/x/g");
        ASSERT_THAT(changes, Contains("rename w/r/g w/x/g"));
        EXPECT_THAT(changes, IsSupersetOf({"rename w/e/g w/r/g", "rename w/r/ w/x/",
                                           "rename w/x w/r", "rename w/r/f w/e/f"}));
        EXPECT_THAT(changes, Each(Not(AnyOf(StartsWith("delete"), StartsWith("create")))));
        m_dir.Write("w/x/h", "x");
        EXPECT_TRUE(Eventually("create w/x/h"));
        EXPECT_THAT(m_gaps, IsEmpty());
        m_tree.reset();
    }
}

TEST_F(WatchTreeTest, IgnoresTheWorkDirectory)
{
    m_dir.MakeDir("w/work/im");
    Start({"w", "w/work"});
    m_dir.Write("w/work/si.db", "x");
    m_dir.Write("w/work/im/dump", "x");
    EXPECT_THAT(Changes(true), IsEmpty());
}

TEST_F(WatchTreeTest, AdmitsAnOverflowAndWatchesWhatItMissed)
{
    int queueLimit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queueLimit;
    if (queueLimit > 1'000'000)
        GTEST_SKIP() << "the kernel's queue is too long to fill";
    const std::array files{m_dir.Write("w/a", ""), m_dir.Write("w/b", "")};
    Start();

    for (int i = 0; i <= queueLimit; ++i)
        fs::permissions(files.at(i % 2), fs::perms::owner_all);
    m_dir.MakeDir("w/unseen");
    ASSERT_TRUE(KivTest::WaitUntil([&] { return Changes().empty(); }));
    EXPECT_THAT(m_gaps, ElementsAre(HasSubstr("overflowed")));

    m_dir.MakeDir("w/unseen/d");
    EXPECT_THAT(Changes(), ElementsAre("create w/unseen/d/"));
}

TEST_F(WatchTreeTest, LooksAgainAtWhatTheLimitOfWatchesLeavesUnwatched)
{
    const std::array directories{"w/a/", "w/b/", "w/b/c/", "w/d/"};
    for (const std::string directory : directories) {
        m_dir.Write(directory + "same", "x");
        m_dir.Write(directory + "edited", "x");
        m_dir.Write(directory + "deleted", "x");
        m_dir.Write(directory + "moved", "x");
    }
    Start({"w"}, 2);
    EXPECT_EQ(m_tree->CountUnwatched(), directories.size() + 1 - 2);
    EXPECT_THAT(Changes(true), IsEmpty());

    std::vector<std::string> expected{"create w/b/c/e/", "create w/b/c/e/f"};
    for (const std::string directory : directories) {
        m_dir.Write(directory + "edited", "y");
        fs::remove(m_dir.Path(directory + "deleted"));
        m_dir.Write(directory + "created", "x");
        expected.insert(expected.end(),
                        {"update " + directory + "edited", "delete " + directory + "deleted",
                         "create " + directory + "created"});
    }
    m_dir.Write("w/b/c/e/f", "x");
    // What changed too recently for a change in the same tick of the clock to show is updated
    // again.
    const auto isUpdate = StartsWith("update ");
    m_tree->RescanUnwatched();
    const std::vector<std::string> changes = Changes();
    EXPECT_THAT(changes, IsSupersetOf(expected));
    EXPECT_THAT(changes, Each(AnyOf(AnyOfArray(expected), isUpdate)));
    m_tree->RescanUnwatched();
    EXPECT_THAT(Changes(), Each(isUpdate));

    // Room for the watches of what is left.
    for (const char* directory : {"w/a", "w/b/c", "w/d"})
        fs::remove_all(m_dir.Path(directory));
    EXPECT_THAT(Changes(), Contains("delete w/a/same"));
    m_tree->RescanUnwatched();
    EXPECT_THAT(Changes(), Contains("delete w/b/c/same"));
    EXPECT_EQ(m_tree->CountUnwatched(), 0);
    m_dir.Write("w/b/later", "x");
    EXPECT_THAT(Changes(), ElementsAre("create w/b/later"));
    EXPECT_THAT(m_gaps, IsEmpty());
}

enum class Fate
{
    Renamed,
    MovedToAWatchedOne,
    Replaced,
    RemadeOnItsInode,
    RemadeAsItsParentGetsAWatch
};

// A directory moved into a new one before the event of the new one is read keeps its watch, while
// the limit leaves its new parent without: "w/p/c" here. No event of "w/p" says what becomes of it.
class WatchedInUnwatched : public WatchTreeTest, public testing::WithParamInterface<Fate>
{
};

std::string NameOf(const testing::TestParamInfo<Fate>& fate)
{
    constexpr std::array kNames{"Renamed", "MovedToAWatchedOne", "Replaced", "RemadeOnItsInode",
                                "RemadeAsItsParentGetsAWatch"};
    return kNames.at(static_cast<size_t>(fate.param));
}
INSTANTIATE_TEST_SUITE_P(, WatchedInUnwatched,
                         testing::Values(Fate::Renamed, Fate::MovedToAWatchedOne, Fate::Replaced,
                                         Fate::RemadeOnItsInode, Fate::RemadeAsItsParentGetsAWatch),
                         NameOf);

TEST_P(WatchedInUnwatched, ReportsWhatComesBelowItLaterUnderItsPath)
{
    m_dir.Write("w/z/c/f", "x");
    m_dir.MakeDir("w/x");
    Start({"w"}, 4);
    m_dir.MakeDir("w/p");
    Move("w/z/c", "w/p/c");
    EXPECT_THAT(Changes(),
                IsSupersetOf({"create w/p/", "rename w/z/c/ w/p/c/", "rename w/z/c/f w/p/c/f"}));
    m_dir.Write("w/p/c/f", "y");
    ASSERT_THAT(Changes(), ElementsAre("update w/p/c/f"));
    ASSERT_EQ(m_tree->CountUnwatched(), 1);

    const auto inode = [&](const char* path) {
        struct stat status = {};
        stat(m_dir.Path(path).c_str(), &status);
        return status.st_ino;
    };
    std::string path = "w/p/c/";
    switch (GetParam()) {
    case Fate::Renamed:
        Move("w/p/c", "w/p/d");
        path = "w/p/d/";
        break;
    case Fate::MovedToAWatchedOne:
        Move("w/p/c", "w/x/c");
        path = "w/x/c/";
        break;
    case Fate::Replaced:
        m_dir.MakeDir("w/p/c.new");
        fs::remove_all(m_dir.Path("w/p/c"));
        Move("w/p/c.new", "w/p/c");
        break;
    case Fate::RemadeAsItsParentGetsAWatch:
        // Room for the watch that "w/p" takes before the end of the old "w/p/c" is read.
        fs::remove_all(m_dir.Path("w/x"));
        Changes();
        [[fallthrough]];
    case Fate::RemadeOnItsInode: {
        const ino_t old = inode("w/p/c");
        fs::remove_all(m_dir.Path("w/p/c"));
        // Inodes that others have freed meanwhile may come first.
        for (int spare = 0; m_dir.MakeDir("w/p/c"), inode("w/p/c") != old; ++spare) {
            if (spare == 100)
                GTEST_SKIP() << "the file system gives a new directory another inode";
            Move("w/p/c", "spare" + std::to_string(spare));
        }
        if (GetParam() == Fate::RemadeAsItsParentGetsAWatch)
            m_tree->RescanUnwatched();
        break;
    }
    }
    Changes();
    m_dir.Write(path + "g", "x");
    std::vector<std::string> changes = Changes();
    m_tree->RescanUnwatched();
    for (std::string& change : Changes())
        changes.push_back(std::move(change));
    EXPECT_THAT(changes, Contains("create " + path + "g")) << testing::PrintToString(changes);
    if (path != "w/p/c/") {
        EXPECT_THAT(changes, Not(Contains(HasSubstr("w/p/c/g"))));
    }

    m_dir.Write(path + "g", "y");
    m_tree->RescanUnwatched();
    EXPECT_THAT(Changes(), ElementsAre("update " + path + "g"));
}

// Runs the vandal in the tree, and checks after each round that the names reported add up to those
// on disk. Under a limit of watches the tree is asked to look again before.
class LaggingWatchTree : public WatchTreeTest,
                         public testing::WithParamInterface<std::tuple<unsigned, int>>
{
};
INSTANTIATE_TEST_SUITE_P(SeedAndWatches, LaggingWatchTree,
                         testing::Combine(testing::Range(0U, KivTest::SeedCount()),
                                          testing::Values(0, 3)));

TEST_P(LaggingWatchTree, ReportsChangesThatAddUpToWhatIsOnDisk)
{
    const auto [seed, maxWatches] = GetParam();
    KivTest::Vandal vandal(m_dir, seed);
    Start({"w"}, maxWatches > 0 ? std::optional(maxWatches) : std::nullopt);
    std::set<std::string> reported;
    for (int round = 0; round < 100; ++round) {
        for (unsigned lag = vandal.Below(30); lag > 0; --lag)
            vandal.Act();
        m_tree->RescanUnwatched();
        // Every other round leaves most of what renamed directories owe to meet the next acts.
        for (const Change& change : m_tree->Read(0, round % 2 ? 2 : SIZE_MAX).changes) {
            // The first half of an exchange has put another entry under the old name.
            if (change.exchange != Change::Exchange::Second)
                reported.erase(change.oldPath);
            if (change.operation == Change::Operation::Delete)
                reported.erase(change.path);
            else if (change.operation != Change::Operation::Update)
                reported.insert(change.path);
        }
        if (m_tree->HasPendingRenames())
            continue;

        std::set<std::string> onDisk;
        for (const auto& entry : fs::recursive_directory_iterator(m_root))
            onDisk.insert(entry.path().string() + (entry.is_directory() ? "/" : ""));
        std::vector<std::string> onlyReported;
        std::vector<std::string> onlyOnDisk;
        std::ranges::set_difference(reported, onDisk, std::back_inserter(onlyReported));
        std::ranges::set_difference(onDisk, reported, std::back_inserter(onlyOnDisk));
        ASSERT_TRUE(onlyReported.empty() && onlyOnDisk.empty())
            << "in round " << round << ", reported alone: " << testing::PrintToString(onlyReported)
            << ", on disk alone: " << testing::PrintToString(onlyOnDisk);
    }
}

// A directory made at the old name of one renamed a moment before has no watch yet when the two are
// exchanged, and says nothing of its own move: the first, which says that it moved, not saying so
// again right after the second rename tells an exchange from a rename and back, though the disk no
// longer shows the second where the exchange put it.
TEST_F(WatchTreeTest, TellsAnExchangeWithADirectoryMadeAtTheOldNameOfTheOther)
{
    for (int i = 0; i < 20; ++i)
        m_dir.Write("w/d/f" + std::to_string(i), "old");
    Start();
    Move("w/d", "w/n");
    for (int i = 0; i < 5; ++i)
        m_dir.Write("w/d/f" + std::to_string(i), "new");
    if (!Exchange("w/n", "w/d"))
        GTEST_SKIP() << "the file system cannot exchange names";
    Move("w/d", "w/m");
    const std::vector<std::string> changes = AllChanges();
    EXPECT_THAT(
        changes,
        AllOf(IsSupersetOf({"rename w/d/ w/n/", "create w/d/", "exchange 1 w/n/ w/d/",
                            "exchange 2 w/d/ w/n/", "rename w/d/ w/m/", "rename w/n/f10 w/d/f10",
                            "rename w/d/f10 w/m/f10", "rename w/d/f0 w/m/f0", "create w/n/f0"}),
              Each(Not(StartsWith("delete")))));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// Where a read ends with the creation of the new directory, which is looked at after the exchange,
// the one found there is the first, which the tree knows at its new name: the events still to be
// read tell how it came there.
TEST_F(WatchTreeTest, WaitsForTheEventsOfADirectoryFoundAtTheNameOfOneMadeAMomentBefore)
{
    for (int i = 0; i < 20; ++i)
        m_dir.Write("w/d/f" + std::to_string(i), "old");
    // Those of the rename, what the directory says of it, and the creation.
    Start({"w"}, {}, 4);
    Move("w/d", "w/n");
    for (int i = 0; i < 5; ++i)
        m_dir.Write("w/d/f" + std::to_string(i), "new");
    if (!Exchange("w/n", "w/d"))
        GTEST_SKIP() << "the file system cannot exchange names";
    std::vector<std::string> changes = Changes();
    Move("w/d", "w/m");
    std::ranges::move(AllChanges(), std::back_inserter(changes));
    EXPECT_THAT(changes, AllOf(IsSupersetOf({"rename w/d/ w/n/", "create w/d/", "rename w/d/ w/m/",
                                             "rename w/d/f10 w/m/f10", "rename w/d/f0 w/m/f0",
                                             "create w/n/f0"}),
                               Each(Not(AnyOf(StartsWith("delete"), StartsWith("create w/d/f"))))));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// Read one event at a time, the second rename of the exchange comes only after what the first
// directory says of itself.
TEST_F(WatchTreeTest, TellsAnExchangeWithADirectoryMadeAtTheOldNameOfTheOtherHoweverItIsRead)
{
    for (const std::optional<int> eventsPerRead : {std::optional<int>(), std::optional(1)}) {
        SCOPED_TRACE(eventsPerRead ? "one at a time" : "all at once");
        fs::remove_all(m_root);
        m_dir.Write("w/d/a", "x");
        m_dir.Write("w/d/s/b", "x");
        Start({"w"}, {}, eventsPerRead);
        Move("w/d", "w/n");
        m_dir.Write("w/d/f", "y");
        if (!Exchange("w/n", "w/d"))
            GTEST_SKIP() << "the file system cannot exchange names";
        EXPECT_THAT(
            AllChanges(),
            UnorderedElementsAre("rename w/d/ w/n/", "rename w/d/a w/n/a", "rename w/d/s/ w/n/s/",
                                 "rename w/d/s/b w/n/s/b", "create w/d/", "exchange 1 w/n/ w/d/",
                                 "exchange 2 w/d/ w/n/", "rename w/n/a w/d/a",
                                 "rename w/n/s/ w/d/s/", "rename w/n/s/b w/d/s/b", "create w/n/f"));
        EXPECT_THAT(m_gaps, IsEmpty());
    }
}

// A directory made at the old name of another and filled before the events of either are read.
// Where the first has no watch, a look at it then finds the new one, whose entries are no changes
// of the first: the events of the parent tell what became of each.
TEST_F(WatchTreeTest, TellsTheEntriesOfADirectoryMadeAtTheOldNameOfAnotherAsItsOwn)
{
    for (const bool isWatched : {true, false}) {
        SCOPED_TRACE(isWatched ? "watched" : "without a watch");
        fs::remove_all(m_root);
        m_dir.Write("w/d/a", "x");
        m_dir.Write("w/d/s/b", "x");
        m_dir.Write("w/x", "x");
        // The limit leaves only the root with a watch.
        Start({"w"}, isWatched ? std::nullopt : std::optional(1));
        Move("w/d", "w/n");
        m_dir.Write("w/d/f", "y");
        Move("w/x", "w/d/x");
        m_tree->RescanUnwatched();
        EXPECT_THAT(AllChanges(),
                    UnorderedElementsAre("rename w/d/ w/n/", "rename w/d/a w/n/a",
                                         "rename w/d/s/ w/n/s/", "rename w/d/s/b w/n/s/b",
                                         "create w/d/", "create w/d/f", "rename w/x w/d/x"));
        EXPECT_THAT(m_gaps, IsEmpty());
    }
}

// The new directory moves on, and the first comes back to its name, before the events are read:
// the one found at the new one's name is the first, which its events, still to be read, bring back.
TEST_F(WatchTreeTest, TellsADirectoryMadeAtTheOldNameOfAnotherThatComesBackApart)
{
    m_dir.Write("w/d/a", "x");
    m_dir.Write("w/d/s/b", "x");
    m_dir.MakeDir("w/p");
    Start();
    Move("w/d", "w/n");
    m_dir.Write("w/d/f", "y");
    Move("w/d", "w/p/d");
    Move("w/n", "w/d");
    const std::vector<std::string> changes = AllChanges();
    EXPECT_THAT(changes, UnorderedElementsAre("rename w/d/ w/n/", "rename w/d/a w/n/a",
                                              "rename w/d/s/ w/n/s/", "rename w/d/s/b w/n/s/b",
                                              "create w/d/", "rename w/d/ w/p/d/", "create w/p/d/f",
                                              "rename w/n/ w/d/", "rename w/n/a w/d/a",
                                              "rename w/n/s/ w/d/s/", "rename w/n/s/b w/d/s/b"));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// The events of another process may be queued between the two renames of an exchange, and between
// the two halves of each, and a read may end among them. They tell nothing of the two names.
TEST_F(WatchTreeTest, ReportsExchangesThatTheEventsOfAnotherProcessFallWithin)
{
    // Reads that end at a few events end among those of an exchange as well.
    for (const std::optional<int> eventsPerRead : {std::optional<int>(), std::optional(5)}) {
        SCOPED_TRACE(eventsPerRead ? "short reads" : "long reads");
        fs::remove_all(m_root);
        for (int i = 0; i < 20; ++i)
            m_dir.Write("w/a/f" + std::to_string(i), "a");
        m_dir.Write("w/b/g", "b");
        m_dir.Write("w/c", "c");
        m_dir.Write("w/d", "d");
        m_dir.Write("w/o/x", "");
        Start({"w"}, {}, eventsPerRead);
        if (!Exchange("w/a", "w/b") || !Exchange("w/a", "w/b"))
            GTEST_SKIP() << "the file system cannot exchange names";
        AllChanges();

        std::atomic_bool isDone = false;
        // The writes that the writer may have made so far: unbounded, they would fill the kernel's
        // queue before a slow build reads it.
        constexpr size_t kWritesPerExchange = 16;
        std::atomic_size_t allowed = 0;
        // To a file elsewhere, and to one of those exchanged, wherever it is.
        std::thread writer([&] {
            const std::array files{
                KivCore::Descriptor(open(m_dir.Path("w/o/x").c_str(), O_WRONLY | O_CLOEXEC)),
                KivCore::Descriptor(open(m_dir.Path("w/c").c_str(), O_WRONLY | O_CLOEXEC))};
            for (size_t i = 0; !isDone; ++i) {
                while (!isDone && i >= allowed)
                    std::this_thread::yield();
                if (isDone || write(files.at(i % 2).Get(), "x", 1) != 1)
                    break;
            }
        });
        std::vector<std::string> changes;
        for (int i = 0; i < 100; ++i) {
            allowed += kWritesPerExchange;
            Exchange("w/a", "w/b");
            Exchange("w/c", "w/d");
            if (i % 10 == 0)
                std::ranges::move(Changes(), std::back_inserter(changes));
        }
        isDone = true;
        writer.join();
        std::ranges::move(AllChanges(), std::back_inserter(changes));
        // Of the two directories, each exchange tells the renames of what either holds.
        std::erase_if(changes, [](const std::string& change) {
            return change.starts_with("exchange ") || change.starts_with("rename w/a/") ||
                   change.starts_with("rename w/b/") || change == "update w/o/x" ||
                   change == "update w/c" || change == "update w/d";
        });
        EXPECT_THAT(changes, IsEmpty());
        EXPECT_THAT(m_gaps, IsEmpty());
    }
}

// A read may drain the queue after the first half of a rename and an event of another process that
// the kernel queued between the halves, before the second half is queued: the rename is one all the
// same. The renames and writes go on while the tree reads, and give the race many chances.
TEST_F(WatchTreeTest, ReportsRenamesThatAReadEndsBetweenTheHalvesOf)
{
    constexpr int kRenames = 4000;
    m_dir.Write("w/a/f", "a");
    m_dir.Write("w/o/x", "");
    Start();
    std::atomic_bool isRenamed = false;
    std::atomic_bool isDone = false;
    // Until the renames are done: a tree that never finds the queue empty never reads nothing.
    std::jthread writer([&] {
        const KivCore::Descriptor file(open(m_dir.Path("w/o/x").c_str(), O_WRONLY | O_CLOEXEC));
        while (!isRenamed && write(file.Get(), "x", 1) == 1)
            std::this_thread::yield();
        isDone = true;
    });
    std::jthread renamer([&] {
        for (int i = 0; i < kRenames; ++i)
            Move(i % 2 == 0 ? "w/a/f" : "w/a/g", i % 2 == 0 ? "w/a/g" : "w/a/f");
        isRenamed = true;
    });
    std::vector<std::string> changes = AllChangesOnceDone(isDone);
    std::erase_if(changes, [](const std::string& change) {
        return change == "rename w/a/f w/a/g" || change == "rename w/a/g w/a/f" ||
               change == "update w/o/x";
    });
    EXPECT_THAT(changes, IsEmpty());
    EXPECT_THAT(m_gaps, IsEmpty());
}

// A directory is made in another that two exchanges move on, and another directory with an entry of
// the same name takes its place, before its creation is read: the path of the new directory leads
// into the other then. Where the first has gone, the new one is found when the events of the
// exchanges are read, and what it holds is told there.
TEST_F(WatchTreeTest, FollowsADirectoryMadeInOneThatMovesOnBeforeItsCreationIsRead)
{
    m_dir.Write("w/d/f", "x");
    // One event at a time: the creation is applied while those of the exchanges wait.
    Start({"w"}, {}, 1);
    m_dir.Write("w/d/b/a", "x");
    m_dir.MakeDir("w/y");
    m_dir.MakeDir("w/z");
    if (!Exchange("w/d", "w/y"))
        GTEST_SKIP() << "the file system cannot exchange names";
    ASSERT_TRUE(Exchange("w/z", "w/y"));
    m_dir.Write("w/y/b/a", "y");
    ASSERT_TRUE(Exchange("w/d", "w/y"));
    const std::vector<std::string> changes = AllChanges();
    EXPECT_THAT(changes, Contains(EndsWith(" w/z/b/a")));
    EXPECT_THAT(changes, Contains(EndsWith(" w/d/b/a")));

    m_dir.Write("w/z/b/c", "x");
    m_dir.Write("w/d/b/c", "x");
    EXPECT_THAT(AllChanges(), IsSupersetOf({"create w/z/b/c", "create w/d/b/c"}));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// A link to a directory, made and renamed before its creation is read, is taken for a file: a file
// has taken its name and left it by then. The disk shows the link at its new name, which is looked
// at once the events at hand are applied, and where the directory is by then: it has moved on with
// its parent, whose name a link to it has taken, so that the rename found the directory in place.
TEST_F(WatchTreeTest, LooksAtANamePutOffWhereItsDirectoryHasMovedSince)
{
    m_dir.MakeDir("target");
    m_dir.MakeDir("w/p/d");
    Start();
    fs::create_directory_symlink(m_dir.Path("target"), m_dir.Path("w/f"));
    Move("w/f", "w/p/d/a");
    m_dir.Write("w/f", "x");
    Move("w/f", "w/h");
    Move("w/p", "w/q");
    fs::create_directory_symlink("q", m_dir.Path("w/p"));
    EXPECT_THAT(AllChanges(),
                ElementsAre("create w/f", "rename w/f w/p/d/a", "create w/f", "rename w/f w/h",
                            "rename w/p/ w/q/", "create w/p/", "rename w/p/d/ w/q/d/",
                            "rename w/p/d/a w/q/d/a", "delete w/q/d/a", "create w/q/d/a/"));
    EXPECT_THAT(m_gaps, IsEmpty());
}

// A directory made, exchanged with a link, and another made at its first name, all before the tree
// reads the events: the tree lists the second where the first was made, and takes it for the first
// wherever the exchange moves that. Once nothing more is queued, the second has the watch that the
// tree knows at the first's new name: both are followed afresh, and no change in either is missed.
TEST_F(WatchTreeTest, FollowsADirectoryReadInPlaceOfAnotherThatAnExchangeMovedOn)
{
    m_dir.MakeDir("target");
    for (const std::optional<int> eventsPerRead : kReadLimits) {
        SCOPED_TRACE(eventsPerRead.value_or(0));
        fs::remove_all(m_root);
        m_dir.MakeDir("w");
        Start({"w"}, {}, eventsPerRead);
        m_dir.Write("w/d/a", "x");
        fs::create_directory_symlink(m_dir.Path("target"), m_dir.Path("w/a"));
        if (!Exchange("w/d", "w/a"))
            GTEST_SKIP() << "the file system cannot exchange names";
        fs::remove(m_dir.Path("w/d"));
        m_dir.MakeDir("w/d/b");
        m_dir.Write("w/d/f", "y");
        EXPECT_THAT(AllChanges(), Contains("create w/a/a"));

        m_dir.Write("w/a/c", "z");
        m_dir.Write("w/d/g", "z");
        EXPECT_THAT(AllChangesUntil("create w/d/g"), Contains("create w/a/c"));
        fs::remove_all(m_dir.Path("w/d"));
        EXPECT_THAT(AllChangesUntil("delete w/d/"),
                    AllOf(IsSupersetOf({"delete w/d/b/", "delete w/d/f", "delete w/d/g"}),
                          Each(Not(StartsWith("delete w/a")))));
        EXPECT_THAT(m_gaps, IsEmpty());
        m_tree.reset();
    }
}

// A directory made, and exchanged into one that an exchange of its parent moved a moment before,
// all before the tree reads the events: following the parent, the tree lists the new directory
// where the other was, ahead of the events that bring it there. The two are followed where the
// second exchange leaves them, and no change in either is missed: a file of the new directory that
// is exchanged with a directory outside it later is told renamed, not left behind.
TEST_F(WatchTreeTest, FollowsANewDirectoryExchangedIntoOneThatAnExchangeMovedAMomentBefore)
{
    for (const std::optional<int> eventsPerRead : kReadLimits) {
        SCOPED_TRACE(eventsPerRead.value_or(0));
        fs::remove_all(m_root);
        m_dir.Write("w/a/b/f", "x");
        m_dir.Write("w/a/s/f", "x");
        m_dir.Write("w/b/g", "x");
        Start({"w"}, {}, eventsPerRead);
        m_dir.Write("w/e/h", "y");
        if (!Exchange("w/b", "w/a") || !Exchange("w/e", "w/b/b"))
            GTEST_SKIP() << "the file system cannot exchange names";
        EXPECT_THAT(AllChanges(), IsSupersetOf({"create w/e/f", "create w/b/b/h"}));

        m_dir.Write("w/b/b/i", "z");
        m_dir.Write("w/e/j", "z");
        EXPECT_THAT(AllChangesUntil("create w/e/j"), Contains("create w/b/b/i"));
        ASSERT_TRUE(Exchange("w/b/s", "w/b/b/h"));
        m_dir.Write("w/end", "");
        EXPECT_THAT(AllChangesUntil("create w/end"),
                    IsSupersetOf({"rename w/b/s/ w/b/b/h/", "rename w/b/b/h w/b/s"}));
        EXPECT_THAT(m_gaps, IsEmpty());
        m_tree.reset();
    }
}

} // namespace
} // namespace KivAgent
