#include "core/base/Digest.h"
#include "core/base/Encoding.h"
#include "tests/support/TestHost.h"
#include "tests/support/WaitUntil.h"

#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <thread>

namespace KivCore {
namespace {

using KivTest::WaitUntil;
using testing::ElementsAre;

class SqliteDatabase : public testing::Test, public KivTest::TestHost
{
protected:
    SqliteDatabase() { db.ExecuteScript("CREATE TABLE T (v TEXT); -- the end"); }

    std::unique_ptr<CSqliteDatabase> Connect(const StopSignal& stop)
    {
        auto connection = std::make_unique<CSqliteDatabase>(stop, "test");
        EXPECT_TRUE(connection->Open(FromBytes(work.Path("si.db"))));
        return connection;
    }

    std::string Hash(const wxString& rows)
    {
        Cursor row = db.ExecuteQuery("SELECT HASH(column1, 'sha1') FROM " + rows);
        EXPECT_TRUE(row.NextRow());
        return std::string(row.GetBytes(0));
    }
};

TEST_F(SqliteDatabase, OpensAnyNameButOnlyADatabase)
{
    CSqliteDatabase other(dom, "test");
    const wxString odd = FromBytes(work.Path("a?b#%\xFF.db"));
    EXPECT_FALSE(other.Open(odd));
    EXPECT_TRUE(other.Open(odd, CSqliteDatabase::SyncMode::Normal,
                           CSqliteDatabase::JournalMode::Wal, CSqliteDatabase::IfMissing::Create));
    EXPECT_NE(work.Read("a?b#%\xFF.db"), "");

    EXPECT_FALSE(other.Open(FromBytes(work.Write("text", std::string(500, 'x')))));
    EXPECT_FALSE(other.IsOpen());
    EXPECT_EQ(other.OpenError(), "file is not a database");
}

TEST_F(SqliteDatabase, GuardsCleanUpAfterThemselves)
{
    Statement insert = db.PreparePersistentStatement("INSERT INTO T VALUES (?1)");
    {
        const Transaction abandoned(db, Transaction::Immediate);
        insert.Execute("lost");
    }
    insert.Execute(wxString());
    insert.Execute();
    EXPECT_THAT(Rows("SELECT v FROM T"), ElementsAre("", "NULL"));
    EXPECT_EQ(db.ExecuteScalar("SELECT ?1 + 1", 1LL << 40), (1LL << 40) + 1);

    EXPECT_THROW(insert.Execute(1, 2), wxSQLite3Exception);
    EXPECT_THROW(db.ExecuteUpdate("DELETE FROM T; DELETE FROM T"), wxSQLite3Exception);
}

TEST_F(SqliteDatabase, HashesLengthPrefixedValues)
{
    Digest digest("sha1");
    digest.UpdateWithValue("1");
    digest.UpdateWithValue("23");
    EXPECT_EQ(Hash("(VALUES (1), (23))"), digest.Finish());
    EXPECT_NE(Hash("(VALUES (1), (23))"), Hash("(VALUES (12), (3))"));
    EXPECT_NE(Hash("(VALUES (NULL))"), Hash("(VALUES (''))"));
    EXPECT_EQ(toHexString(Hash("(VALUES (1)) WHERE 0")),
              "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_THROW(db.ExecuteScalar("SELECT HASH(1, 'none')"), wxSQLite3Exception);
}

TEST_F(SqliteDatabase, ClonesTablesWithIndexesAndTheDeleteRule)
{
    db.AttachDatabase(":memory:", "side");
    db.CloneTableSchema("main", "side", "RealtimeChanges");
    db.CloneTableSchema("main", "side", "ChangeDetails");
    db.ExecuteScript("INSERT INTO main.ChangeDetails (realtimeChangeId) VALUES (1);"
                     "INSERT INTO side.ChangeDetails (realtimeChangeId) VALUES (1), (2);"
                     "INSERT INTO side.RealtimeChanges (realtimeChangeId) VALUES (1), (2);");

    EXPECT_EQ(db.ExecuteUpdate("DELETE FROM side.RealtimeChanges WHERE realtimeChangeId=1"), 1);
    EXPECT_THAT(Rows("SELECT realtimeChangeId FROM side.ChangeDetails"), ElementsAre("2"));
    EXPECT_THAT(Rows("SELECT realtimeChangeId FROM main.ChangeDetails"), ElementsAre("1"));
    EXPECT_THAT(Rows("SELECT DISTINCT tbl_name FROM side.sqlite_master WHERE type='index'"),
                ElementsAre("RealtimeChanges", "ChangeDetails"));
}

// The greedy writer lets go only for the instant between two transactions.
TEST_F(SqliteDatabase, NoWriterStarvesBesideAGreedyOne)
{
    constexpr int kWriters = 7;
    constexpr int kTurns = 20;
    std::atomic<int> finished = 0;
    std::vector<std::future<void>> writers;

    std::optional<Transaction> greedy(std::in_place, db, Transaction::Immediate);
    for (int writer = 0; writer < kWriters; ++writer) {
        writers.push_back(std::async(std::launch::async, [&] {
            const auto connection = Connect(dom);
            for (int turn = 0; turn < kTurns; ++turn)
                connection->ExecuteUpdate("INSERT INTO T VALUES ('x')");
            ++finished;
        }));
    }
    int rounds = 0;
    while (WaitUntil([&] { return db.IsWriterWaiting() || finished == kWriters; }) &&
           finished < kWriters) {
        greedy->Commit();
        greedy.emplace(db, Transaction::Immediate);
        ++rounds;
    }
    greedy.reset();

    for (auto& writer : writers)
        writer.get();
    EXPECT_EQ(db.ExecuteScalar("SELECT count(*) FROM T"), kWriters * kTurns);
    EXPECT_LE(rounds, kWriters * kTurns);
}

// A scanner may hold the lock for seconds, far longer than SQLite would have a writer wait, and
// then ask for it again at once: those who were waiting come first, and none gets a busy error.
TEST_F(SqliteDatabase, WritersOutwaitALongHolderAndComeBeforeItsNextTurn)
{
    constexpr int kWriters = 7;
    std::optional<Transaction> greedy(std::in_place, db, Transaction::Immediate);
    std::vector<std::future<void>> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        writers.push_back(std::async(std::launch::async, [&] {
            Connect(dom)->ExecuteUpdate("INSERT INTO T VALUES ('writer')");
        }));
    }
    ASSERT_TRUE(WaitUntil([&] { return db.IsWriterWaiting(); }));
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the holder's work

    greedy->Commit();
    greedy.emplace(db, Transaction::Immediate);
    db.ExecuteUpdate("INSERT INTO T VALUES ('greedy')");
    greedy->Commit();

    for (auto& writer : writers)
        writer.get();
    EXPECT_EQ(db.ExecuteScalar("SELECT max(rowid) FROM T WHERE v='writer'"), kWriters);
    EXPECT_EQ(db.ExecuteScalar("SELECT rowid FROM T WHERE v='greedy'"), kWriters + 1);
}

TEST_F(SqliteDatabase, AStopRequestEndsTheWait)
{
    const Transaction held(db, Transaction::Immediate);
    auto waiter = std::async(std::launch::async,
                             [&] { Transaction(*Connect(dom), Transaction::Immediate).Commit(); });
    EXPECT_TRUE(WaitUntil([&] { return db.IsWriterWaiting(); }));

    dom.RequestExit();
    EXPECT_THROW(waiter.get(), wxSQLite3Exception);
    EXPECT_FALSE(db.IsWriterWaiting());
}

} // namespace
} // namespace KivCore
