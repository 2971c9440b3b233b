/*
 * Turns entity changes into CEF lines for syslog and sends them. Preparing and sending are
 * separate steps: SyslogPrepare() yields a finished message, or nothing when syslog is disabled,
 * and SyslogSend() delivers it without needing the change or the database. A line consists of the
 * header, the rule's fields, the severity, the host identity and an extension that is cut to fit.
 * The rule's fields are loaded once per rule and then reused.
 */
#include "plugins/im/engine/CefSender.h"

#include "core/base/Log.h"
#include "plugins/im/engine/ScannerStatements.h"

#include <array>

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr size_t kMaxRuleNameBytes = 128;
// What the line may hold apart from " act=", so that it fits a receiver's buffer of 64 KiB.
constexpr size_t kMaxLineBytes = 65528;

long long SignatureId(const CSqlIntegrityRule& rule)
{
    constexpr long long kDefault = 30;
    constexpr long long kLargeIdOffset = 1000000;

    const wxString& identifier = rule.m_identifier;
    if (identifier.empty())
        return kDefault;
    if (!identifier.IsNumber()) {
        LogError("Identifier for SI rule (id=%d) is not a number: %s", rule.m_id, identifier);
        return kDefault;
    }
    const auto number = ParseInteger(identifier);
    // The upper limit keeps the addition below from overflowing.
    if (!number || *number > std::numeric_limits<long long>::max() - kLargeIdOffset) {
        LogError("Identifier for SI rule (id=%d) is invalid: %s", rule.m_id, identifier);
        return kDefault;
    }
    // Numbers from 1000000 up are shifted by that amount: 999999 stays as it is, while 1000000
    // becomes 2000000.
    return *number < kLargeIdOffset ? *number : *number + kLargeIdOffset;
}

int CefSeverity(const CSqlEntity* entity)
{
    constexpr std::array kBySeverity{3, 6, 8, 10};
    constexpr int kOther = 9;
    const int severity = entity ? entity->m_integrityRuleSeverity : 0;
    // Severities 1 to 4 map to 3, 6, 8 and 10. Anything else, including a change without an
    // entity, gives 9.
    return severity >= 1 && severity <= std::ssize(kBySeverity) ? kBySeverity[severity - 1]
                                                                : kOther;
}

std::string Extension(const EntityChange& change, const wxString& changedAttributes, int style)
{
    std::string text = WordsFor(change.code).action;
    const auto append = [&](const char* field, const wxString& value) {
        text += field + CSyslogger::EscapeCEFExtension(value);
    };
    if (!IsOperation(change.code))
        return text;

    if (!change.user.empty())
        append(" suser=", change.user);
    if (!change.process.empty())
        append(" sproc=", change.process);
    // The fields below dereference the change's entities and its key, so an incomplete change has
    // to end here, with only the action, user and process.
    if (!change.IsComplete())
        return text;

    const bool hasPathFields = style >= 2;
    // Only styles from 2 up can show both paths of a rename. Lower styles give a single name, as
    // for other changes.
    if (change.code == ChangeCode::Rename && hasPathFields) {
        append(" oldfilePath=", change.was->m_key);
        append(" filePath=", change.is->m_key);
    } else {
        append(hasPathFields ? " filePath=" : " fname=", *change.Key());
    }
    // Escaping leaves our own names alone, but those of an external scanner could be anything.
    if (change.code == ChangeCode::Update)
        append(" msg=", changedAttributes);
    return text;
}

wxString TracedKey(const EntityChange& change)
{
    // A rename from a to b reads "a -> b". With only one entity its key stands alone, and an
    // update shows just the earlier key.
    const wxString was = change.was ? change.was->m_key : wxString();
    if (!change.is || change.code == ChangeCode::Update)
        return was;
    return was.empty() ? change.is->m_key : was + L" -> " + change.is->m_key;
}

} // namespace

CefSender::CefSender(const CDom& dom, CSqliteDatabase& db, const char* traceChannel)
    : m_syslogger("integrity", dom), m_db(db), m_traceChannel(traceChannel)
{
}

auto CefSender::SyslogPrepare(const EntityChange& change, const wxString& changedAttributes)
    -> std::optional<Message>
{
    // The configuration is refreshed first, so that both the enabled test and the style used for
    // the line are current.
    m_syslogger.UpdateConfig();
    if (!m_syslogger.IsEnabled())
        return std::nullopt;

    KIV_TRACE(m_traceChannel, "SyslogSend() %s: %s", WordsFor(change.code).title,
              TracedKey(change));
    // The recorded time is divided down to whole seconds, so 1500 becomes 1.
    return Message{.line = SyslogFormat(change, changedAttributes, m_syslogger.Style()),
                   .seconds = change.recorded / 1000};
}

bool CefSender::SyslogSend(const Message& message)
{
    // False means that the log could not be opened or the send failed. The message is left
    // unchanged, so the caller can pass it again.
    if (!m_syslogger.Open())
        return false;
    if (m_syslogger.Send(message.line, message.seconds))
        return true;
    LogSysError("CIntegrityScanThread::SyslogSend() - send failed");
    return false;
}

std::string CefSender::SyslogFormat(const EntityChange& change, const wxString& changedAttributes,
                                    int style)
{
    std::string line;
    CSyslogger::AppendHeaderCEF(line);
    line += RuleFields(change.integrityRuleId);
    line += std::to_string(CefSeverity(change.Latest())) + '|';
    CSyslogger::AppendHostIdentityCEF(line, style);

    // Measured before " act=" is added, as the limit does not include those 5 bytes. After a
    // prefix of 300 bytes the extension may take 65228, which makes 65533 in all and stays below
    // 65536.
    const size_t room = kMaxLineBytes - line.size();
    line += " act=";
    line += CSyslogger::TruncateCEF(Extension(change, changedAttributes, style), room);
    return line;
}

const std::string& CefSender::RuleFields(long long ruleId)
{
    std::string& fields = m_ruleFields[ruleId];
    // An empty entry means not loaded yet, since loaded fields contain at least the separators. If
    // loading throws, the entry stays empty and the next call tries again.
    if (fields.empty()) {
        CSqlIntegrityRule rule;
        GetIntegrityRule(m_db, ruleId, rule);
        // The name is escaped before it is cut, so the limit of 128 bytes applies to the escaped
        // form.
        const std::string name = CSyslogger::EscapeCEFPrefix(rule.m_name);
        fields = std::to_string(SignatureId(rule)) + '|' +
                 std::string(CSyslogger::TruncateCEF(name, kMaxRuleNameBytes)) + '|';
    }
    return fields;
}

} // namespace KivPluginIm
