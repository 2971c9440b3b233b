#include "tests/end_to_end/WatchFixture.h"
#include "tests/support/Vandal.h"

#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace KivTest {
namespace {

// Sets that files and directories enter and leave as they are renamed or change their mode.
constexpr const char* kSelectiveRule = R"(
    <IntegrityRule id='2' allowOnChange='true'>
      <FileSet base='$TREE/w'><Include key='**/*.conf'/><Exclude key='b/**'/></FileSet>
      <FileSet base='$TREE/w/a'><Include executable='true'/></FileSet>
      <DirectorySet base='$TREE/w/c.conf'><Include key='**'/></DirectorySet>
    </IntegrityRule>)";

class RandomChanges : public WatchFixture, public testing::WithParamInterface<unsigned>
{
protected:
    using Files = std::map<std::string, std::string>;

    // The mode and the content of each file.
    Files Snapshot() const
    {
        Files files;
        for (const auto& entry : fs::recursive_directory_iterator(tree.Path("w"))) {
            const std::string name = entry.path().lexically_relative(tree.Path());
            const auto mode = static_cast<int>(entry.symlink_status().permissions());
            if (!entry.is_directory() && !name.starts_with("w/marker-"))
                files[name] = std::to_string(mode) + ' ' + tree.Read(name);
        }
        return files;
    }

    // For each file that rule 1 has reported, whether by the last report it exists, where that
    // can be told. An exchange of two files is told as a rename onto a file that is there and the
    // rename back, one right after the other, and so may the rename of a file onto one that it
    // replaces, and the rename back, where nothing was known of the file that it replaced.
    std::map<std::string, std::optional<bool>> LastWord(const Files& before,
                                                        const std::string& out) const
    {
        std::map<std::string, std::optional<bool>> exists;
        const auto mayBeThere = [&](const std::string& key) {
            const auto known = exists.find(key);
            return known == exists.end() ? before.contains(key) : known->second.value_or(true);
        };
        std::optional<std::pair<std::string, std::string>> ontoFile;
        for (const std::string& line : Lines(out)) {
            if (line.find("(rule 1:") == std::string::npos)
                continue;
            std::string operation, type, key, arrow, newKey;
            std::istringstream(Changes(line + '\n').front()) >> operation >> type >> key >> arrow >>
                newKey;
            EXPECT_EQ(type, "File") << line;
            const bool isRename = operation == "renamed";
            const bool isBack = isRename && ontoFile == std::pair(newKey, key);
            const bool isOntoFile = isRename && !isBack && mayBeThere(newKey);
            exists[key] = operation == "created" || operation == "updated";
            if (isBack)
                exists[key] = std::nullopt;
            if (isRename)
                exists[newKey] = true;
            ontoFile = isOntoFile ? std::optional(std::pair(key, newKey)) : std::nullopt;
        }
        return exists;
    }

    void ExpectReported(const Files& before, const Files& after, const std::string& out) const
    {
        const auto exists = LastWord(before, out);
        for (const auto& [name, reportedAsThere] : exists) {
            if (reportedAsThere) {
                EXPECT_EQ(*reportedAsThere, after.contains(name)) << name;
            }
        }

        std::vector<std::pair<std::string, std::string>> changed;
        std::ranges::set_symmetric_difference(before, after, std::back_inserter(changed));
        for (const auto& [name, state] : changed)
            EXPECT_TRUE(exists.contains(name)) << name << " was not reported";
    }
};

TEST_P(RandomChanges, AreAllReportedAndLeaveNothingForAScan)
{
    constexpr int kRounds = 4;
    constexpr int kActionsPerRound = 200;
    Vandal vandal(tree, GetParam());
    tree.Write("w/still/untouched", "x");
    Configure(FileRule(1, "w") + kSelectiveRule, Settings(1 + GetParam() % 2));
    // A rename that a scan finds by content may be reported under the other rule.
    ASSERT_NO_FATAL_FAILURE(
        StartWatching({"--set", "kix.im.MinContentSizeForRenameDetection=1000000"}));

    for (int round = 0; round < kRounds; ++round) {
        const Files before = Snapshot();
        for (int action = 0; action < kActionsPerRound; ++action) {
            vandal.Act();
            // Lets some changes be processed while others are made.
            if (vandal.Below(50) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(vandal.Below(40)));
        }
        const std::string out = Settle();
        const std::string story = vandal.TakeStory();
        vandal.Settled();
        ExpectReported(before, Snapshot(), out);
        ASSERT_FALSE(HasFailure()) << out << agent->Err() << "The changes of the round:\n" << story;
    }
    EXPECT_THAT(agent->Out(), testing::Not(testing::HasSubstr("untouched")));
    EXPECT_THAT(agent->Err(), testing::Not(testing::HasSubstr("si.db")));
    StopAndExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Seed, RandomChanges, testing::Range(0U, SeedCount()));

} // namespace
} // namespace KivTest
