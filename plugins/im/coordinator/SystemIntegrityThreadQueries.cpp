/*
 * Answers queries for entities and events, and on the way deletes rows that the caller already
 * has. The last ID passed in serves as both cursor and receipt: rows above it are returned, and
 * rows up to it may be purged. Both queries run through Answer(), which gives each its own
 * connection and turns database exceptions into a failed result. Running scans cause a refusal,
 * except for event queries with a time window.
 */
#include "core/base/Encoding.h"
#include "plugins/im/coordinator/EntityReader.h"
#include "plugins/im/coordinator/ScanRecords.h"
#include "plugins/im/coordinator/SystemIntegrityThread.h"
#include "plugins/im/engine/StatsTimer.h"
#include "plugins/im/records/IntegrityEvent.h"

#include <algorithm>

// The queries for entities and for events.

namespace KivPluginIm {

using namespace KivCore;

namespace {

using Event = CIntegrityEvent;

constexpr long long kDefaultEventsToRetain = 64;
constexpr int kMaxEvents = 20000;

QueryResult Refusal()
{
    return {.status = QueryResult::kRefused, .message = "Integrity scan in progress"};
}

// Runs `read` on a connection of its own. It outwaits a busy database while the host stops too,
// since what is left is still to be shown then.
QueryResult Answer(CDom& dom, const char* operation, const auto& read)
{
    try {
        CSqliteDatabase db(kNoStop, Channel::kImThread);
        if (!db.Open(dom.GetWxString(Property::kDbPath)))
            return {.status = QueryResult::kFailed,
                    .message = "Error opening integrity monitoring database."};
        // The connection ends with this function, so read has to return a filled list and not
        // something that still depends on a cursor.
        return {.list = read(db)};
    } catch (const wxSQLite3Exception&) {
        ReportDatabaseError(dom, operation);
        return {.status = QueryResult::kFailed, .message = DescribeCurrentException()};
    }
}

// An open scan, running or not, may yet be undone, and that needs the versions it has replaced.
void PurgeDeliveredVersions(CSqliteDatabase& db, const CDom& dom, long long lastEntityId)
{
    // A row goes only if its ID is at most lastEntityId, it is an old version that meets the
    // cut-off from UnfollowedBefore(), and no scan is open. In SQLite a unary plus keeps a term
    // from being used for an index lookup. A failure is merely traced, so the query is still
    // answered and the rows stay for a later call.
    const StatsTimer timer;
    int count = 0;
    try {
        // The plus sign leads to the indexes of the old versions, in place of every delivered row.
        count = db.ExecuteUpdate(Sql("DELETE FROM ", Table<CSqlEntity>, " WHERE +",
                                     &CSqlEntity::m_entityId, "<=?1 AND ",
                                     IsUnfollowedOldVersion(2), " AND NOT EXISTS (SELECT * FROM ",
                                     Table<CSqlScan>, " WHERE ", IsOpen<CSqlScan>(), ")"),
                                 lastEntityId, UnfollowedBefore(db, dom));
        IncEntitiesDeletedCount(count);
    } catch (const wxSQLite3Exception&) {
        KIV_TRACE(Channel::kImThread,
                  "GetEntities() error deleting already commited entities from si.db: %s",
                  DescribeCurrentException());
    }
    KIV_TRACE_IF_SLOW(timer, "%u msec purging %d entity records.", count);
}

void Describe(const CSqlEntity& row, CEntity& entity)
{
    entity.Set(entity.m_id, row.m_entityId);
    entity.Set(entity.m_type, row.m_entityType);
    entity.Set(entity.m_integrityRuleId, row.m_integrityRuleId);
    entity.Set(entity.m_key, row.m_key);
    entity.Set(entity.m_fingerprinted, row.m_whenScanned);
    entity.Set(entity.m_fastHash, toHexString(AsBytes(row.m_attributeHash)));
}

std::unique_ptr<CEntitys> ReadEntities(const CDom& dom, CSqliteDatabase& db, long long lastEntityId,
                                       int maxEntities)
{
    // Shared by the query and by the count in the trace below, so that both refer to the same set
    // of rows.
    const wxString newerRows =
        Sql(" FROM ", Table<CSqlEntity>, " WHERE ", &CSqlEntity::m_entityId, ">?1");
    const StatsTimer timer;
    Cursor rows = db.ExecuteQuery(Sql("SELECT *", newerRows, " ORDER BY ", &CSqlEntity::m_entityId),
                                  lastEntityId);
    KIV_TRACE_IF_SLOW(timer, "%u msec fetching entity records.");

    EntityReader reader(dom, db, "GetEntities");
    auto entities = std::make_unique<CEntitys>();
    // std::cmp_less compares by value, so a limit of 0 or -1 gives an empty list. A plain
    // comparison would turn -1 into a huge unsigned number. Rows skipped by the reader are not
    // appended and so do not use up the limit.
    while (std::cmp_less(entities->size(), maxEntities)) {
        const CSqlEntity* row = reader.Next(rows);
        if (!row)
            break;
        CEntity& entity = entities->Append();
        Describe(*row, entity);
        reader.LoadAttributes(entity.m_attributes);
    }
    KIV_TRACE(Channel::kImThread,
              "GetEntities maxEntitiesToReturn %d processed %d rows out of %d rows rowsSkipped %d",
              maxEntities, entities->size(),
              db.ExecuteScalar("SELECT COUNT(*)" + newerRows, lastEntityId), reader.RowsSkipped());
    IncMetric(Metric::kEntitiesSentToKVC, static_cast<int>(entities->size()));
    return entities;
}

void PurgeDeliveredEvents(const CDom& dom, CSqliteDatabase& db, long long lastEventId)
{
    // The newest delivered IDs are held back from deletion. With 64 to retain and a last ID of
    // 100, events up to 36 go and 37 to 100 stay, while a last ID of 64 or less deletes nothing. A
    // negative setting counts as 0, which deletes everything delivered. Gaps in the IDs mean that
    // fewer rows are kept.
    const long long retained =
        std::max(dom.GET(Property::kEventsToRetain, kDefaultEventsToRetain), 0LL);
    if (lastEventId <= retained)
        return;
    const StatsTimer timer;
    int count = 0;
    try {
        count = db.ExecuteUpdate(
            Sql("DELETE FROM ", Table<Event>, " WHERE ", &Event::m_integrityEventId, "<=?1"),
            lastEventId - retained);
    } catch (const wxSQLite3Exception&) {
        KIV_TRACE(Channel::kImThread, "GetEvents() error deleting old events from si.db: %s",
                  DescribeCurrentException());
    }
    KIV_TRACE_IF_SLOW(timer, "%u msec purging %d integrity event records.", count);
}

Cursor SelectEvents(CSqliteDatabase& db, const EventQuery& query)
{
    const wxString id = Sql(&Event::m_integrityEventId);
    const wxString recorded = Sql(&Event::m_recorded);
    const wxString newerEvents = Sql("SELECT * FROM ", Table<Event>, " WHERE ", id, ">?1");
    // A limit of 0 or less still returns one event, and one above 20000 is cut to that.
    const int limit = std::clamp(query.maxEvents, 1, kMaxEvents);
    if (!query.HasWindow())
        return db.ExecuteQuery(Sql(newerEvents, " ORDER BY ", id, " LIMIT ?2"), query.lastEventId,
                               limit);
    // The inner query picks the latest events of the window and the outer one puts them back in ID
    // order. If events 5, 6 and 7 were recorded in that order and the limit is 2, this returns 6
    // and 7, whereas the query without a window returns 5 and 6. Both bounds are inclusive, and a
    // bound of 0 or less leaves its side open.
    return db.ExecuteQuery(
        Sql("SELECT * FROM (", newerEvents, " AND ", recorded, " BETWEEN ?3 AND ?4 ORDER BY ",
            recorded, " DESC, ", id, " DESC LIMIT ?2) ORDER BY ", id),
        query.lastEventId, limit, query.fromTime > 0 ? query.fromTime : LLONG_MIN,
        query.toTime > 0 ? query.toTime : LLONG_MAX);
}

std::unique_ptr<XMLObjectList> ReadEvents(CSqliteDatabase& db, const EventQuery& query)
{
    std::unique_ptr<XMLObjectList> events = std::make_unique<CIntegrityEvents>();
    if (query.HasWindow())
        events = std::make_unique<CSqlIntegrityEvents>();

    const StatsTimer timer;
    for (Cursor rows = SelectEvents(db, query); rows.NextRow();) {
        std::unique_ptr<XMLObject> item = events->CreateListElement();
        item->SQLLoad(rows);
        // The cast relies on both list types creating elements that derive from Event.
        const auto& event = static_cast<const Event&>(*item);
        // Reading stops at the first event that refers to an entity beyond the limit, instead of
        // skipping it. With a limit of 50 and events for entities 40, 55 and 45, only the first is
        // returned. Skipping would let the caller's last ID move past an event it never received.
        // A limit of 0 switches the test off.
        if (query.maxEntityId != 0 &&
            std::max(event.m_wasEntity, event.m_isEntity) > query.maxEntityId)
            break;
        events->Children().push_back(std::move(item));
    }
    KIV_TRACE_IF_SLOW(timer, "%u msec loading %d integrity event records.", events->size());
    return events;
}

} // namespace

QueryResult CSystemIntegrityThread::GetEntities(CDom& dom, long long lastEntityId,
                                                int maxEntitiesToReturn)
{
    if (dom.GET<bool>(Property::kBaselineScanRunning)) {
        KIV_TRACE(s_Trace, "GetEntities Baseline scan is in progress returning 0 entities");
        return Refusal();
    }
    if (dom.GET<bool>(Property::kScanRunning)) {
        KIV_TRACE(s_Trace,
                  "GetEntities: One or more IM scans are in progress. Returning 0 entities");
        return Refusal();
    }
    return Answer(dom, "GetEntities()", [&](CSqliteDatabase& db) {
        // A scan may have started since the tests above. The purge is then left out, but the
        // entities are still read.
        if (!dom.GET<bool>(Property::kScanRunning))
            PurgeDeliveredVersions(db, dom, lastEntityId);
        return ReadEntities(dom, db, lastEntityId, maxEntitiesToReturn);
    });
}

QueryResult CSystemIntegrityThread::GetEvents(CDom& dom, const EventQuery& query)
{
    if (dom.GET<bool>(Property::kScanRunning) && !query.HasWindow())
        return Refusal();
    return Answer(dom, "GetEvents()", [&](CSqliteDatabase& db) {
        // Purge and read share one transaction. A failed purge is swallowed and the events are
        // read all the same, while an exception from ReadEvents() leaves before the commit and is
        // reported by Answer().
        Transaction transaction(db, Transaction::Deferred);
        PurgeDeliveredEvents(dom, db, query.lastEventId);
        auto events = ReadEvents(db, query);
        transaction.Commit();
        return events;
    });
}

} // namespace KivPluginIm
