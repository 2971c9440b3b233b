#pragma once

#include "plugins/im/engine/CefSender.h"
#include "plugins/im/engine/ScannerStatements.h"
#include "plugins/im/records/IntegrityEvent.h"

#include <stdexcept>
#include <vector>

namespace KivPluginIm {

// No transport of the host would take an event. The change must not be accepted: roll back, so
// that a later scan finds it again. The step machine does so and aborts the subscan.
class EventRefused : public std::runtime_error
{
public:
    EventRefused() : std::runtime_error("a JSON event could not be written to events.jsonl") {}
};

// The one place where a difference becomes an integrity event: a row or a JSON document, as the
// event mode says, and a line to syslog. It serves one scanner and writes in that one's
// transaction.
//
// A row goes in with the transaction. Documents and lines wait for it: Deliver sends them just
// before the commit, so that one whose change is lost with a rollback is never sent, and one that
// was sent is sent again only when the process dies between the two. Discard drops them with a
// rollback.
class EventReporter
{
public:
    EventReporter(KivCore::CDom& dom, KivCore::CSqliteDatabase& db, ScannerStatements& statements,
                  const wxString& entityType, const char* traceChannel);

    // The attributes of both versions must be stored. An update in which none of them differs in a
    // way that counts gives no event, and marks the new version as dropped.
    void Report(EntityChange change);

    // Sends what waits, in the order of the reports. Throws EventRefused: roll back.
    void Deliver();
    void Discard() { m_waiting.clear(); }
    size_t WaitingCount() const { return m_waiting.size(); }

private:
    struct Waiting
    {
        std::string json; // empty in normalized mode
        std::optional<CefSender::Message> syslog;
    };

    AttributeValues LoadAttributes(const CSqlEntity* entity);
    void ReportNormalizedIntegrityEvent(const EntityChange& change, const wxString& description);
    void ReportDenormalizedIntegrityEvent(const std::string& json);

    KivCore::CDom& m_dom;
    KivCore::CSqliteDatabase& m_db;
    ScannerStatements& m_statements;
    wxString m_entityType;
    const char* m_traceChannel;
    CefSender m_syslog;
    CSqlIntegrityEvent m_row;
    std::vector<Waiting> m_waiting;
};

} // namespace KivPluginIm
