/*
 * Runs the whole coordinator on a temporary directory tree and a database, and judges it by the
 * rows, events and condition counts it leaves. A test typically starts it with some rules, changes
 * files or rules, requests a scan through a property or condition, waits until the work has
 * settled and then compares the changes and current keys. Faults are produced by making chosen SQL
 * statements fail until the database is repaired. Scans are held open by a huge file, which has to
 * be removed before a later scan can finish.
 */
#include "core/base/File.h"
#include "tests/plugins/im/coordinator/CoordinatorFixture.h"

namespace KivTest {
namespace {

using namespace KivCore;
using namespace KivPluginIm;
using namespace testing;

class Coordinator : public CoordinatorFixture
{
protected:
    // Starts a scan that cannot end, because a file of `directory` takes hours to read.
    void StartEndlessScan(const std::string& directory, const std::function<void()>& request)
    {
        m_endlessFile = tree.Write(directory + "/zz-endless", "");
        // The file gets a size of 1 TiB without any data being written, so it costs little space
        // where the file system keeps sparse files.
        std::filesystem::resize_file(m_endlessFile, 1ULL << 40);
        request();
        // Returning only after the file subscan has reached this step makes sure that the caller
        // meets a scan in progress and not one about to begin.
        ASSERT_TRUE(WaitUntil([&] {
            return host.Rows("SELECT 1 FROM Subscans WHERE entityType='File' AND scanStep=300000")
                .size();
        }));
    }
    void RemoveEndlessFile() { std::filesystem::remove(m_endlessFile); }

    void Abort()
    {
        host.dom.ConditionRaise(Condition::kScanAborted);
        // The aborted scan is added to the count before Settle, which would otherwise wait on a
        // count that leaves it out.
        ++unannouncedScans;
        Settle();
    }

    Texts ScanKinds() { return host.Rows("SELECT incrementalScan FROM Scans"); }
    void RequestRescanOfRule(int id)
    {
        // The NULL in place of a scan id marks the sets as pending: they belong to no scan until
        // one takes them up.
        host.db.ExecuteUpdate("INSERT INTO ScanEntitySetIds SELECT NULL, 'File', entitySetId "
                              "FROM FileSets WHERE integrityRuleId=?1",
                              id);
    }
    void ChangeBothFiles()
    {
        tree.Write("one/a", "a changed");
        tree.Write("two/b", "b changed");
    }

private:
    std::string m_endlessFile;
};

TEST_F(Coordinator, RecordsABaselineAndThenReportsEachChangeOnce)
{
    // The request is set before the coordinator exists, so it is already pending when the first
    // baseline falls due.
    Set(Property::kNeedIncrementalScan);
    Start(TwoRules() + Rule(3, Files("nothing")));
    EXPECT_THAT(ScanKinds(), ElementsAre("0")) << "the first baseline answers the request";
    EXPECT_THAT(Events(AgentEvent::BaselineCompleted), ElementsAre(EndsWith(" seconds|2")));
    EXPECT_THAT(Events(AgentEvent::RuleWithoutEntities), ElementsAre("3|rule 3"));
    EXPECT_THAT(GetRuleIdAndName(), Contains(Pair(2, "rule 2")));

    tree.Write("one/a", "changed");
    tree.Write("one/new", "new");
    std::filesystem::remove(tree.Path("two/b"));
    Scan();
    EXPECT_THAT(NewChanges(),
                UnorderedElementsAre("update one/a", "create one/new", "delete two/b"));

    // A restart with the same rules must neither repeat the baseline nor report the old changes
    // again.
    Start(TwoRules() + Rule(3, Files("nothing")));
    for (int i = 0; i < 5; ++i)
        Scan();
    EXPECT_THAT(NewChanges(), IsEmpty());
    EXPECT_THAT(Events(AgentEvent::IncrementalScanCompleted).at(0), EndsWith("|3"));
    EXPECT_THAT(Events(AgentEvent::IncrementalScanCompleted).at(5), EndsWith("|0"));
    // One baseline and six incremental scans have run, but only the last five keep their rows.
    EXPECT_THAT(host.Rows("SELECT scanId FROM Scans"), ElementsAre("3", "4", "5", "6", "7"));
    EXPECT_EQ(log.Text(), "");
}

TEST_F(Coordinator, WarnsOfARuleThatMatchesNothingSinceItWasEdited)
{
    Start(TwoRules());
    Reconfigure(Rule(1, Files("mistyped")) + Rule(2, Files("two")));
    EXPECT_THAT(Events(AgentEvent::RuleWithoutEntities), ElementsAre("1|rule 1"));
}

TEST_F(Coordinator, CompactsTheDatabaseAfterAScanThatLeavesManyPagesFree)
{
    Start(TwoRules());
    // Dropping a table with a blob of 1100 pages leaves those pages on SQLite's free list inside
    // the file.
    host.db.ExecuteScript("CREATE TABLE Filler AS SELECT zeroblob(1100 * page_size) FROM "
                          "pragma_page_size; DROP TABLE Filler");
    // Without this check, the count of zero at the end could simply mean that no page had ever
    // been free.
    ASSERT_GT(host.db.GetFreePageCount(), 1023);
    Scan();
    EXPECT_TRUE(WaitUntil([&] { return host.db.GetFreePageCount() == 0; }));
}

TEST_F(Coordinator, ClosesAScanWithoutSubscansAtOnce)
{
    Start(Rule(1, ""));
    // The added rule makes this a partial baseline, so the three steps of this test run each kind
    // of scan once. None has anything to scan, hence "00:00|0".
    Reconfigure(Rule(1, "") + Rule(2, ""));
    Scan();
    for (const AgentEvent id : {AgentEvent::BaselineCompleted, AgentEvent::PartialBaselineCompleted,
                                AgentEvent::IncrementalScanCompleted})
        EXPECT_THAT(Events(id), ElementsAre("00:00|0"));
}

TEST_F(Coordinator, KeepsTheScopeOfAPendingBaselineThroughUpdatesRequestsAndRestarts)
{
    Start(TwoRules());
    ChangeBothFiles();
    tree.Write("three/c", "c");

    // With the feature off the coordinator still takes in configurations but starts no scan, so
    // the owed baselines pile up through the edits, the restart and the request below.
    Set(Property::kFeatureOn, false);
    const std::string edited = Rule(1, Files("one", "<sha256/>")) + Rule(2, Files("two"));
    Reconfigure(edited);
    Reconfigure(edited + Rule(3, Files("three")));
    Start(edited + Rule(3, Files("three")));
    Set(Property::kNeedIncrementalScan);
    Scan(Property::kFeatureOn);

    // The two entities are one/a of the edited rule and three/c of the new one.
    EXPECT_THAT(Events(AgentEvent::PartialBaselineCompleted), ElementsAre(EndsWith("|2")));
    // Rule 2 was outside the partial baseline, so its change must still be reported. The change of
    // one/a went into the new baseline and is no event.
    EXPECT_THAT(NewChanges(), ElementsAre("update two/b"));
    EXPECT_THAT(CurrentKeys(), ElementsAre("one/a", "three/c", "two/b"));
}

TEST_F(Coordinator, WithdrawsTheBaselineOfARuleThatIsRemovedAgain)
{
    Start(TwoRules());
    ChangeBothFiles();
    Set(Property::kFeatureOn, false);
    Reconfigure(TwoRules() + Rule(3, Files("three")));
    // This removes rule 3 before its baseline could run, and rule 1 along with it.
    Reconfigure(Rule(2, Files("two")));
    Scan(Property::kFeatureOn);
    Scan();

    // Had the baseline of rule 3 still been owed, a second "0" would stand between these two.
    EXPECT_THAT(ScanKinds(), ElementsAre("0", "1"));
    EXPECT_THAT(NewChanges(), ElementsAre("update two/b"));
    EXPECT_THAT(CurrentKeys(), ElementsAre("two/b"));
}

TEST_F(Coordinator, GivesAScriptTheFullBaselineThatItAsksFor)
{
    Start(TwoRules());
    ChangeBothFiles();
    Set(Property::kFeatureOn, false);
    Reconfigure(Rule(1, Files("one", "<sha256/>")) + Rule(2, Files("two")));
    Set(Property::kIntegrityRuleIds, wxString("1"));
    Set(Property::kNeedIncrementalScan);
    // Three things are now pending: the baseline owed to rule 1, an incremental scan limited to
    // rule 1 and the full rebuild. The rebuild has to cover both rules in spite of the narrower
    // scopes.
    Set(Property::kNeedRebuildBaseline);
    Scan(Property::kFeatureOn);
    EXPECT_THAT(Events(AgentEvent::BaselineCompleted), SizeIs(2));

    // The limit has to go before the check. With it in place rule 2 would not be scanned, and the
    // lack of changes would prove nothing about it.
    Set(Property::kIntegrityRuleIds, wxString());
    Scan();
    EXPECT_THAT(NewChanges(), IsEmpty());
}

TEST_F(Coordinator, LimitsAnIncrementalScanToTheRulesOrSetsThatWereAskedFor)
{
    Start(TwoRules());
    ChangeBothFiles();
    Set(Property::kIntegrityRuleIds, wxString("2"));
    Scan();
    EXPECT_THAT(NewChanges(), ElementsAre("update two/b"));

    tree.Write("two/b", "b again");
    RequestRescanOfRule(1);
    // The restart finds the stored request and scans only the sets of rule 1, so the second change
    // of two/b stays unreported.
    Start(TwoRules());
    EXPECT_THAT(NewChanges(), ElementsAre("update one/a"));
}

TEST_F(Coordinator, DoesNotNarrowAFullScanToThePendingSets)
{
    Start(TwoRules());
    // The coordinator is stopped so that it finds both requests together when it starts. The
    // unlimited one must win, and a single scan answers both.
    Stop();
    ChangeBothFiles();
    RequestRescanOfRule(1);
    Set(Property::kNeedIncrementalScan);
    Start(TwoRules());
    EXPECT_THAT(NewChanges(), UnorderedElementsAre("update one/a", "update two/b"));
    EXPECT_THAT(ScanKinds(), ElementsAre("0", "1"));
}

TEST_F(Coordinator, ResumesAnInterruptedBaselineAfterARestart)
{
    host.dom.ConfigLoad(Configuration(TwoRules()));
    // The coordinator is created directly because Start expects its scan to come to an end, which
    // this one cannot.
    StartEndlessScan("one", [&] { coordinator.emplace(host.dom); });
    const auto status = CSystemIntegrityThread::GetStatus(host.dom);
    EXPECT_EQ(status->m_imScanType, CImScanStatus::ImScanType::ImBaseline);
    EXPECT_EQ(CSystemIntegrityThread::DumpBaseline(host.dom).code, DumpResult::BaselineRunning);
    Stop();
    EXPECT_FALSE(host.dom.GET<bool>(Property::kBaselineScanRunning));
    RemoveEndlessFile();

    Start(TwoRules());
    Scan();
    // The restart finished the same baseline. A new one would have added a second "0".
    EXPECT_THAT(ScanKinds(), ElementsAre("0", "1"));
    EXPECT_THAT(NewChanges(), IsEmpty());
    EXPECT_THAT(CurrentKeys(), ElementsAre("one/a", "two/b"));
}

TEST_F(Coordinator, CompletesAScanWhoseSubscansHadAllEndedBeforeARestart)
{
    Start(TwoRules());
    Stop();
    // Only the scan is reopened; its subscans keep their end times. No scanner is left to run, so
    // the restart itself has to close the scan and announce it again.
    host.db.ExecuteUpdate("UPDATE Scans SET endTime=NULL");
    Start(TwoRules());
    EXPECT_THAT(Events(AgentEvent::BaselineCompleted), SizeIs(2));
    EXPECT_THAT(ScanKinds(), ElementsAre("0"));
}

TEST_F(Coordinator, AbortDiscardsTheQueuedScannersAndLosesNoChange)
{
    // The group set gives each scan a second subscan. Its scanner is still waiting while the
    // endless file holds up the first, and the number of raises later tells whether it ran.
    Start(TwoRules() + Rule(3, "<GroupSet><Include key='no such group'/></GroupSet>"));
    const uint64_t groupScans = Raises("kix.im.scanRunning.Group");
    ASSERT_EQ(groupScans, 1U);
    ChangeBothFiles();
    StartEndlessScan("one", [&] { Set(Property::kNeedIncrementalScan); });
    EXPECT_EQ(CSystemIntegrityThread::DumpBaseline(host.dom).code, DumpResult::ScanRunning);
    Abort();
    // The row of the aborted scan is gone; only the first baseline remains.
    EXPECT_THAT(ScanKinds(), ElementsAre("0"));

    RemoveEndlessFile();
    Scan();
    EXPECT_THAT(NewChanges(), UnorderedElementsAre("update one/a", "update two/b"));
    // Exactly one more group scan has run, that of the scan just completed. The one queued when
    // the abort came was discarded.
    EXPECT_EQ(Raises("kix.im.scanRunning.Group"), groupScans + 1);
    EXPECT_EQ(log.Text(), "");
}

TEST_F(Coordinator, MakesUpForAnAbortedBaselineInPlaceOfReportingEverythingAsNew)
{
    Start(Rule(2, Files("two")));
    ChangeBothFiles();
    // Adding rule 1 starts a partial baseline that cannot end. After the abort its baseline is
    // still owed, and the next scan must make it first, or one/a would be reported as created.
    StartEndlessScan("one", [&] { host.dom.ConfigLoad(Configuration(TwoRules())); });
    Abort();
    EXPECT_THAT(CurrentKeys(), ElementsAre("two/b"));

    RemoveEndlessFile();
    Scan();
    EXPECT_THAT(NewChanges(), ElementsAre("update two/b"));
    EXPECT_THAT(CurrentKeys(), ElementsAre("one/a", "two/b"));
}

TEST_F(Coordinator, DeactivationStopsTheScanAndDeletesEverything)
{
    Start(TwoRules());
    ChangeBothFiles();
    Scan();
    StartEndlessScan("one", [&] { Set(Property::kNeedIncrementalScan); });
    Set(Property::kNeedRebuildBaseline);
    // The count is taken before the configuration is loaded, so that the wait below cannot be
    // satisfied by an earlier pass.
    const uint64_t processed = Raises(Condition::kConfigProcessed);
    host.dom.ConfigLoad("<SecurityConfiguration/>");
    ASSERT_TRUE(WaitUntil([&] { return Raises(Condition::kConfigProcessed) > processed; }));

    for (const char* table : {"Entitys", "Scans", "IntegrityRules", "IntegrityEvents", "FileSets"})
        EXPECT_THAT(host.Rows(Format("SELECT * FROM %s", table)), IsEmpty()) << table;
    // The rebuild requested during the scan is dropped too. Left standing, it would start a
    // baseline as soon as rules came back.
    EXPECT_FALSE(host.dom.GET<bool>(Property::kNeedRebuildBaseline));
    EXPECT_FALSE(host.dom.GET<bool>(Property::kScanRunning));
}

TEST_F(Coordinator, GivesUpAfterFiveRetriesAndStillOwesTheBaseline)
{
    // Only the insertion of file entities fails, so the coordinator can still write its other
    // records while every attempt at the scan breaks off.
    BreakDatabase("INSERT ON Entitys WHEN NEW.entityType='File'");
    Start(TwoRules());
    EXPECT_THAT(log.Text(), AllOf(HasSubstr("Retry #5 for 1 failed integrity scan threads."),
                                  Not(HasSubstr("Retry #6"))));
    EXPECT_THAT(Events(AgentEvent::ScanGivenUp), ElementsAre(HasSubstr("failed 5 times in a row")));

    RepairDatabase();
    Scan();
    // Giving up did not settle the baseline. After the repair it is made up for, so the files
    // enter it without being reported as created.
    EXPECT_THAT(NewChanges(), IsEmpty());
    EXPECT_THAT(CurrentKeys(), ElementsAre("one/a", "two/b"));
}

TEST_F(Coordinator, KeepsASubscanFailedThroughTheRetryOfAnother)
{
    Start(Rule(1, Files("one")) + Rule(2, "<DirectorySet base='" + tree.Path() + "'/>"));
    // A lone parenthesis is no valid regular expression, so the file subscan fails at each
    // attempt, while the directory subscan can succeed at its second.
    host.db.ExecuteUpdate("UPDATE FileSets SET directoryRegEx='('");
    // The directory subscan ends unfinished once: until the file subscan has failed.
    BreakDatabase("INSERT ON Entitys WHEN NEW.entityType='Directory' AND NOT EXISTS (SELECT * "
                  "FROM Subscans WHERE entityType='File' AND scanStep=999999999 AND endTime "
                  "ISNULL)");
    RequestRescanOfRule(1);
    Scan();

    EXPECT_THAT(log.Text(), HasSubstr("Retry #1 for 2 failed integrity scan threads."));
    EXPECT_THAT(host.Rows("SELECT entityType, endTime ISNULL FROM Subscans WHERE scanId=2"),
                ElementsAre("Directory|0", "File|1"));
    EXPECT_THAT(host.Rows("SELECT scanId FROM ScanEntitySetIds"), ElementsAre("3"))
        << "the file set is still to be scanned again";
}

TEST_F(Coordinator, ReportsADatabaseErrorAndMakesUpForThePassThatFailed)
{
    Start(Rule(1, Files("one")));
    const auto failOnceAt = [&](const std::string& statement, const auto& cause) {
        SCOPED_TRACE(statement);
        // An error from an earlier call is still in the list, so the wait below looks for one more
        // than there were before.
        const size_t errors = Events(AgentEvent::IntegrityError).size();
        BreakDatabase(statement);
        cause();
        ASSERT_TRUE(WaitUntil([&] { return Events(AgentEvent::IntegrityError).size() > errors; }));
        RepairDatabase();
        // This spares the test the pause that the coordinator would otherwise make before its next
        // pass.
        coordinator->Awaken();
    };

    failOnceAt("INSERT ON FileSets", [&] { host.dom.ConfigLoad(Configuration(TwoRules())); });
    // The first baseline is one completion, and the partial baseline of rule 2 is the other. It
    // can only come once the failed update of the rules has been repeated.
    ASSERT_TRUE(WaitUntil([&] { return Raises(Condition::kScanCompleted) == 2; }));
    for (const char* statement : {"INSERT ON Subscans", "UPDATE ON Scans"}) {
        // The name of the failing statement serves as new contents, so the file differs in each
        // turn.
        tree.Write("two/b", statement);
        failOnceAt(statement, [&] { Set(Property::kNeedIncrementalScan); });
        Settle();
        EXPECT_THAT(NewChanges(), ElementsAre("update two/b"));
    }
    // Each of the three causes led to one scan; the passes that failed left no scans of their own.
    EXPECT_THAT(ScanKinds(), ElementsAre("0", "0", "1", "1"));
}

TEST_F(Coordinator, SuspendsScanningWhileTheDiskIsShortOfSpace)
{
    // The minimum is set far above what a usual disk has free, so the check finds too little space
    // as soon as it runs.
    host.dom.ConfigLoad(Configuration(TwoRules(), "systemIntegrityFreeMbMin='2000000000'"));
    StartEndlessScan("one", [&] { coordinator.emplace(host.dom); });
    coordinator->Awaken();
    ASSERT_TRUE(WaitUntil([&] { return !host.dom.GET<bool>(Property::kScanRunning); }));
    EXPECT_THAT(Events(AgentEvent::LowDiskSpace), ElementsAre(EndsWith("|2000000000")));
    // The scan is suspended, not ended or given up: its row stays open so that it can go on later,
    // and the stopped scanner is not retried as a failure.
    EXPECT_THAT(host.Rows("SELECT endTime FROM Scans"), ElementsAre("NULL"));
    EXPECT_THAT(log.Text(), Not(HasSubstr("Retry")));
}

TEST_F(Coordinator, ScansTheRealtimeRecordsThatItFindsAtStartUpOrIsToldOf)
{
    Set(Property::kLoadTest); // the records stay, and the scans close at once
    host.db.ExecuteUpdate("INSERT INTO RealtimeChanges VALUES (1, 'File', '/x', '(1)')");
    Start("");
    EXPECT_THAT(ScanKinds(), ElementsAre("2"));

    // The records are still there, so the condition leads to a second realtime scan. Neither of
    // the two raises kScanInitiated.
    host.dom.ConditionRaise(Condition::kOnChangeDataAvailable);
    EXPECT_TRUE(WaitUntil([&] { return ScanKinds() == Texts{"2", "2"}; }));
    EXPECT_EQ(Raises(Condition::kScanInitiated), 0U);
}

TEST_F(Coordinator, ReturnsToTheRecordsOfARealtimeScanThatItHasGivenUp)
{
    Start(Rule(1, Files("one"), "allowOnChange='true'"));
    host.db.ExecuteUpdate("INSERT INTO RealtimeChanges VALUES (1, 'File', ?1, '(1)')",
                          FromBytes(tree.Write("one/a", "changed")));
    host.db.ExecuteUpdate("INSERT INTO ChangeDetails VALUES (1, 2, ?1, ?1, NULL, '', '', NULL)",
                          TimeNowMillis());
    // Without updates to its subscan the scan cannot be brought to an end, and so it is retried
    // until the coordinator gives up.
    BreakDatabase("UPDATE ON Subscans");
    host.dom.ConditionRaise(Condition::kOnChangeDataAvailable);
    ASSERT_TRUE(WaitUntil([&] { return !Events(AgentEvent::ScanGivenUp).empty(); }));

    RepairDatabase();
    EXPECT_TRUE(WaitUntil([&] {
        coordinator->Awaken(); // in place of the end of its wait
        // The records disappear only once a scan has dealt with them; after the failure they must
        // still be there to be found again.
        return host.Rows("SELECT * FROM RealtimeChanges").empty();
    }));
    EXPECT_THAT(NewChanges(), ElementsAre("update one/a"));
}

TEST_F(Coordinator, PseudoRealtimeScanCoversOnlyTypesWithoutNotifications)
{
    const std::string groups = "<GroupSet><Include key='no such group'/></GroupSet>";
    Start(Rule(1, Files("one") + groups, "allowOnChange='true'") + Rule(2, groups));
    ++unannouncedScans;
    Scan(Property::kNeedPseudoRealtimeScan);
    // One row is expected. The files of rule 1 have change notifications and are left out, and so
    // is rule 2, which does not allow on-change monitoring.
    EXPECT_THAT(host.Rows("SELECT incrementalScan, entityType, integrityRuleId FROM Scans NATURAL "
                          "JOIN ScanIntegrityRuleIds JOIN Subscans USING (scanId)"),
                ElementsAre("3|Group|1"));
}

TEST_F(Coordinator, RunsTheLegacyReceiverOnlyWhereThereIsNoChangeEngine)
{
    const auto hasReceiver = [] {
        // On Linux each thread has a directory here, and comm holds its name, cut to 15
        // characters, with a newline at the end. A thread may end between the listing and the
        // read, hence the fallback to empty text.
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
            if (ReadWholeFile(task.path().string() + "/comm").value_or("").ends_with("Legacy\n"))
                return true;
        return false;
    };
    const std::string allowed = "systemIntegrityAllowOnChange='true'";
    Start(TwoRules(), allowed);
    EXPECT_TRUE(WaitUntil(hasReceiver));
    Reconfigure(TwoRules());
    EXPECT_TRUE(WaitUntil(std::not_fn(hasReceiver)));

    Set(Property::kRealtimeMode);
    Start(TwoRules(), allowed);
    // A completed scan shows that the coordinator has been through its work, so the missing
    // receiver is not just one that has yet to start.
    Scan();
    EXPECT_FALSE(hasReceiver());
}

TEST_F(Coordinator, LoadTestModeClosesSubscansWithoutScanning)
{
    Set(Property::kLoadTest);
    Start(TwoRules());
    EXPECT_THAT(host.Rows("SELECT scanStep, endTime > 0 FROM Subscans"),
                ElementsAre("999999999|1"));
    EXPECT_THAT(CurrentKeys(), IsEmpty());
}

TEST_F(Coordinator, PurgesOldVersionsInDenormalizedModeOnceTheServerAsksForTheStatus)
{
    Start(TwoRules());
    ChangeBothFiles();
    Scan();
    // Each of the two files has its old and its new version.
    EXPECT_THAT(host.Rows("SELECT * FROM Entitys"), SizeIs(4));

    Reconfigure(TwoRules(), "systemIntegrityEventMode='2'");
    EXPECT_TRUE(WaitUntil([&] {
        // The status has to be asked for, since the old versions are kept until then. Awakening
        // the coordinator lets it act on that, and the loop repeats both until only the current
        // versions are left.
        CSystemIntegrityThread::GetStatus(host.dom);
        coordinator->Awaken();
        return host.Rows("SELECT * FROM Entitys").size() == 2;
    }));
    EXPECT_THAT(CurrentKeys(), ElementsAre("one/a", "two/b"));
}

TEST_F(Coordinator, MainReturnsWhenItsBudgetIsSpentInKiboModeOrWithoutADatabase)
{
    host.dom.ConfigLoad(Configuration(TwoRules()));
    Set(Property::kUnitTest);
    Set(Property::kUnitTestIterations, 2LL);
    // Here main runs on the test's own thread, so the test would hang if it did not return. The
    // budget is two iterations.
    CSystemIntegrityThread().main();
    EXPECT_THAT(CurrentKeys(), SizeIs(2)) << "a running scanner outlasts the budget";

    // The budget is switched off so that the next return can only be due to the mode, and that
    // mode is then cleared before the run with a database path in a missing directory.
    Set(Property::kUnitTest, false);
    Set(Property::kKiboMode);
    CSystemIntegrityThread().main();
    Set(Property::kKiboMode, false);
    Set(Property::kDbPath, FromBytes(tree.Path("missing/si.db")));
    CSystemIntegrityThread().main();
    // Only the first of the three runs got as far as processing the configuration.
    EXPECT_EQ(Raises(Condition::kConfigProcessed), 1U);
}

} // namespace
} // namespace KivTest
