/*
 * Breaks scans off at chosen points, by a stop request, an exception, a failed step or a refused
 * database change, and checks that later runs make up for it. The constructor leaves six changes
 * that no scan has seen; a test disturbs a scan of them, removes the cause and runs the subscan or
 * a rescan. Taken together, the runs must report each change once and leave nothing for a further
 * rescan. The `before` hook interferes with the scanner, while a trigger makes the database itself
 * refuse a change.
 */
#include "tests/plugins/im/engine/MemoryScanFixture.h"

#include <sqlite3.h>

#include <filesystem>
#include <regex>

namespace KivTest {
namespace {

using namespace KivCore;
using namespace KivPluginIm;
using namespace testing;

// Has a baseline, and one change of every kind that no scan has seen yet.
class InterruptedScan : public MemoryScanFixture
{
protected:
    InterruptedScan()
    {
        for (const char* key : {"/b-updated", "/e-same", "/f-deleted", "/g-moved", "/z-updated"})
            Put(key, key);
        Baseline();
        Put("/a-created", "new");
        Put("/b-updated", "other");
        Put("/c-copy", "/e-same");
        Move("/g-moved", "/d-arrived");
        files.erase("/f-deleted");
        Put("/z-updated", "another");
    }

    // Takes the events of earlier runs and adds those of one undisturbed rescan, so an event that
    // is lost or comes twice fails the comparison.
    void ExpectEveryChangeReportedOnce(Texts events)
    {
        before = nullptr;
        std::ranges::copy(Rescan(), std::back_inserter(events));
        EXPECT_THAT(events, UnorderedElementsAre("create /a-created", "update /b-updated",
                                                 "create /c-copy", "rename /g-moved -> /d-arrived",
                                                 "delete /f-deleted", "update /z-updated"));
        ExpectSettled();
    }

    void ExpectSettled()
    {
        EXPECT_THAT(CurrentKeys(), ElementsAre("/a-created", "/b-updated", "/c-copy", "/d-arrived",
                                               "/e-same", "/z-updated"));
        EXPECT_THAT(Rescan(), IsEmpty());
    }

    // Makes the database refuse every change that meets the condition: "INSERT ON ... WHEN ...".
    void FailOn(const std::string& condition)
    {
        // ABORT undoes the refused statement and raises an error but leaves the transaction open,
        // so rolling back is up to the caller. The trigger's name is fixed, so one fault has to be
        // repaired before the next is set.
        db.ExecuteScript("CREATE TRIGGER Fault BEFORE " + condition +
                         " BEGIN SELECT RAISE(ABORT, 'broken'); END");
    }
    void Repair() { db.ExecuteScript("DROP TRIGGER Fault"); }
};

enum class Cause
{
    StopRequest,
    Crash, // with all work so far committed, and no chance to tidy up
    FailedStep
};

class InterruptedAnywhere : public InterruptedScan,
                            public WithParamInterface<std::tuple<Cause, std::string>>
{
protected:
    // Returns the subscan, which only a failed step finishes.
    long long Interrupt(ScanKind kind)
    {
        const Cause cause = std::get<Cause>(GetParam());
        before = [&](MemoryScanner& scanner, const std::string& action) {
            if (action != std::get<std::string>(GetParam()))
                return true;
            scanner.CommitTransaction();
            if (cause == Cause::Crash)
                throw std::runtime_error("crash");
            // Returning false makes the step fail. After a stop request the step goes ahead in an
            // incremental scan and fails in a baseline, so both outcomes are covered.
            if (cause == Cause::StopRequest)
                scanner.requestExit();
            // A step that fails because of a stop request is no failure either.
            return cause == Cause::StopRequest && kind != ScanKind::Baseline;
        };
        const long long subscan = BeginScan(kind, "File");
        const bool hasFailed = cause == Cause::FailedStep;
        EXPECT_EQ(RunSubscan(subscan), hasFailed);
        EXPECT_EQ(Failures(), hasFailed ? Texts{"File scan aborted"} : Texts{});
        // The hook refers to locals of this method, so it must not outlive the call.
        before = nullptr;
        return subscan;
    }
};

TEST_P(InterruptedAnywhere, TheSubscanRunsAgainAndReportsTheRest)
{
    // Runs the same subscan a second time. The events are taken after both runs, so the six
    // include what was reported before the interruption.
    EXPECT_TRUE(RunSubscan(Interrupt(ScanKind::Incremental)));
    const Texts events = TakeEvents();
    EXPECT_THAT(events, SizeIs(6));
    ExpectEveryChangeReportedOnce(events);
}

TEST_P(InterruptedAnywhere, NoRowLeftBehindIsReportedOnceItsFileIsGone)
{
    Interrupt(ScanKind::Incremental);
    TakeEvents();
    files.erase("/c-copy");
    Move("/d-arrived", "/g-moved");

    // Rows for /c-copy and /d-arrived may have been stored before the interruption, but those
    // files are gone and /g-moved is back, so none of the three may be reported. The list can be
    // shorter than four, as the events of the interrupted run were thrown away.
    EXPECT_THAT(Rescan(), Each(AnyOf("create /a-created", "update /b-updated", "delete /f-deleted",
                                     "update /z-updated")));
    EXPECT_THAT(CurrentKeys(),
                ElementsAre("/a-created", "/b-updated", "/e-same", "/g-moved", "/z-updated"));
}

TEST_P(InterruptedAnywhere, ABaselineCountsWholeOrNotAtAll)
{
    const long long subscan = Interrupt(ScanKind::Baseline);
    // Compares with the constructor's baseline: had the interrupted one counted even in part, some
    // of the six changes would be missing here.
    ExpectEveryChangeReportedOnce({});

    EXPECT_TRUE(RunSubscan(subscan));
    EXPECT_THAT(TakeEvents(), IsEmpty());
    ExpectSettled();
}

// Three causes at four points give 12 cases for each test. The texts must equal the actions passed
// to the hook, or nothing is interrupted.
INSTANTIATE_TEST_SUITE_P(, InterruptedAnywhere,
                         Combine(Values(Cause::StopRequest, Cause::Crash, Cause::FailedStep),
                                 Values("match /e-same", "gather /b-updated", "gather /e-same",
                                        "post-process")));

TEST_F(InterruptedScan, AResumedBaselineRetiresOnlyTheOneBeforeIt)
{
    const Texts older = Rows("SELECT min(entityId), max(entityId) FROM Entitys");
    // The refused update leaves the baseline unfinished and no retirement stored. The second run
    // must then retire the ids taken above, and not rows of its own first attempt.
    FailOn("UPDATE ON Subscans WHEN NEW.scanStep=999999999");
    const long long subscan = BeginScan(ScanKind::Baseline, "File");
    EXPECT_FALSE(RunSubscan(subscan));
    EXPECT_THAT(Rows("SELECT * FROM IntegrityEvents"), IsEmpty());

    Repair();
    EXPECT_TRUE(RunSubscan(subscan));
    EXPECT_EQ(Rows("SELECT wasEntity, isEntity FROM IntegrityEvents"), older);
    ExpectSettled();
}

TEST_F(InterruptedScan, AFailureBetweenARenameAndACopyLosesNeither)
{
    FailOn("INSERT ON IntegrityEvents WHEN NEW.key='/c-copy'");
    const long long subscan = BeginScan(ScanKind::Incremental, "File");
    EXPECT_FALSE(RunSubscan(subscan));

    Repair();
    EXPECT_TRUE(RunSubscan(subscan));
    EXPECT_THAT(Rows("SELECT sum(numEntitiesDeleted) FROM Subscans"), ElementsAre("1"));
    ExpectEveryChangeReportedOnce(TakeEvents());
}

TEST_F(InterruptedScan, ARollbackGathersEveryKeySinceTheLastCommitAgain)
{
    bool hasFailed = false;
    before = [&](MemoryScanner& scanner, const std::string& action) {
        // The table does not exist, so the statement throws. The flag is set when this key first
        // comes up, so the next attempt goes through.
        if (action == "gather /z-updated" && !std::exchange(hasFailed, true))
            scanner.m_db->ExecuteUpdate("DELETE FROM Missing");
        return true;
    };

    const Texts events = Rescan();
    EXPECT_THAT(events, SizeIs(6));
    EXPECT_THAT(Failures(), ElementsAre(StartsWith("File scanner accessing si.db for /z-updated")));
    ExpectEveryChangeReportedOnce(events);
}

// A document goes out with the commit that accepts its change, so that a key that is gathered again
// is not reported again.
TEST_F(InterruptedScan, SendsEachDocumentOnceThoughARollbackGathersKeysAgain)
{
    SetEventMode(EventMode::Denormalized);
    bool hasFailed = false;
    before = [&](MemoryScanner& scanner, const std::string& action) {
        if (action == "gather /z-updated" && !std::exchange(hasFailed, true))
            scanner.m_db->ExecuteUpdate("DELETE FROM Missing");
        return true;
    };
    Rescan();

    Texts keys;
    for (const std::string& document : JsonEvents()) {
        std::smatch key;
        if (std::regex_search(document, key, std::regex(R"re("key":"([^"]*)")re")))
            keys.push_back(key[1]);
    }
    EXPECT_THAT(keys, UnorderedElementsAre("/a-created", "/b-updated", "/c-copy",
                                           "/g-moved -> /d-arrived", "/f-deleted", "/z-updated"));
}

TEST_F(InterruptedScan, AKeyThatFailsSixTimesKeepsItsPreviousVersion)
{
    FailOn("INSERT ON IntegrityEvents WHEN NEW.key='/b-updated'");
    const Texts events = Rescan();
    EXPECT_THAT(events, AllOf(SizeIs(5), Each(Not(HasSubstr("/b-updated")))));
    // There is one failure for each attempt. The old row stays current, so the rescan after the
    // repair still finds the update.
    EXPECT_THAT(Failures(), SizeIs(6));
    EXPECT_THAT(log.Text(), HasSubstr("Giving up on File '/b-updated' after 6 consecutive"));

    Repair();
    ExpectEveryChangeReportedOnce(events);
}

TEST_F(InterruptedScan, ABaselineLeavesNoKeyOutForADatabaseThatStaysLocked)
{
    before = [](MemoryScanner&, const std::string& action) {
        return action != "gather /a-created" ? true : throw wxSQLite3Exception(SQLITE_BUSY, "busy");
    };
    const long long subscan = BeginScan(ScanKind::Baseline, "File");
    // Giving up on the key would finish a baseline that lacks it. The subscan stays unfinished
    // instead and can run again once the database answers.
    EXPECT_FALSE(RunSubscan(subscan));

    before = nullptr;
    EXPECT_TRUE(RunSubscan(subscan));
    TakeEvents();
    ExpectSettled();
}

TEST_F(InterruptedScan, AKeyThatTheScannerGivesUpOnOutlastsEvenABaseline)
{
    before = [](MemoryScanner& scanner, const std::string& action) {
        if (action == "gather /b-updated")
            scanner.GiveUpOnKey("busy");
        return true;
    };
    EXPECT_THAT(Rescan(), Each(Not(HasSubstr("/b-updated"))));
    // Neither scan replaces the old row of /b-updated, so the last rescan still has something to
    // compare with and reports this change alone.
    EXPECT_THAT(Baseline(), IsEmpty());
    EXPECT_THAT(Failures(), AllOf(SizeIs(2), Each("File scanner skipping /b-updated: busy")));

    before = nullptr;
    EXPECT_THAT(Rescan(), ElementsAre("update /b-updated"));
    ExpectSettled();
}

TEST_F(InterruptedScan, AChangeWhoseEventIsRefusedIsReportedLater)
{
    SetEventMode(EventMode::Denormalized);
    // A directory in the place of the file makes writing the documents fail. A change is not
    // accepted without its document, so all six come up again in the next scan.
    work.MakeDir("events.jsonl");
    Rescan();
    EXPECT_THAT(Failures(), ElementsAre("File scan aborted"));

    std::filesystem::remove(work.Path("events.jsonl"));
    Rescan();
    EXPECT_THAT(JsonEvents(), SizeIs(6));
    ExpectSettled();
}

} // namespace
} // namespace KivTest
