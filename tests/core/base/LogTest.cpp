#include "core/base/Log.h"

#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>

#include <thread>

namespace KivCore {
namespace {

using testing::HasSubstr;

TEST(Log, TracesOnlyEnabledChannelsAndEvaluatesNothingElse)
{
    const KivTest::LogCapture log;
    int evaluated = 0;
    EnableTrace("a.b");
    for (const char* channel : {"a", "a.b", "a.bc", "a.b.c"})
        KIV_TRACE(channel, "number %d", ++evaluated);
    DisableAllTraces();

    EXPECT_EQ(evaluated, 2);
    EXPECT_THAT(log.Text(), HasSubstr("[a.b.c] number 2"));
}

TEST(Log, DeliversAnotherThreadsErrorAtOnce)
{
    const KivTest::LogCapture log;
    std::thread([] {
        errno = ENOENT;
        LogSysError("open(%s)", "x");
    }).join();
    EXPECT_EQ(log.Text(), "open(x) (error 2: No such file or directory)\n");
}

} // namespace
} // namespace KivCore
