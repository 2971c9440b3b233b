#include "tests/end_to_end/Story.h"

#include "tests/support/TempDir.h"

#include <gmock/gmock.h>

namespace KivTest {
namespace {

using testing::IsEmpty;

// An event of rule 1 on a file, with the fields that a story reads.
std::string Event(const std::string& operation, const std::string& was, const std::string& wasHash,
                  const std::string& is, const std::string& isHash)
{
    return R"({"entityType":"File","integrityRuleId":"1","operationType":")" + operation +
           R"(","wasKey":")" + was + R"(","wasFastHash":")" + wasHash + R"(","isKey":")" + is +
           R"(","isFastHash":")" + isHash + "\"}\n";
}

struct Replay
{
    std::vector<std::string> events;
    std::vector<std::string> faults; // the start of each fault that the story must find
};

class StoryReplay : public testing::TestWithParam<std::pair<const char*, Replay>>
{
};

TEST_P(StoryReplay, FindsTheFaultsOfTheEvents)
{
    const auto& [name, replay] = GetParam();
    const TempDir events;
    std::string lines;
    for (const std::string& event : replay.events)
        lines += event;
    events.Write("events.jsonl", lines);
    Story story({{{"File", "a"}, "1"}, {{"File", "b"}, "2"}}, "1");
    story.Read(events.Path("events.jsonl"));

    std::vector<std::string> found;
    for (const std::string& fault : story.Faults()) {
        const size_t what = fault.find(", ") + 2;
        found.push_back(fault.substr(what, fault.find(':') - what));
    }
    EXPECT_EQ(found, replay.faults);
}

INSTANTIATE_TEST_SUITE_P(
    Events, StoryReplay,
    testing::Values(
        std::pair("ARenameOntoAKeyAndTheUpdateOfWhatItReplaced",
                  Replay{{Event("rename", "a", "1", "b", "1"), Event("update", "b", "2", "b", "1"),
                          Event("update", "b", "1", "b", "3")},
                         {}}),
        std::pair("AnUpdateOfWhatARenameReplacedWithOtherValues",
                  Replay{{Event("rename", "a", "1", "b", "1"), Event("update", "b", "2", "b", "3")},
                         {"the update of what a rename replaced has other new values"}}),
        // The two had one hash, so that the replaced one was told nothing: the next update is
        // the key's own, however soon it comes.
        std::pair("AnUpdateOfItsOwnRightAfterARenameOntoAKeyOfTheSameValues",
                  Replay{{Event("update", "a", "1", "a", "2"), Event("rename", "a", "2", "b", "2"),
                          Event("update", "b", "2", "b", "3"), Event("rename", "b", "3", "c", "3")},
                         {}})),
    [](const auto& replay) { return replay.param.first; });

} // namespace
} // namespace KivTest
