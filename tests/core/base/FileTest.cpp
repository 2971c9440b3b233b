#include "core/base/File.h"

#include "core/base/FileSecurity.h"
#include "tests/support/HostObjects.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>

#include <fcntl.h>
#include <unistd.h>

namespace KivCore {
namespace {

using KivTest::TempDir;

TEST(File, DescribesThePathItselfInNanoseconds)
{
    const TempDir dir;
    const std::string file = dir.Write("\xFF", "12345");
    const timespec times[] = {{1, 2}, {3, 4}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_EQ(symlink(file.c_str(), dir.Path("link").c_str()), 0);

    long long accessed = 0;
    long long modified = 0;
    long long size = 0;
    struct stat status = {};
    ASSERT_TRUE(GetFileTimestamps(FromBytes(file), &accessed, &modified, nullptr, &size, nullptr));
    EXPECT_EQ(std::tuple(accessed, modified, size), std::tuple(1000000002, 3000000004, 5));
    ASSERT_TRUE(GetFileTimestamps(FromBytes(dir.Path("link")), nullptr, nullptr, nullptr, nullptr,
                                  &status));
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_FALSE(
        GetFileTimestamps(FromBytes(dir.Path("none")), nullptr, nullptr, nullptr, &size, nullptr));
    EXPECT_EQ(size, 5);
}

TEST(File, ReachesPathsBeyondTheSystemLimit)
{
    const TempDir dir;
    wxString path = FromBytes(dir.Path());
    for (int level = 0; level < 50; ++level) {
        path << '/' << wxString('d', 200);
        const PathAt at(path);
        ASSERT_EQ(mkdirat(at.Directory(), at.Name(), 0700), 0);
    }
    ASSERT_TRUE(OpenFile(path + "/f", O_WRONLY | O_CREAT, 0700).WriteAll("deep"));
    EXPECT_EQ(ReadWholeFile(path + "/f"), "deep");
    EXPECT_TRUE(FileIsExecutable(path + "/f", -1));
    EXPECT_FALSE(FileIsExecutable(path, -1));
    EXPECT_FALSE(OpenFile("/no such directory" + path, O_RDONLY));
    EXPECT_EQ(errno, ENOENT);
}

TEST(File, SplitsALongPathAtATrailingOrDoubledSlash)
{
    const TempDir dir;
    dir.Write("f", "found");
    wxString path = FromBytes(dir.Path());
    while (path.length() < PATH_MAX - 2)
        path += "/.";
    if (path.length() < PATH_MAX - 1)
        path.Prepend("/");

    EXPECT_EQ(GetFileKind(path + "/"), FileKind::Directory);
    EXPECT_EQ(ReadWholeFile(path + "//f"), "found");
}

TEST(File, ShowsPermissionsInBothForms)
{
    const struct
    {
        mode_t mode;
        const char* octal;
        const char* listed;
    } cases[] = {{S_IFREG | 0644, "0644", "-rw-r--r--"},
                 {S_IFREG | 06751, "6751", "-rwsr-s--x"},
                 {S_IFDIR | 01776, "1776", "drwxrwxrwT"},
                 {S_IFLNK | 0777, "0777", "lrwxrwxrwx"}};
    for (const auto& [mode, octal, listed] : cases) {
        struct stat status = {};
        status.st_mode = mode;
        status.st_gid = 3999999999;
        const FileSecurityInfo info = FileGetSecurityInfo(status);
        EXPECT_EQ(info.permissions, octal);
        EXPECT_EQ(info.permissionsFriendly, listed);
        EXPECT_EQ(info.owner + info.ownerFriendly + info.group + info.groupFriendly,
                  FromBytes("0" + KivTest::UserText(0) + "3999999999"));
    }
}

} // namespace
} // namespace KivCore
