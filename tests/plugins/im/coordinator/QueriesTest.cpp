/*
 * Asks the coordinator's static query functions for status, entities, events and the baseline
 * dump, without running a coordinator. The fixture fills the database with a few rows, of which
 * each stands for a special case, and the tests vary rows and properties around them. Asking is
 * not free of effects: the last id passed in acknowledges what came before it, and old rows may
 * then be deleted, so the order of calls within a test matters.
 */
#include "tests/plugins/im/coordinator/CoordinatorFixture.h"

#include <future>

namespace KivTest {
namespace {

using namespace KivCore;
using namespace KivPluginIm;
using namespace testing;
namespace fs = std::filesystem;

using Ids = std::vector<long long>;

class ServerQueries : public Test
{
protected:
    ServerQueries()
    {
        // Entity 1 has been replaced by 3, and 5 is gone, marked by -1. Entity 4 has an empty key
        // and 6 has no hash yet, and neither is delivered. The rule 13 of entity 2 does not exist.
        // The events get the ids 1 to 4 in the order written, which differs from the order in
        // which they were recorded.
        host.db.ExecuteScript(R"(
            INSERT INTO IntegrityRules (integrityRuleId, identifier, name) VALUES (12, '901', 'Sample');
            INSERT INTO Entitys (entityId, entityType, integrityRuleId, key, whenScanned,
                                 attributeHash, supercededBy) VALUES
                (1, 'File', 12, '/old', 0, x'01', 3),
                (2, 'Directory', 13, '/var', 1700000061500, x'02', 0),
                (3, 'File', 12, '/etc/hosts', 1700000000123, x'0aff', NULL),
                (4, 'File', 12, '', 0, x'04', NULL),
                (5, 'File', 12, '/gone', 0, x'05', -1),
                (6, 'File', 12, '/ungathered', 0, NULL, NULL);
            INSERT INTO Attributes (entityId, name, value, friendlyValue) VALUES
                (3, 'owner', 'a' || char(10) || 'b', 'root'), (3, 'lastModified', '7000000', 'then');
            INSERT INTO IntegrityEvents (recorded, wasEntity, isEntity, key) VALUES
                (10, 10, 20, 'a'), (40, 30, 60, 'b'), (20, 40, 45, 'c'), (30, NULL, 50, 'd'))");
    }

    // Passing an id as last can purge replaced versions up to it, so a later call may see fewer
    // rows.
    Ids EntityIds(long long last, int max)
    {
        const QueryResult result = CSystemIntegrityThread::GetEntities(host.dom, last, max);
        Ids ids;
        for (const CEntity& entity : result.list->As<CEntity>())
            ids.push_back(entity.m_id);
        return ids;
    }

    Ids EventIds(const EventQuery& query)
    {
        const QueryResult result = CSystemIntegrityThread::GetEvents(host.dom, query);
        Ids ids;
        for (const CIntegrityEvent& event : result.list->As<CIntegrityEvent>())
            ids.push_back(event.m_integrityEventId);
        return ids;
    }

    std::string Status()
    {
        const auto status = CSystemIntegrityThread::GetStatus(host.dom);
        return ToBytes(Format("type %d, status %d, on demand %d, %d%%, highest %d, pending %d",
                              status->m_imScanType, status->m_status, status->m_onDemand,
                              status->m_percentComplete, status->m_highestEntityId,
                              status->m_pendingScanBitmask));
    }

    LogCapture log;
    TestHost host;
};

TEST_F(ServerQueries, StatusTellsWhatIsPendingAndHowFarTheScanHasCome)
{
    // The highest entity is 5, although 6 exists, because 6 has no hash yet.
    EXPECT_EQ(Status(), "type 0, status 4, on demand 1, 0%, highest 5, pending 0");

    for (const char* request : {Property::kRulesChanged, Property::kOnChangeDataAvailable})
        host.dom.Set(request, true);
    host.db.ExecuteScript(
        "INSERT INTO Scans VALUES (1, 1, NULL, 7, NULL, 1);"
        "INSERT INTO Subscans (scanId, endTime) VALUES (1, 5), (1, 6), (1, NULL)");
    // Two of three subscans have ended, which gives 67%. The highest id is now the 7 of the open
    // scan, not one found among the entities, and pending 5 has two bits set for the two requests.
    EXPECT_EQ(Status(), "type 2, status 1, on demand 1, 67%, highest 7, pending 5");

    host.db.ExecuteUpdate("UPDATE Scans SET incrementalScan=3");
    host.dom.Set(Property::kVmsafeGuest, true);
    // The subscans are the same as before, yet the percentage is 0 for this kind of scan.
    EXPECT_EQ(Status(), "type 4, status 1, on demand 0, 0%, highest 7, pending 5");
}

TEST_F(ServerQueries, EntitiesComeInBatchesWithTheirAttributes)
{
    EXPECT_THAT(EntityIds(0, 10), ElementsAre(1, 2, 3, 5));
    // The batch starts after the id given, and the limit counts delivered entities: 4 is passed
    // over and 5 still fits.
    EXPECT_THAT(EntityIds(2, 2), ElementsAre(3, 5));
    // A negative limit gives nothing, although SQL itself would read it as no limit.
    EXPECT_THAT(EntityIds(0, -1), IsEmpty());

    const QueryResult result = CSystemIntegrityThread::GetEntities(host.dom, 2, 1);
    const CEntity& entity = *result.list->As<CEntity>().begin();
    // The hash is stored as bytes and delivered as hexadecimal text, with its leading zero.
    EXPECT_EQ(entity.m_fastHash, "0aff");
    EXPECT_EQ(entity.m_fingerprinted, 1700000000123);
    ASSERT_EQ(entity.m_attributes.size(), 2U);
    // The attributes come sorted by name, so lastModified precedes owner although it was inserted
    // second. Its stored 7000000 is delivered as 7, a millionth of it.
    EXPECT_EQ(entity.m_attributes[0].m_value, "7");
    EXPECT_EQ(entity.m_attributes[1].m_friendlyValue, "root");
}

TEST_F(ServerQueries, DeliveredOldVersionsArePurgedUnlessAScanIsOpen)
{
    host.db.ExecuteUpdate("INSERT INTO Scans VALUES (1, 1, NULL, 7, NULL, 1)");
    // Acknowledges entities up to 4, which covers the replaced entity 1, but the open scan
    // prevents the purge.
    EntityIds(4, 1);
    EXPECT_THAT(host.Rows("SELECT entityId FROM Entitys"), SizeIs(6));

    host.db.ExecuteUpdate("UPDATE Scans SET endTime=2");
    EntityIds(4, 1);
    // With the scan ended entity 1 goes. Entity 5 is obsolete too but lies beyond the acknowledged
    // 4, so it stays.
    EXPECT_THAT(host.Rows("SELECT entityId FROM Entitys ORDER BY 1"),
                ElementsAre("2", "3", "4", "5", "6"));
}

// The real-time step follows a version back to the one that it replaced, "/old" here, to learn
// where it came from: that one stays while a change since its replacement is still to be
// processed, in the database or, while the receiver runs, on its way there.
TEST_F(ServerQueries, OldVersionsStayWhileAChangeSinceTheirReplacementIsStillToBeProcessed)
{
    // The scan time of entity 3, which replaced entity 1. A waiting change of exactly this time
    // still keeps the old version, and one a millisecond later does not.
    const long long replaced = 1700000000123;
    const struct
    {
        const char* name;
        std::optional<long long> waitingSince;
        bool isReceiving;
        bool stays;
    } cases[] = {{"nothing waits", std::nullopt, false, false},
                 {"a change of that time waits", replaced, false, true},
                 {"an earlier change waits", replaced - 1, false, true},
                 {"only a later change waits", replaced + 1, false, false},
                 {"the receiver runs", std::nullopt, true, true}};
    int receiver = 0;
    for (const auto& [name, waitingSince, isReceiving, stays] : cases) {
        SCOPED_TRACE(name);
        // Puts back the two obsolete rows that the previous case may have purged.
        host.db.ExecuteScript("INSERT OR REPLACE INTO Entitys (entityId, entityType, "
                              "integrityRuleId, key, whenScanned, supercededBy) VALUES "
                              "(1, 'File', 12, '/old', 0, 3), (5, 'File', 12, '/gone', 0, -1); "
                              "DELETE FROM RealtimeChanges");
        // While the receiver runs, the replacement is dated now, so that a change from before it
        // can still be on its way. The other cases need the fixed time to compare with.
        host.db.ExecuteUpdate("UPDATE Entitys SET whenScanned=?1 WHERE entityId=3",
                              isReceiving ? TimeNowMillis() : replaced);
        if (waitingSince) {
            host.db.ExecuteUpdate("INSERT INTO RealtimeChanges (realtimeChangeId) VALUES (1)");
            host.db.ExecuteUpdate("INSERT INTO ChangeDetails (realtimeChangeId, "
                                  "whenChangedFirst) VALUES (1, ?1)",
                                  *waitingSince);
        }
        // Any address will do for the case, because it is the presence of an engine that counts
        // here.
        host.dom.Set(Property::kOnChangeEngine, isReceiving ? &receiver : nullptr);
        // Acknowledges both obsolete rows. The expected result never holds "/gone", so that one is
        // purged in each case, and just "/old" depends on waiting changes.
        EntityIds(5, 1);
        const std::vector<std::string> old = {"/old"};
        EXPECT_EQ(host.Rows("SELECT key FROM Entitys WHERE supercededBy NOTNULL AND "
                            "supercededBy<>0"),
                  stays ? old : std::vector<std::string>());
    }
    // The host outlives this function, and the address of a local variable must not remain in it.
    host.dom.SetNil(Property::kOnChangeEngine);
}

TEST_F(ServerQueries, EventsComeByIdOrByWindow)
{
    // Without times the events come by id, and the limit on the entity stops the list instead of
    // filtering it: event 2 names entity 60, above 50, so event 3 with its 45 is not given either.
    // With a time the newest are chosen, here those recorded at 40 and 30, but returned in the
    // order of their ids. Both bounds are inclusive.
    const std::tuple<const char*, EventQuery, Ids> cases[] = {
        {"oldest", {.maxEvents = 3}, {1, 2, 3}},
        {"at least one", {.lastEventId = 1}, {2}},
        {"stops at a later entity", {.maxEntityId = 50, .maxEvents = 9}, {1}},
        {"newest of a window", {.fromTime = 10, .maxEvents = 2}, {2, 4}},
        {"both bounds", {.fromTime = 20, .toTime = 30, .maxEvents = 9}, {3, 4}},
        {"window after an id", {.lastEventId = 1, .toTime = 20, .maxEvents = 9}, {3}}};
    for (const auto& [name, query, expected] : cases)
        EXPECT_EQ(EventIds(query), expected) << name;

    const auto text = [&](const EventQuery& query) {
        return ToBytes(CSystemIntegrityThread::GetEvents(host.dom, query).list->toString(false));
    };
    // Events asked for by time carry their key in the text, and those asked for by id do not.
    EXPECT_THAT(text({.toTime = 10}), HasSubstr("key="));
    EXPECT_THAT(text({}), Not(HasSubstr("key=")));

    // Of the acknowledged events 1 to 3 one is retained, the newest, "c". Event 4 is not yet
    // acknowledged and stays regardless.
    host.dom.Set(Property::kEventsToRetain, 1LL);
    EXPECT_THAT(EventIds({.lastEventId = 3}), ElementsAre(4));
    EXPECT_THAT(host.Rows("SELECT key FROM IntegrityEvents"), ElementsAre("c", "d"));
}

TEST_F(ServerQueries, OnlyAWindowOfEventsIsAnsweredWhileAScanRuns)
{
    host.dom.Set(Property::kScanRunning, true);
    // The refusal has no list, but its status is 0 and not the 500 of a failure, so a caller has
    // to look at the list or the message.
    for (const QueryResult& result : {CSystemIntegrityThread::GetEntities(host.dom, 9, 9),
                                      CSystemIntegrityThread::GetEvents(host.dom, {})})
        EXPECT_THAT(result, FieldsAre(IsNull(), 0, "Integrity scan in progress"));
    EXPECT_THAT(EventIds({.toTime = 10}), ElementsAre(1));
}

TEST_F(ServerQueries, AFailureIsNeverReportedAsSuccess)
{
    // The database still opens, so it is the queries that fail. Each of the four calls below
    // records one agent event, which makes the 4 counted at the end.
    host.db.ExecuteScript("DROP TABLE Scans; DROP TABLE Attributes; DROP TABLE IntegrityEvents");
    EXPECT_EQ(CSystemIntegrityThread::GetStatus(host.dom), nullptr);
    EXPECT_EQ(CSystemIntegrityThread::GetEntities(host.dom, 0, 9).status, 500);
    EXPECT_THAT(ToBytes(CSystemIntegrityThread::GetEvents(host.dom, {}).message),
                HasSubstr("no such table"));
    EXPECT_EQ(CSystemIntegrityThread::DumpBaseline(host.dom).code, -3);
    EXPECT_THAT(host.AgentEvents(3010), SizeIs(4));

    host.dom.Set(Property::kDbPath, FromBytes(host.work.Path("missing/si.db")));
    // A database that cannot be opened gives an idle status with zeros, unlike the null that a
    // failing query gives.
    EXPECT_EQ(Status(), "type 0, status 4, on demand 1, 0%, highest 0, pending 0");
    EXPECT_THAT(CSystemIntegrityThread::GetEvents(host.dom, {}),
                FieldsAre(IsNull(), 500, "Error opening integrity monitoring database."));
    EXPECT_EQ(CSystemIntegrityThread::DumpBaseline(host.dom).code, -3);
}

// The host reads what is left to show after it has asked every thread to stop.
TEST_F(ServerQueries, OutwaitABusyDatabaseWhileTheHostStops)
{
    // Until it leaves that mode, a connection in exclusive locking mode keeps every reader out.
    host.db.ExecuteScript("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;");
    // The exit is requested before the query starts, so the query must wait for the lock in spite
    // of it.
    host.dom.RequestExit();
    auto events = std::async(std::launch::async, [&] {
        return CSystemIntegrityThread::GetEvents(host.dom, {.maxEvents = 9});
    });
    // Waits until the reader is held up by the lock. The second condition ends the wait if the
    // query has returned early, and the checks below then show its message.
    EXPECT_TRUE(WaitUntil([&] {
        return host.db.IsWriterWaiting() ||
               events.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    host.db.ExecuteScript("PRAGMA locking_mode=NORMAL; SELECT count(*) FROM Scans;");

    const QueryResult result = events.get();
    ASSERT_NE(result.list, nullptr) << ToBytes(result.message);
    EXPECT_EQ(std::ranges::distance(result.list->As<CIntegrityEvent>()), 4);
}

TEST_F(ServerQueries, DumpHoldsTheCurrentVersionsByRule)
{
    const DumpResult result = CSystemIntegrityThread::DumpBaseline(host.dom);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(ToBytes(result.path), host.work.Path("im/im_baseline.txt"));
    // Entity 3 comes before 2 because of its lower rule id. The line break in the owner becomes a
    // blank, so an entity stays on one line. The time 1700000000123 is in milliseconds and prints
    // as 22:13:20, without its fraction; 1700000061500 is 61 seconds later.
    EXPECT_EQ(host.work.Read("im/im_baseline.txt"),
              "EntityId;SupercededBy;RuleID-RuleName;Type;Key;Recorded;Attributes\n"
              "3;NULL;901 - Sample;File;/etc/hosts;Tue Nov 14 22:13:20 2023;"
              "[lastModified=7,owner=a b]\n"
              "2;0;none;Directory;/var;Tue Nov 14 22:14:21 2023\n");
}

TEST_F(ServerQueries, DumpCutsALongListBetweenCharacters)
{
    host.db.ExecuteUpdate("INSERT INTO Attributes (entityId, name, value) VALUES (2, 'a', ?1)",
                          wxString(L'\u00E9', 5000));
    CSystemIntegrityThread::DumpBaseline(host.dom);
    // Each of these characters takes two bytes in UTF-8, so the 2045 kept are 4090 bytes of the
    // original 10000, and none is cut in half.
    EXPECT_THAT(host.work.Read("im/im_baseline.txt"),
                EndsWith(";[a=" + ToUtf8(wxString(L'\u00E9', 2045)) + "]\n"));
}

TEST_F(ServerQueries, DumpIsPrivateAndNeverWrittenThroughALink)
{
    const std::string path = host.work.MakeDir("im") + "/im_baseline.txt";
    // A link already lies where the dump is to be written. The dump has to replace it and not
    // write to the file that it names.
    fs::create_symlink(host.work.Write("victim", "intact"), path);
    EXPECT_EQ(CSystemIntegrityThread::DumpBaseline(host.dom).code, 0);
    EXPECT_EQ(host.work.Read("victim"), "intact");
    // Asked without following links, so the permissions are those of the entry at this path and
    // not of a file behind it.
    EXPECT_EQ(fs::symlink_status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    fs::remove(path);
    // A directory cannot be replaced by the file, so the dump has to fail and say so in the log.
    fs::create_directory(path);
    EXPECT_EQ(CSystemIntegrityThread::DumpBaseline(host.dom).code, -3);
    EXPECT_THAT(log.Text(), HasSubstr("Unable to write the baseline dump"));
}

} // namespace
} // namespace KivTest
