#include "plugins/im/stats/ScanProgress.h"

#include <gtest/gtest.h>

namespace KivPluginIm {
namespace {

// The host reads the summaries of scans that have ended after further scans have begun, and may
// have missed one.
TEST(UnreadEntries, AreTakenWithTheSummaryOfTheirScan)
{
    ResetScanProgress();
    AddUnreadFile();
    KeepUnreadEntriesFor("missed|1");
    ResetScanProgress();
    AddUnlistedDirectory("/a");
    AddUnlistedDirectory("/a");
    AddUnreadFile();
    KeepUnreadEntriesFor("first|0");
    ResetScanProgress();
    KeepUnreadEntriesFor("second|0");
    ResetScanProgress();

    EXPECT_EQ(TakeUnreadEntriesOf("first|0"), (UnreadEntries{.directories = 1, .files = 1}));
    EXPECT_EQ(TakeUnreadEntriesOf("unknown|0"), std::nullopt);
    EXPECT_EQ(TakeUnreadEntriesOf("second|0"), UnreadEntries{});
    EXPECT_EQ(TakeUnreadEntriesOf("missed|1"), std::nullopt);
}

} // namespace
} // namespace KivPluginIm
