/*
 * Tests a cache of file paths that turned out to be of no interest, kept by directory. The reason
 * given with a miss decides how far it reaches: the whole directory, the names with one extension,
 * or a single name. The tests record misses, ask whether other paths are covered, and read the
 * entries back to check counts, limits and eviction.
 */
#include "plugins/im/stats/MissCache.h"

#include "core/base/Clock.h"
#include "core/base/Format.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

namespace KivPluginIm {
namespace {

using namespace KivCore;
using namespace KivTest;

constexpr int kByDirectory = 0;
constexpr int kByExtension = 2;
constexpr int kByName = 3;

// The cache belongs to the whole process, so it is emptied before and after each test.
class MissCache : public testing::Test
{
protected:
    MissCache() { ClearRTIMMisses(); }
    ~MissCache() override { ClearRTIMMisses(); }
};

TEST_F(MissCache, CoversWhatTheReasonSays)
{
    // Doubled slashes are folded. The extension is what follows the last dot, so x.tar.gz covers
    // other.gz, while .gz and README count as having none. A directory covers its subdirectories
    // but not a neighbour such as /opt/ab, and a single name holds in its own directory only.
    const struct
    {
        const char* missed;
        int reason;
        const char* checked;
        bool covered;
    } cases[] = {
        {"/var/log/app.log", 3, "/var/log/app.log", true},
        {"/var//log//app.log", 6, "/var/log/app.log", true},
        {"/var/log/app.log", 3, "/var/log/other.log", false},
        {"/var/log/app.log", 3, "/var/log/old/app.log", false},
        {"/var/log/x.tar.gz", 2, "/var/log/other.gz", true},
        {"/var/log/x.gz", 5, "/var/log/other.gz", true},
        {"/var/log/x.gz", 2, "/var/log/.gz", false},
        {"/data/README", 5, "/data/LICENSE", false},
        {"/opt/a/b.txt", -1, "/opt/a/c", true},
        {"/opt/a/b.txt", 4, "/opt/a/sub/c.txt", true},
        {"/opt/a/b.txt", 1, "/opt/ab/c", false},
        {"/opt/a/b.txt", 0, "/opt/c", false},
        {"/Var/log/x", 0, "/var/log/x", false},
        {"/srv/", 3, "/srv/www/index", true},
        {"/x", 0, "/y", true},
        {"/x", 0, "/etc/passwd", false},
    };
    // Two rows are special. The path /srv/ has no name, so reason 3 covers the whole directory. A
    // miss in the root covers /y but not /etc/passwd, or it would silence the entire disk.
    for (const auto& [missed, reason, checked, covered] : cases) {
        ClearRTIMMisses();
        EXPECT_TRUE(AddRTIMMiss(missed, reason));
        EXPECT_EQ(CheckRTIMMiss(checked), covered) << missed << ", " << reason << ", " << checked;
    }
}

TEST_F(MissCache, RecordsNothingThatWouldCoverAnotherPath)
{
    // Refused are names that end in a dot or contain an asterisk, and paths without a directory.
    // The hidden path must stay uncovered afterwards.
    const struct
    {
        const char* missed;
        int reason;
        const char* hidden;
    } refused[] = {
        {"/etc/passwd.", 3, "/etc/passwd"}, {"/etc/*.conf", 3, "/etc/ssh.conf"},
        {"/etc/*", 6, "/etc/shadow"},       {"/etc/motd.", 2, "/etc/motd"},
        {"passwd", 0, "/etc/shadow"},       {"passwd.txt", 3, "/etc/shadow"},
    };
    for (const auto& [missed, reason, hidden] : refused) {
        ClearRTIMMisses();
        EXPECT_FALSE(AddRTIMMiss(missed, reason)) << missed << ", " << reason;
        EXPECT_FALSE(CheckRTIMMiss(hidden)) << missed << ", " << reason << ", " << hidden;
    }

    ClearRTIMMisses();
    ASSERT_TRUE(AddRTIMMiss("/etc/passwd", 3));
    EXPECT_FALSE(CheckRTIMMiss("/etc/passwd."));
}

TEST_F(MissCache, ExaminesOnlyTheNearestDirectoryAndANameNarrowsIt)
{
    // Alone, /opt/a would cover /opt/a/sub/c. But '-' sorts before '/', so /opt/a-b stands between
    // the two and is the entry examined; it is no parent, and the search stops there.
    AddRTIMMiss("/opt/a/x", kByDirectory);
    AddRTIMMiss("/opt/a-b/x", kByDirectory);
    EXPECT_FALSE(CheckRTIMMiss("/opt/a/sub/c"));

    // The entry now covers .gz names alone. A later miss for the whole directory is refused and
    // does not widen it again.
    EXPECT_TRUE(AddRTIMMiss("/opt/a/x.gz", kByExtension));
    EXPECT_FALSE(AddRTIMMiss("/opt/a/x", kByDirectory));
    EXPECT_FALSE(CheckRTIMMiss("/opt/a/x"));
}

TEST_F(MissCache, CountsAndRefusesNamesBeyondTheLimit)
{
    EXPECT_FALSE(AddRTIMMiss("", kByName));
    // The loop runs one step past the limit, and that last name must be refused.
    for (size_t index = 0; index <= kMaxRTIMMissNames; ++index)
        EXPECT_EQ(AddRTIMMiss(Format("/d/%d", index), kByName), index < kMaxRTIMMissNames);
    // The name is already recorded, so nothing is added, but it still counts: 7 reaches 3 through
    // the loop, this call and the check below.
    EXPECT_FALSE(AddRTIMMiss("/d/7", kByName));
    EXPECT_TRUE(CheckRTIMMiss("/d/7"));
    EXPECT_FALSE(CheckRTIMMiss("/d/100"));

    const RTIM_Miss_Entry entry = GetRTIMMisses().at("/d");
    EXPECT_EQ(entry.hitcount, 103);
    EXPECT_EQ(entry.dropped, 1);
    EXPECT_EQ(entry.names.at("7"), 3);
}

TEST_F(MissCache, EvictsTheLeastRecentlyUsedDirectory)
{
    for (size_t index = 0; index < kMaxRTIMMissDirectories; ++index)
        AddRTIMMiss(Format("/%02d/x", index), kByDirectory);
    const long long filled = TimeNowMillis();
    // Waits for the clock to move on, so that /00 is used strictly later than all the others.
    ASSERT_TRUE(WaitUntil([&] { return TimeNowMillis() > filled; }));
    ASSERT_TRUE(CheckRTIMMiss("/00/y"));

    EXPECT_TRUE(AddRTIMMiss("/new/x", kByDirectory));
    const RTIMMisses misses = GetRTIMMisses();
    EXPECT_EQ(misses.size(), kMaxRTIMMissDirectories);
    EXPECT_TRUE(misses.contains("/00"));
    // /01 may share its millisecond with later directories; the first in order has to go.
    EXPECT_FALSE(misses.contains("/01"));
}

} // namespace
} // namespace KivPluginIm
