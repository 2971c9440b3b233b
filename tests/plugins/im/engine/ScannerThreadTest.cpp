#include "tests/plugins/im/engine/MemoryScanFixture.h"
#include "tests/support/WaitUntil.h"

#include <future>

namespace KivTest {
namespace {

using namespace KivCore;
using namespace KivPluginIm;
using namespace testing;

using ScannerThread = MemoryScanFixture;
using ScanStep = CSqlSubscan::ScanStep;

TEST_F(ScannerThread, RecordsEachStepAndAnnouncesItsStartAndEnd)
{
    db.ExecuteScript("CREATE TABLE Steps (step INTEGER); CREATE TRIGGER Stepped AFTER UPDATE ON "
                     "Subscans WHEN NEW.scanStep!=OLD.scanStep BEGIN "
                     "INSERT INTO Steps VALUES (NEW.scanStep); END");
    Put("/a", "a");
    Rescan();

    EXPECT_THAT(Rows("SELECT * FROM Steps"),
                ElementsAre("100000", "200000", "300000", "400000", "999999999"));
    EXPECT_THAT(Rows("SELECT startTime>0, endTime>=startTime, checkpointInfo FROM Subscans"),
                ElementsAre("1|1|NULL"));
    EXPECT_EQ(dom.ConditionQuery("kix.im.scanRunning.File"), 1U);
    EXPECT_EQ(dom.ConditionQuery("kix.im.scanFinished.File"), 1U);
}

TEST_F(ScannerThread, AbortsAtAnUnknownStepAndWithoutItsScan)
{
    const auto atUnknownStep = [&] {
        auto subscan = std::make_unique<CSqlSubscan>();
        subscan->Set(subscan->m_subscanId, BeginScan(ScanKind::Baseline, "File"));
        subscan->SQLLoad(db);
        subscan->m_scanStep = ScanStep{123};
        return CreateScanner(std::move(subscan));
    }();
    atUnknownStep->start();
    atUnknownStep->join();
    EXPECT_TRUE(atUnknownStep->m_scanFinished);

    const long long orphan = BeginScan(ScanKind::Baseline, "File");
    db.ExecuteUpdate("UPDATE Subscans SET scanId=77 WHERE subscanId=?1", orphan);
    EXPECT_TRUE(RunSubscan(orphan));

    EXPECT_THAT(log.Text(), AllOf(HasSubstr("unknown step number 123 for File"),
                                  HasSubstr("Unable to retrieve data for scan ID 77;")));
    EXPECT_THAT(Failures(), ElementsAre("File scan aborted", "File scan aborted"));
    EXPECT_THAT(Rows("SELECT scanStep, endTime FROM Subscans"), Each("999999999|NULL"));
}

TEST_F(ScannerThread, CommitsBetweenKeysForAWriterThatWaits)
{
    files = {{"/a", ""}, {"/b", ""}, {"/c", ""}};
    std::future<Texts> seenByWriter;
    before = [&](MemoryScanner& scanner, const std::string& action) {
        if (action == "gather /b") {
            seenByWriter = std::async(std::launch::async, [&] {
                const Transaction transaction(db, Transaction::Immediate);
                return Rows("SELECT checkpointInfo FROM Subscans");
            });
            EXPECT_TRUE(WaitUntil([&] { return scanner.m_db->IsWriterWaiting(); }));
            scanner.TestDestroy(250); // a key that takes long enough to be worth a commit
        }
        return true;
    };
    const auto scanner = QueueScanner(BeginScan(ScanKind::Baseline, "File"));
    scanner->start();
    scanner->join();

    EXPECT_THAT(seenByWriter.get(), ElementsAre("/b"));
}

TEST_F(ScannerThread, EndsUnfinishedWithoutItsDatabase)
{
    dom.Set("kix.im.dbPath", FromBytes(work.Path("missing.db")));
    EXPECT_FALSE(RunSubscan(BeginScan(ScanKind::Baseline, "File")));
    EXPECT_EQ(dom.ConditionQuery("kix.im.scanFinished.File"), 1U);
}

TEST_F(ScannerThread, TheFactoryRefusesTypesThatTheHostDoesNotScan)
{
    dom.Set("kiv.mode.vmsafeGuest", true);
    for (const std::string type : {"Service", "Directory"}) {
        auto subscan = std::make_unique<CSqlSubscan>();
        subscan->m_entityType = type;
        EXPECT_FALSE(ScanFixture::CreateScanner(std::move(subscan)));
        EXPECT_THAT(log.Text(), HasSubstr("monitoring entity type: '" + type + "'"));
    }
}

TEST_F(ScannerThread, OrdersEntitiesAgainstTheMatchCheckpoint)
{
    MemoryScanner scanner(dom, std::make_unique<CSqlSubscan>(), *this);
    CSqlFileEntitySet set;
    const auto compare = [&](long long setId, const char* key) {
        set.m_entitySetId = setId;
        return scanner.CompareCheckpointInfoToEntity(ScanStep::MatchEntities, set, key);
    };

    EXPECT_EQ(compare(12, "/a"), -1);
    scanner.SetMatchCheckpoint(set, "/a:b/c");
    EXPECT_EQ(compare(10, "/z"), 2);
    EXPECT_EQ(compare(12, "/a:b/c"), 0);
    EXPECT_LT(compare(12, "/a:b/d"), 0);
    EXPECT_GT(compare(12, "/a:b"), 0);
    EXPECT_EQ(scanner.CompareCheckpointInfoToEntity(ScanStep::PostProcessing, set, "/a"), 0);
}

TEST(AttributeName, LosesOnlyThePrefixOfAMonitorFlag)
{
    for (const auto& [name, trimmed] : {std::pair{"monitorLastModified", "lastModified"},
                                        {"monitor", "monitor"},
                                        {"MonitorSize", "MonitorSize"},
                                        {"size", "size"}})
        EXPECT_EQ(CIntegrityScanThread::TrimAttributeName(name), trimmed);
}

// A scan of a table, or a sort of entities, would make each key cost as much as all of them.
TEST_F(ScannerThread, FindsEveryRowThroughAnIndex)
{
    ScannerStatements statements(db);
    for (const auto& [statement, plan] : std::initializer_list<std::pair<Statement*, const char*>>{
             {&statements.selectScanEntitiesAfterCheckpoint, "(entityType=? AND keyCanonical>?)"},
             {&statements.selectUnseenVersions, "(entityType=? AND keyCanonical>?)"},
             {&statements.selectPreviousVersions, "(entityType=? AND keyCanonical=? AND rowid<?)"},
             {&statements.selectContentHashMatch, "(<expr>=? AND entityId<?)"},
             {&statements.selectRenameCandidates, "(supercededBy=? AND rowid>?)"},
             {&statements.selectLeftoverCandidates, "(rowid>?)"},
             {&statements.selectAttributeByName, "(entityId=?)"}}) {
        EXPECT_THAT(Rows("EXPLAIN QUERY PLAN " + statement->GetSQL()),
                    AllOf(Contains(HasSubstr(plan)), Each(HasSubstr("|SEARCH "))));
    }
}

} // namespace
} // namespace KivTest
