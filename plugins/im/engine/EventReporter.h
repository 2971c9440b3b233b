#pragma once

#include "plugins/im/engine/CefSender.h"
#include "plugins/im/engine/ScannerStatements.h"
#include "plugins/im/records/IntegrityEvent.h"

#include <span>
#include <stdexcept>
#include <unordered_map>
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
    void Discard();
    size_t WaitingCount() const { return m_waiting.size(); }

    // From now on keeps the attributes of the versions that the open transaction stores or reads,
    // so that each is read at most once, or not at all: an event of what the real-time step has
    // just read or copied costs no query. A version's attributes never change once stored, and the
    // ids of rows are given out again only after a rollback; the commit or rollback forgets them.
    void RememberVersions() { m_remembers = true; }
    bool RemembersVersions() const { return m_remembers; }
    void RememberAttributes(long long entityId, AttributeValues attributes);
    // Of a version whose attributes are a copy of those of another.
    void RememberCopy(long long copyId, long long originalId);
    void Forget(long long entityId) { m_remembered.erase(entityId); }

private:
    struct Waiting
    {
        std::string json; // empty in normalized mode
        std::optional<CefSender::Message> syslog;
    };

    // Keeps no more than a transaction of the real-time step needs, so that a long one costs
    // memory only for a while.
    static constexpr size_t kMaxRemembered = 4096;

    AttributeValues LoadAttributes(const CSqlEntity* entity);
    void Remember(long long entityId, AttributeValues attributes);
    void ReportNormalizedIntegrityEvent(const EntityChange& change, const wxString& description);
    // All of them or none.
    void ReportDenormalizedIntegrityEvents(std::span<const std::string> documents);

    KivCore::CDom& m_dom;
    KivCore::CSqliteDatabase& m_db;
    ScannerStatements& m_statements;
    wxString m_entityType;
    const char* m_traceChannel;
    CefSender m_syslog;
    CSqlIntegrityEvent m_row;
    std::vector<Waiting> m_waiting;
    bool m_remembers = false;
    std::unordered_map<long long, AttributeValues> m_remembered;
};

} // namespace KivPluginIm
