/*
 * Turns each change into a database row or a JSON document, and into a syslog line where one is
 * wanted. Report writes the row at once but queues documents and lines, which Deliver later sends
 * or Discard drops. Each transaction must therefore end in one of these two, which also clear the
 * attributes remembered by entity id.
 */
#include "plugins/im/engine/EventReporter.h"

#include "core/base/Clock.h"
#include "core/base/Log.h"
#include "plugins/im/engine/ChangeDescription.h"
#include "plugins/im/engine/JsonEvent.h"
#include "plugins/im/stats/HostNames.h"
#include "plugins/im/stats/Statistics.h"

namespace KivPluginIm {

using namespace KivCore;

EventReporter::EventReporter(CDom& dom, CSqliteDatabase& db, ScannerStatements& statements,
                             const wxString& entityType, const char* traceChannel)
    : m_dom(dom),
      m_db(db),
      m_statements(statements),
      m_entityType(entityType),
      m_traceChannel(traceChannel),
      m_syslog(dom, db, traceChannel)
{
}

void EventReporter::Report(EntityChange change)
{
    // Fixed once here, so that the row, the document and the syslog line all carry the same time.
    if (change.recorded == 0)
        change.recorded = TimeNowMillis();

    const bool asJson = GetEventMode() == EventMode::Denormalized;
    const bool isUpdate = change.code == ChangeCode::Update && change.IsComplete();
    AttributeValues was;
    AttributeValues is;
    // A row needs attributes only to describe an update, so other changes in normalized mode are
    // spared the queries.
    if (asJson || isUpdate) {
        was = LoadAttributes(change.was);
        is = LoadAttributes(change.is);
    }

    ChangeDescription description;
    if (isUpdate) {
        // A document holds the values themselves.
        description = GetUpdatedEventDescription(was, is, m_dom.IsProtectingWindows(), !asJson);
        // Leaves before anything is queued or inserted, so a dropped update has neither row,
        // document nor syslog line. The new version is there to be marked, since only a complete
        // update gets this far.
        if (description.names.empty()) {
            change.is->Set(change.is->m_eventDropped, 1);
            change.is->SQLUpdate(m_statements.updateEntity);
            return;
        }
    }

    // Added first and filled in place, then taken back below if there is nothing to send, as in
    // normalized mode with syslog off. Nothing else may be added to the queue in between, or the
    // reference could dangle.
    Waiting& waiting = m_waiting.emplace_back();
    if (asJson) {
        // A directory scanner also reports the files of a renamed directory.
        const wxString& entityType = change.Latest() ? change.Latest()->m_entityType : m_entityType;
        waiting.json = FormatJsonEvent(change, entityType, was, is, m_traceChannel);
    } else {
        ReportNormalizedIntegrityEvent(change, description.lines);
    }
    // Formatted now and not in Deliver, because the change only points to its entities, while the
    // queued message holds its own text.
    waiting.syslog = m_syslog.SyslogPrepare(change, description.names);
    if (waiting.json.empty() && !waiting.syslog)
        m_waiting.pop_back();
}

void EventReporter::Deliver()
{
    m_remembered.clear();
    // Emptied before anything is sent, so that a refusal, which leaves by an exception, does not
    // carry these events over into the next transaction.
    std::vector<Waiting> waiting = std::exchange(m_waiting, {});
    std::vector<std::string> documents;
    for (Waiting& event : waiting) {
        if (!event.json.empty())
            documents.push_back(std::move(event.json));
    }
    // What is not sent when the documents are refused goes with the rollback.
    if (!documents.empty())
        ReportDenormalizedIntegrityEvents(documents);
    // Reached only when the documents were not refused. A line that cannot be sent does not stop
    // those after it.
    for (const Waiting& event : waiting) {
        if (event.syslog)
            m_syslog.SyslogSend(*event.syslog);
    }
}

void EventReporter::Discard()
{
    m_waiting.clear();
    m_remembered.clear();
}

void EventReporter::RememberAttributes(long long entityId, AttributeValues attributes)
{
    if (m_remembers)
        Remember(entityId, std::move(attributes));
}

void EventReporter::RememberCopy(long long copyId, long long originalId)
{
    if (!m_remembers)
        return;
    // The attributes are passed by value, so they are copied before Remember can clear the map
    // that holds the original. If the original is not known, any entry under the copy's id is
    // removed, and the next load reads the stored attributes instead.
    if (const auto original = m_remembered.find(originalId); original != m_remembered.end())
        Remember(copyId, original->second);
    else
        m_remembered.erase(copyId);
}

void EventReporter::Remember(long long entityId, AttributeValues attributes)
{
    // At the limit a new id empties the whole map, which then holds just that one entry; replacing
    // a known id clears nothing. This loses no data, as LoadAttributes queries again for what it
    // does not find.
    if (m_remembered.size() >= kMaxRemembered && !m_remembered.contains(entityId))
        m_remembered.clear();
    m_remembered.insert_or_assign(entityId, std::move(attributes));
}

// Returns a copy and not a reference into the map: loading the second version of a change may
// clear the map while the first is still in use.
AttributeValues EventReporter::LoadAttributes(const CSqlEntity* entity)
{
    AttributeValues attributes;
    if (!entity)
        return attributes;
    if (const auto known = m_remembered.find(entity->m_entityId); known != m_remembered.end())
        return known->second;

    for (Cursor row = m_statements.selectEntityAttributes.Query(entity->m_entityId); row.NextRow();)
        attributes.push_back({std::string(row.GetBytes(0)), std::string(row.GetBytes(1)),
                              std::string(row.GetBytes(2))});
    if (m_remembers)
        Remember(entity->m_entityId, attributes);
    return attributes;
}

void EventReporter::ReportNormalizedIntegrityEvent(const EntityChange& change,
                                                   const wxString& description)
{
    // The same row object serves all events, so it must go back to its defaults first, or a
    // creation could inherit the old version, user or process of the event before it.
    CSqlIntegrityEvent& row = m_row;
    // An empty text leaves the column at its default instead of setting it to an empty string.
    const auto setUnlessEmpty = [&](wxString& column, const wxString& text) {
        if (!text.empty())
            row.Set(column, text);
    };

    row.SetToDefaults();
    row.Set(row.m_recorded, change.recorded);
    row.Set(row.m_status, CSqlIntegrityEvent::kNoStatus);
    row.Set(row.m_integrityRuleId, static_cast<int>(change.integrityRuleId));
    row.Set(row.m_change, change.code);
    if (change.was)
        row.Set(row.m_wasEntity, change.was->m_entityId);
    if (change.is)
        row.Set(row.m_isEntity, change.is->m_entityId);
    if (const CSqlEntity* latest = change.Latest()) {
        row.Set(row.m_entityType, latest->m_entityType);
        row.Set(row.m_severity, latest->m_integrityRuleSeverity);
    }
    if (const auto key = change.Key())
        row.Set(row.m_key, *key);
    setUnlessEmpty(row.m_user, change.user);
    setUnlessEmpty(row.m_process, change.process);
    setUnlessEmpty(row.m_description, description);

    KIV_TRACE(m_traceChannel, "ReportIntegrityEvent() producing normalized event (changeType %d)",
              change.code);
    row.SQLInsert(m_db, m_statements.insertIntegrityEvent);
}

// Hands the whole batch to each transport that is switched on. One that accepts is enough: if the
// first refuses and the second accepts, the call succeeds, because a rollback would make the
// second get the same changes again. With no transport switched on, nothing is refused and nothing
// is thrown.
void EventReporter::ReportDenormalizedIntegrityEvents(std::span<const std::string> documents)
{
    for (const std::string& json : documents)
        KIV_TRACE(m_traceChannel, "json event, len=%lu string is: %s", json.size(), json);

    bool accepted = false;
    bool refused = false;
    const auto note = [&](bool written) {
        (written ? accepted : refused) = true;
        if (!written)
            KIV_TRACE(m_traceChannel, "json event could not be written to Events DB");
    };
    if (m_dom.IsEventOverIoT(kPluginName))
        note(m_dom.IoTEventWrite(documents));
    if (m_dom.IsEventOverHeartbeat(kPluginName))
        note(m_dom.EventWrite(documents));
    if (refused && !accepted)
        throw EventRefused();
}

} // namespace KivPluginIm
