#include "plugins/im/stats/HostNames.h"
#include "plugins/im/stats/Statistics.h"
#include "tests/plugins/im/realtime/ReceiverFixture.h"
#include "tests/support/LogCapture.h"

namespace KivTest {
namespace {

using namespace KivCore;
using namespace KivPluginIm;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr int kHourMs = 3600 * 1000;

class Moving : public ReceiverFixture
{
protected:
    Moving() { AddFileSet({"/etc"}); }

    void RefuseMoves()
    {
        host.db.ExecuteScript("CREATE TRIGGER Refuse BEFORE INSERT ON ChangeDetails "
                              "BEGIN SELECT RAISE(FAIL, 'refused'); END");
    }

    const LogCapture log;
};

TEST_F(Moving, MovesWhatIsQuietOrHeldTooLongAndTheRestAtTheEnd)
{
    {
        Receiver patient(host.dom, kHourMs, 3 * kHourMs);
        patient.Open();
        const auto changed = [&, now = TimeNowMillis()](const char* path, int hoursAgo) {
            patient.OnEntityChanged(Entity(path), {ChangeCode::Update, now - hoursAgo * kHourMs});
        };
        changed("/etc/busy", 2);
        changed("/etc/busy", 0);
        patient.MoveOnChangeRecords();
        EXPECT_EQ(ScanRequests(), 0U);

        changed("/etc/quiet", 2);
        changed("/etc/held", 4);
        changed("/etc/held", 0);
        patient.Update();
        EXPECT_EQ(Waiting(), Strings{}) << "half the minimum back-off has not passed";

        patient.MoveOnChangeRecords();
        patient.MoveOnChangeRecords();
        EXPECT_EQ(Waiting(), (Strings{"/etc/quiet", "/etc/held"}));
        EXPECT_EQ(ScanRequests(), 1U);
    }
    EXPECT_EQ(Waiting(), (Strings{"/etc/quiet", "/etc/held", "/etc/busy"}));
    EXPECT_EQ(ScanRequests(), 2U);
}

// A rename starts a record of its own: the record before it of the key waits as well, for the
// disk at the key no longer shows what that saw.
TEST_F(Moving, HoldsTheRecordsOfAKeyUntilNothingHasHappenedToItForTheMinimumBackOff)
{
    AddDirectorySet({"/etc"});
    {
        Receiver patient(host.dom, kHourMs, 3 * kHourMs);
        patient.Open();
        const auto changed = [&, now = TimeNowMillis()](const std::string& path, ChangeCode change,
                                                        int hoursAgo,
                                                        const std::string& from = {}) {
            patient.OnEntityChanged(Entity(path, from), {change, now - hoursAgo * kHourMs});
        };
        changed("/etc/made", ChangeCode::Create, 2);
        changed("/etc/made", ChangeCode::Rename, 0, "/etc/other");
        changed("/etc/dir/", ChangeCode::Create, 2);
        changed("/etc/dir", ChangeCode::Rename, 0, "/etc/file");
        changed("/etc/quiet", ChangeCode::Create, 2);
        changed("/etc/held", ChangeCode::Create, 4);
        changed("/etc/held", ChangeCode::Rename, 0, "/etc/another");
        patient.MoveOnChangeRecords();
        patient.MoveOnChangeRecords();
        EXPECT_EQ(Waiting("keyCanonical, change"), (Strings{"/etc/quiet|1", "/etc/held|1"}));
    }
    EXPECT_EQ(Waiting("keyCanonical, change"),
              (Strings{"/etc/quiet|1", "/etc/held|1", "/etc/made|1", "/etc/made|4", "/etc/dir|1",
                       "/etc/dir|4", "/etc/held|4"}));
}

TEST_F(Moving, JoinsTheRecordsThatAnEarlierRunLeftWaiting)
{
    receiver.Open();
    Notify("/etc/a", ChangeCode::Create);
    Notify("/etc/b", ChangeCode::Create);
    receiver.Close();
    ASSERT_EQ(ScanRequests(), 1U);

    receiver.Open();
    EXPECT_EQ(ScanRequests(), 2U);
    Notify("/etc/b", ChangeCode::Delete);
    Notify("/etc/c", ChangeCode::Update);

    EXPECT_EQ(TakeMoved("keyCanonical, change"),
              (Strings{"/etc/a|1", "/etc/b|1", "/etc/b|3", "/etc/c|2"}));
    EXPECT_EQ(log.Text(), "");
}

TEST_F(Moving, NeverGivesAnIdTwiceThoughTheRecordsBeforeHaveBeenProcessed)
{
    receiver.Open();
    Notify("/etc/a");
    const Strings first = TakeMoved("realtimeChangeId");
    ASSERT_EQ(first.size(), 1U);
    receiver.Close();

    receiver.Open();
    Notify("/etc/b");
    const Strings second = TakeMoved("realtimeChangeId");
    ASSERT_EQ(second.size(), 1U);
    EXPECT_GT(std::stoll(second[0]), std::stoll(first[0]));
}

TEST_F(Moving, CommitsALargeMoveInPartsThatLoseAndRepeatNothingThoughOneFails)
{
    constexpr size_t kParts = 3;
    const size_t count = kParts * ChangeStore::kRecordsPerMove - 1;
    Strings paths;
    for (size_t i = 0; i < count; ++i)
        paths.push_back(Format("/etc/%05zu", i).ToStdString());
    const std::string& failing = paths[ChangeStore::kRecordsPerMove + 1];

    receiver.Open();
    for (const std::string& path : paths)
        Notify(path);
    host.db.ExecuteScript(
        Format("CREATE TRIGGER Refuse BEFORE INSERT ON RealtimeChanges "
               "WHEN NEW.keyCanonical = '%s' BEGIN SELECT RAISE(FAIL, 'refused'); "
               "END",
               failing));
    receiver.Update();
    EXPECT_EQ(Waiting(), Strings(paths.begin(), paths.begin() + ChangeStore::kRecordsPerMove))
        << "the part before the one that failed stays moved";
    EXPECT_EQ(ScanRequests(), 1U);

    host.db.ExecuteScript("DROP TRIGGER Refuse");
    receiver.Update();
    EXPECT_EQ(Waiting(), paths);
    std::vector<long long> ids;
    for (const std::string& id : Waiting("realtimeChangeId"))
        ids.push_back(std::stoll(id));
    EXPECT_EQ(std::ranges::adjacent_find(ids, std::ranges::greater_equal{}), ids.end())
        << "every id is new and they ascend";
}

TEST_F(Moving, KeepsItsRecordsWhenAMoveFailsOrCannotGetTheLock)
{
    receiver.Open();
    Notify("/etc/a");
    {
        const Transaction scanner(host.db, Transaction::Immediate);
        receiver.Update();
    }
    RefuseMoves();
    receiver.Update();
    receiver.Update();
    EXPECT_EQ(host.Rows("SELECT * FROM RealtimeChanges"), Strings{});
    EXPECT_EQ(ScanRequests(), 0U);
    EXPECT_THAT(Lines(log.Text()),
                ElementsAre(HasSubstr("Error moving data from the onChange database")));

    host.db.ExecuteScript("DROP TRIGGER Refuse");
    EXPECT_EQ(TakeMoved(), Strings{"/etc/a"});
    EXPECT_THAT(Lines(log.Text()).back(), HasSubstr("works again, after 3 failures"));
}

TEST_F(Moving, LogsAFailureThatGoesOnOnceAMinute)
{
    uint32_t nowMs = std::numeric_limits<uint32_t>::max() - 1000; // the count wraps on the way
    ChangeStore store(host.dom, ReceiverSettings(host.dom, {0, 0}), [&] { return nowMs; });
    store.Connect();
    store.CreateSideDatabase();
    const CHostMetaData entity = Entity("/etc/a");
    store.AddChange(store.AddRecord(entity, {1}), Notification{.time = 1}.ToDetail(entity));
    RefuseMoves();

    const struct
    {
        uint32_t sinceStartMs;
        size_t lines;
    } moves[] = {{0, 1}, {1000, 1}, {59999, 1}, {60000, 2}, {119999, 2}, {130000, 3}};
    const uint32_t startMs = nowMs;
    for (const auto& [sinceStartMs, lines] : moves) {
        nowMs = startMs + sinceStartMs;
        EXPECT_FALSE(store.MoveSettledRecords());
        EXPECT_EQ(Lines(log.Text()).size(), lines) << sinceStartMs;
    }
    EXPECT_THAT(Lines(log.Text()), Each(HasSubstr("Error moving data")));

    host.db.ExecuteScript("DROP TRIGGER Refuse");
    EXPECT_TRUE(store.MoveSettledRecords());
    EXPECT_TRUE(store.MoveSettledRecords());
    EXPECT_THAT(Lines(log.Text()).back(), HasSubstr("works again, after 6 failures"));
    EXPECT_EQ(Lines(log.Text()).size(), 4U);
}

TEST_F(Moving, AsksForAScanInPlaceOfRecordsThatCannotBeMovedAtTheEnd)
{
    receiver.Open();
    Notify("/etc/a");
    RefuseMoves();
    receiver.Close();
    EXPECT_TRUE(host.dom.GET<bool>(Property::kNeedIncrementalScan));
}

TEST_F(Moving, AsksForAScanInPlaceOfRecordsThatCannotBeReadAtTheEnd)
{
    host.dom.Set(Property::kOnChangeUseMemoryDb, 0LL);
    receiver.Open();
    Notify("/etc/a");
    receiver.Update();
    Notify("/etc/b");
    host.work.Write("onChange.db", std::string(8192, 'x'));

    receiver.Open(); // moves what is pending first, as after a change of the rules
    EXPECT_TRUE(host.dom.GET<bool>(Property::kNeedIncrementalScan)) << "in place of /etc/b";
    EXPECT_THAT(log.Text(), HasSubstr("Error moving data from the onChange database"));
    Notify("/etc/c");
    receiver.Update();
    EXPECT_EQ(Waiting(), (Strings{"/etc/a", "/etc/c"}));
}

TEST_F(Moving, GoesOnWithoutTheRowsThatStandForItsOwnFiles)
{
    host.db.ExecuteScript("CREATE TRIGGER RefuseMarkers BEFORE INSERT ON RealtimeChanges "
                          "WHEN NEW.entitySetIds ISNULL AND NEW.keyCanonical LIKE '%.db' "
                          "BEGIN SELECT RAISE(FAIL, 'no marker'); END");
    receiver.Open();
    Notify("/etc/a");
    Notify("/var/a");
    EXPECT_EQ(TakeMoved(), Strings{"/etc/a"});
    EXPECT_THAT(log.Text(), HasSubstr("no marker"));
}

TEST_F(Moving, DropsNotificationsWhileItsSideDatabaseCannotBeMade)
{
    host.dom.Set(Property::kOnChangeUseMemoryDb, 0LL);
    host.work.Write("onChange.db/in the way", "");
    receiver.Open();
    Notify("/etc/a");
    EXPECT_EQ(MetricValue(Metric::kRealtimeDroppedDbNoInit), 1);
    EXPECT_THAT(log.Text(), HasSubstr("cannot open"));

    std::filesystem::remove_all(host.work.Path("onChange.db"));
    receiver.Open();
    Notify("/etc/a");
    EXPECT_EQ(TakeMoved(), Strings{"/etc/a"});
}

TEST_F(Moving, PrunesOnlyOldNegativeRowsOfASideFile)
{
    host.work.Write("onChange.db", "left by an earlier run");
    host.dom.Set(Property::kOnChangeUseMemoryDb, 0LL);
    host.dom.Set(Property::kOnChangeCacheMaxSize, 512LL);
    ChangeStore store(host.dom, ReceiverSettings(host.dom, {0, 0}));
    store.Connect();
    store.CreateSideDatabase();
    const auto process = [](int id) { return CHostMetaData("Process", toString(id)); };
    for (int id = 3; id <= 900; ++id)
        ASSERT_EQ(store.AddRecord(process(id), id == 10 ? Int64Set{1} : Int64Set{}).id, id);

    store.PruneCachedRecords();

    for (const auto& [id, kept] : {std::pair(3, false), {10, true}, {387, false}, {388, true}})
        EXPECT_EQ(store.FindRecord(process(id)).has_value(), kept) << id;
    for (const char* marker : {"si.db", "onChange.db"})
        EXPECT_TRUE(store.FindRecord(Entity(host.work.Path(marker)))) << marker;
    EXPECT_THAT(host.work.Read("onChange.db"), testing::StartsWith("SQLite"));
}

TEST(ReceiverSettings, HoldsEveryIntervalAndSizeToItsMinimum)
{
    TestHost host;
    const ReceiverSettings defaults(host.dom, {5000, 30000});
    EXPECT_EQ(defaults.cacheMaxSize, 8192);
    EXPECT_EQ(defaults.statsIntervalMs, 900000U);
    EXPECT_TRUE(defaults.useMemoryDb);
    for (const auto& [backoffMinMs, pauseMs] :
         {std::pair(5000, 2500U), {60000, 15000U}, {0, 50U}, {-1, 50U}})
        EXPECT_EQ(ReceiverSettings(host.dom, {backoffMinMs, 0}).UpdateIntervalMs(), pauseMs);

    for (const char* property : {Property::kOnChangeCacheMaxSize, Property::kOnChangePollFrequency,
                                 Property::kOnChangeStatsFrequency})
        host.dom.Set(property, 2LL);
    const ReceiverSettings tiny(host.dom, {5000, 30000});
    EXPECT_EQ(tiny.cacheMaxSize, 512);
    EXPECT_EQ(tiny.statsIntervalMs, 5000U);
    EXPECT_EQ(tiny.pollIntervalMs, 5000U);
}

} // namespace
} // namespace KivTest
