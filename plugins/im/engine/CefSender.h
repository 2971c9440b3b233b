#pragma once

#include "core/database/SqliteDatabase.h"
#include "core/host/Syslogger.h"
#include "plugins/im/engine/EntityChange.h"

#include <optional>

namespace KivPluginIm {

// Sends integrity events to syslog, each as one line in the Common Event Format. It reads a rule
// when it first needs it and then remembers it.
class CefSender
{
public:
    CefSender(const KivCore::CDom& dom, KivCore::CSqliteDatabase& db, const char* traceChannel);

    // A line to send, with the time of its change.
    struct Message
    {
        std::string line;
        long long seconds = 0;
    };

    // The line of the event, or nothing when syslog is off. Reads the rule where it must.
    std::optional<Message> SyslogPrepare(const EntityChange& change,
                                         const wxString& changedAttributes);
    // True when the line was sent. Nothing is tried again.
    bool SyslogSend(const Message& message);
    std::string SyslogFormat(const EntityChange& change, const wxString& changedAttributes,
                             int style);

private:
    // The header fields "signature id|name|".
    const std::string& RuleFields(long long ruleId);

    KivCore::CSyslogger m_syslogger;
    KivCore::CSqliteDatabase& m_db;
    const char* m_traceChannel;
    std::unordered_map<long long, std::string> m_ruleFields;
};

} // namespace KivPluginIm
