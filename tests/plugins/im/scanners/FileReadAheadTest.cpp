/*
 * Checks that facts about files gathered ahead by other threads equal those that an examiner
 * gathers on the spot. Paths are announced with Add and fetched with Take, in the same order and
 * with the same request; an empty result is no error but tells the caller to look for itself.
 */
#include "plugins/im/scanners/FileReadAhead.h"

#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

namespace KivTest {
namespace {

using namespace KivCore;
using namespace KivPluginIm;

const DigestRequest kSha256{.ofFile = ContentHasher::Request().set(ContentHasher::Sha256)};

class FileReadAheadTest : public testing::Test
{
protected:
    FileReadAheadTest()
    {
        // The files are 0 to 19 bytes long, so each has a digest of its own and facts handed out
        // for the wrong path would show.
        for (int i = 0; i < 20; ++i)
            paths.push_back(FromBytes(tree.Write("file" + std::to_string(i), std::string(i, 'x'))));
    }

    std::optional<FileFacts> Take(const wxString& path, const DigestRequest& request = kSha256)
    {
        return readAhead.Take(path, request, [] { return true; });
    }

    // Must be declared before the examiner and the reader, whose initializers use its path. It is
    // also destroyed after them, when the threads are done with the files.
    TempDir tree;
    std::vector<wxString> paths;
    FileExaminer examiner{[] { return false; }, "test", FromBytes(tree.Path("si.db"))};
    FileReadAhead readAhead{"test", FromBytes(tree.Path("si.db")), 2};
};

TEST_F(FileReadAheadTest, GivesWhatALookOfItsOwnGives)
{
    // A path that no other thread has begun is left to the caller: on a busy machine, a round may
    // leave them all.
    const auto someWereReadAhead = [&] {
        for (const wxString& path : paths)
            readAhead.Add(path, kSha256);
        size_t taken = 0;
        for (const wxString& path : paths) {
            const FileFacts expected = examiner.Examine(path, kSha256);
            const auto facts = Take(path);
            if (!facts)
                continue;
            ++taken;
            EXPECT_EQ(facts->file.status.st_ino, expected.file.status.st_ino) << path;
            EXPECT_EQ(facts->file.lastModified, expected.file.lastModified) << path;
            EXPECT_EQ(facts->opening, CFileContextInfo::Opening::Opened) << path;
            EXPECT_EQ(facts->digests, expected.digests) << path;
        }
        return taken > 0;
    };
    // Repeats the round until at least one path was read ahead; without that the comparisons might
    // never have run.
    EXPECT_TRUE(WaitUntil(someWereReadAhead));
}

TEST_F(FileReadAheadTest, GivesNothingForWhatWasNotAddedOrIsForgotten)
{
    EXPECT_FALSE(Take(paths[0]));

    for (const wxString& path : paths)
        readAhead.Add(path, kSha256);
    // Facts gathered for one request don't serve another: a SHA-256 digest is no answer to a call
    // for SHA-1.
    EXPECT_FALSE(Take(paths[0], {.ofFile = ContentHasher::Request().set(ContentHasher::Sha1)}));
    // Taking a path forgets those before it.
    Take(paths[5]);
    // Path 3 was added before path 5, so it was forgotten with the last Take, whether or not it
    // had been read.
    EXPECT_FALSE(Take(paths[3]));
    readAhead.Clear();
    EXPECT_FALSE(Take(paths[10]));
}

TEST_F(FileReadAheadTest, StopsWithPathsLeftUntaken)
{
    {
        FileReadAhead abandoned("test", FromBytes(tree.Path("si.db")), 2);
        // Adds 2000 entries that no one takes. The destructor at the end of the block has to end
        // the threads with that many left, and the test would hang if it waited for them to be
        // taken.
        for (int round = 0; round < 100; ++round)
            for (const wxString& path : paths)
                abandoned.Add(path, kSha256);
    }
    SUCCEED();
}

} // namespace
} // namespace KivTest
