#pragma once

#include "core/database/SqliteDatabase.h"
#include "core/host/Syslogger.h"
#include "plugins/im/engine/EntityChange.h"

namespace KivPluginIm {

// Sends integrity events to syslog, each as one line in the Common Event Format. It reads a rule
// when it first needs it and then remembers it.
class CefSender
{
public:
    CefSender(const KivCore::CDom& dom, KivCore::CSqliteDatabase& db, const char* traceChannel);

    // True when the line was sent or syslog is off. Nothing is tried again.
    bool SyslogSend(const EntityChange& change, const wxString& changedAttributes);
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
