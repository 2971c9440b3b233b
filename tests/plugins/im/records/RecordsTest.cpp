/*
 * Checks the record classes against a real SQLite database and, in the plain TESTs, the parsing
 * that needs none. FillTables builds one row per table from XML, inserts it and keeps its text in
 * m_written; a test then loads the tables afresh and compares the texts by position, so both sides
 * must go through AllTables in the same order. Other tests delete rows to see which dependants go
 * with them, watch which ids are handed out, and run the schema script over rows in an older form.
 */
#include "core/base/File.h"
#include "plugins/im/records/Entity.h"
#include "plugins/im/records/IdList.h"
#include "plugins/im/records/IncludeExclude.h"
#include "plugins/im/records/IntegrityEvent.h"
#include "plugins/im/records/Scan.h"
#include "plugins/im/records/Sql.h"
#include "tests/support/TestHost.h"

#include <gmock/gmock.h>

#include <climits>

namespace KivPluginIm {
namespace {

using namespace KivCore;
using testing::ElementsAre;
using testing::IsEmpty;

template <class... Lists>
std::vector<std::unique_ptr<XMLObjectList>> Make()
{
    // A braced initializer would have to copy the unique_ptrs, so a fold over the comma operator
    // pushes them one by one, in the order of the template arguments.
    std::vector<std::unique_ptr<XMLObjectList>> lists;
    (lists.push_back(std::make_unique<Lists>()), ...);
    return lists;
}

auto SetTables()
{
    return Make<CSqlDirectoryEntitySets, CSqlFileEntitySets, CSqlGroupEntitySets,
                CSqlInstalledSoftwareEntitySets, CSqlPortEntitySets, CSqlProcessEntitySets,
                CSqlUserEntitySets>();
}

auto AllTables()
{
    // The order matters to the tests: TablesWithRows gives its names in it, and m_written is
    // matched with the tables by position.
    auto tables = Make<CSqlEntitys, CSqlAttributes, CSqlIntegrityEvents, CSqlScans, CSqlSubscans,
                       CSqlScanEntitySetIds, CSqlScanIntegrityRuleIds, CSqlOwedBaselines,
                       CSqlRealtimeChanges, CSqlChangeDetails, CSqlIntegrityRules,
                       CSqlIncludeExcludes, CSqlPatterns, CSqlFeatures>();
    std::ranges::move(SetTables(), std::back_inserter(tables));
    return tables;
}

class Records : public testing::Test, public KivTest::TestHost
{
protected:
    // Gives each table a row with a value in every column. Every id is 1, so the rows are related.
    void FillTables()
    {
        for (const auto& table : AllTables()) {
            const auto record = table->CreateListElement();
            wxString attributes;
            // The first plain column gets 11, the next 12 and so on. No two of them share a value,
            // nor have the 1 of the ids, so a record that mixes up two columns doesn't come back
            // the same.
            int distinct = 10;
            for (const Attribute& column : record->Attributes()) {
                const bool isOne =
                    column.type == Attribute::Type::Bool || wxString(column.name).EndsWith("Id");
                attributes += Format(" %s='%d'", column.name, isOne ? 1 : ++distinct);
            }
            ASSERT_TRUE(
                record->FromXML(ToUtf8(Format("<%s%s/>", record->GetElementName(), attributes))));
            record->SQLInsert(db);
            // Taken after SQLInsert, which gives the record its id, so that the text is that of
            // the stored row.
            m_written.push_back(record->toString(false));
        }
    }

    std::vector<std::string> TablesWithRows()
    {
        // Each call loads into new lists, so the answer is what the database holds now and not
        // what an earlier call saw.
        std::vector<std::string> names;
        for (const auto& table : AllTables())
            if (table->SQLLoad(db) && !table->empty())
                names.emplace_back(table->GetElementName());
        return names;
    }

    void ExpectColumnsOfTheSchema(const XMLObjectList& table)
    {
        const auto record = table.CreateListElement();
        std::vector<std::string> registered;
        for (const Attribute& column : record->Attributes())
            registered.emplace_back(column.name);
        // The order counts as well as the names. Columns without a declared type are left out of
        // the comparison, so a class need not register them.
        EXPECT_EQ(Rows(Format("SELECT name FROM pragma_table_info('%s') WHERE type<>''",
                              table.GetElementName())),
                  registered);
    }

    std::vector<wxString> m_written;
};

TEST_F(Records, GoThroughTheSchemaAndBack)
{
    FillTables();
    auto written = m_written.begin();
    for (const auto& table : AllTables()) {
        ExpectColumnsOfTheSchema(*table);
        ASSERT_TRUE(table->SQLLoad(db) && table->size() == 1) << table->GetElementName();
        EXPECT_EQ(table->Children()[0]->toString(false), *written++);
    }
    // Nothing is inserted into the views. Each has its one row because the rows of the tables
    // below it share the id 1.
    for (const auto& view : Make<CSqlEntityAttributes, CSqlRealtimeChangeDetails,
                                 CSqlIncludeExcludePatterns, CSqlIncludeExcludeFeatures>()) {
        ExpectColumnsOfTheSchema(*view);
        EXPECT_TRUE(view->SQLLoad(db) && view->size() == 1) << view->GetElementName();
    }
}

TEST_F(Records, TakeTheirDependantsWithThem)
{
    FillTables();
    // SQLite doesn't count rows removed by foreign key actions, so the result is 1 even where
    // dependants go too.
    for (const char* table : {"IntegrityRules", "Scans", "RealtimeChanges"})
        EXPECT_EQ(db.ExecuteUpdate(Format("DELETE FROM %s", table)), 1);
    EXPECT_THAT(TablesWithRows(), ElementsAre("Entitys", "Attributes", "IntegrityEvents"));

    // The attributes go with their entity, while the event stays: a report of a change outlives
    // what it was about.
    EXPECT_EQ(db.ExecuteUpdate("DELETE FROM Entitys"), 1);
    EXPECT_THAT(TablesWithRows(), ElementsAre("IntegrityEvents"));
}

TEST_F(Records, NeverGetAnIdTwice)
{
    // Deleting the row at once leaves the table empty, which is when SQLite would give out the
    // same rowid again unless told to remember the highest. The id is the first registered
    // attribute.
    const auto insertAndDelete = [&](const XMLObjectList& table) {
        const auto record = table.CreateListElement();
        record->SQLInsert(db);
        EXPECT_EQ(record->SQLDelete(db), 1);
        return record->Attributes()[0].GetNumber();
    };
    for (const auto& table :
         Make<CSqlEntitys, CSqlIntegrityEvents, CSqlScans, CSqlRealtimeChanges>())
        for (const int expected : {1, 2})
            EXPECT_EQ(insertAndDelete(*table), expected) << table->GetElementName();

    // The set tables draw their ids from one common sequence: the seven tables get 1 to 7 in the
    // first round and 8 to 14 in the second.
    int setId = 0;
    for (int round = 0; round < 2; ++round)
        for (const auto& table : SetTables())
            EXPECT_EQ(insertAndDelete(*table), ++setId) << table->GetElementName();
    // Fails when the schema gains a table named like a set that SetTables doesn't list.
    EXPECT_EQ(Rows("SELECT name FROM sqlite_master WHERE name LIKE '%Sets'").size(),
              SetTables().size());
}

TEST_F(Records, KeepTheBaselinesOwedInTheFormOfEarlierVersions)
{
    // A rule without a scan is the earlier form of an owed baseline. Running the schema script
    // over the existing database moves the row (NULL, 4) to OwedBaselines and leaves (7, 5) in
    // place.
    db.ExecuteScript("INSERT INTO ScanIntegrityRuleIds VALUES (NULL, 4), (7, 5)");
    db.ExecuteScript(
        FromUtf8(ReadWholeFile(FromBytes(KivTest::SourcePath("agent/schema.sql"))).value()));
    EXPECT_THAT(Rows("SELECT * FROM OwedBaselines"), ElementsAre("4|NULL"));
    EXPECT_THAT(Rows("SELECT * FROM ScanIntegrityRuleIds"), ElementsAre("7|5"));
}

TEST(EntitySetRecord, SetsItsMonitorFlagsByAttributeName)
{
    CSqlUserEntitySet set;
    // Names are matched to the flag columns without regard to case, and one without such a column,
    // here "onchange", is passed over. Each call replaces the flags of the last.
    set.SetMonitorFlags({"groups", "passwordexpiry", "onchange"});
    EXPECT_THAT(set.MonitoredColumns(), ElementsAre(testing::StrEq("monitorGroups"),
                                                    testing::StrEq("monitorPasswordExpiry")));
    set.SetMonitorFlags({});
    EXPECT_THAT(set.MonitoredColumns(), IsEmpty());
}

TEST(PatternRecord, IsCompiledAndSplitWhenFinished)
{
    CSqlIncludeExcludePattern row;
    // FromXML finishes the record itself, so the expression is ready without a call of EndElement.
    // Empty parts of the pattern are dropped: "/a//b/" gives "a" and "b".
    ASSERT_TRUE(row.FromXML(
        R"(<IncludeExcludePattern pattern="/a//b/" regExPattern="^a$" caseSensitive="0"/>)"));
    EXPECT_TRUE(row.m_regEx->Matches("A"));
    EXPECT_EQ(wxJoin(row.m_patternParts, ' '), "a b");

    // A field that is changed directly has no effect on the compiled expression until EndElement
    // runs again.
    row.m_caseSensitive = CaseRule::Default;
    EXPECT_TRUE(row.EndElement());
    EXPECT_FALSE(row.m_regEx->Matches("A"));

    // A bad expression doesn't make EndElement fail but leaves m_regEx null. The parts are built
    // anew each time: still 2 after the third run, not 6.
    row.m_regExPattern = "(";
    EXPECT_TRUE(row.EndElement());
    EXPECT_EQ(row.m_regEx, nullptr);
    EXPECT_EQ(row.m_patternParts.size(), 2);
}

TEST(IdList, IsReadBackOnlyWhenWellFormed)
{
    const Int64Set ids{LLONG_MIN, 42, LLONG_MAX};
    EXPECT_EQ(fromList(toList(ids)), ids);
    EXPECT_EQ(toList(Int64Set{42}, ',', false), "42");
    EXPECT_EQ(fromList(""), Int64Set());
    // One trailing comma is accepted, and an empty text is the empty set, but brackets around
    // nothing are not. The whole text must be one list, so anything after the closing bracket
    // spoils it.
    EXPECT_EQ(fromList("(1,2,)"), (Int64Set{1, 2}));
    for (const char* malformed : {"()", "(,)", "1,2", "(,1)", "(1,,2)", "(1,,)", "(1) OR (1)"})
        EXPECT_EQ(fromList(malformed), std::nullopt) << malformed;
}

} // namespace
} // namespace KivPluginIm
