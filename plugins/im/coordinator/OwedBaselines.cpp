/*
 * Keeps the debts as database rows and mirrors them in memory as a set of entity types for each
 * rule. The constructor expands the rows against the set tables, the queries read that snapshot,
 * and Settle updates rows and snapshot together. A rule may be in the map with an empty set of
 * types and still counts as owed until Settle removes it.
 */
#include "plugins/im/coordinator/OwedBaselines.h"

#include "plugins/im/coordinator/ScanRecords.h"

#include <algorithm>

namespace KivPluginIm {

using namespace KivCore;

namespace {

using Row = CSqlOwedBaseline;

// Without a type the row stands for every type of the rule.
void InsertRow(CSqliteDatabase& db, long long ruleId, const wxString* entityType)
{
    Row row;
    row.Set(row.m_integrityRuleId, ruleId);
    if (entityType)
        row.Set(row.m_entityType, *entityType);
    row.SQLInsert(db);
}

} // namespace

void OweBaseline(CSqliteDatabase& db, long long ruleId)
{
    InsertRow(db, ruleId, nullptr);
}

OwedBaselines::OwedBaselines(CSqliteDatabase& db) : m_db(db)
{
    // Must come before the debts are read, since they are expanded against these types.
    for (const wxString& type : EntityTypesOfSetTables(db))
        for (const long long ruleId : QueryIds(
                 db, Sql("SELECT ", &CSqlEntitySet::m_integrityRuleId, " FROM ", SetTableOf(type))))
            m_setTypes[ruleId].insert(type);

    CSqlOwedBaselines rows;
    rows.SQLLoad(db);
    for (const Row& row : rows) {
        // operator[] creates the entry in both maps even if nothing is inserted, so a rule without
        // sets stays listed as owed and RulesOwedEverything can use at().
        WxStringSet& owed = m_owed[row.m_integrityRuleId];
        const WxStringSet& setTypes = m_setTypes[row.m_integrityRuleId];
        if (row.IsAttributeNull(row.m_entityType))
            owed.insert(setTypes.begin(), setTypes.end());
        else if (setTypes.contains(row.m_entityType))
            owed.insert(row.m_entityType);
    }
}

Int64Set OwedBaselines::Rules() const
{
    Int64Set rules;
    for (const auto& [ruleId, owed] : m_owed)
        rules.insert(ruleId);
    return rules;
}

Int64Set OwedBaselines::RulesOwedEverything() const
{
    Int64Set rules;
    // `owed` holds only types from m_setTypes, so equal sizes mean equal sets. A rule without sets
    // compares 0 with 0 and is included.
    for (const auto& [ruleId, owed] : m_owed)
        if (owed.size() == m_setTypes.at(ruleId).size())
            rules.insert(ruleId);
    return rules;
}

void OwedBaselines::Settle(const Int64Set& ruleIds, const WxStringSet& recordedTypes)
{
    for (auto& [ruleId, owed] : m_owed) {
        if (!ruleIds.empty() && !ruleIds.contains(ruleId))
            continue;
        const size_t before = owed.size();
        std::erase_if(owed, [&](const wxString& type) { return recordedTypes.contains(type); });
        // A rule without sets is paid by any baseline that covers it.
        if (owed.size() == before && !owed.empty())
            continue;
        // One row for each type still owed replaces the rule's rows: a row without a type that
        // stood for two types becomes a row naming the unpaid one.
        m_db.ExecuteUpdate(
            Sql("DELETE FROM ", Table<Row>, " WHERE ", &Row::m_integrityRuleId, "=?1"), ruleId);
        for (const wxString& type : owed)
            InsertRow(m_db, ruleId, &type);
    }
    // Left until after the loop, because erasing the current entry would invalidate the iteration.
    std::erase_if(m_owed, [](const auto& rule) { return rule.second.empty(); });
}

} // namespace KivPluginIm
