#include "plugins/im/coordinator/ScanInitiation.h"

#include "core/base/Log.h"
#include "plugins/im/stats/HostNames.h"

#include <algorithm>

namespace KivPluginIm {

using namespace KivCore;

namespace {

using ScanStep = CSqlSubscan::ScanStep;

// Empty for all rules, and none where there is nothing to scan.
using RuleScope = std::optional<Int64Set>;

RuleScope OnlyRules(Int64Set ruleIds)
{
    return ruleIds.empty() ? std::nullopt : RuleScope(std::move(ruleIds));
}

RuleScope WithoutOwedRules(CSqliteDatabase& db, Int64Set ruleIds)
{
    for (const long long owed : OwedBaselines(db))
        ruleIds.erase(owed);
    return OnlyRules(std::move(ruleIds));
}

RuleScope ChooseRules(CSqliteDatabase& db, const ScanRequest& request)
{
    const Int64Set all;
    const Int64Set owed = OwedBaselines(db);
    switch (request.kind) {
    case ScanKind::Baseline:
        return request.isOwn && owed != StoredRuleIds(db) ? OnlyRules(owed) : all;
    case ScanKind::Incremental:
        if (owed.empty())
            return request.ruleIds;
        return WithoutOwedRules(db, request.ruleIds.empty() ? StoredRuleIds(db) : request.ruleIds);
    case ScanKind::PseudoRealtime:
        return WithoutOwedRules(db, QueryIds(db, Sql("SELECT ", &CSqlIntegrityRule::m_id, " FROM ",
                                                     Table<CSqlIntegrityRule>, " WHERE ",
                                                     &CSqlIntegrityRule::m_allowOnChange, "=1")));
    case ScanKind::Realtime:
        break;
    }
    return all;
}

void InsertScope(CSqliteDatabase& db, const NewScan& scan, const ScanRequest& request)
{
    for (const long long ruleId : scan.ruleIds) {
        CSqlScanIntegrityRuleId row;
        row.Set(row.m_scanId, scan.row->m_scanId);
        row.Set(row.m_integrityRuleId, ruleId);
        row.SQLInsert(db);
    }
    if (request.kind == ScanKind::Incremental && request.isOwn)
        db.ExecuteUpdate(Sql("UPDATE ", Table<CSqlScanEntitySetId>, " SET ",
                             &CSqlScanEntitySetId::m_scanId, "=?1 WHERE ",
                             &CSqlScanEntitySetId::m_scanId, " ISNULL"),
                         scan.row->m_scanId);
}

std::vector<wxString> QueryTexts(CSqliteDatabase& db, const wxString& sql)
{
    std::vector<wxString> texts;
    for (Cursor row = db.ExecuteQuery(sql); row.NextRow();)
        texts.push_back(row.GetString(0));
    return texts;
}

bool GetsChangeNotifications(const wxString& entityType)
{
    return entityType == CSqlFileEntitySet::EntityType() ||
           entityType == CSqlDirectoryEntitySet::EntityType() ||
           entityType == CSqlProcessEntitySet::EntityType();
}

std::vector<wxString> TypesWithSets(CSqliteDatabase& db, bool pseudoRealtime)
{
    const wxString filter =
        pseudoRealtime ? Sql(" WHERE ", &CSqlEntitySet::m_onChange, "=1") : wxString();
    std::vector<wxString> types;
    for (const wxString& table : QueryTexts(
             db, "SELECT NAME FROM sqlite_master WHERE TYPE='table' AND NAME GLOB '*Sets'")) {
        const wxString type = table.Left(table.length() - strlen("Sets"));
        if (db.ExecuteScalar(Sql("SELECT COUNT(*) FROM [", table, "]", filter)) > 0 &&
            !(pseudoRealtime && GetsChangeNotifications(type)))
            types.push_back(type);
    }
    return types;
}

std::vector<wxString> TypesToScan(CSqliteDatabase& db, ScanKind kind, bool loadTest)
{
    if (kind != ScanKind::Realtime)
        return TypesWithSets(db, kind == ScanKind::PseudoRealtime);
    if (loadTest)
        return {};
    return QueryTexts(db, Sql("SELECT DISTINCT ", &CSqlRealtimeChange::m_entityType, " FROM ",
                              Table<CSqlRealtimeChange>));
}

void InsertSubscan(CSqliteDatabase& db, const CSqlScan& scan, const wxString& entityType,
                   ScanStep step)
{
    CSqlSubscan row;
    row.Set(row.m_scanId, scan.m_scanId);
    row.Set(row.m_entityType, entityType);
    row.Set(row.m_numEntitiesDeleted, 0);
    row.Set(row.m_scanStep, step);
    row.SQLInsert(db);
    KIV_TRACE(Channel::kImThread, "Created a %ssubscan record in the DB for %s entities.",
              scan.m_incrementalScan == ScanKind::Realtime ? "realtime " : "", entityType);
}

} // namespace

bool NewScan::Covers(const ScanRequest& incremental) const
{
    if (row->m_incrementalScan != ScanKind::Baseline)
        return false;
    return ruleIds.empty() || (!incremental.ruleIds.empty() &&
                               std::ranges::all_of(incremental.ruleIds, [&](long long ruleId) {
                                   return ruleIds.contains(ruleId);
                               }));
}

NewScan RecordScan(CSqliteDatabase& db, const ScanRequest& request, bool loadTest)
{
    Transaction transaction(db, Transaction::Immediate);
    NewScan scan{.row = InsertScan(db, request.kind)};
    const RuleScope rules = ChooseRules(db, request);
    scan.ruleIds = rules.value_or(Int64Set());
    InsertScope(db, scan, request);
    if (rules) {
        for (const wxString& type : TypesToScan(db, request.kind, loadTest)) {
            InsertSubscan(db, *scan.row, type, loadTest ? ScanStep::Finished : ScanStep::Init);
            ++scan.subscanCount;
        }
    }
    transaction.Commit();
    return scan;
}

} // namespace KivPluginIm
