/*
 * Checks which events come out when a scan compares the files it finds with the rows of earlier
 * scans. A typical test fills the in-memory `files`, takes a baseline, alters `files` and reads
 * what the next scan returns. Each scan changes the stored state, so later expectations in a test
 * depend on the order of its calls. Direct queries then show how replaced, deleted and retired
 * rows are marked.
 */
#include "plugins/im/engine/Retirement.h"
#include "tests/plugins/im/engine/MemoryScanFixture.h"

namespace KivTest {
namespace {

using namespace KivCore;
using namespace KivPluginIm;
using namespace testing;

using ChangeDetection = MemoryScanFixture;

TEST_F(ChangeDetection, StoresTheAttributesOfEachSetUnderTheHashThatSqlGives)
{
    AddFileSet("/a", {"size"});
    // This set yields no attributes. It adds nothing to the first query below but still has its
    // row in Entitys, which is why the last query gives three results.
    AddFileSet("/a", {});
    files = {{"/a", "abc"}};
    int gatherings = 0;
    before = [&](MemoryScanner&, const std::string& action) {
        gatherings += action == "gather /a";
        return true;
    };

    EXPECT_THAT(Baseline(), IsEmpty());
    EXPECT_EQ(gatherings, 1);
    EXPECT_THAT(Rows("SELECT entitySetId, integrityRuleSeverity, name, substr(value, 1, 6), "
                     "friendlyValue, internalValue FROM EntityAttributes ORDER BY 1, name"),
                ElementsAre("1|2|sha256|ba7816|NULL|NULL", "1|2|size|3|friendly|internal",
                            "2|2|size|3|friendly|internal"));
    // The hash covers the values in the order of their names; gathering them in another order must
    // not change it.
    EXPECT_THAT(Rows("SELECT attributeHash = (SELECT HASH(value, 'sha1') FROM (SELECT value FROM "
                     "Attributes WHERE entityId = e.entityId ORDER BY name)) FROM Entitys e"),
                ElementsAre("1", "1", "1"));
}

TEST_F(ChangeDetection, ReportsEachKindOfChangeOnceAndKeepsUnchangedRows)
{
    for (const char* key : {"/copied", "/deleted", "/moved", "/same", "/split", "/updated"})
        Put(key, key);
    Baseline();
    const Texts same = Rows("SELECT * FROM EntityAttributes WHERE key='/same'");

    // /copied stays, so its content at /copy is a create and not a rename. /split vanishes while
    // two new keys carry its content, so it has no single successor and gives one delete and two
    // creates.
    Put("/copy", "/copied");
    Put("/created", "new");
    files.erase("/deleted");
    Move("/moved", "/elsewhere");
    Move("/split", "/split1");
    Put("/split2", "/split");
    Put("/updated", "other");

    EXPECT_THAT(Rescan(), ElementsAre("create /created", "update /updated", "delete /deleted",
                                      "rename /moved -> /elsewhere", "delete /split",
                                      "create /split1", "create /split2", "create /copy"));
    EXPECT_EQ(Rows("SELECT * FROM EntityAttributes WHERE key='/same'"), same);
    // supercededBy holds the id of the next version after an update or a rename, and -1 where
    // there is none. The join finds no row for -1, so ifnull shows the marker itself.
    EXPECT_THAT(Rows("SELECT old.key, ifnull(new.key, old.supercededBy) FROM Entitys old LEFT JOIN "
                     "Entitys new ON new.entityId=old.supercededBy "
                     "WHERE old.supercededBy NOTNULL ORDER BY 1"),
                ElementsAre("/deleted|-1", "/moved|/elsewhere", "/split|-1", "/updated|/updated"));
    EXPECT_THAT(Rows("SELECT numEntitiesDeleted FROM Subscans"), ElementsAre("NULL", "2"));
    const auto metrics = GetStatistics().metrics;
    EXPECT_EQ(metrics.at("entitiesSuperceded"), 2);
    EXPECT_EQ(metrics.at("entitiesDeleted"), 2);
    EXPECT_EQ(metrics.at("entitiesInTable"), db.ExecuteScalar("SELECT count(*) FROM Entitys"));

    EXPECT_THAT(Rescan(), IsEmpty());
    EXPECT_THAT(Failures(), IsEmpty());
}

TEST_F(ChangeDetection, TakesForARenameOnlyContentThatIsLargeEnoughAndUnique)
{
    const std::string twin(30, 't');
    files = {{"/16", std::string(16, 'x')},
             {"/17", std::string(17, 'x')},
             {"/twin1", twin},
             {"/twin2", twin}};
    Baseline();

    // Until the limit is set below, 16 characters are too few and 17 are enough. /twin1 is long
    // enough, but /twin2 has the same content, so the content does not tell which file moved.
    for (const std::string key : {"/16", "/17", "/twin1"})
        Move(key, key + "b");
    EXPECT_THAT(Rescan(), UnorderedElementsAre("delete /16", "create /16b", "rename /17 -> /17b",
                                               "delete /twin1", "create /twin1b"));

    dom.Set("kix.im.MinContentSizeForRenameDetection", 16LL);
    Move("/16b", "/16c");
    EXPECT_THAT(Rescan(), ElementsAre("rename /16b -> /16c"));
}

TEST_F(ChangeDetection, LeavesAloneWhatLiesOutsideTheScan)
{
    AddRule(2, "Other");
    AddFileSet("b", {"size"}, 2);
    const long long third = AddFileSet("c", {"size"}, 2);
    // The comparison gives 1 for b and 0 for the others, so the pseudo-realtime scan reports b
    // alone.
    db.ExecuteUpdate("UPDATE FileSets SET onChange=(directorySearchBase='b')");
    files = {{"/a", ""}, {"b", ""}, {"c", ""}};
    Baseline();
    files.clear();

    EXPECT_THAT(Scan(ScanKind::PseudoRealtime, "File"), ElementsAre("delete b"));

    const long long rescan = BeginScan(ScanKind::Incremental, "File");
    // Narrows the scan just begun to one set, so it has to come before RunSubscan.
    db.ExecuteUpdate("INSERT INTO ScanEntitySetIds SELECT max(scanId), 'File', ?1 FROM Scans",
                     third);
    RunSubscan(rescan);
    EXPECT_THAT(TakeEvents(), ElementsAre("delete c"));

    EXPECT_THAT(Scan(ScanKind::Incremental, "File", {2}), IsEmpty());
    EXPECT_THAT(Scan(ScanKind::Baseline, "File", {2}), IsEmpty());
    EXPECT_THAT(Rescan(), ElementsAre("delete /a"));
}

TEST_F(ChangeDetection, PassesOverWhatARuleIsOwedABaselineOf)
{
    AddRule(2, "Other");
    AddFileSet("b", {"size"}, 2);
    files = {{"/a", "1"}, {"b", "1"}};
    Baseline();
    db.ExecuteUpdate("INSERT INTO OwedBaselines VALUES (1, 'File'), (2, 'Directory')");

    files = {{"/a", "22"}, {"b", "22"}};
    EXPECT_THAT(Rescan(), ElementsAre("update b")) << "rule 1 has no baseline to compare with";
    files = {{"/a", "22"}, {"b", "333"}};
    // The baseline takes in only what is owed: the new content of /a is accepted silently, while b
    // keeps its row for "22", so the last rescan still finds the change to "333".
    EXPECT_THAT(Scan(ScanKind::Baseline, "File", {1, 2}), IsEmpty());

    db.ExecuteUpdate("DELETE FROM OwedBaselines");
    EXPECT_THAT(Rescan(), ElementsAre("update b")) << "rule 2 was owed no baseline of its files";
}

TEST_F(ChangeDetection, ABaselineRetiresTheOneBeforeIt)
{
    files = {{"/a", "1"}, {"/b", "2"}};
    Baseline();
    const Texts run = Rows("SELECT 5, min(entityId), max(entityId) FROM Entitys");
    files = {{"/a", "changed"}, {"/c", "3"}};

    EXPECT_THAT(Baseline(), IsEmpty());
    EXPECT_EQ(Rows("SELECT change, wasEntity, isEntity FROM IntegrityEvents"), run);
    EXPECT_THAT(CurrentKeys(), ElementsAre("/a", "/c"));
    EXPECT_THAT(Rescan(), IsEmpty());
}

TEST_F(ChangeDetection, RetirementStoresOneEventForEachRunOfIds)
{
    db.ExecuteUpdate("INSERT INTO Entitys (entityId) VALUES (7),(8),(9),(10),(12),(14),(15)");
    const wxString condition = "entityId!=10 AND supercededBy ISNULL";

    // 7 to 9, 12, and 14 to 15 match: six rows in three runs. Marking sets supercededBy to -1, so
    // the rows no longer meet the condition and the second call finds none.
    EXPECT_EQ(MarkExistingEntitiesAsDeprecated(db, condition), 6);
    EXPECT_EQ(MarkExistingEntitiesAsDeprecated(db, condition), 0);
    EXPECT_THAT(Rows("SELECT change, status, severity, wasEntity, isEntity FROM IntegrityEvents"),
                ElementsAre("5|-1|1|7|9", "5|-1|1|12|12", "5|-1|1|14|15"));
    EXPECT_THAT(Rows("SELECT entityId FROM Entitys WHERE supercededBy IS NOT -1"),
                ElementsAre("10"));
}

TEST_F(ChangeDetection, AKeyKeepsOneCurrentVersionInASet)
{
    files = {{"/twice", "first"}, {"/twice", "second"}};
    Baseline();
    EXPECT_THAT(CurrentKeys(), ElementsAre("/twice"));

    // Gives the key a second row with the same attributeHash. The rescan has to settle on one row
    // without an event, as the file itself has not changed.
    db.ExecuteUpdate("INSERT INTO Entitys SELECT NULL, entityType, entitySetId, integrityRuleId, "
                     "2, keyCanonical, key, 0, attributeHash, NULL, 0 FROM Entitys");
    EXPECT_THAT(Rescan(), IsEmpty());
    EXPECT_THAT(CurrentKeys(), ElementsAre("/twice"));
}

// Three sets, so that the rows of a key lie across the edges of the batches.
TEST_F(ChangeDetection, LosesNothingBetweenBatches)
{
    constexpr size_t kFiles = 300;
    AddFileSet("/", {"size"});
    AddFileSet("/", {"size"});
    for (size_t i = 0; i < kFiles; ++i)
        Put("/file" + std::to_string(i), std::to_string(i));
    Baseline();
    EXPECT_THAT(Rescan(), IsEmpty());

    // The originals stay, so no copy counts as a rename: 300 keys in three sets give 900 creates.
    // Clearing the files then removes 600 keys from three sets, which gives 1800 deletes.
    for (size_t i = 0; i < kFiles; ++i)
        Put("/copy" + std::to_string(i), std::to_string(i));
    EXPECT_THAT(Rescan(), AllOf(SizeIs(3 * kFiles), Each(StartsWith("create /copy"))));

    files.clear();
    EXPECT_THAT(Rescan(), AllOf(SizeIs(6 * kFiles), Each(StartsWith("delete "))));
    EXPECT_THAT(Rows("SELECT key FROM Entitys WHERE supercededBy IS NOT -1"), IsEmpty());
}

} // namespace
} // namespace KivTest
