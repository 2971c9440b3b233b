#pragma once

#include "core/base/Clock.h"
#include "core/database/SqliteDatabase.h"
#include "plugins/im/realtime/Notification.h"
#include "plugins/im/realtime/ReceiverSettings.h"
#include "plugins/im/realtime/RepeatedFailureLog.h"

#include <span>
#include <unordered_set>

namespace KivPluginIm {

// A receiver's connection to the integrity database, with the side database in which changes are
// condensed until they have settled. The side database has a row for each changed key: a change
// record, which names the sets that want the key and has details, or a negative-cache row, which
// has neither.
//
// A rename is a record of its own, and once a key, or a directory above it, has been renamed away,
// its record takes no further change: what happens next starts another. So no record tells of a
// change that came after a rename in another, and of two records that a rename links, the older
// settles no later and is moved no later. The scanners thus meet the changes of a key, and its
// renames, in the order in which they happened.
//
// Only moving writes the integrity database; nothing else waits for its lock. For one thread at a
// time. Failures throw wxSQLite3Exception unless said otherwise.
class ChangeStore
{
public:
    static constexpr const char* s_OnChangeDb = "onChange";
    // A move commits this many records at a time, in the order of their ids, so that what it
    // takes does not grow with their number and the scanners can start on the first ones.
    static constexpr size_t kRecordsPerMove = 1000;

    struct Record
    {
        long long id;
        bool isWanted; // false for a negative-cache row
    };

    // The transaction in which one notification is taken. The records that it seals take no
    // further change once it commits; a rollback, which gives their ids out again, forgets them.
    class Intake
    {
    public:
        explicit Intake(ChangeStore& store);
        Intake(const Intake&) = delete;
        Intake& operator=(const Intake&) = delete;
        ~Intake();

        void Commit();

    private:
        ChangeStore& m_store;
        KivCore::Transaction m_transaction;
    };

    // `clock` times the reports of failed moves.
    ChangeStore(const KivCore::CDom& dom, ReceiverSettings settings,
                RepeatedFailureLog::Clock clock = KivCore::SystemTickCount);

    // Opens the connection, on which the sets can be loaded.
    void Connect();
    // Starts with a new side database, which the functions below need. Only its rows for the
    // database files may be missing afterwards: a failure to write them is logged.
    void CreateSideDatabase();
    KivCore::CSqliteDatabase& Db() { return m_db; }

    std::optional<Record> FindRecord(const KivCore::CHostMetaData& entity);
    // Without ids, adds a negative-cache row.
    Record AddRecord(const KivCore::CHostMetaData& entity, const Int64Set& entitySetIds);
    // Returns whether the change took a detail of its own, as opposed to being condensed.
    bool AddChange(const Record& record, const ChangeDetailColumns& change);
    // The sets in which the entity has a current version.
    Int64Set LoadBaselineSets(const KivCore::CHostMetaData& entity);

    // Each hands change records to the scanners and asks for a real-time scan. A move that fails,
    // or has waited too long for another writer, gives false, and the records of the part that
    // failed and of those after it stay. Failures that
    // go on are logged once a minute, and their end once. MoveSettledRecords throws when it cannot
    // select the records; MoveAllRecords, the last, only gives false.
    bool MoveSettledRecords();
    bool MoveAllRecords();
    // Asks for a real-time scan where an earlier run has left records in the integrity database.
    void AnnounceWaitingRecords();

    // Deletes the old negative-cache rows. A failure is only logged.
    void PruneCachedRecords();

private:
    // Ends a wait for the database: during a move after a time, otherwise when the host stops.
    struct Patience final : KivCore::StopSignal
    {
        explicit Patience(const KivCore::CDom& hostDom) : dom(hostDom) {}
        bool IsStopRequested() const override
        {
            return limitMs ? waited.ElapsedMs() >= *limitMs : dom.IsStopRequested();
        }

        const KivCore::CDom& dom;
        std::optional<uint32_t> limitMs;
        KivCore::Stopwatch waited;
    };

    void AddMarkerRows();
    void PrepareSqlStatements();
    bool Condense(const Record& record, const ChangeDetailColumns& change);
    void SealRecordsAtOrBelow(const wxString& key);
    void Seal(long long id) { m_sealedInIntake.insert(id); }
    bool IsSealed(long long id) const
    {
        return m_sealed.contains(id) || m_sealedInIntake.contains(id);
    }
    // Ascending.
    std::vector<long long> SelectIdsToMove(long long heldSince, long long quietSince);
    bool Move(std::span<const long long> ids, uint32_t patienceMs);
    bool MovePart(std::span<const long long> ids, uint32_t patienceMs);
    void Transfer(std::span<const long long> ids);

    KivCore::CDom m_dom;
    const ReceiverSettings m_settings;
    Patience m_patience{m_dom};
    KivCore::CSqliteDatabase m_db{m_patience, kOnChangeTrace};
    long long m_markerMaxId = 0; // the rows up to this one stand for the database files themselves
    RepeatedFailureLog m_moveFailures;
    // Of side records that take no further change, and of those sealed by the open intake.
    std::unordered_set<long long> m_sealed;
    std::unordered_set<long long> m_sealedInIntake;

    KivCore::Statement m_selectWaitingRecords;
    KivCore::Statement m_selectRealtimeChange;
    KivCore::Statement m_selectRecordsAtOrBelow;
    KivCore::Statement m_selectChangeDetails;
    KivCore::Statement m_selectBaselineSets;
    KivCore::Statement m_insertChangeDetail;
    KivCore::Statement m_insertRealtimeChange;
    KivCore::Statement m_copyRealtimeChange;
    KivCore::Statement m_pruneCachedRecords;
    KivCore::Statement m_updateWhenChangedLast;
};

} // namespace KivPluginIm
