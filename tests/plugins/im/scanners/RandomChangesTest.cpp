/*
 * Checks incremental scans against a model of the tree that is kept in step with random changes.
 * Each round starts with StartRound(), makes its changes and removes empty directories, while the
 * expected events collect in two lists. The scans of files and directories must then return
 * exactly these lists in any order, and a second pair of scans must return nothing. Files move
 * from the untouched to the touched list when they change and go back at the start of the next
 * round.
 */
#include "tests/plugins/im/scanners/TreeFixture.h"

#include <random>
#include <set>

namespace KivTest {
namespace {

using testing::IsEmpty;
using testing::UnorderedElementsAreArray;
namespace fs = std::filesystem;

// Changes a tree at random and keeps the events that a scan owes for it. Each file is changed at
// most once between two scans, and no two files have the same content.
class RandomChanges : public TreeFixture, public testing::WithParamInterface<unsigned>
{
protected:
    void MakeChange()
    {
        // Kinds 0 and 1 both create, so files are added about twice as often as they are deleted.
        // When no untouched file is left, any kind creates.
        const size_t kind = Pick(8);
        if (kind < 2 || m_untouched.empty())
            return Create();

        const std::string file = TakeUntouched();
        const std::string path = tree.Path(file);
        switch (kind) {
        case 2: // the same length and the same time: only the digest tells
        {
            const auto time = fs::last_write_time(path);
            tree.Write(file, NewContent());
            fs::last_write_time(path, time);
            return Expect("update " + file, file);
        }
        case 3:
            // The new content is written beside the file and renamed over it, as many editors
            // save. The path now belongs to another file on disk, yet an update is owed, not a
            // delete and a create.
            fs::rename(tree.Write("saved", NewContent()), path);
            return Expect("update " + file, file);
        case 4:
            // The exclusive or flips the bit, so there is a change whatever it was before: 0644
            // becomes 0744 and 0744 becomes 0644.
            fs::permissions(path, fs::status(path).permissions() ^ fs::perms::owner_exec);
            return Expect("update " + file, file);
        case 5:
            fs::remove(path);
            // The file goes into neither list, so no later change can pick it.
            return m_fileEvents.push_back("delete " + file);
        case 6:
            return Rename(file);
        default: // changed and changed back
        {
            const std::string content = tree.Read(file);
            tree.Write(file, NewContent());
            tree.Write(file, content);
            // No event is owed, since the set does not monitor times. The file still counts as
            // touched and is left alone for the rest of the round.
            return m_touched.push_back(file);
        }
        }
    }

    // Also fills the tree before the baseline. The events noted then are dropped by the first
    // StartRound().
    void Create()
    {
        const std::string file = NewPath();
        tree.Write(file, NewContent());
        Expect("create " + file, file);
    }

    void RemoveEmptyDirectories()
    {
        // A directory made in this round is kept even if it is empty, because its create event is
        // already noted. Parents stand before their children in the list, so a parent whose last
        // child goes now was seen as not empty and waits for a later round.
        std::erase_if(m_directories, [&](const std::string& directory) {
            if (directory.empty() || !m_scanned.contains(directory) ||
                !fs::is_empty(tree.Path(directory)))
                return false;
            m_directoryEvents.push_back("delete " + directory.substr(0, directory.size() - 1));
            // The result is true once the directory is gone from disk, which also takes it off the
            // list.
            return fs::remove(tree.Path(directory));
        });
    }

    // Call it after the scans and before the first change: it forgets the expected events and
    // takes the present directories as those the last scan has seen.
    void StartRound()
    {
        m_untouched.insert(m_untouched.end(), m_touched.begin(), m_touched.end());
        m_touched.clear();
        m_scanned = {m_directories.begin(), m_directories.end()};
        m_fileEvents.clear();
        m_directoryEvents.clear();
    }

    Texts m_fileEvents;
    Texts m_directoryEvents;

private:
    // The count must not be 0. The standard fixes the numbers of mt19937, so a seed repeats the
    // same choices.
    size_t Pick(size_t count) { return m_random() % count; }
    std::string NewContent() { return "content number " + std::to_string(++m_serial); }

    std::string NewName()
    {
        // The stems cover hidden names, spaces, non-ASCII and invalid UTF-8, a line break, and
        // characters special to SQL or to patterns. The serial number keeps the names unique.
        static const Texts kStems{"f", ".f", "F ", "a-", "é", "\xFF", "line\n", "%_'", "*\\"};
        return kStems[Pick(kStems.size())] + std::to_string(++m_serial);
    }

    std::string NewPath()
    {
        std::string directory = m_directories[Pick(m_directories.size())];
        if (Pick(5) == 0) {
            directory += NewName();
            tree.MakeDir(directory);
            m_directoryEvents.push_back("create " + directory);
            // The event above needs the name without a separator; from here on it has one, so that
            // a file name can be appended.
            m_directories.push_back(directory += '/');
        }
        return directory + NewName();
    }

    std::string TakeUntouched()
    {
        // Swapping the pick to the end makes removal cheap, as the order does not matter. The list
        // must not be empty, which MakeChange() checks.
        std::swap(m_untouched[Pick(m_untouched.size())], m_untouched.back());
        std::string file = std::move(m_untouched.back());
        m_untouched.pop_back();
        return file;
    }

    // Since contents are unique, the digest leads from the old path to the new one, and one rename
    // is owed instead of a delete and a create.
    void Rename(const std::string& file)
    {
        const std::string target = NewPath();
        fs::rename(tree.Path(file), tree.Path(target));
        Expect("rename " + file + " -> " + target, target);
    }

    // The file is given by its path after the change, under which later rounds must find it.
    void Expect(std::string event, std::string file)
    {
        m_fileEvents.push_back(std::move(event));
        m_touched.push_back(std::move(file));
    }

    std::mt19937 m_random{GetParam()};
    // Starting with seven digits keeps all contents equally long, which the case with the same
    // length and time relies on.
    int m_serial = 1000000;
    Texts m_directories{""}; // each but the root with its separator
    std::set<std::string> m_scanned;
    Texts m_untouched;
    Texts m_touched;
};

TEST_P(RandomChanges, AreReportedExactlyAndOnlyOnce)
{
    AddFileSet({.attributes = {"size", "sha256", "permissions", "owner"}});
    AddDirectorySet({.attributes = {"permissions"}});
    for (int i = 0; i < 200; ++i)
        Create();
    Baseline("File");
    Baseline("Directory");

    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        StartRound();
        for (int i = 0; i < 80; ++i)
            MakeChange();
        RemoveEmptyDirectories();

        // A mismatch ends the test, as later rounds would build on a wrong state.
        ASSERT_THAT(Changes("File"), UnorderedElementsAreArray(m_fileEvents));
        ASSERT_THAT(Changes("Directory"), UnorderedElementsAreArray(m_directoryEvents));
        ASSERT_THAT(Changes("File"), IsEmpty());
        ASSERT_THAT(Changes("Directory"), IsEmpty());
    }
    EXPECT_THAT(Failures(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomChanges, testing::Values(1, 2, 3));

} // namespace
} // namespace KivTest
