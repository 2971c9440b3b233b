#include "plugins/im/engine/RealtimeRecords.h"

#include "core/base/Log.h"
#include "plugins/im/engine/EntityChange.h"
#include "plugins/im/records/IdList.h"
#include "plugins/im/records/Sql.h"
#include "plugins/im/stats/Statistics.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

using Change = CSqlRealtimeChange;
using Columns = ChangeDetailColumns;

wxString FromRecordsWithDetails()
{
    return Sql(" FROM ", Table<Change>, " JOIN ", Table<CSqlChangeDetail>, " USING(",
               &Change::m_realtimeChangeId, ")");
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

// Whether the two paths name entries of one directory.
bool IsInSameDirectory(const wxString& path, const wxString& other)
{
    const size_t slash = path.rfind(L'/');
    return slash != wxString::npos && other.rfind(L'/') == slash &&
           path.compare(0, slash, other, 0, slash) == 0;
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
        Sql("SELECT ifnull(max(", &Change::m_realtimeChangeId, "),0) FROM ", Table<Change>));
    // Changes of one millisecond are told apart by the order in which they were stored.
    m_selectRealtimeChanges = db.PreparePersistentStatement(
        Sql("SELECT ", &Change::m_realtimeChangeId, ",", &Change::m_keyCanonical, ",sum(",
            &Columns::m_change, "=", static_cast<int>(ChangeCode::Rename), "),max(CASE WHEN ",
            &Columns::m_change, "=", static_cast<int>(ChangeCode::Rename), " THEN ",
            &Columns::m_keyCanonicalOld, " END)", FromRecordsWithDetails(), " WHERE ",
            &Change::m_entityType, "=?1 AND ", &Change::m_realtimeChangeId,
            "<=?2 GROUP BY 1 ORDER BY MIN(", &Columns::m_whenChangedLast, "),MIN(",
            Table<CSqlChangeDetail>, ".ROWID) LIMIT ", kRecordsPerPage));
    // In the order in which they were stored, which the index gives without a sort.
    m_selectRealtimeChangeDetails = db.PreparePersistentStatement(
        Sql("SELECT *", FromRecordsWithDetails(), " WHERE ", &Change::m_realtimeChangeId,
            "=?1 ORDER BY ", Table<CSqlChangeDetail>, ".ROWID"));
    m_deleteRealtimeChange = db.PreparePersistentStatement(
        Sql("DELETE FROM ", Table<Change>, " WHERE ", &Change::m_realtimeChangeId, "=?1"));
    // CROSS JOIN makes the search start from the old key.
    m_selectRecordOfKey = db.PreparePersistentStatement(
        Sql("SELECT ", &Change::m_realtimeChangeId, " FROM ", Table<Change>, " WHERE ",
            &Change::m_entityType, "=?1 AND ", &Change::m_keyCanonical, "=?2"));
    m_selectRenameOnto = db.PreparePersistentStatement(
        Sql("SELECT 1", FromRecordsWithDetails(), " WHERE ", &Change::m_entityType, "=?1 AND ",
            &Change::m_keyCanonical, "=?2 AND ", &Columns::m_change, "=",
            static_cast<int>(ChangeCode::Rename), " AND ", &Change::m_realtimeChangeId, "<>?3"));
    m_selectRenameFrom = db.PreparePersistentStatement(
        Sql("SELECT 1 FROM ", Table<CSqlChangeDetail>, " CROSS JOIN ", Table<Change>, " USING(",
            &Change::m_realtimeChangeId, ") WHERE ", &Change::m_entityType, "=?1 AND ",
            &Columns::m_keyCanonicalOld, "=?2 AND (", &Change::m_keyCanonical, "<>?3 OR ",
            &Columns::m_exchange, " IS NOT ", static_cast<int>(ExchangeHalf::Second), ")"));
    m_selectOtherRenameFrom = db.PreparePersistentStatement(
        Sql("SELECT ", &Change::m_realtimeChangeId, " FROM ", Table<CSqlChangeDetail>,
            " CROSS JOIN ", Table<Change>, " USING(", &Change::m_realtimeChangeId, ") WHERE ",
            &Change::m_entityType, "=?1 AND ", &Columns::m_keyCanonicalOld, "=?2 AND (",
            &Change::m_keyCanonical, "<>?3 OR ", &Columns::m_exchange, " NOTNULL)"));
    m_selectRenameFromTo = db.PreparePersistentStatement(
        Sql("SELECT 1 FROM ", Table<CSqlChangeDetail>, " CROSS JOIN ", Table<Change>, " USING(",
            &Change::m_realtimeChangeId, ") WHERE ", &Change::m_entityType, "=?1 AND ",
            &Columns::m_keyCanonicalOld, "=?2 AND ", &Change::m_keyCanonical, "=?3 AND ",
            &Columns::m_change, "=", static_cast<int>(ChangeCode::Rename), " AND ", "ifnull(",
            &Columns::m_exchange, ",", static_cast<int>(ExchangeHalf::None),
            ")=", static_cast<int>(ExchangeHalf::None), " LIMIT 1"));
    const wxString before =
        Sql("(", &Columns::m_whenChangedFirst, "<?3 OR (", &Columns::m_whenChangedFirst, "=?3 AND ",
            &Change::m_realtimeChangeId, "<?4))");
    const auto prepareByTime = [&](Statement& ofKey, Statement& renameFrom, const wxString& when) {
        ofKey = db.PreparePersistentStatement(
            Sql("SELECT 1", FromRecordsWithDetails(), " WHERE ", &Change::m_entityType, "=?1 AND ",
                &Change::m_keyCanonical, "=?2 AND ", when, " LIMIT 1"));
        renameFrom = db.PreparePersistentStatement(
            Sql("SELECT 1 FROM ", Table<CSqlChangeDetail>, " CROSS JOIN ", Table<Change>, " USING(",
                &Change::m_realtimeChangeId, ") WHERE ", &Change::m_entityType, "=?1 AND ",
                &Columns::m_keyCanonicalOld, "=?2 AND ", when, " LIMIT 1"));
    };
    prepareByTime(m_selectRecordOfKeyBefore, m_selectRenameFromBefore, before);
    prepareByTime(m_selectRecordOfKeySince, m_selectRenameFromSince, "NOT " + before);
    m_settleExchange = db.PreparePersistentStatement(
        Sql("UPDATE ", Table<CSqlChangeDetail>, " SET ", &Columns::m_exchange, "=",
            static_cast<int>(ExchangeHalf::Second), " WHERE ",
            &CSqlChangeDetail::m_realtimeChangeId, "=?1"));
}

long long RealtimeRecords::HighestId()
{
    Cursor row = m_selectHighestId.Query();
    row.NextRow();
    return row.GetInt64(0);
}

std::vector<RealtimeRecords::Record> RealtimeRecords::LoadRecords(long long highestId)
{
    std::vector<Record> records;
    for (Cursor rows = m_selectRealtimeChanges.Query(m_entityType, highestId); rows.NextRow();) {
        const wxString key = rows.GetString(1);
        const long long renames = rows.GetInt64(2);
        records.push_back(
            {rows.GetInt64(0), key,
             renames > 1 || (renames == 1 && !IsInSameDirectory(key, rows.GetString(3)))});
    }
    return records;
}

void RealtimeRecords::LoadDetails(long long id, Loaded& loaded)
{
    LoadAllDetails(id, loaded);
    const size_t before = loaded.details.size();
    CondenseChangeRecords(loaded.details);
    if (loaded.details.size() != before) {
        IncMetric(Metric::kRealtimeDroppedCondensing,
                  static_cast<int>(before - loaded.details.size()));
        KIV_TRACE(m_traceChannel, "Condensed %u realtime changes down to %u", before,
                  loaded.details.size());
    }
}

void RealtimeRecords::LoadAllDetails(long long id, Loaded& loaded)
{
    for (Cursor rows = m_selectRealtimeChangeDetails.Query(id); rows.NextRow();) {
        CSqlRealtimeChangeDetail& detail = loaded.details.Append();
        detail.SQLLoad(rows);
        loaded.lastChanged = std::max(loaded.lastChanged, detail.m_whenChangedLast);
        KIV_TRACE(m_traceChannel,
                  "RealtimeChange %s Key %s WhenChangedFirst %ld WhenChangedLast %ld",
                  ChangeName(detail.m_change), detail.m_keyCanonical, detail.m_whenChangedFirst,
                  detail.m_whenChangedLast);

        std::optional<Int64Set> ids = fromList(detail.m_entitySetIds);
        if (!ids)
            LogError("Error parsing entitySetIds in realtime change records for %s %s",
                     m_entityType, detail.m_keyCanonical);
        if (ids && !ids->empty())
            loaded.setIds.merge(*ids);
        else
            loaded.details.Children().pop_back();
    }
    // The earliest change first; those of one millisecond as they were stored.
    const auto changedFirst = [](const auto& detail) -> long long {
        return static_cast<const CSqlRealtimeChangeDetail&>(*detail).m_whenChangedFirst;
    };
    if (!std::ranges::is_sorted(loaded.details.Children(), {}, changedFirst))
        std::ranges::stable_sort(loaded.details.Children(), {}, changedFirst);
}

std::vector<long long> RealtimeRecords::PendingOf(const wxString& entityType, const wxString& key,
                                                  const wxString& renamedTo)
{
    std::vector<long long> ids;
    for (Cursor rows = m_selectRecordOfKey.Query(entityType, key); rows.NextRow();)
        ids.push_back(rows.GetInt64(0));
    for (Cursor rows = m_selectOtherRenameFrom.Query(entityType, key, renamedTo); rows.NextRow();)
        ids.push_back(rows.GetInt64(0));
    return ids;
}

bool RealtimeRecords::IsRenamePending(const wxString& entityType, const wxString& oldKey,
                                      const wxString& exchangedWith)
{
    return m_selectRenameFrom.Query(entityType, oldKey, exchangedWith).NextRow();
}

} // namespace KivPluginIm
