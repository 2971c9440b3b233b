#pragma once

#include "core/database/SqliteDatabase.h"
#include "plugins/im/records/RealtimeChange.h"

namespace KivPluginIm {

// Merges each run of updates into one that names all its users and processes, one on a line. An
// update that names neither is dropped where it follows a change of another kind.
void CondenseChangeRecords(CSqlRealtimeChangeDetails& details);

// "Created", "Updated", "Deleted" or "Renamed"; empty for any other code.
const char* ChangeName(ChangeCode code);

// The change records that the receivers have moved into the integrity database.
class RealtimeRecords
{
public:
    RealtimeRecords(KivCore::CSqliteDatabase& db, const wxString& entityType,
                    const char* traceChannel);

    // The records up to this id are those that were there first.
    long long HighestId();
    // The first page of the keys of the entity type that have such a record, the earliest change
    // first. Once a key's records are gone, the next page takes up where this one ended.
    std::vector<wxString> LoadKeys(long long highestId);
    // Appends the condensed details of a key, oldest first, and returns the sets they name. Records
    // without a usable list of sets are passed over.
    Int64Set LoadDetails(const wxString& key, CSqlRealtimeChangeDetails& details);
    // The same, without condensing.
    Int64Set LoadAllDetails(const wxString& key, CSqlRealtimeChangeDetails& details);
    // Returns the number of records.
    int Delete(const wxString& key) { return m_deleteRealtimeChanges.Execute(m_entityType, key); }

    bool HasRecord(const wxString& key)
    {
        return m_selectRecord.Query(m_entityType, key).NextRow();
    }
    // Whether a rename that is still to be processed will take over the key's versions.
    bool IsRenamePending(const wxString& entityType, const wxString& oldKey);

private:
    static constexpr int kKeysPerPage = 4096;

    wxString m_entityType;
    const char* m_traceChannel;
    KivCore::Statement m_selectHighestId;
    KivCore::Statement m_selectRealtimeChangeKeys;
    KivCore::Statement m_selectRealtimeChangeDetails;
    KivCore::Statement m_deleteRealtimeChanges;
    KivCore::Statement m_selectRecord;
    KivCore::Statement m_selectRenameFrom;
};

} // namespace KivPluginIm
