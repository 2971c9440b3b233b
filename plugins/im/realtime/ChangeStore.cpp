#include "plugins/im/realtime/ChangeStore.h"

#include "core/base/Log.h"
#include "plugins/im/realtime/SideTables.h"
#include "plugins/im/records/Entity.h"
#include "plugins/im/records/IdList.h"

#include <sqlite3.h>
#include <wx/filename.h>

#include <cstdio>

namespace KivPluginIm {

using namespace KivCore;

namespace {

wxString SideFilePath(const wxString& dbPath)
{
    wxFileName path(dbPath);
    path.SetName(ChangeStore::s_OnChangeDb);
    return path.GetFullPath();
}

void SetUnlessEmpty(XMLObject& row, wxString& member, const wxString& text)
{
    if (!text.empty())
        row.Set(member, text);
}

// Without ids, the row of a negative cache. `insert` is a prepared statement or the table. Returns
// the id of the row.
long long InsertRecord(CSqliteDatabase& db, auto& insert, const CHostMetaData& entity,
                       const Int64Set& entitySetIds)
{
    CSqlRealtimeChange row;
    row.Set(row.m_entityType, entity.m_type);
    row.Set(row.m_keyCanonical, entity.m_key);
    if (!entitySetIds.empty())
        row.Set(row.m_entitySetIds, toList(entitySetIds));
    row.SQLInsert(db, insert);
    return row.m_realtimeChangeId;
}

} // namespace

ChangeStore::ChangeStore(const CDom& dom, ReceiverSettings settings,
                         RepeatedFailureLog::Clock clock)
    : m_dom(dom),
      m_settings(std::move(settings)),
      m_moveFailures("Error moving data from the onChange database to the main database: %s",
                     "Moving data from the onChange database to the main database works again, "
                     "after %d failures",
                     std::move(clock))
{
}

void ChangeStore::Connect()
{
    KIV_TRACE(kOnChangeTrace, "Opening db: %s", m_settings.dbPath);
    if (!m_db.Open(m_settings.dbPath))
        throw wxSQLite3Exception(SQLITE_CANTOPEN, m_db.OpenError());
}

void ChangeStore::CreateSideDatabase()
{
    const wxString sideFile = SideFilePath(m_settings.dbPath);
    KIV_TRACE(kOnChangeTrace, "Removing the old onChange database");
    std::remove(ToBytes(sideFile).c_str());

    m_db.AttachDatabase(m_settings.useMemoryDb ? wxString(":memory:") : sideFile, s_OnChangeDb);
    // A side file never outlives its receiver, so nothing in it needs to reach the disk.
    m_db.ExecuteScript(
        Format("PRAGMA %1$s.journal_mode=MEMORY; PRAGMA %1$s.synchronous=OFF;", s_OnChangeDb));
    // Goes on without these: a side file that could not be removed may hold the tables already,
    // and without the marker rows only the changes of the database files are no longer dropped.
    try {
        m_db.CloneTableSchema("main", s_OnChangeDb, CSqlRealtimeChanges::ElementName());
        m_db.CloneTableSchema("main", s_OnChangeDb, CSqlChangeDetails::ElementName());
        AddMarkerRows();
    } catch (const wxSQLite3Exception&) {
        LogError("Error preparing the onChange database: %s", DescribeCurrentException());
    }
    PrepareSqlStatements();
}

void ChangeStore::AddMarkerRows()
{
    const wxString table = SideTable<CSqlRealtimeChange>();
    const auto addMarker = [&](const wxString& path) {
        m_markerMaxId = InsertRecord(m_db, table, {CSqlFileEntitySet::EntityType(), path}, {});
    };
    addMarker(m_settings.dbPath);
    if (!m_settings.useMemoryDb)
        addMarker(SideFilePath(m_settings.dbPath));
}

void ChangeStore::PrepareSqlStatements()
{
    const auto prepare = [&](const auto&... pieces) {
        return m_db.PreparePersistentStatement(Sql(pieces...));
    };
    const wxString changes = SideTable<CSqlRealtimeChange>();
    const wxString details = SideTable<CSqlChangeDetail>();
    const wxString id = Sql(&CSqlChangeDetail::m_realtimeChangeId);
    const wxString first = Sql(&CSqlChangeDetail::m_whenChangedFirst);
    const wxString last = Sql(&CSqlChangeDetail::m_whenChangedLast);

    const wxString key = Sql(&CSqlRealtimeChange::m_keyCanonical);
    m_selectWaitingRecords =
        prepare("SELECT ", id, ",", &CSqlRealtimeChange::m_entityType, ",", key, ",min(", first,
                "),max(", last, "),max(", &CSqlChangeDetail::m_keyCanonicalOld, "),max(",
                &CSqlChangeDetail::m_exchange, ") NOTNULL FROM ", details, " JOIN ", changes,
                " USING (", id, ") GROUP BY ", id, " ORDER BY ", id);
    m_selectRealtimeChange =
        prepare("SELECT ", id, ",", &CSqlRealtimeChange::m_entitySetIds, " NOTNULL FROM ", changes,
                " WHERE ", &CSqlRealtimeChange::m_entityType, "=?1 AND ", key, "=?2 ORDER BY ", id,
                " DESC LIMIT 1");
    // The key ?1, and those from ?2 up to but not including ?3, of either type that has paths. Two
    // searches of the index: with the two joined by OR, every record of the type would be read.
    const wxString withPaths = Sql(" FROM ", changes, " WHERE ", &CSqlRealtimeChange::m_entityType,
                                   " IN ('", CSqlFileEntitySet::EntityType(), "','",
                                   CSqlDirectoryEntitySet::EntityType(), "') AND ");
    m_selectRecordsAtOrBelow = prepare("SELECT ", id, withPaths, key, "=?1 UNION ALL SELECT ", id,
                                       withPaths, key, ">=?2 AND ", key, "<?3");
    m_selectChangeDetails = prepare("SELECT ROWID,* FROM ", details, " WHERE ", id, "=?1 ORDER BY ",
                                    first, " DESC, ROWID DESC");
    m_selectBaselineSets =
        prepare("SELECT ", &CSqlEntity::m_entitySetId, " FROM ", Table<CSqlEntity>, " WHERE ",
                &CSqlEntity::m_entityType, "=?1 AND ", &CSqlEntity::m_keyCanonical, "=?2 AND ",
                &CSqlEntity::m_supercededBy, " ISNULL");
    m_insertChangeDetail = prepare(CSqlChangeDetail().GetSQLInsertStatement(details));
    m_insertRealtimeChange = prepare(CSqlRealtimeChange().GetSQLInsertStatement(changes));
    const wxString columns =
        Sql(&CSqlRealtimeChange::m_entityType, ",", key, ",", &CSqlRealtimeChange::m_entitySetIds);
    m_copyRealtimeChange = prepare("INSERT INTO ", changes, "(", columns, ") SELECT ", columns,
                                   " FROM ", changes, " WHERE ", id, "=?1");
    m_pruneCachedRecords =
        prepare("DELETE FROM ", changes, " WHERE ", &CSqlRealtimeChange::m_entitySetIds,
                " ISNULL AND ROWID>?1 AND ROWID<(SELECT seq-?2 FROM ", s_OnChangeDb,
                ".sqlite_sequence WHERE name='", CSqlRealtimeChanges::ElementName(), "')");
    m_updateWhenChangedLast = prepare("UPDATE ", details, " SET ", last, "=?1 WHERE ROWID=?2");
}

std::optional<ChangeStore::Record> ChangeStore::FindRecord(const CHostMetaData& entity)
{
    Cursor row = m_selectRealtimeChange.Query(entity.m_type, entity.m_key);
    if (!row.NextRow() || IsSealed(row.GetInt64(0)))
        return std::nullopt;
    return Record{.id = row.GetInt64(0), .isWanted = row.GetInt(1) != 0};
}

ChangeStore::Record ChangeStore::AddRecord(const CHostMetaData& entity,
                                           const Int64Set& entitySetIds)
{
    return {.id = InsertRecord(m_db, m_insertRealtimeChange, entity, entitySetIds),
            .isWanted = !entitySetIds.empty()};
}

bool ChangeStore::AddChange(const Record& found, const ChangeDetailColumns& change)
{
    Record record = found;
    if (change.m_change == ChangeCode::Rename && !change.m_keyCanonicalOld.empty()) {
        // A rename is a record of its own.
        SealRecordsAtOrBelow(change.m_keyCanonicalOld);
        if (m_selectChangeDetails.Query(record.id).NextRow()) {
            Seal(record.id);
            m_copyRealtimeChange.Execute(record.id);
            record.id = m_db.LastInsertRowId();
        }
        Seal(record.id);
    } else if (Condense(record, change)) {
        return false;
    }

    CSqlChangeDetail row;
    row.Set(row.m_realtimeChangeId, record.id);
    row.Set(row.m_change, change.m_change);
    row.Set(row.m_whenChangedFirst, change.m_whenChangedFirst);
    row.Set(row.m_whenChangedLast, change.m_whenChangedLast);
    SetUnlessEmpty(row, row.m_keyCanonicalOld, change.m_keyCanonicalOld);
    SetUnlessEmpty(row, row.m_user, change.m_user);
    SetUnlessEmpty(row, row.m_process, change.m_process);
    if (change.m_exchange != ExchangeHalf::None)
        row.Set(row.m_exchange, change.m_exchange);
    row.SQLInsert(m_db, m_insertChangeDetail);
    return true;
}

// Looks among the newest details, as far back as they are of the change's kind, for one that says
// the same, and extends it. A rename from another key says more: that key is left as well.
bool ChangeStore::Condense(const Record& record, const ChangeDetailColumns& change)
{
    CSqlChangeDetail detail;
    Cursor details = m_selectChangeDetails.Query(record.id);
    while (details.NextRow()) {
        detail.SQLLoad(details);
        if (detail.m_change != change.m_change)
            return false;
        if (detail.m_user == change.m_user && detail.m_process == change.m_process &&
            detail.m_keyCanonicalOld == change.m_keyCanonicalOld) {
            m_updateWhenChangedLast.Execute(change.m_whenChangedLast, details.GetInt64(0));
            return true;
        }
    }
    return false;
}

void ChangeStore::SealRecordsAtOrBelow(const wxString& key)
{
    const wxString below = key + L'/';
    for (Cursor rows = m_selectRecordsAtOrBelow.Query(key, below, key + L'0'); rows.NextRow();)
        Seal(rows.GetInt64(0));
}

ChangeStore::Intake::Intake(ChangeStore& store)
    : m_store(store), m_transaction(store.m_db, Transaction::Deferred)
{
}

ChangeStore::Intake::~Intake()
{
    m_store.m_sealedInIntake.clear();
}

void ChangeStore::Intake::Commit()
{
    m_transaction.Commit();
    m_store.m_sealed.merge(m_store.m_sealedInIntake);
}

Int64Set ChangeStore::LoadBaselineSets(const CHostMetaData& entity)
{
    Int64Set entitySetIds;
    for (Cursor rows = m_selectBaselineSets.Query(entity.m_type, entity.m_key); rows.NextRow();)
        entitySetIds.insert(rows.GetInt64(0));
    return entitySetIds;
}

} // namespace KivPluginIm
