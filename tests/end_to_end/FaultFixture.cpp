/*
 * Keeps accounts of the changes made to a tree and of those that the agent printed. ChangeFiles
 * enters each change in m_owed as the line that a run should print, Excuse makes some of them
 * optional, and Collect adds the output of a run to m_printed. ExpectRecovery runs the agent once
 * more, compares the two sides and clears them for the next round.
 */
#include "tests/end_to_end/FaultFixture.h"

#include "core/base/Text.h"
#include "core/database/SqliteDatabase.h"
#include "core/host/Dom.h"

namespace KivTest {

using namespace KivCore;
using namespace testing;

FaultFixture::FaultFixture()
{
    tree.MakeDir("v");
    tree.MakeDir("w");
    // One counter serves names and contents alike: the first file is v/1 with content number 2,
    // the second w/3 with number 4, and so on, 200 files in each directory.
    for (int i = 0; i < kFileCount; ++i)
        Put(NewName(i % 2 == 0 ? "v/" : "w/"));
    ConfigureRules();
}

void FaultFixture::ConfigureRules(const std::string& attributesOfRule2)
{
    Configure(FileRule(1, "w") + FileRule(2, "v", attributesOfRule2),
              Settings(EventMode()) + " systemIntegrityFreeMbMin='0'");
}

std::string FaultFixture::NewName(const std::string& neighbour)
{
    return neighbour.substr(0, neighbour.find('/') + 1) + std::to_string(++m_counter);
}

void FaultFixture::Put(const std::string& name)
{
    // The draft lies outside the directories of both rules and is moved there when complete, so
    // that a run does not meet a half-written file.
    tree.Write("draft", "content that is like no other: " + std::to_string(++m_counter));
    Move("draft", name);
    m_files.insert(name);
}

void FaultFixture::ChangeFiles()
{
    // The loop walks a copy, as its body erases and inserts names. Files that it creates are not
    // visited in the same call.
    for (const std::string& name : std::set(m_files)) {
        const std::string newName = NewName(name);
        // Four of the eight values change the file, so about half of the files are hit, and none
        // twice in one call.
        switch (Below(8)) {
        case 0:
            Put(name);
            m_owed.insert("updated File " + name);
            break;
        case 1:
            std::filesystem::remove(tree.Path(name));
            m_files.erase(name);
            m_owed.insert("deleted File " + name);
            break;
        case 2:
            Move(name, newName);
            m_files.erase(name);
            m_files.insert(newName);
            m_owed.insert("renamed File " + name + " -> " + newName);
            break;
        case 3:
            Put(newName);
            m_owed.insert("created File " + newName);
            break;
        default:
            break;
        }
    }
}

void FaultFixture::Excuse(std::string_view directory)
{
    for (const std::string& change : m_owed) {
        if (change.find(directory) != std::string::npos)
            m_excused.insert(change);
    }
}

void FaultFixture::Collect(const Outcome& run)
{
    EXPECT_THAT(run.status, AnyOf(0, 1, 2, 128 + SIGKILL)) << run;
    m_kills += run.status == 128 + SIGKILL ? 1 : 0;
    std::ranges::copy_if(
        Changes(run.out), std::back_inserter(m_printed),
        [](const std::string& change) { return change.find("w/marker-") == std::string::npos; });
}

void FaultFixture::CollectFailure(const Outcome& run, const Matcher<std::string>& complaint)
{
    EXPECT_EQ(run.status, 2) << run;
    EXPECT_THAT(run.err, complaint);
    Collect(run);
}

void FaultFixture::ExpectRecovery(const char* command)
{
    const Outcome run = Run({command});
    EXPECT_EQ(run.status, run.out.empty() ? 0 : 1) << run;
    Collect(run);
    ExpectChangesPrinted();
    // The changes have been stored by now, so one more scan has to find nothing.
    EXPECT_THAT(ScanChanges(), IsEmpty());
    ExpectSoundDatabase();

    m_owed = m_excused = {};
    m_printed.clear();
    m_kills = 0;
}

void FaultFixture::ExpectWatchToCatchUp()
{
    Settle();
    agent->Signal(SIGTERM);
    // The output of the watch is judged before ExpectRecovery starts another run, which could
    // otherwise print what the watch had missed.
    Collect(agent->Wait());
    ExpectChangesPrinted();
    ExpectRecovery();
}

void FaultFixture::ExpectChangesPrinted()
{
    const auto without = [](std::set<std::string> changes, const std::set<std::string>& others) {
        std::erase_if(changes, [&](const std::string& change) { return others.contains(change); });
        return changes;
    };
    const std::set printed(m_printed.begin(), m_printed.end());
    // An excused change stays in m_owed, so it may be printed but need not be.
    EXPECT_THAT(without(printed, m_owed), IsEmpty()) << "are false";
    EXPECT_THAT(without(without(m_owed, m_excused), printed), IsEmpty()) << "were missed";

    // Mode 1 stores an event once, but a kill can fall between printing it and noting that.
    if (EventMode() == 1) {
        // Five printed lines of which four are distinct make one repeat, which takes at least one
        // killed run to explain.
        EXPECT_LE(m_printed.size() - printed.size(), m_kills) << "were repeated";
    }
}

// On a copy, because SQLite would resolve a path into another mount namespace.
void FaultFixture::ExpectSoundDatabase() const
{
    const TempDir copy;
    std::filesystem::copy_file(workDirectory + "/si.db", copy.Path("si.db"));
    const CDom dom(FromBytes(copy.Path()));
    CSqliteDatabase db(dom, "test");
    ASSERT_TRUE(db.Open(FromBytes(copy.Path("si.db"))));
    EXPECT_EQ(db.ExecuteScalar("SELECT integrity_check='ok' FROM pragma_integrity_check"), 1);
}

} // namespace KivTest
