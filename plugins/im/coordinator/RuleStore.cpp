/*
 * Brings the stored rules in line with the configuration in one transaction: rules that changed or
 * disappeared are deleted and their current entities retired, then the missing ones are written
 * and owed a baseline. A changed rule is thus replaced rather than updated. StoredRulesDiffer
 * writes nothing and compares rule attributes only, so it can return false where UpdateStoredRules
 * would still replace a rule whose search bases now expand differently. GetNames refills the map
 * of rule names from the stored rules.
 */
#include "plugins/im/coordinator/RuleStore.h"

#include "core/base/Log.h"
#include "plugins/im/coordinator/OwedBaselines.h"
#include "plugins/im/coordinator/RuleComparison.h"
#include "plugins/im/coordinator/ScanRecords.h"
#include "plugins/im/engine/Retirement.h"
#include "plugins/im/engine/StatsTimer.h"
#include "plugins/im/records/IdList.h"
#include "plugins/im/stats/Statistics.h"

#include <openssl/evp.h>

#include <algorithm>

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr const char* kUnreadableRules = "Error parsing integrity rules";

// Of several rules with one id, the first counts. A rule without an id may be any stored one, so it
// makes the list unreadable.
bool ReadConfiguredRules(const CDom& dom, CIntegrityRules& rules)
{
    if (!dom.ConfigGetXml("/SecurityConfiguration/IntegrityRules", rules))
        return false;
    for (const CIntegrityRule& rule : rules)
        if (!rule.AttributeWasParsed(rule.m_id))
            return false;

    // Ids 7, 9, 7 leave the first two rules, since the second insertion of 7 reports that it is
    // already there. `seen` is captured by reference so that copies of the predicate share it.
    Int64Set seen;
    std::erase_if(rules.Children(), [&](const std::unique_ptr<XMLObject>& rule) {
        return !seen.insert(static_cast<const CIntegrityRule&>(*rule).m_id).second;
    });
    return true;
}

// The pointer leads into `rules` and holds only while that list is unchanged; null means that no
// rule has the id.
const CIntegrityRule* FindRule(const CIntegrityRules& rules, int id)
{
    const auto found = std::find_if(rules.begin(), rules.end(),
                                    [&](const CIntegrityRule& rule) { return rule.m_id == id; });
    return found == rules.end() ? nullptr : &*found;
}

// A host with a "uuid" fills the map itself.
bool KeepsRuleNames(const CDom& dom)
{
    return dom.GetWxString(Property::kUuid).empty();
}

// The rule's entities are not touched here. DeleteOutdatedRules retires those of all deleted rules
// in one update.
void DeleteRule(const RuleContext& context, const CSqlIntegrityRule& rule)
{
    trackDeletedRuleStat(rule.m_name, rule.m_id);
    rule.SQLDelete(context.db);
    if (KeepsRuleNames(context.dom))
        DeleteName(rule.m_id);
}

void RetireEntitiesOfRules(CSqliteDatabase& db, const Int64Set& ruleIds)
{
    const char* column = ColumnName(&CSqlEntity::m_supercededBy);
    KIV_TRACE(Channel::kImThread, "Setting %s column to -1 in old entity records for rules %s.",
              column, toList(ruleIds));
    const StatsTimer timer;
    // Only current versions are marked; one that was already replaced keeps the id of its
    // successor.
    const int count = MarkExistingEntitiesAsDeprecated(
        db,
        Sql(IsCurrentVersion(), " AND ", &CSqlEntity::m_integrityRuleId, " IN ", toList(ruleIds)));
    KIV_TRACE_IF_SLOW(timer, "%u msec to set the %s column to -1 in %d old entity records", column,
                      count);
}

// Returns the ids of the rules that stay.
Int64Set DeleteOutdatedRules(const RuleContext& context, const CIntegrityRules& configured)
{
    CSqlIntegrityRules stored;
    stored.SQLLoad(context.db);

    Int64Set kept;
    Int64Set retired;
    for (const CSqlIntegrityRule& rule : stored) {
        const CIntegrityRule* twin = FindRule(configured, rule.m_id);
        // A changed rule is treated like one that is gone: its id is missing from the result, so
        // AddMissingRules stores it again in its new form.
        if (twin && !RuleHasChanged(context, rule, *twin)) {
            kept.insert(rule.m_id);
        } else {
            retired.insert(rule.m_id);
            DeleteRule(context, rule);
        }
    }
    if (!retired.empty())
        RetireEntitiesOfRules(context.db, retired);
    return kept;
}

void WarnOfDeprecatedHash(CDom& dom, const CIntegrityRule& rule)
{
    KIV_TRACE(Channel::kImThread, "Rule %d: %s has deprecated hash method.", rule.m_id,
              rule.m_name);
    // The null argument asks about OpenSSL's default library context.
    const bool fips = EVP_default_properties_is_fips_enabled(nullptr) != 0;
    // The bar separates the fields of the event, so bars within the name are replaced first.
    dom.DoAgentEventWrite(fips ? AgentEvent::DeprecatedHashInFipsMode : AgentEvent::DeprecatedHash,
                          "%d|%s", rule.m_id, ReplaceBars(rule.m_name));
}

void AddMissingRules(const RuleContext& context, const CIntegrityRules& configured,
                     const Int64Set& kept)
{
    bool warned = false;
    for (const CIntegrityRule& rule : configured) {
        // Stands before the test of `kept`, so an unchanged rule with the deprecated method is
        // reported at each update too.
        if (RuleHashesScan(rule))
            WarnOfDeprecatedHash(context.dom, rule);
        if (kept.contains(rule.m_id))
            continue;
        RuleWriter writer(context, rule);
        writer.AddRuleToDb();
        warned |= writer.HasWarned();
        OweBaseline(context.db, rule.m_id);
    }
    // Raised once after the loop, however many rules have warned.
    if (warned)
        context.dom.ConditionRaise(Condition::kHeartbeatNow);
}

} // namespace

bool StoredRulesDiffer(const RuleContext& context)
{
    CIntegrityRules configured;
    // An unreadable configuration is no evidence of a change, so the answer is false.
    if (!ReadConfiguredRules(context.dom, configured)) {
        KIV_TRACE(Channel::kImThread, kUnreadableRules);
        return false;
    }
    CSqlIntegrityRules stored;
    stored.SQLLoad(context.db);
    // Equal counts and a twin for each stored rule also rule out an added one, because the
    // configured ids are unique by now: stored 1 and 2 against configured 1 and 3 fails at 2.
    return stored.size() != configured.size() ||
           std::any_of(stored.begin(), stored.end(), [&](const CSqlIntegrityRule& rule) {
               const CIntegrityRule* twin = FindRule(configured, rule.m_id);
               return !twin || RuleAttributesDiffer(rule, *twin);
           });
}

void UpdateStoredRules(const RuleContext& context)
{
    CIntegrityRules configured;
    // Returns before anything is deleted, since going on with an incomplete list would retire the
    // rules that it lacks.
    if (!ReadConfiguredRules(context.dom, configured)) {
        LogError("%s. The stored rules stay in force.", kUnreadableRules);
        return;
    }
    const StatsTimer timer;
    Transaction transaction(context.db, Transaction::Immediate);
    // The deletion is evaluated first, as an argument. It removes the old form of a changed rule
    // before the new one is stored under the same id, and its result tells which rules to leave
    // alone.
    AddMissingRules(context, configured, DeleteOutdatedRules(context, configured));
    transaction.Commit();
    KIV_TRACE_IF_SLOW(timer, "%u msec to process integrity rule changes.");
}

void GetNames(const RuleContext& context)
{
    if (!KeepsRuleNames(context.dom))
        return;
    try {
        CSqlIntegrityRules rules;
        rules.SQLLoad(context.db);
        // Cleared only after the rules have loaded, so a failed load leaves the names as they
        // were.
        ClearRuleIDandNameMap();
        // A rule with the identifier "A1" and the name "Logs" appears as "A1 - Logs".
        for (const CSqlIntegrityRule& rule : rules)
            AddRuleIDandName(rule.m_id, rule.m_identifier.empty()
                                            ? rule.m_name
                                            : rule.m_identifier + " - " + rule.m_name);
    } catch (const wxSQLite3Exception&) {
        ReportDatabaseError(context.dom, "getNames()");
    }
}

} // namespace KivPluginIm
