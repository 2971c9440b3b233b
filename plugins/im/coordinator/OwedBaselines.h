#pragma once

#include "core/database/SqliteDatabase.h"

// The baselines that rules are still owed. A rule is owed one of each entity type that it has sets
// of, from the moment it is stored until a baseline of that type has succeeded; the debts are gone
// with the rule. A baseline whose subscan of one type fails leaves that type owed and no other, so
// that the scans which compare go on with the rest of the rule. Failures throw wxSQLite3Exception.

namespace KivPluginIm {

// Belongs in the transaction that stores the rule.
void OweBaseline(KivCore::CSqliteDatabase& db, long long ruleId);

// What is owed at the moment it is read.
class OwedBaselines
{
public:
    explicit OwedBaselines(KivCore::CSqliteDatabase& db);

    bool empty() const { return m_owed.empty(); }
    Int64Set Rules() const;
    // Those that are owed the baseline of every type they have sets of, or that have none.
    Int64Set RulesOwedEverything() const;

    // For a baseline that has ended, in its transaction: what it has recorded of these rules (all
    // when empty) in these types is paid.
    void Settle(const Int64Set& ruleIds, const WxStringSet& recordedTypes);

private:
    KivCore::CSqliteDatabase& m_db;
    std::unordered_map<long long, WxStringSet> m_setTypes; // those each rule has sets of
    std::unordered_map<long long, WxStringSet> m_owed;     // of the rules that are owed any
};

} // namespace KivPluginIm
