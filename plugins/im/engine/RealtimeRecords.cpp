#include "plugins/im/engine/RealtimeRecords.h"

#include "core/base/Log.h"
#include "plugins/im/engine/EntityChange.h"
#include "plugins/im/records/IdList.h"
#include "plugins/im/records/Sql.h"
#include "plugins/im/stats/Statistics.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

using Record = CSqlRealtimeChange;
using Columns = ChangeDetailColumns;

wxString FromRecordsWithDetails()
{
    return Sql(" FROM ", Table<Record>, " JOIN ", Table<CSqlChangeDetail>, " USING(",
               &Record::m_realtimeChangeId, ")");
}

wxString WhereKey()
{
    return Sql(" WHERE ", &Record::m_entityType, "=?1 AND ", &Record::m_keyCanonical, "=?2");
}

// Adds a name to a text of one name on each line, unless it is there.
void AddLine(wxString& lines, const wxString& name)
{
    if (!name.empty() && !(L'\n' + lines + L'\n').Contains(L'\n' + name + L'\n'))
        lines += lines.empty() ? name : L'\n' + name;
}

void MergeUpdate(CSqlRealtimeChangeDetail& run, const CSqlRealtimeChangeDetail& update)
{
    run.m_whenChangedFirst = std::min(run.m_whenChangedFirst, update.m_whenChangedFirst);
    run.m_whenChangedLast = std::max(run.m_whenChangedLast, update.m_whenChangedLast);
    AddLine(run.m_user, update.m_user);
    AddLine(run.m_process, update.m_process);
}

} // namespace

void CondenseChangeRecords(CSqlRealtimeChangeDetails& details)
{
    for (auto& item : std::exchange(details.Children(), {})) {
        const auto& detail = static_cast<const CSqlRealtimeChangeDetail&>(*item);
        CSqlRealtimeChangeDetail* previous =
            details.empty() ? nullptr : &details[details.size() - 1];
        const bool isFurtherUpdate = previous && detail.m_change == ChangeCode::Update;

        if (isFurtherUpdate && previous->m_change == ChangeCode::Update)
            MergeUpdate(*previous, detail);
        else if (!isFurtherUpdate || !detail.IsAnonymous())
            details.Children().push_back(std::move(item));
    }
}

const char* ChangeName(ChangeCode code)
{
    return IsOperation(code) ? WordsFor(code).title : "";
}

RealtimeRecords::RealtimeRecords(CSqliteDatabase& db, const wxString& entityType,
                                 const char* traceChannel)
    : m_entityType(entityType), m_traceChannel(traceChannel)
{
    m_selectHighestId = db.PreparePersistentStatement(
        Sql("SELECT ifnull(max(", &Record::m_realtimeChangeId, "),0) FROM ", Table<Record>));
    // Changes of one millisecond are told apart by the order in which they were stored.
    m_selectRealtimeChangeKeys = db.PreparePersistentStatement(
        Sql("SELECT ", &Record::m_keyCanonical, FromRecordsWithDetails(), " WHERE ",
            &Record::m_entityType, "=?1 AND ", &Record::m_realtimeChangeId,
            "<=?2 GROUP BY 1 ORDER BY MIN(", &Columns::m_whenChangedLast, "),MIN(",
            Table<CSqlChangeDetail>, ".ROWID) LIMIT ", kKeysPerPage));
    m_selectRealtimeChangeDetails = db.PreparePersistentStatement(
        Sql("SELECT *", FromRecordsWithDetails(), WhereKey(), " ORDER BY ",
            &Columns::m_whenChangedFirst, ",", Table<CSqlChangeDetail>, ".ROWID"));
    m_deleteRealtimeChanges =
        db.PreparePersistentStatement(Sql("DELETE FROM ", Table<Record>, WhereKey()));
    m_selectRecord =
        db.PreparePersistentStatement(Sql("SELECT 1 FROM ", Table<Record>, WhereKey()));
    // CROSS JOIN makes the search start from the old key.
    m_selectRenameFrom = db.PreparePersistentStatement(
        Sql("SELECT 1 FROM ", Table<CSqlChangeDetail>, " CROSS JOIN ", Table<Record>, " USING(",
            &Record::m_realtimeChangeId, ") WHERE ", &Record::m_entityType, "=?1 AND ",
            &Columns::m_keyCanonicalOld, "=?2"));
}

long long RealtimeRecords::HighestId()
{
    Cursor row = m_selectHighestId.Query();
    row.NextRow();
    return row.GetInt64(0);
}

std::vector<wxString> RealtimeRecords::LoadKeys(long long highestId)
{
    std::vector<wxString> keys;
    for (Cursor rows = m_selectRealtimeChangeKeys.Query(m_entityType, highestId); rows.NextRow();)
        keys.push_back(rows.GetString(0));
    return keys;
}

Int64Set RealtimeRecords::LoadDetails(const wxString& key, CSqlRealtimeChangeDetails& details)
{
    const Int64Set setIds = LoadAllDetails(key, details);
    const size_t before = details.size();
    CondenseChangeRecords(details);
    if (details.size() != before) {
        IncMetric(Metric::kRealtimeDroppedCondensing, static_cast<int>(before - details.size()));
        KIV_TRACE(m_traceChannel, "Condensed %u realtime changes down to %u", before,
                  details.size());
    }
    return setIds;
}

Int64Set RealtimeRecords::LoadAllDetails(const wxString& key, CSqlRealtimeChangeDetails& details)
{
    Int64Set setIds;
    for (Cursor rows = m_selectRealtimeChangeDetails.Query(m_entityType, key); rows.NextRow();) {
        CSqlRealtimeChangeDetail& detail = details.Append();
        detail.SQLLoad(rows);
        KIV_TRACE(
            m_traceChannel, "RealtimeChange %s Key %s WhenChangedFirst %ld WhenChangedLast %ld",
            ChangeName(detail.m_change), key, detail.m_whenChangedFirst, detail.m_whenChangedLast);

        std::optional<Int64Set> ids = fromList(detail.m_entitySetIds);
        if (!ids)
            LogError("Error parsing entitySetIds in realtime change records for %s %s",
                     m_entityType, key);
        if (ids && !ids->empty())
            setIds.merge(*ids);
        else
            details.Children().pop_back();
    }
    return setIds;
}

bool RealtimeRecords::IsRenamePending(const wxString& entityType, const wxString& oldKey)
{
    return m_selectRenameFrom.Query(entityType, oldKey).NextRow();
}

} // namespace KivPluginIm
