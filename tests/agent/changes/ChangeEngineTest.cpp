#include "agent/changes/ChangeEngine.h"

#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace KivAgent {
namespace {

using testing::UnorderedElementsAreArray;

TEST(ChangeEngine, HandsOverALargeRenameInPartsOfTheLimitLosingAndRepeatingNone)
{
    constexpr size_t kFiles = 250;
    constexpr size_t kLimit = 100;
    const KivTest::TempDir dir;
    dir.MakeDir("w");
    dir.MakeDir("w/old");
    std::vector<std::string> expected;
    for (size_t i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        dir.Write("w/old/" + name, "");
        expected.push_back(dir.Path("w/new/" + name));
    }

    ChangeEngine engine({dir.Path("w")}, dir.Path("w/work"));
    std::filesystem::rename(dir.Path("w/old"), dir.Path("w/new"));
    std::vector<std::string> renamed;
    std::set<long long> times; // each file was renamed when its directory was
    size_t largest = 0;
    ASSERT_TRUE(KivTest::WaitUntil([&] {
        const ChangeEngine::Taken taken = engine.Take(kLimit);
        largest = std::max(largest, taken.batch.changes.size());
        for (const Change& change : taken.batch.changes) {
            if (change.operation == Change::Operation::Rename)
                times.insert(change.time);
            if (change.operation == Change::Operation::Rename && !change.path.ends_with('/'))
                renamed.push_back(change.path);
        }
        return renamed.size() >= kFiles && !taken.isPartial;
    }));
    EXPECT_EQ(largest, kLimit);
    EXPECT_THAT(renamed, UnorderedElementsAreArray(expected));
    EXPECT_EQ(times.size(), 1);
}

// The owner need not look for changes more often than it has other work: it is woken when they
// come.
TEST(ChangeEngine, WakesTheThreadThatStartedItWhenChangesComeToWait)
{
    using KivCore::Waiter;
    const KivTest::TempDir dir;
    dir.MakeDir("w");
    ChangeEngine engine({dir.Path("w")}, dir.Path("w/work"));
    const std::atomic<bool> exit = false;
    const std::shared_ptr<Waiter>& waiter = Waiter::This();
    waiter->Wait(Waiter::Awakened, 0, exit); // whatever came before
    dir.Write("w/f", "x");
    const auto limit = std::chrono::milliseconds(KivTest::kWaitLimit * KivTest::kPatience);
    EXPECT_EQ(waiter->Wait(Waiter::Awakened, static_cast<uint32_t>(limit.count()), exit),
              Waiter::Awakened);
    EXPECT_THAT(engine.Take(10).batch.changes, testing::Not(testing::IsEmpty()));
}

// A directory moved out is held for a moment, and may then bring a gap. What has come after it is
// taken with the gap, and no sooner, so that the scan that the gap asks for is asked for first.
TEST(ChangeEngine, HandsOverWhatFollowsADirectoryMovedOutWithTheGapOfIt)
{
    const KivTest::TempDir dir;
    dir.Write("w/d/f", "x");
    ChangeEngine engine({dir.Path("w")}, dir.Path("w/work"));
    std::filesystem::rename(dir.Path("w/d"), dir.Path("outside"));
    dir.Write("w/g", "x");
    std::set<std::string> gaps;
    bool isGapFirst = false;
    ASSERT_TRUE(KivTest::WaitUntil([&] {
        ChangeEngine::Taken taken = engine.Take(100);
        gaps.merge(taken.batch.gaps);
        const bool isTaken = std::ranges::any_of(taken.batch.changes, [&](const Change& change) {
            return change.path == dir.Path("w/g");
        });
        isGapFirst = !gaps.empty();
        return isTaken;
    }));
    EXPECT_TRUE(isGapFirst);
}

} // namespace
} // namespace KivAgent
