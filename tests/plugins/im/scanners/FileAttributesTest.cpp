/*
 * Checks the attribute values that file and directory scans store, against values taken from stat,
 * from known digests or from hashing the same bytes here. Each test writes files, adds sets that
 * name the attributes they monitor, and runs Baseline; AttributesOf then gives the stored values
 * of one entity, for one set if asked. A further scan that reports no change shows that the values
 * are stable and that taking them left no trace in the file.
 */
#include "core/base/Encoding.h"
#include "core/base/File.h"
#include "tests/plugins/im/scanners/TreeFixture.h"

#include <fcntl.h>
#include <unistd.h>

namespace KivTest {
namespace {

using namespace KivCore;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Key;

using FileAttributes = TreeFixture;

constexpr const char* kSha1OfAbc = "a9993e364706816aba3e25717850c26c9cd0d89d";

std::string sha256(std::string_view bytes)
{
    Digest digest("sha256");
    digest.Update(bytes);
    return ToBytes(toHexString(digest.Finish()));
}

TEST_F(FileAttributes, AreAllReadWithoutTouchingTheFile)
{
    const std::string path = tree.Write("directory/file", "abc");
    // Seconds and nanoseconds of the access and of the modification. They are stored as one number
    // of nanoseconds: 1000 s and 1 ns become 1000000000001. They are set after the write, because
    // creating the file changes the times of its directory.
    const timespec times[] = {{1000, 1}, {2000, 2}};
    for (const std::string& entity : {path, tree.Path("directory")}) {
        ASSERT_EQ(chmod(entity.c_str(), 0750), 0);
        ASSERT_EQ(utimensat(AT_FDCWD, entity.c_str(), times, 0), 0);
    }
    const WxStringSet all{"created",        "lastAccessed",
                          "lastModified",   "owner",
                          "group",          "permissions",
                          "symLinkPath",    "inodeNumber",
                          "deviceNumber",   "inodeGenerationNumber",
                          "flags",          "flagsAll",
                          "size",           "md5",
                          "sha1",           "sha256",
                          "growing",        "shrinking",
                          "blocksAllocated"};
    AddFileSet({.attributes = all});
    AddDirectorySet({.attributes = all});
    Baseline("File");
    Baseline("Directory");

    struct stat status = {};
    // Also leaves the stat result of the named entity in status, which the code below goes on
    // using.
    const auto common = [&](const std::string& name) {
        long long created = 0;
        EXPECT_TRUE(GetFileTimestamps(FromBytes(tree.Path(name)), nullptr, nullptr, &created,
                                      nullptr, &status));
        Attributes expected{{"lastAccessed", "1000000000001"},
                            {"lastModified", "2000000000002"},
                            {"owner", std::to_string(status.st_uid)},
                            {"group", std::to_string(status.st_gid)},
                            {"permissions", "0750"},
                            {"inodeNumber", std::to_string(status.st_ino)},
                            {"deviceNumber", std::to_string(status.st_dev)}};
        // Not every file system records a creation time. Without one the attribute is absent, not
        // zero.
        if (created != 0)
            expected["created"] = std::to_string(created);
        return expected;
    };
    // Though the set asks for everything, a directory has neither size nor digests, and
    // symLinkPath is absent since it isn't a link.
    EXPECT_EQ(AttributesOf("directory"), common("directory"));

    Attributes file = common("directory/file");
    // At the baseline there is no earlier size to compare with, so growing and shrinking both
    // start as true.
    file.insert({{"size", "3"},
                 {"growing", "true"},
                 {"shrinking", "true"},
                 {"sha1", kSha1OfAbc},
                 {"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}});
    // MD5 isn't available in FIPS mode, and the attribute is then left out while the other digests
    // stay.
    if (!IsFipsModeEnabled())
        file["md5"] = "900150983cd24fb0d6963f7d28e17f72";
    // The last call of common was for the file, so these are the blocks of the file and not of the
    // directory.
    if (status.st_blocks != 0)
        file["blocksAllocated"] = std::to_string(status.st_blocks);
    EXPECT_EQ(AttributesOf("directory/file"), file);
    EXPECT_THAT(Rows("SELECT friendlyValue FROM Attributes WHERE name='permissions'"),
                ElementsAre("-rwxr-x---", "drwxr-x---"));

    // The set monitors lastAccessed, so a scan that let its own reading count as an access would
    // report a change here.
    EXPECT_THAT(Changes("File"), IsEmpty());
    EXPECT_THAT(Changes("Directory"), IsEmpty());
}

TEST_F(FileAttributes, DigestsCoverContentOfAnyLength)
{
    // Lengths on both sides of 128 KiB, and exactly on it, catch a reader that loses or repeats a
    // byte where one block ends and the next begins.
    constexpr size_t kLengths[] = {0, 1, 131071, 131072, 131073, 1000000};
    const auto content = [](size_t length) {
        std::string bytes(length, '\0');
        // 251 is prime, so the content doesn't repeat in step with blocks whose size is a power of
        // two. Swapped or repeated blocks would give another digest.
        for (size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<char>(i % 251);
        return bytes;
    };
    for (const size_t length : kLengths)
        tree.Write(std::to_string(length), content(length));
    // Files in /proc report a size of 0 but have content, so the reader can't rely on the size to
    // know where the end is.
    Link("pseudo-file", "/proc/version");
    AddFileSet({.followLinks = true});
    Baseline();

    for (const size_t length : kLengths)
        EXPECT_EQ(AttributesOf(std::to_string(length))["sha256"], sha256(content(length)))
            << length;
    EXPECT_EQ(AttributesOf("pseudo-file")["sha256"],
              sha256(ReadWholeFile("/proc/version").value()));
}

TEST_F(FileAttributes, GoToTheSetsThatMonitorThemAndThroughALinkOnlyForOneThatFollows)
{
    tree.Write("file", "abc");
    Link("link", "file");
    const long long following = AddFileSet({.attributes = {"sha1"}, .followLinks = true});
    const long long plain = AddFileSet({.attributes = {"size", "sha256"}});
    Baseline();

    EXPECT_EQ(AttributesOf("file", following), (Attributes{{"sha1", kSha1OfAbc}}));
    EXPECT_THAT(AttributesOf("file", plain), ElementsAre(Key("sha256"), Key("size")));
    EXPECT_EQ(AttributesOf("link", following), (Attributes{{"sha1", kSha1OfAbc}}));
    // For a set that doesn't follow, the link has no digest, and its size is the length of its
    // target, the 4 letters of "file". The set that follows gets the digest of the file behind it.
    EXPECT_EQ(AttributesOf("link", plain), (Attributes{{"size", "4"}}));
}

TEST_F(FileAttributes, GrowingAndShrinkingCompareWithTheSizeLastSeen)
{
    const auto resize = [&](size_t size) {
        tree.Write("grows/log", std::string(size, 'x'));
        tree.Write("shrinks/queue", std::string(size, 'x'));
    };
    resize(100);
    AddFileSet({.attributes = {"growing"}, .base = "grows"});
    AddFileSet({.attributes = {"shrinking"}, .base = "shrinks"});
    Baseline();

    // From 100 to 150 growing stays true, which is no change, while shrinking turns false.
    resize(150);
    EXPECT_THAT(Changes(), ElementsAre("update shrinks/queue"));
    // 120 is less than the 150 last seen, though more than the 100 of the baseline. That growing
    // turns false shows which of the two it is compared with.
    resize(120);
    EXPECT_THAT(Changes(), ElementsAre("update grows/log", "update shrinks/queue"));
    EXPECT_EQ(AttributesOf("grows/log"), (Attributes{{"growing", "false"}}));
    EXPECT_EQ(AttributesOf("shrinks/queue"), (Attributes{{"shrinking", "true"}}));
}

// Rows are written many at a time: each file must still get its own, whatever its place in a batch.
TEST_F(FileAttributes, OfManyFilesAreStoredAndComparedEachForItsFile)
{
    constexpr int kFiles = 150; // more than two batches, and not a whole number of them
    // Adding 1000 gives all numbers four digits, so that the names sort in the order of the
    // numbers.
    const auto name = [](int number) { return "many/" + std::to_string(1000 + number); };
    for (int i = 0; i < kFiles; ++i)
        tree.Write(name(i), std::to_string(i));
    AddFileSet({});
    Baseline();
    // The first and last file, and the neighbours on either side of 64 and 128, where a mistake at
    // the edge of a batch would show.
    for (const int i : {0, 63, 64, 127, 128, kFiles - 1})
        EXPECT_EQ(AttributesOf(name(i)),
                  (Attributes{{"sha256", sha256(std::to_string(i))},
                              {"size", std::to_string(std::to_string(i).size())}}))
            << i;

    EXPECT_THAT(Changes(), IsEmpty());
    EXPECT_EQ(Keys().size(), static_cast<size_t>(kFiles));
    // Two attributes, sha256 and size, for each file, and none superseded by the second scan.
    EXPECT_EQ(db.ExecuteScalar("SELECT count(*) FROM EntityAttributes WHERE supercededBy ISNULL"),
              2 * kFiles);

    // The three files are far apart: one in the first 64, one in the next 64 and one after those.
    // The deletion is reported last although its name lies between the other two, since it is
    // known once the files present have been compared.
    tree.Write(name(10), "changed");
    tree.Write(name(130), "changed too");
    std::filesystem::remove(tree.Path(name(70)));
    EXPECT_THAT(Changes(),
                ElementsAre("update " + name(10), "update " + name(130), "delete " + name(70)));
    EXPECT_EQ(Keys().size(), static_cast<size_t>(kFiles - 1));
}

} // namespace
} // namespace KivTest
