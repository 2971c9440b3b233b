#include "core/base/File.h"
#include "core/base/Log.h"
#include "plugins/im/coordinator/EntityReader.h"
#include "plugins/im/coordinator/ScanRecords.h"
#include "plugins/im/coordinator/SystemIntegrityThread.h"

#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace KivPluginIm {

using namespace KivCore;

namespace {

using RuleNames = std::unordered_map<long long, std::string>;

constexpr const char* kHeader =
    "EntityId;SupercededBy;RuleID-RuleName;Type;Key;Recorded;Attributes\n";
constexpr size_t kMaxListBytes = 4094; // with its opening bracket, without the closing one
constexpr size_t kWriteBytes = 64 * 1024;

RuleNames LoadRuleNames(CSqliteDatabase& db)
{
    CSqlIntegrityRules rules;
    rules.SQLLoad(db);
    RuleNames names;
    for (const CSqlIntegrityRule& rule : rules)
        names[rule.m_id] = ToUtf8(rule.m_identifier + " - " + rule.m_name);
    return names;
}

// A new file, so that neither a link nor the mode of an older one is taken over.
Descriptor CreatePrivateFile(const wxString& path)
{
    unlink(ToBytes(path).c_str());
    return OpenFile(path, O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
}

std::string TimeText(long long milliseconds)
{
    const time_t seconds = milliseconds / 1000;
    tm time{};
    std::array<char, 26> text{};
    if (!gmtime_r(&seconds, &time) || !asctime_r(&time, text.data()))
        return {};
    return {text.data(), strlen(text.data()) - 1};
}

std::string AttributeList(const CEntityAttributes& attributes)
{
    std::string list;
    for (const CEntityAttribute& attribute : attributes) {
        std::string value = ToUtf8(attribute.m_value);
        std::ranges::replace_if(
            value, [](char byte) { return byte == '\n' || byte == '\r'; }, ' ');
        list += (list.empty() ? '[' : ',') + ToUtf8(attribute.m_name) + '=' + value;
    }
    return std::string(TruncateUtf8(list, kMaxListBytes)) + ']';
}

void AppendLine(std::string& text, const CSqlEntity& entity, const CEntityAttributes& attributes,
                const RuleNames& ruleNames)
{
    const auto rule = ruleNames.find(entity.m_integrityRuleId);
    text += std::to_string(entity.m_entityId) + ';';
    text += entity.AttributeWasParsed(entity.m_supercededBy) ? std::to_string(entity.m_supercededBy)
                                                             : "NULL";
    text += ';' + (rule == ruleNames.end() ? "none" : rule->second);
    text += ';' + ToUtf8(entity.m_entityType) + ';' + ToUtf8(entity.m_key);
    text += ';' + TimeText(entity.m_whenScanned);
    if (!attributes.empty())
        text += ';' + AttributeList(attributes);
    text += '\n';
}

// False, with the reason logged, when the file cannot be written.
bool WriteDump(const CDom& dom, CSqliteDatabase& db, const wxString& path)
{
    const Transaction snapshot(db, Transaction::Deferred);
    const RuleNames ruleNames = LoadRuleNames(db);
    EntityReader reader(dom, db, "DumpBaseline");
    Cursor rows =
        db.ExecuteQuery(Sql("SELECT * FROM ", Table<CSqlEntity>, " WHERE ", IsCurrentVersion(),
                            " ORDER BY ", &CSqlEntity::m_integrityRuleId));
    const auto failure = [&] {
        LogSysError("Unable to write the baseline dump '%s'", path);
        return false;
    };
    const Descriptor file = CreatePrivateFile(path);
    if (!file)
        return failure();

    std::string text = kHeader;
    while (const CSqlEntity* entity = reader.Next(rows)) {
        CEntityAttributes attributes;
        reader.LoadAttributes(attributes);
        AppendLine(text, *entity, attributes, ruleNames);
        if (text.size() >= kWriteBytes && !file.WriteAll(std::exchange(text, {})))
            return failure();
    }
    if (!file.WriteAll(text))
        return failure();
    KIV_TRACE(Channel::kImThread,
              "DumpBaseline processed %d rows out of %d rows rowsSkipped %d tmpfile= %s",
              reader.RowsRead() - reader.RowsSkipped(), reader.RowsRead(), reader.RowsSkipped(),
              path);
    return true;
}

} // namespace

DumpResult CSystemIntegrityThread::DumpBaseline(CDom& dom)
{
    if (dom.GET<bool>(Property::kBaselineScanRunning)) {
        KIV_TRACE(s_Trace, "DumpBaseline Baseline scan is in progress returning 0 entities");
        return {DumpResult::BaselineRunning};
    }
    if (dom.GET<bool>(Property::kScanRunning)) {
        KIV_TRACE(s_Trace,
                  "DumpBaseline: One or more IM scans are in progress. Returning 0 entities");
        return {DumpResult::ScanRunning};
    }
    try {
        CSqliteDatabase db(kNoStop, s_Trace); // as the queries
        const wxString path = dom.GetPluginWorkdirWx(kPluginName) + "/im_baseline.txt";
        if (!db.Open(dom.GetWxString(Property::kDbPath)))
            KIV_TRACE(s_Trace, "Error opening integrity monitoring database.");
        else if (WriteDump(dom, db, path))
            return {DumpResult::Written, path};
    } catch (const wxSQLite3Exception&) {
        ReportDatabaseError(dom, "DumpBaseline()");
    }
    return {DumpResult::Failed};
}

} // namespace KivPluginIm
