/*
 * Checks that preparing an old database leads to the same tables and columns as preparing a new
 * one. One file is first given an old table by hand, the other is created from the schema alone,
 * and the column lists of both are compared as text.
 */
#include "agent/WorkDirectory.h"

#include "core/database/SqliteDatabase.h"
#include "core/host/Dom.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>

namespace KivAgent {
namespace {

using namespace KivCore;

// The columns of each table, in their order.
std::string Columns(const CDom& dom, const wxString& path)
{
    // The join yields one row per column, written as "table.column". Sorting by cid makes the
    // position of a column count; types and constraints are not compared.
    CSqliteDatabase db(dom, "test");
    EXPECT_TRUE(db.Open(path));
    std::string columns;
    for (Cursor row = db.ExecuteQuery("SELECT m.name, c.name FROM sqlite_master AS m JOIN "
                                      "pragma_table_info(m.name) AS c WHERE m.type='table' "
                                      "ORDER BY m.name, c.cid");
         row.NextRow();)
        columns += std::string(row.GetBytes(0)) + '.' + std::string(row.GetBytes(1)) + '\n';
    return columns;
}

TEST(PrepareDatabase, GivesADatabaseMadeByAnEarlierVersionTheColumnsOfANewOne)
{
    const KivTest::TempDir directory;
    const CDom dom(FromBytes(directory.Path()));
    const wxString schema = FromBytes(KivTest::SourcePath("agent/schema.sql"));
    const wxString earlier = FromBytes(directory.Path("earlier.db"));
    {
        // The inner scope closes this connection before PrepareDatabase opens the file.
        CSqliteDatabase db(dom, "test");
        ASSERT_TRUE(db.Open(earlier, CSqliteDatabase::SyncMode::Normal,
                            CSqliteDatabase::JournalMode::Wal, CSqliteDatabase::IfMissing::Create));
        db.ExecuteScript("CREATE TABLE ChangeDetails (realtimeChangeId INTEGER, change INTEGER, "
                         "whenChangedFirst INTEGER, whenChangedLast INTEGER, keyCanonicalOld TEXT, "
                         "user TEXT, process TEXT);");
    }
    const wxString fresh = FromBytes(directory.Path("fresh.db"));
    PrepareDatabase(fresh, schema, dom);
    // The second pass meets a database that is already up to date and must leave it so, as at any
    // later start.
    for (int start = 0; start < 2; ++start)
        PrepareDatabase(earlier, schema, dom);
    EXPECT_EQ(Columns(dom, earlier), Columns(dom, fresh));
}

} // namespace
} // namespace KivAgent
