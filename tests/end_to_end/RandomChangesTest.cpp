#include "tests/end_to_end/WatchFixture.h"

#include <fstream>
#include <map>
#include <random>
#include <thread>

#include <fcntl.h>

// KIV_TEST_SEEDS sets the number of seeds, for a longer search.

namespace KivTest {
namespace {

namespace fs = std::filesystem;

// Sets that files and directories enter and leave as they are renamed or change their mode.
constexpr const char* kSelectiveRule = R"(
    <IntegrityRule id='2' allowOnChange='true'>
      <FileSet base='$TREE/w'><Include key='**/*.conf'/><Exclude key='b/**'/></FileSet>
      <FileSet base='$TREE/w/a'><Include executable='true'/></FileSet>
      <DirectorySet base='$TREE/w/c.conf'><Include key='**'/></DirectorySet>
    </IntegrityRule>)";

// Changes a small tree at random, so that names are used again and again. Many attempts fail.
class Vandal
{
public:
    Vandal(const TempDir& tree, unsigned seed) : m_tree(tree), m_random(seed), m_seed(seed) {}

    void Act()
    {
        const fs::path path = AnyPath();
        const bool isLink = fs::is_symlink(path, m_ignored);
        switch (Below(14)) {
        case 0:
        case 1:
        case 2:
            return Write(path, Below(2) ? std::ios::app : std::ios::trunc);
        case 3:
            Write(path.string() + ".tmp", std::ios::trunc);
            return fs::rename(path.string() + ".tmp", path, m_ignored);
        case 4:
            return isLink ? void() : fs::permissions(path, Mode(path), m_ignored);
        case 5:
        case 6:
            return fs::rename(path, AnyPath(), m_ignored);
        case 7:
            return void(
                renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, AnyPath().c_str(), RENAME_EXCHANGE));
        case 8:
            return void(Below(4) ? fs::remove(path, m_ignored) : fs::remove_all(path, m_ignored));
        case 9:
        case 10:
            return void(fs::create_directory(path, m_ignored));
        case 11:
            return fs::create_symlink(m_tree.Path(Below(2) ? "no/target" : "target"), path,
                                      m_ignored);
        case 12:
            return MoveInOrOut(path);
        default:
            // Lets some changes be processed while others are made.
            return std::this_thread::sleep_for(std::chrono::milliseconds(Below(4) ? 0 : Below(40)));
        }
    }

private:
    unsigned Below(unsigned limit) { return m_random() % limit; }

    fs::path AnyPath()
    {
        constexpr std::array kNames{"a", "b", "c.conf", "d", "e.conf"};
        fs::path path = m_tree.Path("w");
        do {
            path /= kNames.at(Below(kNames.size()));
        } while (fs::is_directory(fs::symlink_status(path, m_ignored)) && Below(4));
        return path;
    }

    fs::perms Mode(const fs::path& path)
    {
        return fs::perms((fs::is_directory(path, m_ignored) || Below(2) ? 0700 : 0600) |
                         Below(8) * 8);
    }

    void Write(const fs::path& path, std::ios::openmode mode)
    {
        std::ofstream(path, mode) << "content that is like no other: " << ++m_writes;
    }

    // A directory that is moved out brings on a scan, which would cover up for any fault.
    void MoveInOrOut(const fs::path& path)
    {
        const fs::path outside = m_tree.Path("outside" + std::to_string(Below(2)));
        if (Below(2))
            fs::rename(outside, path, m_ignored);
        else if (m_seed % 3 == 0 || !fs::is_directory(path, m_ignored))
            fs::rename(path, outside, m_ignored);
    }

    const TempDir& m_tree;
    std::mt19937 m_random;
    unsigned m_seed;
    int m_writes = 0;
    std::error_code m_ignored;
};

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

    // For each file that rule 1 has reported, whether by the last report it exists.
    std::map<std::string, bool> LastWord(const std::string& out) const
    {
        std::map<std::string, bool> exists;
        for (const std::string& line : Lines(out)) {
            if (line.find("(rule 1:") == std::string::npos)
                continue;
            std::string operation, type, key, arrow, newKey;
            std::istringstream(Changes(line + '\n').front()) >> operation >> type >> key >> arrow >>
                newKey;
            EXPECT_EQ(type, "File") << line;
            exists[key] = operation == "created" || operation == "updated";
            if (operation == "renamed")
                exists[newKey] = true;
        }
        return exists;
    }

    void ExpectReported(const Files& before, const Files& after, const std::string& out) const
    {
        const auto exists = LastWord(out);
        for (const auto& [name, reportedAsThere] : exists)
            EXPECT_EQ(reportedAsThere, after.contains(name)) << name;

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
    tree.Write("target/a", "x");
    Configure(FileRule(1, "w") + kSelectiveRule, Settings(1 + GetParam() % 2));
    ASSERT_NO_FATAL_FAILURE(StartWatching());

    for (int round = 0; round < kRounds; ++round) {
        const Files before = Snapshot();
        for (int action = 0; action < kActionsPerRound; ++action)
            vandal.Act();
        const std::string out = Settle();
        ExpectReported(before, Snapshot(), out);
        ASSERT_FALSE(HasFailure()) << out << agent->Err();
    }
    EXPECT_THAT(agent->Out(), testing::Not(testing::HasSubstr("untouched")));
    EXPECT_THAT(agent->Err(), testing::Not(testing::HasSubstr("si.db")));
    StopAndExpectNothingLeft();
}

unsigned SeedCount()
{
    const char* count = std::getenv("KIV_TEST_SEEDS");
    return count ? std::stoul(count) : 4;
}

INSTANTIATE_TEST_SUITE_P(Seed, RandomChanges, testing::Range(0U, SeedCount()));

} // namespace
} // namespace KivTest
