#include "core/base/Log.h"
#include "plugins/im/realtime/ChangeStore.h"
#include "plugins/im/realtime/SettledRecords.h"
#include "plugins/im/realtime/SideTables.h"
#include "plugins/im/records/IdList.h"
#include "plugins/im/stats/HostNames.h"

#include <algorithm>

namespace KivPluginIm {

using namespace KivCore;

namespace {

// Notifications queue up behind a move that waits, and the next move will do as well.
constexpr uint32_t kMovePatienceMs = 2000;
// There is no move after this one.
constexpr uint32_t kLastMovePatienceMs = 10000;

constexpr auto kChangeId = &CSqlRealtimeChange::m_realtimeChangeId;

// Copies the side rows of the listed records in their order, with `shift` added to the id.
template <class Record>
int CopyRows(CSqliteDatabase& db, const wxString& idList, long long shift)
{
    const Record prototype;
    wxString columns = Sql(kChangeId, "+?1");
    for (const Attribute& column : prototype.Attributes().subspan(1))
        columns += Format(",[%s]", column.name);
    return db.ExecuteUpdate(Sql("INSERT INTO ", Table<Record>, " SELECT ", columns, " FROM ",
                                SideTable<Record>(), " WHERE ", kChangeId, " IN ", idList,
                                " ORDER BY ROWID"),
                            shift);
}

// 0 when no record waits in the integrity database.
long long HighestWaitingId(CSqliteDatabase& db)
{
    return db.ExecuteScalar(Sql("SELECT max(", kChangeId, ") FROM ", Table<CSqlRealtimeChange>));
}

// The highest id that si.db has given, to the records that wait and to those already processed:
// an id that is used again could be taken for a record that no longer exists.
long long HighestGivenId(CSqliteDatabase& db)
{
    const wxString sequence = Sql("SELECT seq FROM main.sqlite_sequence WHERE name = '",
                                  CSqlRealtimeChanges::ElementName(), "'");
    return std::max(db.ExecuteScalar(sequence), HighestWaitingId(db));
}

// The key as the move weighs it: a file and a directory at one path share it.
std::string KeyOfRecord(std::string_view type, std::string_view key)
{
    const bool isPath =
        type == CSqlFileEntitySet::EntityType() || type == CSqlDirectoryEntitySet::EntityType();
    return isPath ? std::string(key) : std::string(type) + '\n' + std::string(key);
}

} // namespace

bool ChangeStore::MoveSettledRecords()
{
    const long long now = TimeNowMillis();
    const auto [minMs, maxMs] = m_settings.backoff;
    return Move(SelectIdsToMove(now - maxMs, now - minMs), kMovePatienceMs);
}

// What this move leaves behind is lost with the side database, so its caller must learn of any
// failure.
bool ChangeStore::MoveAllRecords()
{
    constexpr long long kEndOfTime = std::numeric_limits<long long>::max();
    try {
        return Move(SelectIdsToMove(kEndOfTime, kEndOfTime), kLastMovePatienceMs);
    } catch (...) {
        m_moveFailures.Failed(DescribeCurrentException());
        return false;
    }
}

void ChangeStore::AnnounceWaitingRecords()
{
    if (HighestWaitingId(m_db) != 0)
        m_dom.ConditionRaise(Condition::kOnChangeDataAvailable);
}

// Only a rename ties records to one another, and only one that waits holds any back: the keys are
// read where both are among them.
std::vector<long long> ChangeStore::SelectIdsToMove(long long heldSince, long long quietSince)
{
    std::vector<WaitingRecord> records;
    bool isAnyWaiting = false;
    bool isAnyRename = false;
    for (Cursor rows = m_selectWaitingRecords.Query(); rows.NextRow();) {
        const WaitingRecord& record =
            records.emplace_back(WaitingRecord{.id = rows.GetInt64(0),
                                               .firstChanged = rows.GetInt64(3),
                                               .isHeldTooLong = rows.GetInt64(3) <= heldSince,
                                               .isQuiet = rows.GetInt64(4) < quietSince,
                                               .isExchange = rows.GetInt(6) != 0});
        isAnyWaiting |= !record.isQuiet && !record.isHeldTooLong;
        isAnyRename |= !rows.IsNull(5);
    }
    if (!isAnyWaiting || !isAnyRename) {
        std::vector<long long> ids;
        for (const WaitingRecord& record : records) {
            if (record.isQuiet || record.isHeldTooLong)
                ids.push_back(record.id);
        }
        return ids;
    }

    // The records have not changed meanwhile: the intake waits for the same lock.
    auto record = records.begin();
    for (Cursor rows = m_selectWaitingRecords.Query(); rows.NextRow() && record != records.end();
         ++record) {
        const std::string_view type = rows.GetBytes(1);
        record->key = KeyOfRecord(type, rows.GetBytes(2));
        if (!rows.IsNull(5))
            record->oldKey = KeyOfRecord(type, rows.GetBytes(5));
    }
    return SettledIds(records);
}

// In ascending parts, so that the ids that the integrity database gives ascend as well.
bool ChangeStore::Move(std::span<const long long> ids, uint32_t patienceMs)
{
    for (size_t done = 0; done < ids.size(); done += kRecordsPerMove) {
        if (!MovePart(ids.subspan(done, std::min(kRecordsPerMove, ids.size() - done)), patienceMs))
            return false;
    }
    return true;
}

bool ChangeStore::MovePart(std::span<const long long> ids, uint32_t patienceMs)
{
    m_patience.limitMs = patienceMs;
    m_patience.waited.Restart();
    bool moved = false;
    try {
        Transfer(ids);
        m_moveFailures.Succeeded();
        moved = true;
    } catch (const wxSQLite3Exception&) {
        m_moveFailures.Failed(DescribeCurrentException());
    }
    m_patience.limitMs.reset();
    return moved;
}

void ChangeStore::Transfer(std::span<const long long> ids)
{
    const wxString idList = toList(ids);
    Transaction transaction(m_db, Transaction::Immediate);
    // Every side database counts from 1.
    const long long shift = std::max(HighestGivenId(m_db) + 1 - ids.front(), 0LL);
    const int entities = CopyRows<CSqlRealtimeChange>(m_db, idList, shift);
    const int details = CopyRows<CSqlChangeDetail>(m_db, idList, shift);
    m_db.ExecuteUpdate(
        Sql("DELETE FROM ", SideTable<CSqlRealtimeChange>(), " WHERE ", kChangeId, " IN ", idList));
    transaction.Commit();
    for (const long long id : ids)
        m_sealed.erase(id);

    KIV_TRACE(kOnChangeTrace, "Moved %d change records for %d entities into the main database.",
              details, entities);
    m_dom.ConditionRaise(Condition::kOnChangeDataAvailable);
}

void ChangeStore::PruneCachedRecords()
{
    try {
        Transaction transaction(m_db, Transaction::Deferred);
        if (const int pruned = m_pruneCachedRecords.Execute(m_markerMaxId, m_settings.cacheMaxSize))
            KIV_TRACE(kOnChangeTrace, "Pruned %d records from the onChange cache", pruned);
        transaction.Commit();
    } catch (const wxSQLite3Exception& error) {
        LogError("Error pruning cached records: %s", error.GetMessage());
    }
}

} // namespace KivPluginIm
