#include "core/base/File.h"
#include "plugins/im/engine/RealtimeRecords.h"
#include "plugins/im/records/IdList.h"
#include "plugins/im/records/InventoryEntitySet.h"
#include "plugins/im/scanners/FileIntegrityScanThread.h"
#include "tests/plugins/im/engine/ScanFixture.h"
#include "tests/support/HostObjects.h"
#include "tests/support/WaitUntil.h"

#include <sqlite3.h>

#include <regex>

#include <fcntl.h>
#include <sys/resource.h>

namespace KivPluginIm {
namespace {

using namespace KivCore;
using namespace KivTest;
using enum ChangeCode;
using testing::AllOf;
using testing::Contains;
using testing::Each;
using testing::ElementsAre;
using testing::Gt;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Optional;
using testing::SizeIs;
using testing::StartsWith;
using testing::UnorderedElementsAre;
namespace fs = std::filesystem;

TEST(CondenseChangeRecords, MergesRunsOfUpdatesAndDropsThoseThatAddNothing)
{
    using Input = std::vector<std::pair<ChangeCode, const char*>>;
    const std::pair<Input, std::string> cases[] = {
        {{{Update, ""}, {Update, ""}}, "Updated 0-1 ;"},
        {{{Create, ""}, {Update, ""}}, "Created 0-0 ;"},
        {{{Update, "al"}, {Update, "a"}, {Update, "al"}, {Delete, ""}},
         "Updated 0-2 al\na;Deleted 3-3 ;"},
        {{{Delete, ""}, {Update, ""}, {Update, "bo"}}, "Deleted 0-0 ;Updated 2-2 bo;"},
        {{{Update, "al"}, {Rename, ""}, {Update, "bo"}},
         "Updated 0-0 al;Renamed 1-1 ;Updated 2-2 bo;"},
        {{{BaseChanged, ""}, {BaseChanged, ""}}, " 0-0 ; 1-1 ;"},
    };
    for (const auto& [input, expected] : cases) {
        CSqlRealtimeChangeDetails details;
        for (long long time = 0; const auto& [code, user] : input) {
            static_cast<ChangeDetailColumns&>(details.Append()) = {code, time, time, {}, user};
            ++time;
        }
        CondenseChangeRecords(details);

        wxString actual;
        for (const auto& detail : details)
            actual += Format("%s %d-%d %s;", ChangeName(detail.m_change), detail.m_whenChangedFirst,
                             detail.m_whenChangedLast, detail.m_user);
        EXPECT_EQ(ToUtf8(actual), expected);
    }
}

// A file scanner that lets a test act just before a file is read, and round each walk.
class InterceptedScanner : public CFileIntegrityScanThread
{
public:
    using Hook = std::function<void(InterceptedScanner&)>;
    // Runs the walk that it is given and returns its result.
    using Wrapper = std::function<bool(InterceptedScanner&, const std::function<bool()>& walk)>;

    InterceptedScanner(const CDom& dom, std::unique_ptr<CSqlSubscan> subscan, Hook beforeReading,
                       Wrapper aroundWalk)
        : CFileIntegrityScanThread(dom, std::move(subscan)),
          m_beforeReading(std::move(beforeReading)),
          m_aroundWalk(std::move(aroundWalk))
    {
    }

    using CFileIntegrityScanThread::GiveUpOnKey;

    const wxString& ReadingKey() const { return m_key; }

private:
    bool MatchSet(const CEntitySetInfo& set, const CSqlIntegrityRule& rule) override
    {
        const auto walk = [&] { return CFileIntegrityScanThread::MatchSet(set, rule); };
        return m_aroundWalk ? m_aroundWalk(*this, walk) : walk();
    }

    void GatherAttributes(const wxString& key, EntityInfoList& rows) override
    {
        m_key = key;
        if (m_beforeReading)
            m_beforeReading(*this);
        CFileIntegrityScanThread::GatherAttributes(key, rows);
    }

    Hook m_beforeReading;
    Wrapper m_aroundWalk;
    wxString m_key;
};

// Leaves the process no descriptor to open while it lives, so that no directory can be listed.
class NoDescriptorsLeft
{
public:
    NoDescriptorsLeft()
    {
        getrlimit(RLIMIT_NOFILE, &m_usual);
        const rlimit none{0, m_usual.rlim_max};
        setrlimit(RLIMIT_NOFILE, &none);
    }
    ~NoDescriptorsLeft() { setrlimit(RLIMIT_NOFILE, &m_usual); }
    NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
    NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

private:
    rlimit m_usual{};
};

// One real-time file set on "w". A name with a trailing slash is a directory's, and paths in
// events are relative to the temporary directory.
class RealtimeStepTest : public ScanFixture
{
protected:
    struct Notice
    {
        ChangeCode change;
        std::string name;
        std::string oldName;
        const char* user = "";
        long long time = 0; // in milliseconds after the baseline; 0 for now
        ExchangeHalf exchange = ExchangeHalf::None;
    };

    template <class Set = CSqlFileEntitySet>
    long long Watch(const std::string& base, const wxString& operations = {}, bool onChange = true)
    {
        Set set;
        set.SetDirectorySearchBase(FromBytes(m_dir.MakeDir(base)));
        set.Set(set.m_operations, operations);
        set.m_onChange = onChange;
        return AddSet(set, {"size", "sha256", "permissions"});
    }

    // Each file holds its own name.
    void Baseline(const Texts& files)
    {
        for (const std::string& name : files)
            m_dir.Write(name, name);
        Scan(ScanKind::Baseline, "File");
        Scan(ScanKind::Baseline, "Directory");
        m_baselineTime = TimeNowMillis();
    }

    void Move(std::string_view from, std::string_view to)
    {
        fs::rename(m_dir.Path(from), m_dir.Path(to));
    }

    void Exchange(std::string_view a, std::string_view b)
    {
        ASSERT_EQ(renameat2(AT_FDCWD, m_dir.Path(a).c_str(), AT_FDCWD, m_dir.Path(b).c_str(),
                            RENAME_EXCHANGE),
                  0);
    }

    wxString Key(std::string_view name) const
    {
        return FromBytes(m_dir.Path(name.substr(0, name.size() - name.ends_with('/'))));
    }

    // 0 where the file system keeps none.
    long long BirthTime(std::string_view name) const
    {
        long long created = 0;
        GetFileTimestamps(Key(name), nullptr, nullptr, &created, nullptr, nullptr);
        return created;
    }

    // A real-time file set on "v" that knows when each file was made.
    long long WatchBirthTimes()
    {
        CSqlFileEntitySet set;
        set.SetDirectorySearchBase(FromBytes(m_dir.MakeDir("v")));
        set.m_onChange = true;
        return AddSet(set, {"size", "sha256", "created"});
    }

    // A real-time directory set on "w" that knows when each directory was made.
    long long WatchDirectoryBirthTimes()
    {
        CSqlDirectoryEntitySet set;
        set.SetDirectorySearchBase(FromBytes(m_dir.MakeDir("w")));
        set.m_onChange = true;
        return AddSet(set, {"created", "permissions"});
    }

    // Watches when each file was made and writes the file, which holds its name unless `text` is
    // given: false where the file system keeps no time of birth.
    bool WriteWithBirthTime(std::string_view name, std::string_view text = {})
    {
        WatchBirthTimes();
        m_dir.Write(name, text.empty() ? name : text);
        return BirthTime(name) != 0;
    }

    // Writes the file, which holds its name, again until it was not made at the time of `other`.
    bool WriteBornApart(std::string_view name, std::string_view other)
    {
        return WaitUntil([&] {
            m_dir.Write(name, name);
            return BirthTime(name) != BirthTime(other) || (fs::remove(m_dir.Path(name)), false);
        });
    }

    // Writes the file again until it was made later than `ms` after the baseline.
    bool WriteBornAfter(std::string_view name, std::string_view text, long long ms)
    {
        return WaitUntil([&] {
            m_dir.Write(name, text);
            return FileTimestampToJTime(BirthTime(name)) > m_baselineTime + ms ||
                   (fs::remove(m_dir.Path(name)), false);
        });
    }

    // Returns the id of the record.
    long long Record(const wxString& type, const wxString& key, const wxString& setIds,
                     const Notice& notice)
    {
        db.ExecuteUpdate("INSERT INTO RealtimeChanges VALUES (NULL, ?1, ?2, ?3)", type, key,
                         setIds);
        const long long id = db.LastInsertRowId();
        AddDetail(id, notice);
        return id;
    }

    void AddDetail(long long recordId, const Notice& notice)
    {
        db.ExecuteUpdate(
            "INSERT INTO ChangeDetails VALUES (?1, ?2, ?3, ?3, NULLIF(?4, ''), ?5, '', ?6)",
            recordId, notice.change, notice.time ? m_baselineTime + notice.time : TimeNowMillis(),
            notice.oldName.empty() ? wxString() : Key(notice.oldName), notice.user,
            notice.exchange);
    }

    void Record(const std::vector<Notice>& notices)
    {
        for (const Notice& notice : notices)
            Record(notice.name.ends_with('/') ? "Directory" : "File", Key(notice.name),
                   toList(Int64Set{m_setId}), notice);
    }

    // Waits until a file read ahead of its record now would stand for the record's own read.
    void Settle(const Texts& files)
    {
        for (const std::string& name : files) {
            struct stat status;
            ASSERT_EQ(lstat(m_dir.Path(name).c_str(), &status), 0) << name;
            EXPECT_TRUE(WaitUntil([&] { return FileFacts::IsSettled(status, TimeNowMillis()); }));
        }
    }

    Texts Process(const std::vector<Notice>& notices = {})
    {
        Record(notices);
        return ScanBothTypes(ScanKind::Realtime);
    }

    // Makes the database refuse every change that meets the condition: "INSERT ON ... WHEN ...".
    void FailOn(const std::string& condition)
    {
        db.ExecuteScript("CREATE TRIGGER Fault BEFORE " + condition +
                         " BEGIN SELECT RAISE(ABORT, 'broken'); END");
    }

    Texts PendingRescans()
    {
        return Rows("SELECT entityType, entitySetId FROM ScanEntitySetIds WHERE scanId ISNULL");
    }

    Texts ScanBothTypes(ScanKind kind)
    {
        Texts events;
        for (const char* type : {"Directory", "File"}) {
            for (const std::string& event : Scan(kind, type)) {
                wxString text = FromBytes(event);
                text.Replace(FromBytes(m_dir.Path("")), "");
                events.push_back(ToBytes(text));
            }
        }
        return events;
    }

    // Whatever a test has processed, a scan finds nothing to add.
    void TearDown() override
    {
        m_beforeReading = nullptr;
        m_aroundWalk = nullptr;
        EXPECT_THAT(Rows("SELECT * FROM RealtimeChanges"), IsEmpty());
        EXPECT_THAT(Rows("SELECT key FROM Entitys WHERE supercededBy ISNULL "
                         "GROUP BY key, entitySetId HAVING COUNT(*) > 1"),
                    IsEmpty());
        EXPECT_THAT(ScanBothTypes(ScanKind::Incremental), IsEmpty());
    }

    std::unique_ptr<CIntegrityScanThread>
    CreateScanner(std::unique_ptr<CSqlSubscan> subscan) override
    {
        if ((m_beforeReading || m_aroundWalk) && subscan->m_entityType == "File")
            return std::make_unique<InterceptedScanner>(dom, std::move(subscan), m_beforeReading,
                                                        m_aroundWalk);
        return ScanFixture::CreateScanner(std::move(subscan));
    }

    KivTest::TempDir m_dir;
    long long m_setId = Watch("w");
    long long m_baselineTime = 0;
    InterceptedScanner::Hook m_beforeReading;
    InterceptedScanner::Wrapper m_aroundWalk;
};

TEST_F(RealtimeStepTest, ReportsEachKindOfChangeWithItsTimeAndUser)
{
    Baseline({"w/changed", "w/deleted", "w/renamed", "w/same"});
    m_dir.Write("w/new", "x");
    m_dir.Write("w/changed", "x");
    fs::remove(m_dir.Path("w/deleted"));
    Move("w/renamed", "w/moved");

    EXPECT_THAT(Process({{Update, "w/changed", "", "bob", 200},
                         {Create, "w/new", "", "alice", 100},
                         {Delete, "w/deleted", "", "", 300},
                         {Rename, "w/moved", "w/renamed", "carol", 400},
                         {Update, "w/same"},
                         {None, "w/same"}}),
                ElementsAre("create w/new", "update w/changed", "delete w/deleted",
                            "rename w/renamed -> w/moved"));
    EXPECT_THAT(
        Rows(Format("SELECT recorded - %lld, user, severity FROM IntegrityEvents", m_baselineTime)),
        ElementsAre("100|alice|2", "200|bob|2", "300|NULL|2", "400|carol|2"));
    EXPECT_THAT(Rows("SELECT COUNT(*) FROM Entitys"), ElementsAre("7"));
}

TEST_F(RealtimeStepTest, ReportsAnEditorsSaveAsAnUpdate)
{
    Baseline({"w/a", "w/b", "w/c"});
    for (const char* name : {"w/a", "w/b", "w/c"})
        m_dir.Write(name, "saved");

    EXPECT_THAT(Process({{Create, "w/a"}, {Rename, "w/b", "elsewhere"}}),
                ElementsAre("update w/a", "update w/b"));
    EXPECT_THAT(Rows("SELECT description FROM IntegrityEvents WHERE change=2"),
                testing::Each(HasSubstr("size:Mw==_NQ=="))); // from 3 to 5
    // A save of one that was never read, and then another: what is read is the second's, and the
    // two saves are one update.
    EXPECT_THAT(Process({{Create, "w/tmp"}, {Rename, "w/c", "w/tmp"}, {Rename, "w/c", "w/tmp2"}}),
                ElementsAre("update w/c"));
    EXPECT_THAT(Rows("SELECT description FROM IntegrityEvents WHERE change=2 AND key LIKE '%w/c'"),
                ElementsAre(HasSubstr("size:Mw==_NQ==")));
}

TEST_F(RealtimeStepTest, ARenameHidesNoChangeOfContent)
{
    Baseline({"w/a"});
    m_dir.Write("w/a", "edited under another name");
    EXPECT_THAT(Process({{Rename, "w/t", "w/a"}, {Update, "w/t"}, {Rename, "w/a", "w/t"}}),
                ElementsAre("rename w/a -> w/t", "rename w/t -> w/a", "update w/a"));
}

TEST_F(RealtimeStepTest, FollowsASwap)
{
    Baseline({"w/a", "w/b"});
    Move("w/a", "w/t");
    Move("w/b", "w/a");
    Move("w/t", "w/b");
    EXPECT_THAT(Process({{Rename, "w/t", "w/a"}, {Rename, "w/a", "w/b"}, {Rename, "w/b", "w/t"}}),
                ElementsAre("rename w/a -> w/t", "rename w/b -> w/a", "rename w/t -> w/b"));
}

// Of an exchange with a name that no set wants, the receiver has the half that names the key.
TEST_F(RealtimeStepTest, TellsAnExchangeAsTwoRenamesOrAnUpdateWhereOneNameIsOutsideTheSets)
{
    using enum ExchangeHalf;
    const struct
    {
        std::vector<Notice> notices;
        Texts events;
    } cases[] = {
        {{{Rename, "w/b", "w/a", "", 0, First}, {Rename, "w/a", "w/b", "", 0, Second}},
         {"rename w/b -> w/a", "rename w/a -> w/b"}},
        {{{Rename, "w/a", "x/b", "", 0, First}}, {"update w/a"}},
        {{{Rename, "w/a", "x/b", "", 0, Second}}, {"update w/a"}},
    };
    m_dir.Write("x/b", "outside");
    Baseline({"w/a", "w/b"});
    for (const auto& [notices, events] : cases) {
        const auto& [change, name, oldName, user, time, exchange] = notices.front();
        ASSERT_EQ(renameat2(AT_FDCWD, m_dir.Path(name).c_str(), AT_FDCWD,
                            m_dir.Path(oldName).c_str(), RENAME_EXCHANGE),
                  0);
        EXPECT_THAT(Process(notices), testing::ElementsAreArray(events));
    }
}

// Of two directories exchanged, the engine reports the entries of one type that both hold as
// exchanged too. The exchange of the directories has carried what is below those already, and
// that of the entries, taken once the disk has moved on, does not carry it back.
TEST_F(RealtimeStepTest, TellsAnExchangeOfDirectoriesThatHoldDirectoriesOfOneNameOnce)
{
    Watch<CSqlDirectoryEntitySet>("w");
    Baseline({"w/p/s/f", "w/q/s/g"});
    ASSERT_EQ(renameat2(AT_FDCWD, m_dir.Path("w/p").c_str(), AT_FDCWD, m_dir.Path("w/q").c_str(),
                        RENAME_EXCHANGE),
              0);
    Move("w/p", "w/r");

    using enum ExchangeHalf;
    // The engine gives the entries the time of their directories' exchange.
    EXPECT_THAT(Process({{Rename, "w/q/", "w/p/", "", 1, First},
                         {Rename, "w/p/", "w/q/", "", 1, Second},
                         {Rename, "w/q/s/", "w/p/s/", "", 1, First},
                         {Rename, "w/p/s/", "w/q/s/", "", 1, Second},
                         {Rename, "w/r/", "w/p/", "", 2}}),
                ElementsAre("rename w/q -> w/p", "rename w/p -> w/q", "rename w/p/s/f -> w/q/s/f",
                            "rename w/q/s/g -> w/p/s/g", "rename w/q/s -> w/p/s",
                            "rename w/p/s -> w/q/s", "rename w/p -> w/r", "rename w/p/s -> w/r/s",
                            "rename w/p/s/g -> w/r/s/g"));
}

// A directory made a moment before is exchanged with another before the record of its creation is
// processed, which reads the other: the exchange sends what was read to the old name with nothing
// of it, and the directory is read where it has gone.
TEST_F(RealtimeStepTest, ReadsWhereItGoesADirectoryExchangedBeforeItsCreationWasRead)
{
    WatchDirectoryBirthTimes();
    Baseline({"w/d/f"});
    if (BirthTime("w/d") == 0)
        GTEST_SKIP() << "the file system keeps no time of birth";
    m_dir.MakeDir("w/n");
    Exchange("w/d", "w/n");
    EXPECT_THAT(Process({{Create, "w/n/"}}), ElementsAre("create w/n"));
    Move("w/d", "w/m");

    using enum ExchangeHalf;
    EXPECT_THAT(Process({{Rename, "w/n/", "w/d/", "", 0, First},
                         {Rename, "w/d/", "w/n/", "", 0, Second},
                         {Rename, "w/m/", "w/d/"}}),
                ElementsAre("rename w/n -> w/d", "rename w/d -> w/n", "rename w/d/f -> w/n/f",
                            "rename w/d -> w/m"));
}

// So is what a directory made a moment before held where the record of its creation read the
// other of an exchange, which the exchange has brought there without a version of its own.
TEST_F(RealtimeStepTest, ReadsWhereItGoesWhatAnExchangeDisplacedWhereTheOtherCameWithoutAVersion)
{
    WatchDirectoryBirthTimes();
    Baseline({"w/f"});
    m_dir.MakeDir("w/a");
    if (BirthTime("w/a") == 0)
        GTEST_SKIP() << "the file system keeps no time of birth";
    fs::permissions(m_dir.Path("w/a"), fs::perms::owner_all);
    Move("w/a", "w/e");
    m_dir.MakeDir("w/d");
    Exchange("w/d", "w/e");
    EXPECT_THAT(Process({{Create, "w/d/"}}), ElementsAre("create w/d"));

    using enum ExchangeHalf;
    EXPECT_THAT(Process({{Create, "w/a/"},
                         {Rename, "w/e/", "w/a/"},
                         {Rename, "w/d/", "w/e/", "", 0, First},
                         {Rename, "w/e/", "w/d/", "", 0, Second}}),
                Contains("rename w/d -> w/e"));
}

// The receiver gives what came to a name after it was renamed away records that follow the rename.
TEST_F(RealtimeStepTest, TellsWhatCameToAnOldNameApartFromWhatLeftIt)
{
    Baseline({"w/log", "w/same"});
    m_dir.Write("w/log", "written before the rename");
    Move("w/log", "w/log.1");
    Move("w/same", "w/same.1");
    m_dir.Write("w/log", "fresh");
    m_dir.Write("w/same", "w/same");

    EXPECT_THAT(Process({{Update, "w/log"},
                         {Rename, "w/log.1", "w/log"},
                         {Create, "w/log"},
                         {Rename, "w/same.1", "w/same"},
                         {Create, "w/same"}}),
                ElementsAre("rename w/log -> w/log.1", "update w/log.1", "create w/log",
                            "rename w/same -> w/same.1", "create w/same"));
}

// A rename that a record still to come continues is no deletion: the entry waits for it. Where the
// directory's records come first and carry its entries along, the entries' own records find them
// moved on, and make no second version.
TEST_F(RealtimeStepTest, FollowsADirectoryThroughRenamesWhicheverRecordsComeFirst)
{
    Watch<CSqlDirectoryEntitySet>("w");
    Baseline({"w/a/f", "w/x/g"});
    Move("w/a", "w/b");
    Move("w/b", "w/c");
    Move("w/x", "w/y");
    Move("w/y", "w/z");

    EXPECT_THAT(Process({{Rename, "w/b/", "w/a/"}, {Rename, "w/b/f", "w/a/f"}}),
                ElementsAre("rename w/a -> w/b", "rename w/a/f -> w/b/f"));
    EXPECT_THAT(Process({{Rename, "w/c/", "w/b/"}, {Rename, "w/c/f", "w/b/f"}}),
                ElementsAre("rename w/b -> w/c", "rename w/b/f -> w/c/f"));
    EXPECT_THAT(Process({{Rename, "w/y/", "w/x/"}, {Rename, "w/z/", "w/y/"}}),
                ElementsAre("rename w/x -> w/y", "rename w/x/g -> w/y/g", "rename w/y -> w/z",
                            "rename w/y/g -> w/z/g"));
    EXPECT_THAT(Process({{Rename, "w/y/g", "w/x/g"}, {Rename, "w/z/g", "w/y/g"}}), IsEmpty());
}

// A receiver may move another record of a directory while its rename is taken in parts. It is the
// next step's.
TEST_F(RealtimeStepTest, KeepsARecordThatArrivesWhileADirectoryIsTakenInParts)
{
    // More than the events that may wait for a commit.
    constexpr int kFiles = 300;
    const long long directories = Watch<CSqlDirectoryEntitySet>("w");
    for (int i = 0; i < kFiles; ++i)
        m_dir.Write(Format("w/d/f%03d", i).ToStdString(), "x");
    Baseline({});
    Move("w/d", "w/e");
    const long long now = TimeNowMillis();
    db.ExecuteScript(Format("CREATE TRIGGER Arrival AFTER UPDATE ON Entitys WHEN OLD.key='%s' "
                            "BEGIN INSERT INTO RealtimeChanges VALUES (NULL, 'Directory', '%s', "
                            "'(%lld)'); INSERT INTO ChangeDetails VALUES (last_insert_rowid(), 2, "
                            "%lld, %lld, NULL, NULL, NULL, NULL); END",
                            Key("w/d/f250"), Key("w/e"), directories, now, now));

    EXPECT_THAT(Process({{Rename, "w/e/", "w/d/"}}), SizeIs(kFiles + 1));
    db.ExecuteScript("DROP TRIGGER Arrival");
    fs::permissions(m_dir.Path("w/e"), fs::perms::owner_all);
    EXPECT_THAT(Process(), ElementsAre("update w/e"));
}

// The rename carries the entity as it was, and the update that follows says what changed on the
// way, so that the change is told once.
TEST_F(RealtimeStepTest, TellsAChangeOnTheWayOfARenameOnce)
{
    SetEventMode(EventMode::Denormalized);
    Baseline({"w/a"});
    m_dir.Write("w/a", "edited");
    Move("w/a", "w/b");

    EXPECT_THAT(Process({{Rename, "w/b", "w/a"}}), IsEmpty());
    const auto hash = [](const std::string& document, const char* name) {
        std::smatch value;
        std::regex_search(document, value, std::regex(std::string("\"") + name + "\":\"(\\w+)"));
        return value[1].str();
    };
    const Texts documents = JsonEvents();
    ASSERT_THAT(documents, SizeIs(2));
    EXPECT_THAT(documents[0], HasSubstr("\"operationType\":\"rename\""));
    EXPECT_EQ(hash(documents[0], "wasFastHash"), hash(documents[0], "isFastHash"));
    EXPECT_THAT(documents[1], HasSubstr("\"operationType\":\"update\""));
    EXPECT_EQ(hash(documents[1], "wasFastHash"), hash(documents[0], "isFastHash"));
    EXPECT_NE(hash(documents[1], "isFastHash"), hash(documents[1], "wasFastHash"));
}

TEST_F(RealtimeStepTest, BelievesTheFileSystemOverAnOutdatedRecord)
{
    Baseline({"w/back", "w/moved", "w/twice"});
    Move("w/moved", "w/there");
    EXPECT_THAT(Process({{Create, "w/brief"},
                         {Delete, "w/brief"},
                         {Delete, "w/back"},
                         {Delete, "w/twice"},
                         {Create, "w/twice"},
                         {Update, "w/moved"}}),
                ElementsAre("create w/brief", "delete w/brief", "delete w/back", "create w/back",
                            "delete w/twice", "create w/twice"));
    EXPECT_THAT(Process({{Rename, "w/there", "w/moved"}}),
                ElementsAre("rename w/moved -> w/there"));
}

// Of a name deleted and taken again by the time its record is processed, a file born after the
// deletion came by changes whose records are still to come, and that tell it where the change
// engine has seen it; one that it never saw had gone by the time it looked.
TEST_F(RealtimeStepTest, LeavesAFileBornAfterADeletionToTheRecordsOfItsOwnChanges)
{
    if (!WriteWithBirthTime("v/back"))
        GTEST_SKIP() << "The file system keeps no time of birth.";
    Baseline({"v/new"});
    fs::remove(m_dir.Path("v/new"));
    ASSERT_TRUE(WriteBornAfter("v/new", "again", 1));

    EXPECT_THAT(Process({{Delete, "v/new", "", "", 1}, {Delete, "v/back", "", "", 1}}),
                ElementsAre("delete v/new", "delete v/back", "create v/back"));
    EXPECT_THAT(Process({{Create, "v/new"}}), ElementsAre("create v/new"));
}

// A file born after a rename is none that it moved: another has taken the new name since, by
// changes whose records are still to come. The rename tells the file as it was, and the later one
// is left to its own records, as is what the renamed file does next.
TEST_F(RealtimeStepTest, LeavesAFileBornAfterARenameToTheRecordsOfItsOwnChanges)
{
    if (!WriteWithBirthTime("v/probe"))
        GTEST_SKIP() << "The file system keeps no time of birth.";
    Baseline({"v/a"});
    Move("v/a", "v/b");
    Move("v/b", "v/c");
    ASSERT_TRUE(WriteBornAfter("v/b", "later", 1));

    EXPECT_THAT(Process({{Rename, "v/b", "v/a", "", 1}}), ElementsAre("rename v/a -> v/b"));
    EXPECT_THAT(Process({{Rename, "v/c", "v/b", "", 2}, {Create, "v/b"}}),
                ElementsAre("rename v/b -> v/c", "create v/b"));
}

// A directory's rename carries what was in it then. What came to the old name later, and has gone
// from there by changes whose records wait to settle, is theirs.
TEST_F(RealtimeStepTest, CarriesNoNewcomerUnderTheOldNameAlongWithARenamedDirectory)
{
    Watch<CSqlDirectoryEntitySet>("w");
    Baseline({"w/d/f"});
    Move("w/d", "w/e");
    ASSERT_TRUE(WaitUntil([&] { return TimeNowMillis() > m_baselineTime + 1; }));
    m_dir.Write("w/d/new", "w/d/new");
    EXPECT_THAT(Process({{Create, "w/d/new"}}), ElementsAre("create w/d/new"));
    Move("w/d", "w/y");

    EXPECT_THAT(Process({{Rename, "w/e/", "w/d/", "", 1},
                         {Rename, "w/e/f", "w/d/f", "", 1},
                         {Create, "w/d/"},
                         {Rename, "w/y/", "w/d/"}}),
                ElementsAre("rename w/d -> w/e", "create w/y", "rename w/d/new -> w/y/new",
                            "rename w/d/f -> w/e/f"));
    EXPECT_THAT(Process({{Rename, "w/y/new", "w/d/new"}}), IsEmpty());
}

// So is one that a rename brought there, which keeps the values that it had: it came with the
// rename.
TEST_F(RealtimeStepTest, CarriesNoNewcomerThatARenameBroughtUnderTheOldName)
{
    Baseline({"w/d/x", "w/f"});
    Move("w/d", "w/e");
    m_dir.MakeDir("w/d");
    Move("w/f", "w/d/f");
    Move("w/d", "w/g");

    EXPECT_THAT(Process({{Rename, "w/d/f", "w/f", "", 200}}), ElementsAre("rename w/f -> w/d/f"));
    EXPECT_THAT(Process({{Rename, "w/e/", "w/d/", "", 100}}), ElementsAre("rename w/d/x -> w/e/x"));
    EXPECT_THAT(Process({{Rename, "w/g/", "w/d/", "", 300}, {Rename, "w/g/f", "w/d/f", "", 300}}),
                ElementsAre("rename w/d/f -> w/g/f"));
}

// Nor is one of the millisecond of the rename that had gone from the old name when its own record
// was processed, ahead of the directory's: the time does not say whether it came before the rename,
// and it did not come with the directory, as what a rename in the same millisecond carries on does.
// The later rename carries it, without values, and its own record reads them.
TEST_F(RealtimeStepTest, CarriesNoNewcomerOfTheMillisecondOfTheRenameUnderTheOldName)
{
    Watch<CSqlDirectoryEntitySet>("w");
    Baseline({"w/d/f"});
    Move("w/d", "w/e");
    Move("w/e", "w/z");
    m_dir.Write("w/d/new", "w/d/new");
    Move("w/d", "w/y");

    EXPECT_THAT(Process({{Create, "w/d/new", "", "", 100}}), ElementsAre("create w/d/new"));
    EXPECT_THAT(Process({{Rename, "w/e/", "w/d/", "", 100},
                         {Rename, "w/z/", "w/e/", "", 100},
                         {Create, "w/d/", "", "", 100},
                         {Rename, "w/y/", "w/d/", "", 300}}),
                ElementsAre("rename w/d -> w/e", "rename w/d/f -> w/e/f", "rename w/e -> w/z",
                            "rename w/e/f -> w/z/f", "create w/y", "rename w/d/new -> w/y/new"));
    EXPECT_THAT(Process({{Rename, "w/y/new", "w/d/new", "", 300}}), ElementsAre("update w/y/new"));
}

// Nor is one that another rename of that millisecond brought, whose record was processed while the
// directory's waited: it was not read there, and the time does not say which rename came first.
// Where it was there first, the directory's rename owes a rename of its own for it.
TEST_F(RealtimeStepTest, CarriesNoNewcomerThatARenameOfTheMillisecondOfTheExchangeBrought)
{
    using enum ExchangeHalf;
    Watch<CSqlDirectoryEntitySet>("w");
    Baseline({"w/d/x", "w/e/y", "w/b/s/f"});
    Exchange("w/d", "w/e");
    Move("w/b/s", "w/e/s");
    Move("w/e", "w/a");

    EXPECT_THAT(Process({{Rename, "w/e/s/", "w/b/s/", "", 100}}),
                ElementsAre("rename w/b/s -> w/e/s", "rename w/b/s/f -> w/e/s/f"));
    EXPECT_THAT(Process({{Rename, "w/e/", "w/d/", "", 100, First},
                         {Rename, "w/d/", "w/e/", "", 100, Second},
                         {Rename, "w/a/", "w/e/", "", 200}}),
                ElementsAre("rename w/e -> w/d", "rename w/d -> w/e", "rename w/d/x -> w/e/x",
                            "rename w/e/y -> w/d/y", "rename w/e -> w/a", "rename w/e/s -> w/a/s",
                            "rename w/e/s/f -> w/a/s/f", "rename w/e/x -> w/a/x"));
}

// A scan that comes while records wait, as one that watch asks for when a directory leaves the
// sets, has told what they tell of the time before it. They are settled, and tell nothing more.
TEST_F(RealtimeStepTest, TellsNothingThatAScanHasToldWhileTheRecordsWaited)
{
    Watch<CSqlDirectoryEntitySet>("w");
    Baseline({"w/b/f"});
    m_dir.Write("w/x", "a");
    Move("w/x", "w/y");
    Move("w/b", "elsewhere");
    Record({{Create, "w/x"}, {Rename, "w/y", "w/x"}, {Delete, "w/b/"}});
    const long long recorded = TimeNowMillis();
    ASSERT_TRUE(WaitUntil([&] { return TimeNowMillis() > recorded; }));
    EXPECT_THAT(ScanBothTypes(ScanKind::Incremental),
                UnorderedElementsAre("delete w/b", "create w/y", "delete w/b/f"));

    m_dir.Write("w/y", "changed since");
    EXPECT_THAT(Process({{Update, "w/y"}}), ElementsAre("update w/y"));
}

// What such a scan found in a directory made a moment before may have gone by the time the change
// engine listed the directory, which then told nothing of it. The directory's creation tells it
// gone. What a move brought into a new directory, which has moved on since with its parent, the
// parent's rename takes along, however late its record comes.
TEST_F(RealtimeStepTest, TellsGoneWhatAScanFoundInANewDirectoryThatItsListingDidNotFind)
{
    Baseline({"w/m/f", "w/p/b", "w/r/b", "w/s/g"});
    m_dir.Write("w/a/b", "x");
    EXPECT_THAT(ScanBothTypes(ScanKind::Incremental), ElementsAre("create w/a/b"));
    Move("w/a/b", "w/c");
    EXPECT_THAT(Process({{Create, "w/a/"}, {Create, "w/c"}}),
                ElementsAre("delete w/a/b", "create w/c"));

    // The directory has been renamed since, and the scan's find is not where the rename took it.
    m_dir.Write("w/e/b", "x");
    EXPECT_THAT(ScanBothTypes(ScanKind::Incremental), ElementsAre("create w/e/b"));
    fs::remove(m_dir.Path("w/e/b"));
    Move("w/e", "w/g");
    EXPECT_THAT(Process({{Create, "w/e/"}, {Rename, "w/g/", "w/e/"}}), ElementsAre("delete w/e/b"));
    // So is one whose record of the rename comes after the directory's creation has been told.
    m_dir.Write("w/h/b", "x");
    EXPECT_THAT(ScanBothTypes(ScanKind::Incremental), ElementsAre("create w/h/b"));
    fs::remove(m_dir.Path("w/h/b"));
    Move("w/h", "w/i");
    EXPECT_THAT(Process({{Create, "w/h/"}}), IsEmpty());
    EXPECT_THAT(Process({{Rename, "w/i/", "w/h/"}}), ElementsAre("delete w/h/b"));
    // Nor is one whose new name a directory has taken.
    m_dir.Write("w/j/b", "x");
    EXPECT_THAT(ScanBothTypes(ScanKind::Incremental), ElementsAre("create w/j/b"));
    fs::remove(m_dir.Path("w/j/b"));
    m_dir.MakeDir("w/j/b");
    Move("w/j", "w/k");
    EXPECT_THAT(Process({{Create, "w/j/"}, {Create, "w/j/b/"}, {Rename, "w/k/", "w/j/"}}),
                ElementsAre("delete w/j/b"));
    // Nor is one exchanged onto the name of a file that had moved on, whose record comes later.
    m_dir.Write("w/o/b", "x");
    EXPECT_THAT(ScanBothTypes(ScanKind::Incremental), ElementsAre("create w/o/b"));
    fs::remove(m_dir.Path("w/o/b"));
    Move("w/p/b", "w/x");
    Exchange("w/o", "w/p");
    using enum ExchangeHalf;
    EXPECT_THAT(Process({{Create, "w/o/"},
                         {Rename, "w/o/", "w/p/", "", 0, First},
                         {Rename, "w/p/", "w/o/", "", 0, Second}}),
                ElementsAre("delete w/o/b"));
    EXPECT_THAT(Process({{Rename, "w/x", "w/p/b"}}), ElementsAre("rename w/p/b -> w/x"));
    // Nor is one where the scan settled the record of what had gone from the name before, which
    // the scanner of files has still to get to while that of directories takes the exchange.
    Move("w/r", "w/t");
    m_dir.Write("w/r/b", "x");
    Record({{Rename, "w/t/", "w/r/"}, {Rename, "w/t/b", "w/r/b"}});
    const long long recorded = TimeNowMillis();
    ASSERT_TRUE(WaitUntil([&] { return TimeNowMillis() > recorded; }));
    EXPECT_THAT(ScanBothTypes(ScanKind::Incremental),
                UnorderedElementsAre("create w/t/b", "update w/r/b"));
    fs::remove(m_dir.Path("w/r/b"));
    Exchange("w/r", "w/s");
    EXPECT_THAT(Process({{Create, "w/r/"},
                         {Rename, "w/r/", "w/s/", "", 0, First},
                         {Rename, "w/s/", "w/r/", "", 0, Second}}),
                ElementsAre("rename w/s/g -> w/r/g", "delete w/r/b"));

    m_dir.MakeDir("w/n/s");
    Move("w/m", "w/n/s/d");
    Move("w/n", "w/q");
    EXPECT_THAT(Process({{Rename, "w/n/s/d/", "w/m/"}, {Create, "w/n/"}, {Create, "w/n/s/"}}),
                ElementsAre("rename w/m/f -> w/n/s/d/f"));
    EXPECT_THAT(Process({{Rename, "w/q/", "w/n/"}}), ElementsAre("rename w/n/s/d/f -> w/q/s/d/f"));
}

// A scan that runs after a directory's rename finds what it holds under the new name, and the
// rename's record, which comes later, finds nothing to carry. What has moved on from there since,
// by changes that the records name by the old path, is told gone where the scan found it.
TEST_F(RealtimeStepTest, TellsGoneWhatAScanFoundBelowARenamedDirectoryThatHasMovedOnSince)
{
    Baseline({"w/a/a/f"});
    Move("w/a", "w/e");
    const long long moved = TimeNowMillis();
    ASSERT_TRUE(WaitUntil([&] { return TimeNowMillis() > moved; }));
    EXPECT_THAT(ScanBothTypes(ScanKind::Incremental),
                UnorderedElementsAre("create w/e/a/f", "delete w/a/a/f"));
    Move("w/e/a", "w/d");
    EXPECT_THAT(
        Process(
            {{Rename, "w/e/", "w/a/"}, {Rename, "w/d/", "w/a/a/"}, {Rename, "w/d/f", "w/a/a/f"}}),
        ElementsAre("delete w/e/a/f", "create w/d/f"));
}

// A scan that gives up on a key has not told its changes: they stay the records' to tell.
TEST_F(RealtimeStepTest, LeavesOpenWhatAScanGaveUpOnWhileTheRecordsWaited)
{
    Baseline({"w/f", "w/g"});
    m_dir.Write("w/f", "edited");
    m_dir.Write("w/g", "edited too");
    Record({{Update, "w/f"}, {Update, "w/g"}});
    const long long recorded = TimeNowMillis();
    ASSERT_TRUE(WaitUntil([&] { return TimeNowMillis() > recorded; }));
    m_beforeReading = [&](InterceptedScanner& scanner) {
        if (scanner.ReadingKey() == Key("w/f"))
            scanner.GiveUpOnKey("it shrank while it was read");
    };
    EXPECT_THAT(ScanBothTypes(ScanKind::Incremental), ElementsAre("update w/g"));

    m_beforeReading = nullptr;
    EXPECT_THAT(Process(), ElementsAre("update w/f"));
}

// So does a scan that cannot list a directory, for all below it, until a scan lists it again. One
// that is undone has left things as they were.
TEST_F(RealtimeStepTest, LeavesOpenWhatAScanCouldNotListWhileTheRecordsWaited)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "UBSan needs a pipe to check a virtual call";
#endif
    Baseline({"w/d/f"});
    const auto waitForTheClock = [] {
        const long long recorded = TimeNowMillis();
        ASSERT_TRUE(WaitUntil([&] { return TimeNowMillis() > recorded; }));
    };
    m_dir.Write("w/d/f", "edited");
    Record({{Update, "w/d/f"}});
    waitForTheClock();
    const auto listNothing = [](InterceptedScanner&, const std::function<bool()>& walk) {
        const NoDescriptorsLeft none;
        return walk();
    };
    m_aroundWalk = listNothing;
    EXPECT_THAT(ScanBothTypes(ScanKind::Incremental), IsEmpty());
    EXPECT_THAT(log.Text(), HasSubstr("File scanner cannot list " + m_dir.Path("w")));

    m_aroundWalk = nullptr;
    EXPECT_THAT(Process(), ElementsAre("update w/d/f"));
    m_dir.Write("w/d/x", "new");
    Move("w/d/x", "w/d/y");
    Record({{Create, "w/d/x"}, {Rename, "w/d/y", "w/d/x"}});
    waitForTheClock();
    EXPECT_THAT(ScanBothTypes(ScanKind::Incremental), ElementsAre("create w/d/y"));
    m_aroundWalk = [&](InterceptedScanner& scanner, const std::function<bool()>& walk) {
        const bool walked = listNothing(scanner, walk);
        scanner.requestExit();
        return walked;
    };
    EXPECT_FALSE(RunSubscan(BeginScan(ScanKind::Incremental, "File")));
    m_aroundWalk = nullptr;
    EXPECT_THAT(Process(), IsEmpty());
}

// Of a directory exchanged with one that has just been renamed, the entries have records of their
// own still to come. One whose new name has a record still to be processed, which happened before,
// is left to them: the directory's rename would bring it there before that record.
TEST_F(RealtimeStepTest, CarriesNoEntryOntoANameWhoseOwnRecordWaits)
{
    using enum ExchangeHalf;
    Watch<CSqlDirectoryEntitySet>("w");
    Baseline({"w/a/f", "w/b/f"});
    Move("w/a", "w/n");
    Exchange("w/b", "w/n");
    fs::remove(m_dir.Path("w/b/f"));

    EXPECT_THAT(Process({{Rename, "w/n/", "w/a/"},
                         {Rename, "w/n/f", "w/a/f"},
                         {Rename, "w/n/", "w/b/", "", 0, First},
                         {Rename, "w/b/", "w/n/", "", 0, Second}}),
                ElementsAre("rename w/a -> w/n", "rename w/n -> w/b", "rename w/b -> w/n",
                            "rename w/a/f -> w/n/f", "update w/n/f"));
    EXPECT_THAT(Process({{Rename, "w/n/f", "w/b/f", "", 0, First},
                         {Rename, "w/b/f", "w/n/f", "", 0, Second},
                         {Delete, "w/b/f"}}),
                ElementsAre("rename w/n/f -> w/b/f", "rename w/b/f -> w/n/f", "delete w/b/f"));
}

// The entries of two exchanged directories have records of their own, which may be processed
// before the directories'. An entry that such a record has brought from the other directory has
// been exchanged, though it has moved on since: the directories' exchange leaves it.
TEST_F(RealtimeStepTest, ExchangesNoEntryBackThatItsOwnRecordHasExchanged)
{
    using enum ExchangeHalf;
    Watch<CSqlDirectoryEntitySet>("w");
    Baseline({"w/a/f", "w/b/g"});
    Exchange("w/a", "w/b");
    Move("w/b", "w/c");

    // The engine gives the entries the time of their directories' exchange.
    EXPECT_THAT(Process({{Rename, "w/b/f", "w/a/f", "", 1}}), ElementsAre("rename w/a/f -> w/b/f"));
    EXPECT_THAT(
        Process({{Rename, "w/b/", "w/a/", "", 1, First}, {Rename, "w/a/", "w/b/", "", 1, Second}}),
        ElementsAre("rename w/b -> w/a", "rename w/a -> w/b", "rename w/b/g -> w/a/g"));
    EXPECT_THAT(Process({{Rename, "w/a/g", "w/b/g", "", 1},
                         {Rename, "w/c/", "w/b/", "", 2},
                         {Rename, "w/c/f", "w/b/f", "", 2}}),
                ElementsAre("rename w/b -> w/c", "rename w/b/f -> w/c/f"));
}

TEST_F(RealtimeStepTest, TakesNoFileForPresentThroughALinkThatScansDoNotFollow)
{
    Baseline({"w/d/f"});
    Move("w/d", "outside");
    fs::create_directory_symlink(m_dir.Path("outside"), m_dir.Path("w/d"));
    EXPECT_THAT(Process({{Delete, "w/d/f"}}), ElementsAre("delete w/d/f"));
}

// A link that has taken the place of a directory since a file came into it, or changed there, has
// not taken the file: it went on with the directory, and the records that tell where follow. Of
// what came through the link, nothing is told.
TEST_F(RealtimeStepTest, AFileWhoseDirectoryALinkHasReplacedSinceGoesOnWithTheDirectory)
{
    Baseline({"w/a", "w/b/f", "w/c/f", "w/d/g"});
    m_dir.Write("elsewhere/h", "not in the set");
    ASSERT_EQ(renameat2(AT_FDCWD, m_dir.Path("w/b").c_str(), AT_FDCWD, m_dir.Path("w/c").c_str(),
                        RENAME_EXCHANGE),
              0);
    Move("w/a", "w/d/a");
    m_dir.Write("w/d/g", "edited");
    for (const char* directory : {"w/c", "w/d"}) {
        Move(directory, std::string(directory) + "2");
        fs::create_directory_symlink(m_dir.Path("elsewhere"), m_dir.Path(directory));
    }

    using enum ExchangeHalf;
    EXPECT_THAT(
        Process({{Rename, "w/c/f", "w/b/f", "", 0, First},
                 {Rename, "w/b/f", "w/c/f", "", 0, Second},
                 {Rename, "w/d/a", "w/a"},
                 {Update, "w/d/g"},
                 {Create, "w/d/h"}}),
        ElementsAre("rename w/c/f -> w/b/f", "rename w/b/f -> w/c/f", "rename w/a -> w/d/a"));
    EXPECT_THAT(Process({{Rename, "w/c2/f", "w/c/f"},
                         {Rename, "w/d2/a", "w/d/a"},
                         {Rename, "w/d2/g", "w/d/g"}}),
                ElementsAre("rename w/c/f -> w/c2/f", "rename w/d/a -> w/d2/a",
                            "rename w/d/g -> w/d2/g", "update w/d2/g"));
}

// A link to a directory is no file to a scan, however it came to the name: one made and moved on
// before it was read, and then exchanged with a file, was never in the set, whichever half of the
// exchange comes first. The file's move is all there is to tell.
TEST_F(RealtimeStepTest, ALinkToADirectoryThatAnExchangeBringsIsNoFile)
{
    using enum ExchangeHalf;
    const struct
    {
        const char* file;
        const char* link;
        ExchangeHalf ofFile;
        Texts events;
    } cases[] = {
        {"w/f", "w/l", Second, {"rename w/f -> w/l"}},
        {"w/g", "w/m", First, {"rename w/g -> w/m"}},
    };
    Baseline({"w/f", "w/g"});
    m_dir.MakeDir("elsewhere");
    for (const auto& [file, link, ofFile, events] : cases) {
        fs::create_directory_symlink(m_dir.Path("elsewhere"), m_dir.Path("w/t"));
        Move("w/t", link);
        Exchange(link, file);
        const ExchangeHalf ofLink = ofFile == First ? Second : First;
        EXPECT_THAT(Process({{Create, "w/t"},
                             {Rename, link, "w/t"},
                             {Rename, link, file, "", 0, ofLink},
                             {Rename, file, link, "", 0, ofFile}}),
                    testing::ElementsAreArray(events))
            << file;
    }
}

TEST_F(RealtimeStepTest, CarriesOverWhatIsInARenamedDirectoryAndNothingElse)
{
    Watch<CSqlDirectoryEntitySet>("w");
    Baseline({"w/old/sub/f", "w/old/gone", "w/OLD/x", "w/older/x", "w/old0"});
    Move("w/old", "w/new");
    Move("w/old0", "w/new0");
    fs::remove(m_dir.Path("w/new/gone"));

    EXPECT_THAT(Process({{Rename, "w/new/", "w/old/"}, {Delete, "w/new/gone"}}),
                ElementsAre("rename w/old -> w/new", "rename w/old/sub -> w/new/sub",
                            "rename w/old/gone -> w/new/gone", "rename w/old/sub/f -> w/new/sub/f",
                            "delete w/new/gone"));
    EXPECT_THAT(Process({{Rename, "w/new0", "w/old0"}}), ElementsAre("rename w/old0 -> w/new0"));
}

// What was read in the millisecond of a directory's rename was read before it, at the old name.
TEST_F(RealtimeStepTest, CarriesWhatWasReadInTheMillisecondOfTheRename)
{
    Watch<CSqlDirectoryEntitySet>("w");
    Baseline({"w/old/sub/f"});
    db.ExecuteUpdate("UPDATE Entitys SET whenScanned=?1", m_baselineTime + 1);
    Move("w/old", "w/new");

    EXPECT_THAT(Process({{Rename, "w/new/", "w/old/", "", 1}}),
                ElementsAre("rename w/old -> w/new", "rename w/old/sub -> w/new/sub",
                            "rename w/old/sub/f -> w/new/sub/f"));
}

TEST_F(RealtimeStepTest, FilesLeaveAndEnterSetsWithTheirDirectory)
{
    Watch("v");
    Baseline({"w/d/f", "w/d/g", "w/out/h"});
    Move("w/d", "v/d");
    Move("w/out", "outside");

    EXPECT_THAT(Process({{Rename, "v/d/", "w/d/"},
                         {Rename, "v/d/f", "w/d/f"},
                         {Create, "v/d/g"},
                         {Delete, "w/out/"}}),
                UnorderedElementsAre("delete w/d/f", "delete w/d/g", "create v/d/f", "create v/d/g",
                                     "delete w/out/h"));
}

TEST_F(RealtimeStepTest, ASetsOperationsSuppressItsEventsButNotItsVersions)
{
    Watch("v", "create,update");
    Watch<CSqlDirectoryEntitySet>("v", "rename");
    Baseline({"v/d/f", "v/deleted", "v/changed"});
    Move("v/d", "v/e");
    fs::remove(m_dir.Path("v/deleted"));
    m_dir.Write("v/changed", "x");

    EXPECT_THAT(Process({{Rename, "v/e/", "v/d/"}, {Delete, "v/deleted"}, {Update, "v/changed"}}),
                ElementsAre("rename v/d -> v/e", "update v/changed"));
}

TEST_F(RealtimeStepTest, LeavesTheVersionsOfOtherSetsToTheScans)
{
    Watch("w", {}, false);
    Baseline({"w/f"});
    m_dir.Write("w/f", "x");
    EXPECT_THAT(Process({{Update, "w/f"}}), ElementsAre("update w/f"));
    EXPECT_THAT(ScanBothTypes(ScanKind::Incremental), ElementsAre("update w/f"));
}

TEST_F(RealtimeStepTest, DeletesUnusableRecordsAndTurnsAChangedBaseIntoARescan)
{
    Baseline({"w/f"});
    for (const char* setIds : {"", "(1) OR 1=1"})
        Record("File", Key("w/f"), setIds, {Delete});
    EXPECT_THAT(Process({{BaseChanged, "w"}}), IsEmpty());
    EXPECT_THAT(log.Text(), HasSubstr("Error parsing entitySetIds"));
    EXPECT_THAT(Rows("SELECT * FROM ScanEntitySetIds"),
                ElementsAre("NULL|File|" + std::to_string(m_setId)));
}

TEST_F(RealtimeStepTest, TakesProcessesAsTheyAreRecorded)
{
    CSqlProcessEntitySet set;
    const wxString setIds = toList(Int64Set{AddSet(set, {"path"}), 999});
    for (const ChangeCode change : {Create, Delete})
        Record("Process", "/bin/brief/0", setIds, {change});
    EXPECT_THAT(Scan(ScanKind::Realtime, "Process"),
                ElementsAre("create /bin/brief/0", "delete /bin/brief/0"));
}

TEST_F(RealtimeStepTest, AKnownProcessThatHasEndedLosesNoAttributes)
{
    CSqlProcessEntitySet set;
    const wxString setIds = toList(Int64Set{AddSet(set, {"path"})});
    IdleShell shell;
    const auto process = [&](ChangeCode change) {
        Record("Process", FromBytes(shell.Key()), setIds, {change});
        return Scan(ScanKind::Realtime, "Process");
    };

    EXPECT_THAT(process(Create), ElementsAre("create " + shell.Key()));
    shell.Stop();
    EXPECT_THAT(process(Create), IsEmpty());
    EXPECT_THAT(process(Delete), ElementsAre("delete " + shell.Key()));
}

TEST_F(RealtimeStepTest, AStopWhileReadingKeepsTheRecordAndReportsNothing)
{
    Baseline({"w/f"});
    m_dir.Write("w/f", "x");
    Record({{Update, "w/f"}});

    m_beforeReading = [](InterceptedScanner& scanner) { scanner.requestExit(); };
    EXPECT_FALSE(RunSubscan(BeginScan(ScanKind::Realtime, "File")));
    EXPECT_THAT(TakeEvents(), IsEmpty());

    m_beforeReading = nullptr;
    EXPECT_THAT(Process(), ElementsAre("update w/f"));
}

TEST_F(RealtimeStepTest, AFileThatVanishesWhileItIsReadLosesNoAttributes)
{
    Baseline({"w/f"});
    m_beforeReading = [this](InterceptedScanner&) { fs::remove(m_dir.Path("w/f")); };
    EXPECT_THAT(Process({{Update, "w/f"}}), IsEmpty());
    EXPECT_THAT(Process({{Delete, "w/f"}}), ElementsAre("delete w/f"));
}

// A link that takes the place of a directory while a file below it is read leads the read to what a
// scan does not look at: the file has gone from the set.
TEST_F(RealtimeStepTest, AFileWhoseDirectoryALinkReplacesWhileItIsReadHasGone)
{
    Baseline({"w/d/f"});
    m_dir.Write("elsewhere/f", "not in the set");
    m_dir.Write("w/d/f", "edited");
    Settle({"w/d/f"});
    m_beforeReading = [this](InterceptedScanner&) {
        if (fs::is_symlink(m_dir.Path("w/d")))
            return;
        fs::remove_all(m_dir.Path("w/d"));
        fs::create_directory_symlink(m_dir.Path("elsewhere"), m_dir.Path("w/d"));
    };
    EXPECT_THAT(Process({{Update, "w/d/f"}}), IsEmpty());
    EXPECT_THAT(Process({{Delete, "w/d/"}}), ElementsAre("delete w/d/f"));
}

// The files of the records that follow are read ahead while one is processed: what changes them
// meanwhile is what the step tells, not what was read before.
TEST_F(RealtimeStepTest, AFileEditedWhileTheRecordBeforeItIsProcessedIsToldAsItIsThen)
{
    Baseline({"w/a", "w/b"});
    m_dir.Write("w/a", "edited");
    m_dir.Write("w/b", "edited");
    Settle({"w/a", "w/b"});
    m_beforeReading = [this](InterceptedScanner& scanner) {
        if (scanner.ReadingKey().EndsWith("a"))
            m_dir.Write("w/b", "again!");
    };
    EXPECT_THAT(Process({{Update, "w/a", "", "", 100}, {Update, "w/b", "", "", 200}}),
                ElementsAre("update w/a", "update w/b"));
}

TEST_F(RealtimeStepTest, AFileThatCannotBeReadNowIsLeftToARescanOfItsOwnSets)
{
    Watch("v");
    Baseline({"w/f"});
    m_beforeReading = [](InterceptedScanner& scanner) { scanner.GiveUpOnKey("no descriptor"); };
    EXPECT_THAT(Process({{Update, "w/f"}}), IsEmpty());
    EXPECT_THAT(PendingRescans(), ElementsAre("File|" + std::to_string(m_setId)));
}

TEST_F(RealtimeStepTest, AKeyWhoseDatabaseWorkKeepsFailingHoldsBackNoOther)
{
    const long long directories = Watch<CSqlDirectoryEntitySet>("w");
    Watch("v");
    Baseline({"w/d/f", "w/x", "v/y"});
    Move("w/d", "w/e");
    m_dir.Write("w/x", "x");
    FailOn("INSERT ON Entitys WHEN NEW.key='" + ToBytes(Key("w/e")) + "'");

    EXPECT_THAT(Process({{Rename, "w/e/", "w/d/", "", 100}, {Update, "w/x", "", "", 200}}),
                ElementsAre("update w/x"));
    const std::string failure = "Directory scanner accessing si.db for " + ToBytes(Key("w/e"));
    EXPECT_THAT(Failures(), AllOf(SizeIs(6), Each(StartsWith(failure))));
    EXPECT_THAT(log.Text(), HasSubstr("Giving up on Directory '" + ToBytes(Key("w/e")) +
                                      "' after 6 consecutive failures"));
    EXPECT_THAT(PendingRescans(), UnorderedElementsAre("Directory|" + std::to_string(directories),
                                                       "File|" + std::to_string(m_setId)));

    db.ExecuteScript("DROP TRIGGER Fault");
    EXPECT_THAT(ScanBothTypes(ScanKind::Incremental),
                UnorderedElementsAre("delete w/d", "create w/e", "delete w/d/f", "create w/e/f"));
}

// Lets the database fail a given number of times where a trigger calls trip(), and calls a function
// at each of them. Every connection that is opened while it lives has the function.
class Trips
{
public:
    Trips(int count, std::function<void()> onTrip)
    {
        s_left = count;
        s_onTrip = std::move(onTrip);
        sqlite3_auto_extension(EntryPoint());
    }
    Trips(const Trips&) = delete;
    Trips& operator=(const Trips&) = delete;
    ~Trips() { sqlite3_cancel_auto_extension(EntryPoint()); }

private:
    static void (*EntryPoint())() { return reinterpret_cast<void (*)()>(&Register); }

    static int Register(sqlite3* db, const char**, const sqlite3_api_routines*)
    {
        return sqlite3_create_function(db, "trip", 0, SQLITE_UTF8, nullptr, &Trip, nullptr,
                                       nullptr);
    }

    static void Trip(sqlite3_context* context, int, sqlite3_value**)
    {
        const bool trips = s_left > 0;
        if (trips) {
            --s_left;
            s_onTrip();
        }
        sqlite3_result_int(context, trips);
    }

    static inline std::atomic<int> s_left;
    static inline std::function<void()> s_onTrip;
};

// Records share a transaction. One that fails undoes the records before it there, which are done
// again, each on its own, before it is tried again: their documents go out once, and in the order
// of the records.
TEST_F(RealtimeStepTest, AFailureRedoesTheRecordsBeforeItInItsTransactionAndSendsTheirsOnce)
{
    SetEventMode(EventMode::Denormalized);
    Baseline({"w/a", "w/b", "w/f"});
    for (const char* name : {"w/a", "w/b", "w/f"})
        m_dir.Write(name, "x");
    const Trips once(1, [] {});
    FailOn("UPDATE ON Entitys WHEN OLD.key='" + ToBytes(Key("w/f")) + "' AND trip()");

    Process(
        {{Update, "w/a", "", "", 100}, {Update, "w/b", "", "", 200}, {Update, "w/f", "", "", 300}});
    Texts keys;
    for (const std::string& document : JsonEvents()) {
        std::smatch key;
        if (std::regex_search(document, key, std::regex(R"re("key":"[^"]*/(w/[^"]*)")re")))
            keys.push_back(key[1]);
    }
    EXPECT_THAT(keys, ElementsAre("w/a", "w/b", "w/f"));
    EXPECT_THAT(Failures(), SizeIs(1));
    db.ExecuteScript("DROP TRIGGER Fault");
}

// The step looks once at what a name holds. One that is away then and back by the end has come back
// by changes whose records are still to come, and keeps its version for them.
TEST_F(RealtimeStepTest, DecidesFromOneLookAtANameThatLeavesAndComesBack)
{
    Baseline({"w/a"});
    Move("w/a", "w/b");
    Move("w/b", "w/c");
    // When the version at the new name gets its attributes, which only a scanner writes.
    const Trips back(1, [this] { Move("w/c", "w/b"); });
    db.ExecuteScript(
        "CREATE TRIGGER Back AFTER INSERT ON Attributes WHEN trip() BEGIN SELECT 1; END");

    EXPECT_THAT(Process({{Rename, "w/b", "w/a"}}), ElementsAre("rename w/a -> w/b"));
    db.ExecuteScript("DROP TRIGGER Back");
    EXPECT_THAT(Process({{Rename, "w/c", "w/b"}, {Rename, "w/b", "w/c"}}),
                ElementsAre("rename w/b -> w/c", "rename w/c -> w/b"));
}

// Giving a record up is database work too, and a failure of it is tried again like any other.
TEST_F(RealtimeStepTest, GivesUpOnAKeyThoughTheFirstTryToGiveUpFails)
{
    Baseline({"w/f", "w/x"});
    m_dir.Write("w/f", "x");
    m_dir.Write("w/x", "x");
    FailOn("INSERT ON Entitys WHEN NEW.key='" + ToBytes(Key("w/f")) + "'");
    const Trips once(1, [] {});
    db.ExecuteScript("CREATE TRIGGER GiveUpFault BEFORE INSERT ON ScanEntitySetIds WHEN trip() "
                     "BEGIN SELECT RAISE(ABORT, 'broken'); END");

    EXPECT_THAT(Process({{Update, "w/f", "", "", 100}, {Update, "w/x", "", "", 200}}),
                ElementsAre("update w/x"));
    EXPECT_THAT(PendingRescans(), ElementsAre("File|" + std::to_string(m_setId)));
    db.ExecuteScript("DROP TRIGGER Fault; DROP TRIGGER GiveUpFault");
    EXPECT_THAT(ScanBothTypes(ScanKind::Incremental), ElementsAre("update w/f"));
}

// A scan settles what changed before it, but not an update after it, though condensing passes
// over an update that follows the creation of a file.
TEST_F(RealtimeStepTest, LeavesOpenAnUpdateThatCameAfterAScan)
{
    Baseline({});
    m_dir.Write("w/f", "made");
    ASSERT_TRUE(WaitUntil([&] { return TimeNowMillis() > m_baselineTime + 1; }));
    EXPECT_THAT(ScanBothTypes(ScanKind::Incremental), ElementsAre("create w/f"));
    m_dir.Write("w/f", "made and edited");
    const long long id =
        Record("File", Key("w/f"), toList(Int64Set{m_setId}), {Create, "w/f", "", "", 1});
    AddDetail(id, {Update, "w/f"});

    EXPECT_THAT(ScanBothTypes(ScanKind::Realtime), ElementsAre("update w/f"));
}

// Of two renames onto one name before the first is processed (`mv a n; mv b n`), the first is told
// with what it moved, and the second as replacing that, whether the time of birth of the first is
// known or not. Files made and renamed over it before they were read are one update of the name.
TEST_F(RealtimeStepTest, TellsTwoRenamesOntoOneNameEachWithWhatItMoved)
{
    if (!WriteWithBirthTime("v/a"))
        GTEST_SKIP() << "The file system keeps no time of birth.";
    ASSERT_TRUE(WriteBornApart("v/b", "v/a"));
    Baseline({});
    Move("v/a", "v/n");
    Move("v/b", "v/n");

    EXPECT_THAT(Process({{Rename, "v/n", "v/a"}, {Rename, "v/n", "v/b"}}),
                ElementsAre("rename v/a -> v/n", "rename v/b -> v/n", "update v/n"));

    // As a tool that saves by writing another file and renaming it over, then another.
    m_dir.Write("v/a", "v/a");
    m_dir.Write("v/t", "v/t");
    Move("v/t", "v/n");
    Move("v/a", "v/n");
    SetEventMode(EventMode::Denormalized);
    Process({{Create, "v/a"}, {Create, "v/t"}, {Rename, "v/n", "v/t"}, {Rename, "v/n", "v/a"}});
    const std::vector<std::string> events = JsonEvents();
    Texts operations;
    for (const std::string& event : events) {
        std::smatch found;
        std::regex_search(event, found, std::regex(R"re("operationType":"([a-z]*)")re"));
        operations.push_back(found[1]);
    }
    // Neither file was read before it moved on: the name's two saves are one update.
    ASSERT_THAT(operations, ElementsAre("update"));
    const auto hashes = [&](size_t event) {
        std::smatch found;
        const std::regex hash(R"re("(was|is)FastHash":"([0-9a-f]*)")re");
        std::string text = events[event], was, is;
        for (; std::regex_search(text, found, hash); text = found.suffix())
            (found[1] == "was" ? was : is) = found[2];
        return std::pair(was, is);
    };
    EXPECT_NE(hashes(0).second, hashes(0).first);
}

// A record read after later changes of its key may find what they brought there, while the
// receiver still holds their records: the other directory of an exchange (`mv d e; exchange e x`),
// and its directory of the same name. The time of birth tells that from what the record moved,
// whether the rename of the one below has found it carried by the rename above, and the records of
// the exchange tell the rest.
TEST_F(RealtimeStepTest, LeavesWhatALaterExchangeBroughtToItsOwnRecords)
{
    CSqlDirectoryEntitySet directories;
    directories.SetDirectorySearchBase(FromBytes(m_dir.MakeDir("v")));
    directories.m_onChange = true;
    AddSet(directories, {"permissions", "created"});
    m_dir.MakeDir("v/d/s");
    if (BirthTime("v/d/s") == 0)
        GTEST_SKIP() << "The file system keeps no time of birth.";
    ASSERT_TRUE(WaitUntil([&] {
        m_dir.MakeDir("v/x/s");
        return (BirthTime("v/x") != BirthTime("v/d") && BirthTime("v/x/s") != BirthTime("v/d/s")) ||
               (fs::remove_all(m_dir.Path("v/x")), false);
    }));
    Baseline({});
    Move("v/d", "v/e");
    Exchange("v/e", "v/x");

    using enum ExchangeHalf;
    EXPECT_THAT(Process({{Rename, "v/e/", "v/d/", "", 1}, {Rename, "v/e/s/", "v/d/s/", "", 1}}),
                ElementsAre("rename v/d -> v/e", "rename v/d/s -> v/e/s"));
    EXPECT_THAT(Process({{Rename, "v/x/", "v/e/", "", 2, First},
                         {Rename, "v/e/", "v/x/", "", 2, Second},
                         {Rename, "v/x/s/", "v/e/s/", "", 2, First},
                         {Rename, "v/e/s/", "v/x/s/", "", 2, Second}}),
                ElementsAre("rename v/x -> v/e", "rename v/e -> v/x", "rename v/x/s -> v/e/s",
                            "rename v/e/s -> v/x/s"));
}

// A directory made a moment before an exchange with another one, made later still
// (`mkdir n; mkdir x; exchange n x`), is at the other name when its creation is read: what is at
// its own name was born after the creation, and is no part of it. The records of the exchange tell
// the rest.
TEST_F(RealtimeStepTest, ReadsNoLaterDirectoryForOneMadeAMomentBeforeAnExchange)
{
    CSqlDirectoryEntitySet directories;
    directories.SetDirectorySearchBase(FromBytes(m_dir.MakeDir("v")));
    directories.m_onChange = true;
    AddSet(directories, {"permissions", "created"});
    Baseline({});
    ASSERT_TRUE(WaitUntil([&] { return TimeNowMillis() > m_baselineTime; }));
    m_dir.MakeDir("v/n");
    if (BirthTime("v/n") == 0)
        GTEST_SKIP() << "The file system keeps no time of birth.";
    const long long made = TimeNowMillis() - m_baselineTime;
    ASSERT_TRUE(WaitUntil([&] {
        m_dir.MakeDir("v/x");
        return FileTimestampToJTime(BirthTime("v/x")) > m_baselineTime + made ||
               (fs::remove(m_dir.Path("v/x")), false);
    }));
    m_dir.MakeDir("v/x/s");
    EXPECT_THAT(Process({{Create, "v/x/"}, {Create, "v/x/s/"}}),
                ElementsAre("create v/x", "create v/x/s"));
    Exchange("v/n", "v/x");

    using enum ExchangeHalf;
    EXPECT_THAT(Process({{Create, "v/n/", "", "", made}}), ElementsAre("create v/n"));
    EXPECT_THAT(Rows("SELECT value FROM EntityAttributes WHERE key='" + Key("v/n") +
                     "' AND name='created' AND supercededBy ISNULL"),
                IsEmpty());
    EXPECT_THAT(Process({{Rename, "v/n/", "v/x/", "", 0, First},
                         {Rename, "v/x/", "v/n/", "", 0, Second},
                         {Rename, "v/n/s/", "v/x/s/"}}),
                ElementsAre("rename v/n -> v/x", "rename v/x -> v/n", "update v/x",
                            "rename v/x/s -> v/n/s"));
}

// A scan that reads the old name of a rename after the rename, while its records wait, finds what
// came there later. That version says nothing of what the rename moved: the disk does.
TEST_F(RealtimeStepTest, BelievesTheDiskOverWhatAScanReadUnderTheOldNameAfterARename)
{
    if (!WriteWithBirthTime("x/a", "moved"))
        GTEST_SKIP() << "The file system keeps no time of birth.";
    ASSERT_TRUE(WriteBornApart("v/a", "x/a"));
    // As though `mv v/a v/n` and a new v/a came after the scan began and before it read v/a.
    long long movedAt = 0;
    m_beforeReading = [&](InterceptedScanner&) {
        movedAt = db.ExecuteScalar("SELECT max(startTime) FROM Scans") + 1;
        ASSERT_TRUE(WaitUntil([&] { return TimeNowMillis() > movedAt; }));
    };
    Baseline({});
    m_beforeReading = nullptr;
    Move("x/a", "v/n");

    const long long time = movedAt - m_baselineTime;
    EXPECT_THAT(Process({{Rename, "v/n", "v/a", "", time}, {Create, "v/a", "", "", time}}),
                ElementsAre("rename v/a -> v/n", "update v/n", "create v/a"));
}

// So does one that an incremental scan read while records waited, though an exchange has moved it
// on since: the scan read what the exchange had brought.
TEST_F(RealtimeStepTest, BelievesTheDiskOverWhatAScanReadBeforeTheRecordsOfAnExchangeCame)
{
    if (!WriteWithBirthTime("v/p"))
        GTEST_SKIP() << "The file system keeps no time of birth.";
    ASSERT_TRUE(WriteBornApart("v/q", "v/p"));
    Baseline({});
    Exchange("v/p", "v/q");
    // As though the exchange came after the scan began and before it read either name.
    long long exchangedAt = 0;
    m_beforeReading = [&](InterceptedScanner&) {
        exchangedAt = db.ExecuteScalar("SELECT max(startTime) FROM Scans") + 1;
        ASSERT_TRUE(WaitUntil([&] { return TimeNowMillis() > exchangedAt; }));
    };
    EXPECT_THAT(ScanBothTypes(ScanKind::Incremental), ElementsAre("update v/p", "update v/q"));
    m_beforeReading = nullptr;
    Move("v/p", "v/r");

    using enum ExchangeHalf;
    const long long time = exchangedAt - m_baselineTime;
    EXPECT_THAT(Process({{Rename, "v/q", "v/p", "", time, First},
                         {Rename, "v/p", "v/q", "", time, Second},
                         {Rename, "v/r", "v/p"}}),
                ElementsAre("rename v/q -> v/p", "rename v/p -> v/q", "update v/q",
                            "rename v/p -> v/r", "update v/r"));
}

struct FarReachingChange
{
    ChangeCode change;
    int failures; // of the database, at one entry
};

class RealtimeStepFarReaching : public RealtimeStepTest,
                                public testing::WithParamInterface<FarReachingChange>
{
};

// The documents of a directory's entries go out in parts, each after its part is accepted. A
// failure leaves the parts before it done, and another attempt, or else a scan, does the rest.
TEST_P(RealtimeStepFarReaching, ReportsTheEntriesOfADirectoryInPartsAndEachOnce)
{
    // The failure comes after more entries than documents may wait for a commit.
    constexpr int kFiles = 600;
    const std::string failing = "w/d/f0400";
    const auto [change, failures] = GetParam();
    SetEventMode(EventMode::Denormalized);
    Texts expected;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = Format("d/f%04d", i).ToStdString();
        // Long enough for a scan to recognise it after a rename.
        m_dir.Write("w/" + name, name + ": content that is worth comparing");
        expected.push_back(change == Rename ? "w/" + name + " -> w/e" + name.substr(1)
                                            : "w/" + name);
    }
    Baseline({});

    std::optional<size_t> sentAtFailure;
    const Trips trips(failures, [&] {
        if (!sentAtFailure)
            sentAtFailure = JsonEvents().size();
    });
    FailOn("UPDATE ON Entitys WHEN OLD.key='" + ToBytes(Key(failing)) + "' AND trip()");
    if (change == Rename) {
        Move("w/d", "w/e");
        EXPECT_THAT(Process({{Rename, "w/e/", "w/d/"}}), IsEmpty());
    } else {
        Move("w/d", "outside");
        EXPECT_THAT(Process({{Delete, "w/d/"}}), IsEmpty());
    }
    EXPECT_THAT(Failures(), SizeIs(failures));
    EXPECT_THAT(sentAtFailure, Optional(Gt(0u))) << "nothing was sent before the failure";

    ScanBothTypes(ScanKind::Incremental);
    Texts keys;
    for (const std::string& document : JsonEvents()) {
        std::smatch key;
        if (std::regex_search(document, key, std::regex(R"re("key":"([^"]*)")re"))) {
            std::string text = key[1].str();
            const std::string prefix = m_dir.Path("");
            for (size_t at; (at = text.find(prefix)) != std::string::npos;)
                text.erase(at, prefix.size());
            keys.push_back(text);
        }
    }
    EXPECT_THAT(keys, testing::UnorderedElementsAreArray(expected));
    db.ExecuteScript("DROP TRIGGER Fault");
}

INSTANTIATE_TEST_SUITE_P(, RealtimeStepFarReaching,
                         testing::Values(FarReachingChange{Rename, 1}, FarReachingChange{Rename, 6},
                                         FarReachingChange{Delete, 1},
                                         FarReachingChange{Delete, 6}),
                         [](const auto& instance) {
                             return ChangeName(instance.param.change) +
                                    std::to_string(instance.param.failures);
                         });

// Within a record, a change that could not be read at its time is read by the detail that follows
// it, where no other entity has come meanwhile, and is told once, with what that read found: a file
// saved and then edited.
TEST_F(RealtimeStepTest, TellsAChangeThatWasNotReadAtItsTimeWithWhatTheNextReadFound)
{
    Baseline({"w/e", "w/x"});
    m_dir.Write("w/t", "saved");
    Move("w/t", "w/e");
    m_dir.Write("w/e", "saved and edited");
    EXPECT_THAT(Process({{Create, "w/t"}}), ElementsAre("create w/t"));
    AddDetail(Record("File", Key("w/e"), toList(Int64Set{m_setId}), {Rename, "w/e", "w/t"}),
              {Update, "w/e", "", "bob"});

    EXPECT_THAT(Process(), ElementsAre("rename w/t -> w/e", "update w/e"));
    // From the size of "w/e" to that of what was saved and edited, with no side left empty.
    EXPECT_THAT(Rows("SELECT description FROM IntegrityEvents WHERE change=2"),
                ElementsAre(AllOf(HasSubstr("size:Mw==_MTY="),
                                  testing::Not(testing::ContainsRegex("(:_|_\n|_$)")))));

    // Where another entity comes in between, what could not be read stays unknown, and the events
    // keep their order.
    m_dir.Write("w/e", "edited by al");
    Move("w/x", "w/e");
    m_dir.Write("w/e", "edited by bob");
    const long long id =
        Record("File", Key("w/e"), toList(Int64Set{m_setId}), {Update, "w/e", "", "al"});
    AddDetail(id, {Rename, "w/e", "w/x"});
    AddDetail(id, {Update, "w/e", "", "bob"});
    EXPECT_THAT(Process(),
                ElementsAre("update w/e", "rename w/x -> w/e", "update w/e", "update w/e"));
}

// A file made in a directory that is renamed before the file is read has no values yet. The file's
// own rename reads it where it has gone, and tells the move with them, rather than the directory's
// carrying it on without any and a later update from none.
TEST_F(RealtimeStepTest, LeavesAnEntryWithoutValuesToTheRenameOfItsOwnRecord)
{
    Watch<CSqlDirectoryEntitySet>("w");
    Baseline({"w/c/x"});
    m_dir.Write("w/c/a", "w/c/a");
    Move("w/c", "w/b");
    EXPECT_THAT(Process({{Create, "w/c/a", "", "", 100}}), ElementsAre("create w/c/a"));
    Record({{Rename, "w/b/", "w/c/", "", 200}, {Rename, "w/b/a", "w/c/a", "", 200}});
    // As the receiver writes them: of no exchange.
    db.ExecuteUpdate("UPDATE ChangeDetails SET exchange=NULL");

    EXPECT_THAT(Process(),
                ElementsAre("rename w/c -> w/b", "rename w/c/x -> w/b/x", "rename w/c/a -> w/b/a"));
    EXPECT_THAT(Rows(Format("SELECT COUNT(*) FROM Attributes JOIN Entitys USING(entityId) WHERE "
                            "key='%s' AND supercededBy ISNULL",
                            Key("w/b/a"))),
                ElementsAre("3"));
}

// A change that was not read before its name was renamed away is told by the rename, which reads
// the entity where it went: a file saved and moved on, one made and moved twice, one made and moved
// onto another and on. No version is told without values, nor is one left.
TEST_F(RealtimeStepTest, LeavesAChangeWhoseNameWasRenamedAwayToTheRename)
{
    Baseline({"w/e", "w/x"});
    const wxString baselineIds = FromBytes(Rows("SELECT MAX(entityId) FROM Entitys").front());
    m_dir.Write("w/e", "saved");
    Move("w/e", "w/d");
    m_dir.Write("w/n", "made");
    Move("w/n", "w/m");
    Move("w/m", "w/o");
    m_dir.Write("w/p", "made");
    Move("w/p", "w/x");
    Move("w/x", "w/z");
    EXPECT_THAT(
        Process({{Update, "w/e", "", "bob", 100},
                 {Rename, "w/d", "w/e", "", 200},
                 {Create, "w/n", "", "", 300},
                 {Rename, "w/m", "w/n", "", 400},
                 {Rename, "w/o", "w/m", "", 500},
                 {Create, "w/p", "", "", 600},
                 {Rename, "w/x", "w/p", "", 700},
                 {Rename, "w/z", "w/x", "", 800}}),
        ElementsAre("rename w/e -> w/d", "update w/d", "create w/o", "delete w/x", "create w/z"));
    // From the size of "w/e" to that of what was saved.
    EXPECT_THAT(Rows("SELECT description FROM IntegrityEvents WHERE change=2"),
                ElementsAre(AllOf(HasSubstr("size:Mw==_NQ=="),
                                  testing::Not(testing::ContainsRegex("(:_|_\n|_$)")))));
    EXPECT_THAT(Rows(Format("SELECT key FROM Entitys e WHERE entityId > %s AND NOT EXISTS "
                            "(SELECT 1 FROM Attributes WHERE entityId=e.entityId)",
                            baselineIds)),
                IsEmpty());
}

// A file made and replaced by a rename onto its name before it was read is left to that rename,
// which tells what it brought: a creation where the name was new, an update where it held a file.
TEST_F(RealtimeStepTest, LeavesAFileThatARenameReplacedBeforeItWasReadToTheRename)
{
    if (!WriteWithBirthTime("v/x"))
        GTEST_SKIP() << "The file system keeps no time of birth.";
    Baseline({"v/x"});
    const wxString baselineIds = FromBytes(Rows("SELECT MAX(entityId) FROM Entitys").front());
    m_dir.Write("v/n", "made");
    ASSERT_TRUE(WaitUntil([&] { return TimeNowMillis() > m_baselineTime + 2; }));
    m_dir.Write("v/t", "saved");
    Move("v/t", "v/n");
    m_dir.Write("v/u", "saved");
    Move("v/u", "v/x");
    EXPECT_THAT(Process({{Create, "v/n", "", "", 1},
                         {Create, "v/t"},
                         {Rename, "v/n", "v/t"},
                         {Create, "v/u"},
                         {Rename, "v/x", "v/u"}}),
                ElementsAre("create v/n", "update v/x"));
    EXPECT_THAT(Rows(Format("SELECT key FROM Entitys e WHERE entityId > %s AND NOT EXISTS "
                            "(SELECT 1 FROM Attributes WHERE entityId=e.entityId)",
                            baselineIds)),
                IsEmpty());
}

} // namespace
} // namespace KivPluginIm
