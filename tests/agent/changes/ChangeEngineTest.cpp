#include "agent/changes/ChangeEngine.h"

#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

#include <gmock/gmock.h>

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

} // namespace
} // namespace KivAgent
