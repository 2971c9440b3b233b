/*
 * Decides which entity sets of one type want a given key. Init loads the set rows and builds a
 * CEntitySetInfo for those that pass its filters, and IsIncluded tests keys against these. For
 * each set it first cuts the search base off the key, then hands what remains to the key matcher
 * for the include and exclude test. A refusal at either stage does not stop the other sets from
 * being tried.
 */
#include "plugins/im/matching/EntityTypeInfo.h"

#include "core/base/Log.h"
#include "core/database/SqliteDatabase.h"
#include "plugins/im/records/IdList.h"
#include "plugins/im/records/Scan.h"
#include "plugins/im/records/Sql.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr const char* kTrace = CSystemIntegrityKeyMatch::s_Trace;

// Empty when no scan is open, or the open one covers every rule.
Int64Set LoadRuleIdsOfOpenScan(CSqliteDatabase& db)
{
    using ScanRule = CSqlScanIntegrityRuleId;
    // The newest scan is picked before its end time is tested, so an older scan that never ended
    // does not count once a newer one has finished.
    return QueryIds(db,
                    Sql("SELECT ", &ScanRule::m_integrityRuleId, " FROM ", Table<ScanRule>,
                        " WHERE ", &ScanRule::m_scanId, "=(SELECT ", &CSqlScan::m_scanId,
                        " FROM (SELECT * FROM ", Table<CSqlScan>, " ORDER BY ", &CSqlScan::m_scanId,
                        " DESC LIMIT 1) WHERE ", &CSqlScan::m_endTime, " ISNULL)"));
}

} // namespace

CEntityTypeInfo::CEntityTypeInfo(std::unique_ptr<XMLObjectList> entitySets,
                                 std::unique_ptr<CSystemIntegrityKeyMatch> keyMatch)
    : m_entitySets(std::move(entitySets)), m_keyMatch(std::move(keyMatch))
{
}

void CEntityTypeInfo::Init(CSqliteDatabase& db, bool onChangeEnabled, bool bLimitToScanRulesIds)
{
    KIV_TRACE(kTrace, "Init onChangeEnabled '%d' bLimitToScanRulesIdsi '%d'", onChangeEnabled,
              bLimitToScanRulesIds);
    if (!m_entitySets) {
        LogError("Invalid entity sets pointer");
        return;
    }

    // The infos go first, because each refers to a row of m_entitySets that the reload replaces.
    m_EntitySetInfo.clear();
    m_entitySets->SetToDefaults();
    const bool loaded = m_entitySets->SQLLoad(db);
    KIV_TRACE(kTrace, "load_status '%d'", loaded);

    const Int64Set ruleIds = bLimitToScanRulesIds ? LoadRuleIdsOfOpenScan(db) : Int64Set();
    for (const auto& set : m_entitySets->As<CSqlEntitySet>()) {
        KIV_TRACE(kTrace, "GetOnChange'%d'", set.m_onChange);
        if (onChangeEnabled && !set.m_onChange)
            continue;
        // An empty id set means no restriction; with ids 3 and 5, a set of rule 4 is left out. The
        // full list goes along, so features can consult sets that were skipped here.
        if (ruleIds.empty() || ruleIds.contains(set.m_integrityRuleId))
            m_EntitySetInfo.emplace_back(set, *m_entitySets).Init(db);
    }
}

Inclusion CEntityTypeInfo::IsIncluded(const wxString& key, const MatchContext& context) const
{
    KIV_TRACE(kTrace, "Testing entity '%s'", key);
    KIV_TRACE(kTrace, "m_EntitySetInfo.size() '%d'", m_EntitySetInfo.size());

    // The tests of all sets share one reason, so it can be filled even when another set matches.
    // It counts only if no id was collected.
    Inclusion inclusion;
    for (const CEntitySetInfo& set : m_EntitySetInfo) {
        const auto relativeKey = GetRelativeKey(set.m_entitySet, key, inclusion.reason);
        if (!relativeKey)
            continue;
        KIV_TRACE(kTrace, "Checkig EntityMatchesIncludeExcludes");
        if (m_keyMatch->EntityMatchesIncludeExcludes({key, *relativeKey, context}, set,
                                                     &inclusion.reason))
            inclusion.entitySetIds.insert(set.m_entitySet.m_entitySetId);
    }
    return inclusion;
}

// The part of the key that the set's patterns apply to. None when a walk would not come to the key.
std::optional<TextView> CEntityTypeInfo::GetRelativeKey(const CSqlEntitySet& set,
                                                        const wxString& key,
                                                        UnmatchedReason& reason) const
{
    const auto refuse = [&](bool baseLiesBelow) {
        m_keyMatch->SetUnmatchedReason(baseLiesBelow ? UnmatchedReason::ExtensionNotIncluded
                                                     : UnmatchedReason::OutsideSearchBase,
                                       reason);
        return std::nullopt;
    };

    const TextView base = AsWide(set.GetSearchBase());
    const TextView path = AsWide(key);
    KIV_TRACE(kTrace, "Testing searchbase '%s'", ToText(base));
    if (base.empty())
        return path;
    const RegEx* expression = set.GetSearchRegEx();
    if (!expression)
        KIV_TRACE(kTrace, "Search RegEx is NULL");

    const wchar_t separator = *m_keyMatch->GetEntityKeySeparator();
    TextView relative = IsBelow(base, path) ? m_keyMatch->GetRelativeName(base, path) : path;
    KIV_TRACE(kTrace, "searchBase is <%s>, relativeName is <%s>", ToText(base), ToText(relative));
    if (relative.size() == path.size()) {
        // Equal lengths mean that no base was cut off. For base /etc/ssh and key /etc/passwd the
        // directory is /etc/, which the base lies below, so the reason is ExtensionNotIncluded. A
        // key without a separator gives an empty directory, as npos + 1 is 0.
        const TextView directory = path.substr(0, path.rfind(separator) + 1);
        const TextView relativeBase = m_keyMatch->GetRelativeName(directory, base);
        KIV_TRACE(kTrace, "keyCanonicalPath %s relativeName is <%s>", ToText(directory),
                  ToText(relativeBase));
        return refuse(relativeBase.size() != base.size());
    }
    if (!expression)
        return relative;

    // Measured before TakeComponent moves relative past its first component. With base /srv and
    // key /srv/a/b, relative is a/b, baseLength is 8 - 3 = 5, selected is /srv/a, and b remains
    // for the patterns.
    const size_t baseLength = path.size() - relative.size();
    const TextView selected =
        path.substr(0, baseLength + TakeComponent(relative, separator).size());
    if (!expression->Matches(path) || !expression->Matches(selected))
        return refuse(false);
    if (relative.empty())
        return refuse(true);
    return relative;
}

bool CEntityTypeInfo::IsBelow(TextView directory, TextView key) const
{
    const wchar_t separator = *m_keyMatch->GetEntityKeySeparator();
    if (directory.ends_with(separator))
        directory.remove_suffix(1);
    // The size test keeps the index in range and demands a character after the separator.
    // /etcetera is not below /etc, since its character at index 4 is e. A root / shrinks to
    // nothing above, so /etc is below it.
    return key.size() > directory.size() + 1 && key[directory.size()] == separator &&
           HasPrefix(key, directory, m_keyMatch->EntityKeysAreCaseSensitive());
}

} // namespace KivPluginIm
