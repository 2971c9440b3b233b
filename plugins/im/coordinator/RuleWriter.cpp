/*
 * Stores one configured rule as a tree of rows: the rule, its entity sets, their include and
 * exclude elements, and the patterns and features of those. AddRuleToDb starts the work and hands
 * the sets over kind by kind. Sets with a directory base have it resolved first and then take the
 * same path as the others. A parent row is inserted before its children, because they store its
 * id. Names that were not understood lead to a warning and do not stop the storing, and the
 * warnings are remembered in one flag that HasWarned returns.
 */
#include "plugins/im/coordinator/RuleWriter.h"

#include "core/base/Log.h"
#include "plugins/im/coordinator/SearchBase.h"
#include "plugins/im/engine/SystemIntegrityScannerThread.h"
#include "plugins/im/matching/PatternToRegEx.h"
#include "plugins/im/model/Vocabulary.h"
#include "plugins/im/records/IncludeExclude.h"
#include "plugins/im/records/InventoryEntitySet.h"
#include "plugins/im/stats/Statistics.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

// Operations without types are skipped. The comma depends on the text built so far, not on the
// position, so the types "", "a", "", "b" give "a,b".
wxString JoinOperations(const CEntitySet& set)
{
    wxString operations;
    for (const CEntitySetOperation& operation : set.m_operations)
        if (!operation.m_types.empty())
            operations << (operations.empty() ? "" : ",") << operation.m_types;
    return operations;
}

// Letter case does not matter here. Text other than these two words, the empty text included,
// gives Default.
CaseRule ParseCaseRule(const wxString& text)
{
    if (text.IsSameAs("false", false))
        return CaseRule::Insensitive;
    return text.IsSameAs("true", false) ? CaseRule::Sensitive : CaseRule::Default;
}

// Only Insensitive changes the text: "AbC" is stored as "abc". Under Default and Sensitive it is
// stored as configured.
wxString FoldedFor(CaseRule caseRule, const wxString& text)
{
    return caseRule == CaseRule::Insensitive ? text.Lower() : text;
}

// A no-break space keeps whoever reads the event from expanding the references.
wxString BaseForEvent(const wxString& base)
{
    wxString text = ReplaceBars(base);
    text.Replace("${", L"$\u00A0{");
    // An empty base is reported as one space, so that the last field of the event is not empty.
    return text.empty() ? wxString(" ") : text;
}

} // namespace

WxStringSet RuleContext::AttributesOf(const CEntitySet& set) const
{
    WxStringSet names = set.m_attributes.GetAttributesToMonitor();
    // The erase reports whether the short form was there, so the mapping is added only for sets
    // that asked for it. A name that is both listed and mapped stays in the set once.
    if (names.erase("contents") > 0)
        AddStringsToSet(contentShortHandMapping, names);
    return names;
}

// Each set gets a fresh record, so no column value carries over from the set before. The types of
// the set and the record decide which overload of PopulateEntitySet runs.
template <class Record>
void RuleWriter::PopulateEntitySets(const auto& sets)
{
    for (const auto& set : sets) {
        Record record;
        PopulateEntitySet(set, record);
    }
}

void RuleWriter::AddRuleToDb()
{
    KIV_TRACE(Channel::kImThread, "AddRuleToDb(ruleId=%d)", m_rule.m_id);
    untrackDeletedRuleStat(m_rule.m_name);
    InsertRuleRow();
    WarnOfNames(AgentEvent::UnknownRuleElement, m_rule.m_unknownElements);
    WarnOfNames(AgentEvent::UnsupportedEntitySet, m_rule.m_unsupportedEntitySets);

    PopulateEntitySets<CSqlFileEntitySet>(m_rule.m_fileSets);
    // File sets are handled above this return because they are stored in both modes. A kind of set
    // that is added below it is not stored for such a guest.
    if (m_context.vmsafeGuest)
        return;
    PopulateEntitySets<CSqlDirectoryEntitySet>(m_rule.m_dirSets);
    PopulateEntitySets<CSqlGroupEntitySet>(m_rule.m_groupSets);
    PopulateEntitySets<CSqlInstalledSoftwareEntitySet>(m_rule.m_installedSoftwareSets);
    PopulateEntitySets<CSqlPortEntitySet>(m_rule.m_portSets);
    PopulateEntitySets<CSqlProcessEntitySet>(m_rule.m_processSets);
    PopulateEntitySets<CSqlUserEntitySet>(m_rule.m_userSets);
}

void RuleWriter::InsertRuleRow()
{
    CSqlIntegrityRule row;
    row.Set(row.m_id, m_rule.m_id);
    row.Set(row.m_name, m_rule.m_name);
    // ChooseRules in ScanInitiation.cpp selects the rules of a pseudo-realtime scan by this
    // column.
    row.Set(row.m_allowOnChange, m_rule.m_allowOnChange);
    row.Set(row.m_confidential, m_rule.m_confidential);
    row.Set(row.m_hash, m_rule.m_hash);
    row.Set(row.m_identifier, m_rule.m_identifier);
    row.Set(row.m_severity, m_rule.m_severity);
    row.Set(row.m_type, m_rule.m_type);
    row.SQLInsert(m_context.db);
}

void RuleWriter::PopulateEntitySet(const CFileOrDirSet& set, CSqlDirectoryEntitySet& record)
{
    // Nothing of the set has been inserted yet, so a refused base leaves neither a set row nor any
    // element rows behind.
    if (!PopulateSearchBaseInfo(set.m_base, record))
        return;
    record.Set(record.m_followLinks, set.m_followLinks);
    record.Set(record.m_includeRemovable, set.m_includeRemovable);
    record.Set(record.m_operations, JoinOperations(set));
    // The cast selects the general overload. Without it this function would call itself without
    // end.
    PopulateEntitySet(static_cast<const CEntitySet&>(set), record);
}

void RuleWriter::PopulateEntitySet(const CEntitySet& set, CSqlEntitySet& record)
{
    record.SetMonitorFlags(m_context.AttributesOf(set));
    // The metric is counted under the column name without its first seven characters and in lower
    // case: a column monitorSize would count as "size".
    for (const wxString column : record.MonitoredColumns())
        IncEntityAttributeMetric(record.GetEntityType(), column.Mid(strlen("monitor")).Lower());

    record.Set(record.m_integrityRuleId, m_rule.m_id);
    // Both the set and its rule must allow it: a set with on-change in a rule without it is stored
    // as off, and a pseudo-realtime scan then finds no work in that set.
    record.Set(record.m_onChange, set.m_onChange && m_rule.m_allowOnChange);
    // The insert has to come before the elements, which store the set's id from this record.
    record.SQLInsert(m_context.db);
    PopulateIncludeExcludes(record, set.m_includes, false);
    PopulateIncludeExcludes(record, set.m_excludes, true);

    WarnOfNames(AgentEvent::UnknownAttribute, set.m_attributes.m_unknownAttributes, &record);
    WarnOfNames(AgentEvent::UnsupportedAttribute, set.m_attributes.m_unsupportedAttributes,
                &record);
    WarnOfNames(AgentEvent::UnknownSetAttribute, set.m_unknownAttributes, &record);
}

// Returns false after exactly one warning, which names either the missing variable or the whole
// base. On success the record is filled in but not yet inserted.
bool RuleWriter::PopulateSearchBaseInfo(const wxString& base, CSqlDirectoryEntitySet& record)
{
    const wxPathFormat format = CIntegrityScanThread::GetPathFormat(m_context.dom);
    const SearchBase searchBase = ResolveSearchBase(m_context.dom, base, format);
    if (!searchBase.IsAccepted()) {
        if (searchBase.outcome == SearchBase::Outcome::MissingVariable)
            Warn(AgentEvent::MissingVariable, ReplaceBars(searchBase.missingVariable));
        else
            Warn(AgentEvent::InvalidBase, BaseForEvent(base));
        return false;
    }

    // The base is kept as it was configured, next to the directory that it resolved to. An
    // expression is added only if the resolving left a path with wildcards.
    record.SetDirectory(base);
    record.SetDirectorySearchBase(searchBase.directory);
    if (!searchBase.wildcardPath.empty())
        record.SetDirectoryRegEx(
            PatternToRegEx(searchBase.wildcardPath, PatternForm::DirectoryBase, format));
    return true;
}

void RuleWriter::PopulateIncludeExcludes(const CSqlEntitySet& record, const XMLObjectList& elements,
                                         bool exclude)
{
    for (const CIncludeOrExclude& element : elements.As<CIncludeOrExclude>()) {
        // An element with unknown or unsupported features is still stored, with the features that
        // it does have.
        WarnOfNames(AgentEvent::UnknownFeature, element.m_unknownAttributes, &record);
        WarnOfNames(AgentEvent::UnsupportedFeature, element.m_unsupportedFeatures, &record);

        CSqlIncludeExclude row;
        row.Set(row.m_entityType, record.GetEntityType());
        row.Set(row.m_entitySetId, record.m_entitySetId);
        row.Set(row.m_exclude, exclude);
        row.SQLInsert(m_context.db);

        const long long id = row.m_includeExcludeId;
        const CaseRule caseRule = ParseCaseRule(element.m_caseSensitive);
        // The single key and the listed keys end up as the same kind of row. An element with
        // neither gets no pattern rows.
        if (!element.m_key.empty())
            PopulatePattern(id, element.m_key, caseRule, record.HasHierarchicalNames());
        for (const CKey& key : element.m_keys)
            PopulatePattern(id, key.m_pattern, caseRule, record.HasHierarchicalNames());
        for (const auto& [name, value] : element.m_features)
            PopulateFeature(id, name, value, caseRule);
    }
}

void RuleWriter::PopulatePattern(long long elementId, const wxString& pattern, CaseRule caseRule,
                                 bool hierarchical)
{
    const wxPathFormat format = CIntegrityScanThread::GetPathFormat(m_context.dom);
    CSqlPattern row;
    row.Set(row.m_includeExcludeId, elementId);
    row.Set(row.m_pattern, FoldedFor(caseRule, pattern));
    // The expression is made from the pattern as configured, not from the folded text; the case
    // rule goes into its own column. Types without hierarchical names get an empty expression.
    row.Set(row.m_regExPattern,
            hierarchical ? PatternToRegEx(pattern, PatternForm::Pattern, format) : wxString());
    row.Set(row.m_caseSensitive, caseRule);
    row.SQLInsert(m_context.db);
}

void RuleWriter::PopulateFeature(long long elementId, const wxString& name, const wxString& value,
                                 CaseRule caseRule)
{
    CSqlFeature row;
    row.Set(row.m_includeExcludeId, elementId);
    row.Set(row.m_name, name);
    row.Set(row.m_value, FoldedFor(caseRule, value));
    row.Set(row.m_caseSensitive, caseRule);
    row.SQLInsert(m_context.db);
}

void RuleWriter::Warn(AgentEvent event, const wxString& details)
{
    // Every warning passes through here, so the flag is set whatever its kind. Bars separate the
    // fields of the event: those in the rule's name are replaced, while the details go in as they
    // are and may hold several fields.
    m_hasWarned = true;
    m_context.dom.DoAgentEventWrite(event, "%d|%s|%s", m_rule.m_id, ReplaceBars(m_rule.m_name),
                                    details);
}

void RuleWriter::WarnOfNames(AgentEvent event, const WxStringSet& names, const CSqlEntitySet* inSet)
{
    // Returning before Warn keeps the flag unset for a rule without such names. With names a and
    // b, a set whose element is called X gives "X|a,b", and a rule-level warning gives "a,b".
    if (names.empty())
        return;
    const wxString list = toString(names, ",");
    Warn(event, inSet ? Format("%s|%s", inSet->GetElementName(), list) : list);
}

} // namespace KivPluginIm
