#include "core/host/Runnable.h"

#include "core/base/Clock.h"
#include "core/host/CpuThrottle.h"
#include "core/host/MessageBus.h"
#include "core/lua/LuaInterpreter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gmock/gmock.h>

#include <sys/resource.h>
#include <unistd.h>

namespace KivCore {
namespace {

using namespace KivTest;
using namespace std::chrono_literals;

class Thread final : public CRunnable
{
public:
    Thread(const CDom& dom, std::function<void(Thread&)> work)
        : CRunnable(dom), m_work(std::move(work))
    {
    }
    ~Thread() override { join(); }

    const char* GetThreadName() const override { return "worker"; }

    bool hasExited = false;

private:
    void OnRun() override { m_work(*this); }
    void OnExit() override { hasExited = true; }

    std::function<void(Thread&)> m_work;
};

class Runnable : public testing::Test
{
protected:
    KivTest::TempDir work;
    CDom dom{FromBytes(work.Path())};
};

TEST_F(Runnable, AParentIsAwakenedOnlyOnceItsChildHasStoppedRunning)
{
    Thread parent(dom, [&](Thread& self) {
        for (int round = 0; round < 200; ++round) {
            Thread child(dom, [](Thread&) {});
            child.SetParent(&self);
            child.start();
            CDom::This()->ShouldExit(kWaitForever);
            EXPECT_FALSE(child.isRunning());
        }
    });
    parent.start();
}

TEST_F(Runnable, AnExceptionIsLoggedAndOnExitStillRuns)
{
    const LogCapture log;
    Thread thread(dom, [](Thread&) { throw std::runtime_error("out of luck"); });
    thread.start();
    thread.join();

    EXPECT_TRUE(thread.hasExited);
    EXPECT_EQ(log.Text(), "Thread worker failed: out of luck\n");
}

TEST_F(Runnable, AStopRequestEndsEveryWaitOfThatThreadAlone)
{
    Thread thread(dom, [&](Thread& self) {
        EXPECT_FALSE(dom.MsgBusDequeue("queue", kWaitForever));
        EXPECT_TRUE(self.TestDestroy(kWaitForever));
        EXPECT_FALSE(dom.ShouldExit(kWaitForever));
        EXPECT_TRUE(dom.IsStopRequested());
    });
    thread.start();
    thread.StopThread("test");
    EXPECT_FALSE(dom.IsStopRequested());
}

// So that a consumer can tell that its producer has gone silent.
TEST_F(Runnable, AnEndlessDequeueGivesUpWhenIdleButAtOnceOnAStopRequest)
{
    std::atomic<uint32_t> idleMs = 0;
    uint32_t stoppedMs = 0;
    Thread thread(dom, [&](Thread&) {
        Stopwatch waited;
        EXPECT_FALSE(dom.MsgBusDequeue("queue", kWaitForever));
        idleMs = waited.ElapsedMs();
        waited.Restart();
        EXPECT_FALSE(dom.MsgBusDequeue("queue", kWaitForever));
        stoppedMs = waited.ElapsedMs();
    });
    thread.start();
    const bool gaveUp = WaitUntil([&] { return idleMs != 0; });
    thread.StopThread("test");

    ASSERT_TRUE(gaveUp);
    EXPECT_GE(idleMs, MessageBus::kIdleWakeupMs);
    EXPECT_LT(stoppedMs, MessageBus::kIdleWakeupMs);
}

TEST_F(Runnable, AWakeUpIsKeptUntilAWaitThatListensForIt)
{
    Thread thread(dom, [&](Thread& self) {
        EXPECT_FALSE(self.TestDestroy(1));
        EXPECT_EQ(dom.MsgBusDequeue("queue", kWaitForever), "message");
        EXPECT_FALSE(dom.MsgBusDequeue("queue", kWaitForever));
    });
    dom.MsgBusEnqueue("queue", "message");
    thread.Awaken();
    thread.start();
}

TEST_F(Runnable, ALowPriorityYieldsToOtherWork)
{
    const int niceness = getpriority(PRIO_PROCESS, gettid());
    Thread thread(dom, [&](Thread&) {
        EXPECT_GE(getpriority(PRIO_PROCESS, gettid()), std::min(niceness + 1, 19));
    });
    thread.start(40);
    thread.join();
    EXPECT_EQ(getpriority(PRIO_PROCESS, gettid()), niceness);
}

TEST(CpuThrottle, AsksForSleepOnlyWhileThereIsALimit)
{
    CpuThrottle throttle;
    const auto excessAfterWork = [&] {
        for (const auto end = ThreadCpuTime() + 25ms; ThreadCpuTime() < end;) {
        }
        return throttle.ExcessMs();
    };

    throttle.SetLimit(1);
    EXPECT_EQ(excessAfterWork(), 0u) << "what was used before the limit does not count";
    EXPECT_TRUE(WaitUntil([&] { return excessAfterWork() > 0; }));
    throttle.SetLimit(100);
    EXPECT_EQ(excessAfterWork(), 0u);
}

TEST_F(Runnable, ItsLuaStateHasTheHostAndIsClosedWithTheThread)
{
    Thread thread(dom, [](Thread& self) {
        self.InitLua("test.lua");
        self.Lua().RunScript(
            "kept = setmetatable({}, { __gc = function() dom:Set('closed', true) end })");
        self.InitLua("test.lua");
        EXPECT_FALSE(self.GetDom().GET<bool>("closed"));
    });
    thread.start();
    thread.join();
    EXPECT_TRUE(dom.GET<bool>("closed"));
}

} // namespace
} // namespace KivCore
