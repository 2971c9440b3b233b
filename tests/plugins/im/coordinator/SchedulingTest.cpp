/*
 * Checks the parts that decide when a scan runs and what it covers: the settings, the pending
 * requests, the supervisor of the scanner threads, the disk space check and the timer for
 * pseudo-realtime scans. No coordinator runs here, so the tests make its calls themselves.
 * Requests go through properties of the host, and the supervisor finds its work in the Scans and
 * Subscans tables. It moves only when it is called, so the tests reap and start scanners in a loop
 * until none is left.
 */
#include "plugins/im/coordinator/RuleStore.h"
#include "plugins/im/engine/SystemIntegrityScannerThread.h"
#include "tests/plugins/im/coordinator/CoordinatorFixture.h"

namespace KivTest {
namespace {

using namespace KivPluginIm;
using namespace testing;

TEST(AgentSettings, TakeWhatParsesAndKeepTheDefaultsOtherwise)
{
    // A leading blank or sign is accepted, so ' 1' gives 1 and '+2' gives 2. 4294967296 does not
    // fit an int and leaves the default of 5. The event mode takes '02x' as 2 but refuses 3, while
    // the CPU limit refuses '25%' altogether. 'True' with a capital does not count as true.
    const std::pair<const char*, const char*> cases[] = {
        {"", "0 5000 30000 5 100 1 sha1"},
        {"systemIntegrityAllowOnChange='true' systemIntegrityOnchangeBackoffMinMS=' 1' "
         "systemIntegrityOnchangeBackoffMaxMS='+2' systemIntegrityFreeMbMin='-3' "
         "systemIntegrityCPULimit='0' systemIntegrityEventMode='02x' "
         "contentShortHandMapping='sha256,MD5'",
         "1 1 2 -3 0 2 sha256,MD5"},
        {"systemIntegrityAllowOnChange='True' systemIntegrityOnchangeBackoffMinMS='' "
         "systemIntegrityFreeMbMin='4294967296' systemIntegrityCPULimit='25%' "
         "systemIntegrityEventMode='3' contentShortHandMapping=''",
         "0 5000 30000 5 100 1 sha1"}};
    TestHost host;
    for (const auto& [attributes, expected] : cases) {
        host.dom.ConfigLoad(Configuration("", attributes));
        const AgentSettings read = AgentSettings::Read(host.dom);
        EXPECT_EQ(KivCore::Format("%d %d %d %d %d %d %s", read.allowOnChange,
                                  read.onChangeBackoffMinMs, read.onChangeBackoffMaxMs,
                                  read.freeMbMin, read.cpuLimit, read.eventMode,
                                  read.contentShortHandMapping),
                  expected);
    }
}

TEST(ScanRequests, KeepARequestThatIsRenewedWhileItIsBeingServed)
{
    TestHost host;
    ScanRequests requests(host.dom);
    requests.RequestOwn(ScanKind::Realtime);
    requests.RequestOwn(ScanKind::Baseline);
    // The baseline comes first although the realtime scan was requested before it: the kind
    // decides, not the order of the calls.
    const ScanRequest own = requests.Next().value();
    EXPECT_TRUE(own.kind == ScanKind::Baseline && own.isOwn);

    host.dom.Set(Property::kNeedRebuildBaseline, true);
    // The script's request arrived while the coordinator's own was being served. Marking the own
    // one as served must leave the other standing, or the script would never get its baseline.
    requests.MarkServed(own);
    requests.RequestOwn(ScanKind::Baseline);
    const ScanRequest scripts = requests.Next().value();
    EXPECT_TRUE(scripts.kind == ScanKind::Baseline && !scripts.isOwn);

    requests.MarkServed(scripts);
    // Serving the script's baseline also settles the own one that was requested meanwhile, so only
    // the realtime scan is left.
    EXPECT_EQ(requests.Next().value().kind, ScanKind::Realtime);
}

TEST(ScanRequests, MergeTheScopesOfIncrementalRequestsUntilTheyAreServed)
{
    // An empty set of ids means no limit. Blanks, words, zero, negative numbers and duplicates
    // drop out of a list, which leaves 7 and 12 of the first one. An empty list lifts the limit
    // whether it comes before or after "2".
    const std::pair<std::vector<const char*>, Int64Set> cases[] = {
        {{"12, 7,,x,0,-4,12"}, {7, 12}}, {{"1", "2"}, {1, 2}}, {{"", "2"}, {}}, {{"2", ""}, {}}};
    TestHost host;
    ScanRequests requests(host.dom);
    for (const auto& [lists, expected] : cases) {
        for (const char* list : lists) {
            host.dom.Set(Property::kIntegrityRuleIds, list);
            host.dom.Set(Property::kNeedIncrementalScan, true);
            // The property holds only the latest list, so each one has to be noted before the next
            // overwrites it.
            requests.NoteIncrementalScope();
        }
        const ScanRequest request = requests.Next().value();
        EXPECT_EQ(request.ruleIds, expected) << PrintToString(lists);
        // This also clears the merged scope; otherwise the ids of one case would carry over into
        // the next.
        requests.MarkServed(request);
    }
}

TEST(ScannerSupervisor, QueuesOneScannerForEachOpenSubscanHoweverOftenItIsAsked)
{
    LogCapture log;
    TestHost host;
    // Only subscan 4 is left to queue. Subscan 1 belongs to a scan that has ended, subscan 2 has
    // ended itself, and no scanner exists for the type of subscan 3, whose row is deleted with a
    // line in the log.
    host.db.ExecuteScript("INSERT INTO Scans VALUES (1, 1, 2, 1, 2, 1), (2, 3, NULL, 3, NULL, 1);"
                          "INSERT INTO Subscans (scanId, entityType, endTime) VALUES "
                          "(1, 'File', NULL), (2, 'File', 4), (2, 'Service', NULL), "
                          "(2, 'Directory', NULL)");
    ScannerSupervisor supervisor(host.dom, false);
    EXPECT_EQ(supervisor.QueueIncompleteScanners(host.db), 1);
    EXPECT_EQ(supervisor.QueueIncompleteScanners(host.db), 1);
    EXPECT_THAT(log.Text(), HasSubstr("scanner for subscan record 3 of type Service"));
    EXPECT_THAT(host.Rows("SELECT subscanId FROM Subscans"), ElementsAre("1", "2", "4"));

    ASSERT_TRUE(WaitUntil([&] {
        supervisor.ReapEndedScanners();
        supervisor.StartWaitingScanners(100);
        return !supervisor.HasRunningScanners();
    }));
    // Both calls above returned 1. A single raise shows that they meant the same scanner.
    EXPECT_EQ(host.dom.ConditionQuery("kix.im.scanRunning.Directory"), 1U);
}

TEST(ScannerSupervisor, ScansASubscanWhoseScannerFailedBeforeItsFirstStep)
{
    LogCapture log;
    TestHost host;
    TempDir tree;
    tree.MakeDir("d");
    host.dom.ConfigLoad(Configuration(Rule(1, "<DirectorySet base='" + tree.Path() + "'/>")));
    UpdateStoredRules({host.dom, host.db, "sha1"});

    // Its scanner starts before the scan exists.
    host.db.ExecuteScript("INSERT INTO Subscans (scanId, entityType, scanStep) VALUES (1, "
                          "'Directory', 0)");
    auto subscan = std::make_unique<CSqlSubscan>();
    subscan->Set(subscan->m_subscanId, 1);
    ASSERT_TRUE(subscan->SQLLoad(host.db));
    const auto early =
        CIntegrityScanThread::CreateIntegrityScanThread(host.dom, nullptr, std::move(subscan));
    early->start();
    // The failure has to be complete before the scan's row is inserted, or the early scanner might
    // still find it and succeed.
    early->join();
    ASSERT_THAT(host.AgentEvents(3010), ElementsAre("Directory scan aborted"));

    host.db.ExecuteScript(
        "INSERT INTO Scans (scanId, startTime, incrementalScan) VALUES (1, 1, 0)");
    ScannerSupervisor supervisor(host.dom, false);
    ASSERT_EQ(supervisor.QueueIncompleteScanners(host.db), 1);
    ASSERT_TRUE(WaitUntil([&] {
        supervisor.ReapEndedScanners();
        supervisor.StartWaitingScanners(100);
        return !supervisor.HasRunningScanners();
    }));
    // The loop above would also end if the subscan had merely been closed, so the entity itself
    // has to be there.
    EXPECT_THAT(host.Rows("SELECT key FROM Entitys"), Contains(tree.Path("d")))
        << "the subscan was closed without being scanned";
}

TEST(DiskSpaceGuard, MeasuresOnceInAnIntervalAndWarnsOnceForEachMinimum)
{
    LogCapture log;
    TestHost host;
    // The disk is measured again only after 30000 ms. At 29999 the minimum of 0 would be met, but
    // the earlier result still stands. At 60000 space is low again without a second warning,
    // because the minimum is the one already warned of; INT_MAX - 1 is a new one and warns.
    const struct
    {
        uint32_t tick;
        int minimum;
        bool isLow;
        size_t warnings;
    } steps[] = {{0, INT_MAX, true, 1},
                 {29999, 0, true, 1},
                 {30000, 0, false, 1},
                 {60000, INT_MAX, true, 1},
                 {90000, INT_MAX - 1, true, 2}};
    DiskSpaceGuard guard(host.dom);
    for (const auto& step : steps) {
        guard.Check(step.minimum, step.tick);
        EXPECT_EQ(guard.IsSpaceLow(), step.isLow) << step.tick;
        EXPECT_EQ(host.AgentEvents(6012).size(), step.warnings) << step.tick;
    }
}

TEST(PseudoRealtimeTimer, WaitsLongerAfterALongerScan)
{
    PseudoRealtimeTimer timer;
    EXPECT_EQ(timer.IntervalMs(), 10000U);
    // The pairs lie on both sides of a step. A scan of 1000 ms still has the shortest interval and
    // 1001 the next; likewise 60000 and 60001.
    for (const auto& [durationMs, intervalMs] :
         {std::pair{1000, 10000U}, {1001, 15000U}, {60000, 300000U}, {60001, 600000U}}) {
        timer.OnScanCompleted(durationMs);
        EXPECT_EQ(timer.IntervalMs(), intervalMs);
    }
    EXPECT_FALSE(timer.IsDue());
}

} // namespace
} // namespace KivTest
