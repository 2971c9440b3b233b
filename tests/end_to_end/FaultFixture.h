#pragma once

#include "tests/end_to_end/WatchFixture.h"

#include <random>
#include <set>

namespace KivTest {

// Makes known changes to a tree, collects what any number of failing runs print, and checks that in
// the end the two agree. The parameter is the seed; an even one means event mode 2.
class FaultFixture : public WatchFixture, public testing::WithParamInterface<unsigned>
{
protected:
    static constexpr int kFileCount = 400;

    FaultFixture();

    // Rule 1 is for the directory "w". Rule 2, for "v", can be given other attributes.
    void ConfigureRules(const std::string& attributesOfRule2 = "<STANDARD/>");

    // Updates, deletes, renames or adds to about half of the files, each in one step.
    void ChangeFiles();
    // The changes so far below the directory need not be reported any more.
    void Excuse(std::string_view directory);

    void Collect(const Outcome& run);
    // Expects exit status 2 and the complaint.
    void CollectFailure(const Outcome& run, const testing::Matcher<std::string>& complaint);

    // Runs the command undisturbed. Then every change and no other must have been printed, none may
    // be left for a further scan, and the database must be sound.
    void ExpectRecovery(const char* command = "scan");
    // The same, but the running `watch` must print the changes itself.
    void ExpectWatchToCatchUp();

    unsigned Below(unsigned limit) { return m_random() % limit; }

    std::string workDirectory = home.Path("work"); // as this process reaches it

private:
    int EventMode() const { return GetParam() % 2 == 0 ? 2 : 1; }
    std::string NewName(const std::string& neighbour);
    void Put(const std::string& name);
    void ExpectChangesPrinted();
    void ExpectSoundDatabase() const;

    std::mt19937 m_random{GetParam()};
    int m_counter = 0;
    std::set<std::string> m_files;
    std::set<std::string> m_owed;
    std::set<std::string> m_excused;
    std::vector<std::string> m_printed;
    size_t m_kills = 0;
};

} // namespace KivTest
