#include "core/base/Text.h"
#include "core/database/SqliteDatabase.h"
#include "core/host/Dom.h"
#include "tests/end_to_end/Story.h"
#include "tests/end_to_end/WatchFixture.h"
#include "tests/support/Vandal.h"
#include "tests/support/WaitUntil.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace KivTest {
namespace {

using testing::IsEmpty;
namespace fs = std::filesystem;

// The tree as the test has made it, below "w". Each entry keeps the identity that it was made
// with through its renames, and its directory's.
class Layout
{
public:
    struct Entry
    {
        long long identity;
        bool isDirectory;
    };
    using Entries = std::map<std::string, Entry>;

    void Add(const std::string& path, bool isDirectory)
    {
        m_entries[path] = {++m_lastIdentity, isDirectory};
    }

    void Remove(const std::string& path)
    {
        m_entries.erase(path);
        const std::string below = path + '/';
        m_entries.erase(m_entries.lower_bound(below), m_entries.lower_bound(below + '\xff'));
    }

    // A file at `to` is replaced.
    void Move(const std::string& from, const std::string& to)
    {
        Entries moved;
        const std::string below = from + '/';
        for (auto entry = m_entries.lower_bound(below);
             entry != m_entries.end() && entry->first.starts_with(below);) {
            moved[to + entry->first.substr(from.size())] = entry->second;
            entry = m_entries.erase(entry);
        }
        moved[to] = m_entries.at(from);
        m_entries.erase(from);
        m_entries.erase(to);
        m_entries.merge(moved);
    }

    // Both are there.
    void Exchange(const std::string& a, const std::string& b)
    {
        Entries moved{{a, m_entries.at(b)}, {b, m_entries.at(a)}};
        for (const auto& [from, to] : {std::pair(a, b), std::pair(b, a)}) {
            const std::string below = from + '/';
            for (auto entry = m_entries.lower_bound(below);
                 entry != m_entries.end() && entry->first.starts_with(below);) {
                moved[to + entry->first.substr(from.size())] = entry->second;
                entry = m_entries.erase(entry);
            }
        }
        m_entries.erase(a);
        m_entries.erase(b);
        m_entries.merge(moved);
    }

    std::vector<std::string> Below(const std::string& directory, bool directories) const
    {
        std::vector<std::string> paths;
        const std::string below = directory + '/';
        for (auto entry = m_entries.lower_bound(below);
             entry != m_entries.end() && entry->first.starts_with(below); ++entry) {
            if (entry->second.isDirectory == directories)
                paths.push_back(entry->first);
        }
        return paths;
    }

    const Entries& All() const { return m_entries; }

private:
    Entries m_entries;
    long long m_lastIdentity = 0;
};

// Renames large directories while their entries change, as a user who reorganises a tree would:
// renames that follow each other, renames back, a change just after a rename, new entries under
// an old name, two renames onto one name, exchanges of two directories or files, a scan asked for
// while records wait, a change through another name of a file, a move into a directory made a
// moment before, and pauses from none to longer than the back-off.
class Mover
{
public:
    static constexpr int kDirectories = 3;
    static constexpr int kSubdirectories = 2;
    static constexpr int kFilesPerSubdirectory = 100;

    // `askForScan` has the agent scan while the changes before it wait.
    Mover(const TempDir& tree, unsigned seed, int filesPerDirectory,
          std::function<void()> askForScan)
        : m_tree(tree),
          m_random(seed),
          m_filesPerDirectory(filesPerDirectory),
          m_askForScan(std::move(askForScan))
    {
        Make("w", true);
        for (int d = 0; d < kDirectories; ++d) {
            const std::string directory = Make("w/d" + std::to_string(d), true);
            MakeFiles(directory, m_filesPerDirectory);
            for (int s = 0; s < kSubdirectories; ++s)
                MakeFiles(Make(directory + "/s" + std::to_string(s), true), kFilesPerSubdirectory);
        }
    }

    const Layout& Made() const { return m_layout; }
    // To be called where the agent has taken every change so far.
    void Settled() { m_newLinks.clear(); }
    // What it has done to directories, a line each.
    const std::string& Log() const { return m_log; }

    void Act()
    {
        const std::string directory = AnyTopDirectory();
        switch (Below(15)) {
        case 0:
            Move(directory, FreshName());
            break;
        case 1:
            Move(Move(directory, FreshName()), FreshName());
            break;
        case 2:
            Move(Pause(Move(directory, FreshName())), directory);
            break;
        case 3:
            ChangeMode(Pause(Move(directory, FreshName()), kShortPauseMs));
            break;
        case 4: {
            const std::string moved = Pause(Move(directory, FreshName()), kShortPauseMs);
            for (int i = 0; i < 4; ++i)
                Append(AnyFile(moved));
            break;
        }
        case 5:
            Move(directory, FreshName());
            MakeFiles(Make(directory, true), 10);
            break;
        case 6:
            Delete(directory);
            break;
        case 7:
            MoveFile(directory);
            break;
        case 8:
            if (const auto subdirectories = m_layout.Below(directory, true);
                !subdirectories.empty())
                Move(Any(subdirectories), AnyTopDirectory() + "/" + FreshName().substr(2));
            break;
        case 9:
            MoveTwiceOntoOneName(directory);
            break;
        case 10:
            Move(directory, FreshName());
            m_log += "kill -HUP\n";
            m_askForScan();
            Append(AnyFile(AnyTopDirectory()));
            break;
        case 11:
            ChangeThroughLink(directory);
            break;
        case 12: {
            const std::string parent = Make(Make(FreshName(), true) + "/sub", true);
            m_log += "mkdir -p " + parent + '\n';
            Move(directory, parent + "/d");
            break;
        }
        case 13:
            if (Below(2) == 0)
                Exchange(directory, AnyTopDirectory());
            else
                Exchange(AnyFile(directory), AnyFile(AnyTopDirectory()));
            break;
        default:
            MakeFiles(directory, 20);
            Append(AnyFile(directory));
            ChangeMode(AnyFile(directory));
            break;
        }
        Pause("", Below(3) == 0 ? 0 : kLongPauseMs);
    }

private:
    static constexpr unsigned kShortPauseMs = 400;
    static constexpr unsigned kLongPauseMs = 1200;

    unsigned Below(size_t limit) { return static_cast<unsigned>(m_random() % limit); }
    const std::string& Any(const std::vector<std::string>& paths)
    {
        return paths.at(Below(paths.size()));
    }

    std::string AnyTopDirectory()
    {
        std::vector<std::string> directories;
        for (const auto& [path, entry] : m_layout.All()) {
            if (entry.isDirectory && path.find('/') == 1 && path.find('/', 2) == std::string::npos)
                directories.push_back(path);
        }
        if (directories.empty())
            return Make("w/" + FreshName().substr(2), true);
        return Any(directories);
    }

    // Below the directory or any of its subdirectories; made if there is none.
    std::string AnyFile(const std::string& directory)
    {
        const std::vector<std::string> files = m_layout.Below(directory, false);
        if (files.empty())
            return MakeFile(directory + "/f-" + std::to_string(++m_names));
        return Any(files);
    }

    std::string FreshName() { return "w/n" + std::to_string(++m_names); }

    std::string Make(const std::string& path, bool isDirectory)
    {
        if (isDirectory)
            fs::create_directory(m_tree.Path(path));
        else
            std::ofstream(m_tree.Path(path)) << path;
        m_layout.Add(path, isDirectory);
        return path;
    }

    std::string MakeFile(const std::string& path) { return Make(path, false); }

    void MakeFiles(const std::string& directory, int count)
    {
        for (int i = 0; i < count; ++i)
            MakeFile(directory + "/f" + std::to_string(i));
    }

    std::string Move(const std::string& from, const std::string& to)
    {
        if (m_layout.All().at(from).isDirectory)
            m_log += "mv " + from + ' ' + to + '\n';
        const bool isNoMove = IsOneFile(from, to);
        fs::rename(m_tree.Path(from), m_tree.Path(to));
        if (!isNoMove)
            m_layout.Move(from, to);
        return to;
    }

    // Whether the two are names of one file, between which the kernel moves nothing: it leaves
    // both, and tells nothing.
    bool IsOneFile(const std::string& a, const std::string& b) const
    {
        struct stat first, second;
        return lstat(m_tree.Path(a).c_str(), &first) == 0 &&
               lstat(m_tree.Path(b).c_str(), &second) == 0 && first.st_dev == second.st_dev &&
               first.st_ino == second.st_ino;
    }

    // As a tool that deploys a release by exchanging it with the one in use.
    void Exchange(const std::string& a, const std::string& b)
    {
        if (a == b || IsOneFile(a, b))
            return;
        m_log += "exchange " + a + ' ' + b + '\n';
        ASSERT_EQ(renameat2(AT_FDCWD, m_tree.Path(a).c_str(), AT_FDCWD, m_tree.Path(b).c_str(),
                            RENAME_EXCHANGE),
                  0)
            << std::strerror(errno);
        m_layout.Exchange(a, b);
    }

    void MoveFile(const std::string& directory)
    {
        const std::string file = AnyFile(directory);
        const std::string target = AnyTopDirectory();
        if (Below(2) == 0)
            Move(file, target + "/g" + std::to_string(++m_names));
        else
            Move(file, AnyFile(target)); // over another, unless it is the same
    }

    // As a tool that saves a file by writing another and renaming it over the file, twice.
    void MoveTwiceOntoOneName(const std::string& directory)
    {
        const std::string target = AnyFile(directory);
        Move(MakeFile(directory + "/t" + std::to_string(++m_names)), target);
        if (const std::string other = AnyFile(directory); other != target)
            Move(other, target);
    }

    // A change through either name of a file is a change of both, wherever the other lies.
    void ChangeThroughLink(const std::string& directory)
    {
        const std::string file = AnyFile(directory);
        const std::string link = AnyTopDirectory() + "/l" + std::to_string(++m_names);
        m_log += "ln " + file + ' ' + link + '\n';
        fs::create_hard_link(m_tree.Path(file), m_tree.Path(link));
        m_layout.Add(link, false);
        m_newLinks.insert(m_layout.All().at(link).identity);
        Pause("", Below(2) ? 0 : kShortPauseMs);
        Below(2) ? Append(file) : ChangeMode(file);
    }

    // inotify tells of a change only under the name that it was made through. Where that name is
    // new, and goes before the agent has read it, only a scan finds the change under the other
    // names: changes are made only through the names that a file had when the agent was last
    // settled.
    bool MayChangeThrough(const std::string& path) const
    {
        return !m_newLinks.contains(m_layout.All().at(path).identity);
    }

    void Delete(const std::string& directory)
    {
        if (const auto subdirectories = m_layout.Below(directory, true);
            !subdirectories.empty() && Below(3) == 0) {
            const std::string subdirectory = Any(subdirectories);
            fs::remove_all(m_tree.Path(subdirectory));
            return m_layout.Remove(subdirectory);
        }
        for (int i = 0; i < 5; ++i) {
            const std::string file = AnyFile(directory);
            fs::remove(m_tree.Path(file));
            m_layout.Remove(file);
        }
    }

    void Append(const std::string& file)
    {
        if (!MayChangeThrough(file))
            return;
        std::ofstream(m_tree.Path(file), std::ios::app) << "more " << ++m_names;
    }

    void ChangeMode(const std::string& path)
    {
        if (!MayChangeThrough(path))
            return;
        const fs::path full = m_tree.Path(path);
        const bool isDirectory = fs::is_directory(full);
        const auto mode = fs::status(full).permissions();
        const auto privately = isDirectory ? fs::perms(0700) : fs::perms(0600);
        fs::permissions(full, mode == privately ? (isDirectory ? fs::perms(0755) : fs::perms(0644))
                                                : privately);
    }

    const std::string& Pause(const std::string& path, unsigned longestMs = kLongPauseMs)
    {
        if (longestMs > 0) {
            const unsigned pauseMs = Below(longestMs);
            m_log += "sleep " + std::to_string(pauseMs) + "ms\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        return path;
    }

    const TempDir& m_tree;
    std::mt19937 m_random;
    const int m_filesPerDirectory;
    const std::function<void()> m_askForScan;
    Layout m_layout;
    int m_names = 0;
    std::string m_log;
    // The identities of the names made by links since the agent was last settled.
    std::set<long long> m_newLinks;
};

// The files per directory; KIV_TEST_DIRECTORY_SIZE makes them more.
int FilesPerDirectory()
{
    const char* size = std::getenv("KIV_TEST_DIRECTORY_SIZE");
    return size ? std::stoi(size) : 1500;
}

// The first seed; KIV_TEST_FIRST_SEED makes other seeds than those of the usual run.
unsigned FirstSeed()
{
    const char* seed = std::getenv("KIV_TEST_FIRST_SEED");
    return seed ? static_cast<unsigned>(std::stoul(seed)) : 0;
}

class RealtimeStory : public WatchFixture, public testing::WithParamInterface<unsigned>
{
protected:
    static constexpr const char* kRuleId = "1";

    std::map<Story::Key, std::string> Baseline() const { return WatchFixture::Baseline(kRuleId); }

    // For each current version of the rule whose update told nothing, as when only the time of
    // birth became known, the hash that it replaced.
    std::map<Story::Key, std::string> SilentlyReplaced() const
    {
        return HashesBy("SELECT latest.entityType, latest.keyCanonical, "
                        "lower(hex(earlier.attributeHash)) FROM Entitys AS latest JOIN Entitys AS "
                        "earlier ON earlier.supercededBy=latest.entityId WHERE latest.supercededBy "
                        "ISNULL AND latest.eventDropped=1 AND latest.integrityRuleId=?1",
                        kRuleId);
    }

    // Of the rule's updates that told nothing, as where only the time of birth went back.
    std::set<Story::SilentUpdate> SilentUpdates() const
    {
        const KivCore::CDom dom(KivCore::FromBytes(home.Path("work")));
        KivCore::CSqliteDatabase db(dom, "test");
        EXPECT_TRUE(db.Open(dom.GetWorkdir() + "/si.db"));
        const char* query =
            "SELECT latest.entityType, latest.keyCanonical, lower(hex(earlier.attributeHash)), "
            "lower(hex(latest.attributeHash)) FROM Entitys AS latest JOIN Entitys AS earlier ON "
            "earlier.supercededBy=latest.entityId AND earlier.keyCanonical=latest.keyCanonical "
            "WHERE latest.eventDropped=1 AND latest.integrityRuleId=?1";
        std::set<Story::SilentUpdate> updates;
        for (KivCore::Cursor row = db.ExecuteQuery(query, kRuleId); row.NextRow();)
            updates.insert({{std::string(row.GetBytes(0)), std::string(row.GetBytes(1))},
                            std::string(row.GetBytes(2)),
                            std::string(row.GetBytes(3))});
        return updates;
    }

    bool HaveRecordsLeft() const
    {
        const KivCore::CDom dom(KivCore::FromBytes(home.Path("work")));
        KivCore::CSqliteDatabase db(dom, "test");
        return !db.Open(dom.GetWorkdir() + "/si.db") ||
               db.ExecuteScalar("SELECT count(*) FROM RealtimeChanges") > 0;
    }

    // What is below "w" on disk, as the keys of the rule's entities.
    std::set<Story::Key> OnDisk() const
    {
        std::set<Story::Key> keys;
        for (const auto& entry : fs::recursive_directory_iterator(tree.Path("w")))
            keys.insert({entry.is_directory() ? "Directory" : "File", entry.path().string()});
        return keys;
    }

    // The story so far must hold no fault, and end where the disk and si.db are. An entity that
    // has been told of before keeps its lineage unless it was made anew, or a scan has told of it
    // since: a scan tells the move of a file too small to know by its content as a deletion and a
    // creation.
    void ExpectTheStoryToTellTheDisk(Story& story, const Mover& mover, bool mayLoseLineages = false)
    {
        ASSERT_TRUE(WaitUntil([&] { return !HaveRecordsLeft(); })) << agent->Err();
        story.LearnSilentUpdates(SilentUpdates());
        story.Read(home.Path("work/events.jsonl"));
        std::vector<std::string> faults = story.Faults();
        faults.resize(std::min<size_t>(faults.size(), 20));
        EXPECT_THAT(faults, IsEmpty())
            << story.Faults().size() << " faults in " << story.EventCount() << " events";

        std::map<Story::Key, std::string> told;
        for (const auto& [key, entity] : story.Entities())
            told[key] = entity.hash;
        const std::set<Story::Key> onDisk = OnDisk();
        ExpectSameKeys(told, onDisk, "told", "on disk");
        ExpectSameKeys(told, Baseline(), "told", "in si.db");
        const auto baseline = Baseline();
        const auto silentlyReplaced = SilentlyReplaced();
        int differences = 0;
        for (const auto& [key, hash] : told) {
            const auto stored = baseline.find(key);
            if (stored == baseline.end() || stored->second == hash)
                continue;
            if (const auto silent = silentlyReplaced.find(key);
                silent != silentlyReplaced.end() && silent->second == hash)
                story.Learn(key, stored->second);
            else if (++differences <= 20)
                ADD_FAILURE() << key.key << " is told with other values than si.db has:\n"
                              << EventsOf(key.key);
        }

        std::map<long long, long long> lineages;
        int renamesLost = 0;
        for (const auto& [path, entry] : mover.Made().All()) {
            const Story::Key key{entry.isDirectory ? "Directory" : "File", tree.Path(path)};
            const auto entity = story.Entities().find(key);
            if (entity == story.Entities().end())
                continue;
            const auto before = m_lineages.find(entry.identity);
            if (!mayLoseLineages && before != m_lineages.end() &&
                before->second != entity->second.lineage && ++renamesLost <= 20)
                ADD_FAILURE() << path << " only moved, but was not told as renamed:\n"
                              << EventsOf(key.key);
            lineages[entry.identity] = entity->second.lineage;
        }
        m_lineages = std::move(lineages);
    }

    // The events that name the key, as the first words of their lines.
    std::string EventsOf(const std::string& key) const
    {
        std::string events;
        for (const std::string& line : Lines(home.Read("work/events.jsonl"))) {
            if (line.find('"' + key + '"') != std::string::npos)
                events += line.substr(0, 400) + '\n';
        }
        return events;
    }

    void ExpectSameKeys(const auto& told, const auto& other, const char* toldName,
                        const char* otherName)
    {
        int differences = 0;
        for (const auto& [key, hash] : told) {
            if (!other.contains(key) && ++differences <= 20)
                ADD_FAILURE() << key.type << ' ' << key.key << " is " << toldName << " but not "
                              << otherName << ":\n"
                              << (differences <= 3 ? EventsOf(key.key) : "");
        }
        for (const auto& entry : other) {
            const Story::Key& key = KeyOf(entry);
            if (!told.contains(key) && ++differences <= 20)
                ADD_FAILURE() << key.type << ' ' << key.key << " is " << otherName << " but not "
                              << toldName << ":\n"
                              << (differences <= 3 ? EventsOf(key.key) : "");
        }
    }

    static const Story::Key& KeyOf(const Story::Key& key) { return key; }
    static const Story::Key& KeyOf(const std::pair<const Story::Key, std::string>& entry)
    {
        return entry.first;
    }

    // By identity.
    std::map<long long, long long> m_lineages;
};

// Replays the events of `watch` on its baseline while large directories are renamed and their
// entries change: no change may be told twice or missed, a file that only moved must be told as
// renamed, and in the end the story, si.db and the disk must agree.
TEST_P(RealtimeStory, TellsEachChangeOnceAndEndsWhereTheDiskIs)
{
    constexpr int kRounds = 3;
    constexpr int kActionsPerRound = 6;
    const unsigned seed = FirstSeed() + GetParam();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The summaries of the scans that had ended when a scan was last asked for.
    std::optional<size_t> scansBefore;
    const auto scansEnded = [&] {
        return static_cast<size_t>(std::ranges::count_if(Lines(agent->Err()), [](const auto& line) {
            return line.starts_with("Scan finished: ") || line.starts_with("The scan ended");
        }));
    };
    Mover mover(tree, seed, FilesPerDirectory(), [&] {
        scansBefore = scansEnded();
        agent->Signal(SIGHUP);
    });
    tree.MakeDir("m");
    Configure("<IntegrityRule id='1' name='Story' allowOnChange='true'>"
              "<FileSet base='$TREE/w'><Include key='**'/></FileSet>"
              "<DirectorySet base='$TREE/w'><Include key='**'/></DirectorySet>"
              "</IntegrityRule>" +
                  FileRule(2, "m"),
              "systemIntegrityAllowOnChange='true' systemIntegrityOnchangeBackoffMinMS='300' "
              "systemIntegrityOnchangeBackoffMaxMS='1000' systemIntegrityEventMode='2'");
    ASSERT_NO_FATAL_FAILURE(StartWatching());
    Story story(Baseline(), kRuleId);
    ASSERT_NO_FATAL_FAILURE(ExpectTheStoryToTellTheDisk(story, mover, true));

    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        for (int action = 0; action < kActionsPerRound; ++action)
            mover.Act();
        Settle("m");
        if (scansBefore) {
            ASSERT_TRUE(WaitUntil([&] { return scansEnded() > *scansBefore; })) << agent->Err();
            Settle("m");
        }
        ExpectTheStoryToTellTheDisk(story, mover,
                                    std::exchange(scansBefore, std::nullopt).has_value());
        mover.Settled();
        if (HasFailure())
            ADD_FAILURE() << "What was done to directories:\n" << mover.Log();
    }
    // A reload asks for a scan; nothing else may.
    for (const std::string& line : Lines(agent->Err())) {
        if (line.find("missed") != std::string::npos) {
            EXPECT_THAT(line, testing::HasSubstr("the configuration was reloaded"))
                << "What was done to directories:\n"
                << mover.Log();
        }
    }

    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait().status, 0);
    const Outcome scan = Run({"scan"});
    EXPECT_EQ(scan.status, 0) << scan << "What was done to directories:\n" << mover.Log();
}

INSTANTIATE_TEST_SUITE_P(Seed, RealtimeStory, testing::Range(0U, SeedCount()));

} // namespace
} // namespace KivTest
