#include "core/database/WriterTurn.h"

#include <gtest/gtest.h>

namespace KivCore {
namespace {

using namespace std::chrono_literals;

// Ends a wait after many times the limit for foreign locks.
struct Patience final : StopSignal
{
    bool IsStopRequested() const override { return --pausesLeft < 0; }
    bool IsExhausted() const { return pausesLeft < 0; }

    mutable int pausesLeft = 5;
};

TEST(WriterTurn, GivesUpOnALockThatNoConnectionOfThisProcessHolds)
{
    const Patience patience;
    WriterTurn turn("foreign.db", patience, 1ms);
    turn.BeforeWrite(false);
    while (turn.OnBusy()) {
    }
    EXPECT_FALSE(patience.IsExhausted());
}

TEST(WriterTurn, OutwaitsALongStatementThatHadToWaitItself)
{
    const Patience unused;
    WriterTurn running("own.db", unused, 1ms);
    running.BeforeWrite(false);
    ASSERT_TRUE(running.OnBusy());

    const Patience patience;
    WriterTurn("own.db", patience, 1ms).BeforeWrite(false);
    EXPECT_TRUE(patience.IsExhausted());
}

} // namespace
} // namespace KivCore
