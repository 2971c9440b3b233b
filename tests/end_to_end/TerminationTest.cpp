/*
 * Interrupts runs of the agent at awkward moments, inside a huge file and while nobody reads its
 * output, and checks that it stops and loses no change. Each test records a baseline, changes the
 * files, and only then interrupts. What an interrupted run had printed is collected before
 * ExpectRecovery, which comes last.
 */
#include "core/base/File.h"
#include "core/base/Text.h"
#include "tests/end_to_end/FaultFixture.h"
#include "tests/support/WaitUntil.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KivTest {
namespace {

using namespace KivCore;
using namespace testing;

using Termination = FaultFixture;

TEST_P(Termination, InsideAHugeFileGivesNoEventForIt)
{
    tree.Write("w/5-known", "is as it was whenever a scan gets through it");
    RecordBaseline();
    ChangeFiles();

    // This scan stays unfinished, which the watch below must announce, so the two runs cannot be
    // swapped.
    CollectFailure(Interrupt("scan", SIGTERM, "w/5-known"), HasSubstr("interrupted"));
    const Outcome watch = Interrupt("watch", SIGINT, "w/5-new");
    EXPECT_EQ(watch.status, 0) << watch;
    EXPECT_THAT(watch.err, HasSubstr("The scan that an earlier run left unfinished comes first"));
    Collect(watch);
    ExpectRecovery();
}

TEST_P(Termination, DoesNotWaitForAnOutputThatNobodyReads)
{
    constexpr int kPipeSize = 4096;
    RecordBaseline();
    ChangeFiles();
    const std::string path = home.Path("pipe");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer. Held open but unread, this end lets
    // the scan open its output and then fill the pipe.
    const Descriptor pipe = OpenFile(FromBytes(path), O_RDONLY | O_NONBLOCK);
    const int capacity = fcntl(pipe.Get(), F_SETPIPE_SZ, kPipeSize);
    if (capacity != kPipeSize)
        GTEST_SKIP() << "the changes would not fill a pipe";

    const auto scan = Start({"scan"}, {.outputFile = path});
    int filled = 0;
    const auto isNearlyFull = [&] {
        return ioctl(pipe.Get(), FIONREAD, &filled) == 0 && filled > kPipeSize - 512;
    };
    ASSERT_TRUE(WaitUntil(isNearlyFull));
    scan->Signal(SIGTERM);

    Outcome stopped = scan->Wait();
    // The pipe holds at most kPipeSize bytes, so one read takes all of it, and the second resize
    // cuts the text to what came.
    stopped.out.resize(kPipeSize);
    stopped.out.resize(read(pipe.Get(), stopped.out.data(), kPipeSize));
    CollectFailure(stopped, HasSubstr("interrupted"));
    ExpectRecovery();
}

INSTANTIATE_TEST_SUITE_P(Seed, Termination, Values(1, 2));

} // namespace
} // namespace KivTest
