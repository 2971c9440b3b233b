#pragma once

#include "core/database/SqliteDatabase.h"
#include "plugins/im/records/RealtimeChange.h"

namespace KivPluginIm {

// Merges each run of updates into one that names all its users and processes, one on a line. An
// update that names neither is dropped where it follows a change of another kind.
void CondenseChangeRecords(CSqlRealtimeChangeDetails& details);

// "Created", "Updated", "Deleted" or "Renamed"; empty for any other code.
const char* ChangeName(ChangeCode code);

// The change records that the receivers have moved into the integrity database. A key may have
// several: a receiver starts a new one for what happens to a key after it was renamed away, or
// after a directory above it was, and moves more of them while one is being processed. Each is
// processed on its own, in the order of its earliest change.
class RealtimeRecords
{
public:
    struct Record
    {
        long long id;
        wxString key;
        // Whether a rename may have brought it from another directory, whose own rename may have
        // carried it along since.
        bool isMovedAcross = false;
    };
    // What a record says.
    struct Loaded
    {
        CSqlRealtimeChangeDetails details; // oldest first
        Int64Set setIds;                   // those that the details name
        long long lastChanged = 0;         // of every detail, condensed away or not
    };

    RealtimeRecords(KivCore::CSqliteDatabase& db, const wxString& entityType,
                    const char* traceChannel);

    // The records up to this id are those that were there first.
    long long HighestId();
    // The first page of the records of the entity type, the earliest change first. Once those are
    // gone, the next page takes up where this one ended.
    std::vector<Record> LoadRecords(long long highestId);
    // Fills `loaded`, which is empty, with the condensed details of a record. Without a usable list
    // of sets, it has none.
    void LoadDetails(long long id, Loaded& loaded);
    // The same, without condensing.
    void LoadAllDetails(long long id, Loaded& loaded);
    // With its details.
    void Delete(long long id) { m_deleteRealtimeChange.Execute(id); }
    // Makes the first half of an exchange, whose versions have been exchanged, a second half.
    void SettleExchange(long long id) { m_settleExchange.Execute(id); }

    // Whether a rename that is still to be processed will take over the key's versions. The second
    // half of an exchange onto `exchangedWith` takes those that its first half has displaced.
    bool IsRenamePending(const wxString& entityType, const wxString& oldKey,
                         const wxString& exchangedWith = {});
    // Whether a record still to be processed renames the key to the new one, other than by an
    // exchange.
    bool IsRenamePendingTo(const wxString& entityType, const wxString& oldKey,
                           const wxString& newKey)
    {
        return m_selectRenameFromTo.Query(entityType, oldKey, newKey).NextRow();
    }
    // Whether a record still to be processed tells what has become of the key: one of its own, or
    // a rename from it other than one that is no exchange onto `renamedTo`.
    bool IsPending(const wxString& entityType, const wxString& key, const wxString& renamedTo = {})
    {
        return m_selectRecordOfKey.Query(entityType, key).NextRow() ||
               m_selectOtherRenameFrom.Query(entityType, key, renamedTo).NextRow();
    }
    // The ids of the records that IsPending finds.
    std::vector<long long> PendingOf(const wxString& entityType, const wxString& key,
                                     const wxString& renamedTo = {});
    // Whether a record still to be processed tells of the key, or of a rename from it, before the
    // change of the record `id` at `time`: of one millisecond, the record taken in first.
    bool IsPendingBefore(const wxString& entityType, const wxString& key, long long time,
                         long long id)
    {
        return m_selectRecordOfKeyBefore.Query(entityType, key, time, id).NextRow() ||
               m_selectRenameFromBefore.Query(entityType, key, time, id).NextRow();
    }
    // The same, of a change no earlier than that.
    bool IsPendingSince(const wxString& entityType, const wxString& key, long long time,
                        long long id)
    {
        return m_selectRecordOfKeySince.Query(entityType, key, time, id).NextRow() ||
               m_selectRenameFromSince.Query(entityType, key, time, id).NextRow();
    }
    // Whether a record still to be processed, other than `besides`, renames something onto the key.
    bool IsRenameOntoPending(const wxString& entityType, const wxString& key, long long besides)
    {
        return m_selectRenameOnto.Query(entityType, key, besides).NextRow();
    }

private:
    static constexpr int kRecordsPerPage = 4096;

    wxString m_entityType;
    const char* m_traceChannel;
    KivCore::Statement m_selectHighestId;
    KivCore::Statement m_selectRealtimeChanges;
    KivCore::Statement m_selectRealtimeChangeDetails;
    KivCore::Statement m_deleteRealtimeChange;
    KivCore::Statement m_settleExchange;
    KivCore::Statement m_selectRenameFrom;
    KivCore::Statement m_selectOtherRenameFrom;
    KivCore::Statement m_selectRenameFromTo;
    KivCore::Statement m_selectRecordOfKey;
    KivCore::Statement m_selectRenameOnto;
    KivCore::Statement m_selectRecordOfKeyBefore;
    KivCore::Statement m_selectRenameFromBefore;
    KivCore::Statement m_selectRecordOfKeySince;
    KivCore::Statement m_selectRenameFromSince;
};

} // namespace KivPluginIm
