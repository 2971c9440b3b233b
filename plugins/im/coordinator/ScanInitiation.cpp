/*
 * Decides what a requested scan has to cover and stores that decision. RecordScan inserts the
 * scan, lets ChooseRules pick the rules, stores them as the scope, and adds a subscan for each
 * entity type that TypesToScan finds work in. The owed baselines steer both choices, so they are
 * read in the same transaction that stores the result. An empty set of rules means all rules,
 * while a missing one means that there is nothing to scan; confusing the two would turn a scan of
 * nothing into a scan of everything.
 */
#include "plugins/im/coordinator/ScanInitiation.h"

#include "core/base/Log.h"
#include "plugins/im/coordinator/OwedBaselines.h"
#include "plugins/im/stats/HostNames.h"

#include <algorithm>

namespace KivPluginIm {

using namespace KivCore;

namespace {

using ScanStep = CSqlSubscan::ScanStep;

// Empty for all rules, and none where there is nothing to scan.
using RuleScope = std::optional<Int64Set>;

// A selection that has come out empty must not be returned as an empty set, which would stand for
// all rules.
RuleScope OnlyRules(Int64Set ruleIds)
{
    return ruleIds.empty() ? std::nullopt : RuleScope(std::move(ruleIds));
}

// Leaving {2} out of {1,2,3} gives {1,3}; leaving {1,2} out of {1,2} gives none. Ids that are not
// in the set are ignored.
RuleScope Without(const Int64Set& leftOut, Int64Set ruleIds)
{
    for (const long long ruleId : leftOut)
        ruleIds.erase(ruleId);
    return OnlyRules(std::move(ruleIds));
}

// A rule that is owed the baselines of only some types stays in the scans that compare: its
// scanners of those types leave it out.
RuleScope ChooseRules(CSqliteDatabase& db, const ScanRequest& request, const OwedBaselines& owed)
{
    const Int64Set all;
    const Int64Set owedEverything = owed.RulesOwedEverything();
    switch (request.kind) {
    case ScanKind::Baseline:
        // Only the coordinator's own baseline is narrowed, to the rules that are owed something,
        // and to none if nothing is owed. If each stored rule is owed everything, it becomes a
        // baseline of all rules.
        return request.isOwn && owedEverything != StoredRuleIds(db) ? OnlyRules(owed.Rules()) : all;
    case ScanKind::Incremental:
        // With no rule to leave out, the request's own set is passed on, and an empty one keeps
        // its meaning of all rules.
        if (owedEverything.empty())
            return request.ruleIds;
        // Here "all" has to be spelled out as ids, since nothing can be taken out of an empty set.
        // With rules 1, 2 and 3 stored and 3 owed everything, the scan gets {1,2}.
        return Without(owedEverything,
                       request.ruleIds.empty() ? StoredRuleIds(db) : request.ruleIds);
    case ScanKind::PseudoRealtime:
        // The rules are listed one by one, so if no rule allows on-change the result is none and
        // no subscan is made.
        return Without(owedEverything,
                       QueryIds(db, Sql("SELECT ", &CSqlIntegrityRule::m_id, " FROM ",
                                        Table<CSqlIntegrityRule>, " WHERE ",
                                        &CSqlIntegrityRule::m_allowOnChange, "=1")));
    case ScanKind::Realtime:
        break;
    }
    return all;
}

void InsertScope(CSqliteDatabase& db, const NewScan& scan, const ScanRequest& request)
{
    // A scope of all rules stores no rows, and RulesOfScan then returns an empty set for it.
    for (const long long ruleId : scan.ruleIds) {
        CSqlScanIntegrityRuleId row;
        row.Set(row.m_scanId, scan.row->m_scanId);
        row.Set(row.m_integrityRuleId, ruleId);
        row.SQLInsert(db);
    }
    // The coordinator's own incremental scan takes over the rescans that wait without a scan id.
    // Other incremental requests leave them waiting.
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

// TypesToScan leaves these types out of pseudo-realtime scans.
bool GetsChangeNotifications(const wxString& entityType)
{
    return entityType == CSqlFileEntitySet::EntityType() ||
           entityType == CSqlDirectoryEntitySet::EntityType() ||
           entityType == CSqlProcessEntitySet::EntityType();
}

// Of a table of sets of the type that is bound to ?1, the sets that the scan has work in: those
// with a baseline for a scan that compares, those that are owed one for a baseline of some rules.
wxString SetsWithWork(ScanKind kind, bool limited)
{
    // An empty result means that there is no filter and also no ?1 in the query, which the caller
    // must heed when it binds values.
    const auto rule = &CSqlEntitySet::m_integrityRuleId;
    switch (kind) {
    case ScanKind::Baseline:
        return limited ? Sql(" WHERE ", rule, " IN (", SelectRulesOwedBaselineOf(), ")") : "";
    case ScanKind::Incremental:
        return Sql(" WHERE ", rule, " NOT IN (", SelectRulesOwedBaselineOf(), ")");
    case ScanKind::PseudoRealtime:
        return Sql(" WHERE ", &CSqlEntitySet::m_onChange, "=1 AND ", rule, " NOT IN (",
                   SelectRulesOwedBaselineOf(), ")");
    case ScanKind::Realtime:
        break;
    }
    return "";
}

std::vector<wxString> TypesToScan(CSqliteDatabase& db, const ScanRequest& request,
                                  const NewScan& scan, bool loadTest)
{
    // The types of a realtime scan come from the recorded changes, not from the tables of sets. In
    // load-test mode it gets no subscans.
    if (request.kind == ScanKind::Realtime) {
        if (loadTest)
            return {};
        return QueryTexts(db, Sql("SELECT DISTINCT ", &CSqlRealtimeChange::m_entityType, " FROM ",
                                  Table<CSqlRealtimeChange>));
    }
    const wxString sets = SetsWithWork(request.kind, !scan.ruleIds.empty());
    const auto hasWork = [&](const wxString& type) {
        const wxString count = Sql("SELECT COUNT(*) FROM ", SetTableOf(type), sets);
        // The type is bound only if the filter is there, as the plain count has no parameter for
        // it.
        return (sets.empty() ? db.ExecuteScalar(count) : db.ExecuteScalar(count, type)) > 0;
    };
    std::vector<wxString> types;
    // The test of the type comes first, so the tables of types that are left out are not queried.
    for (const wxString& type : EntityTypesOfSetTables(db))
        if (!(request.kind == ScanKind::PseudoRealtime && GetsChangeNotifications(type)) &&
            hasWork(type))
            types.push_back(type);
    return types;
}

void InsertSubscan(CSqliteDatabase& db, const CSqlScan& scan, const wxString& entityType,
                   ScanStep step)
{
    CSqlSubscan row;
    row.Set(row.m_scanId, scan.m_scanId);
    row.Set(row.m_entityType, entityType);
    // The deletions start at zero because CountChanges adds this column up over the scan's
    // subscans.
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
    // A baseline of all rules covers any incremental request. A limited one must record each
    // requested rule for all its types: with wholeRuleIds {1,2}, a request for {2} is covered, one
    // for {2,3} is not, and neither is one without ids, which means all rules.
    return ruleIds.empty() || (!incremental.ruleIds.empty() &&
                               std::ranges::all_of(incremental.ruleIds, [&](long long ruleId) {
                                   return wholeRuleIds.contains(ruleId);
                               }));
}

NewScan RecordScan(CSqliteDatabase& db, const ScanRequest& request, bool loadTest)
{
    // An immediate transaction takes the write lock at once, so no other connection can change the
    // rules or the owed baselines between the choice and its storing.
    Transaction transaction(db, Transaction::Immediate);
    NewScan scan{.row = InsertScan(db, request.kind)};
    const OwedBaselines owed(db);
    const RuleScope rules = ChooseRules(db, request, owed);
    // None and all both become an empty set here. That is why the test below looks at the optional
    // value and not at the scan's set.
    scan.ruleIds = rules.value_or(Int64Set());
    // For a scan of all rules this stays empty, which does no harm because Covers looks at ruleIds
    // first.
    for (const long long ruleId : owed.RulesOwedEverything())
        if (scan.ruleIds.contains(ruleId))
            scan.wholeRuleIds.insert(ruleId);
    InsertScope(db, scan, request);
    if (rules) {
        for (const wxString& type : TypesToScan(db, request, scan, loadTest)) {
            InsertSubscan(db, *scan.row, type, loadTest ? ScanStep::Finished : ScanStep::Init);
            ++scan.subscanCount;
        }
    }
    transaction.Commit();
    return scan;
}

} // namespace KivPluginIm
