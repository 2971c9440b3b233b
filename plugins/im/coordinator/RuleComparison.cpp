/*
 * Decides whether a stored rule still matches its configured twin, testing the plain attributes
 * first, then the search bases as they expand now, then the content hash flags. The last two tests
 * load the rule's stored entity sets and hold them against the configured sets whose bases are
 * accepted now, so a changed environment shows even when the rule itself reads the same. The first
 * difference found is traced and ends the comparison. Nothing is written to the database here.
 */
#include "plugins/im/coordinator/RuleComparison.h"

#include "core/base/Log.h"
#include "plugins/im/coordinator/SearchBase.h"
#include "plugins/im/engine/SystemIntegrityScannerThread.h"
#include "plugins/im/records/Sql.h"

#include <algorithm>

namespace KivPluginIm {

using namespace KivCore;

namespace {

// Stored and configured bases both go through this function, so they are expanded with the same
// path format and can be compared.
SearchBase Resolve(const RuleContext& context, const wxString& base)
{
    return ResolveSearchBase(context.dom, base, CIntegrityScanThread::GetPathFormat(context.dom));
}

// The sets of one type as they are stored, and the configured ones that would be stored now. A set
// whose base is refused is in neither, so it does not make its rule look changed at every start.
template <class Record>
struct SetsOfRule
{
    SetsOfRule(const RuleContext& context, int ruleId, const XMLObjectList& sets)
    {
        // The order by id lets RuleHashesDiffer pair rows and configured sets by position, which
        // needs the sets to have been stored in the order of the configuration.
        stored.SQLLoad(context.db.ExecuteQuery(Sql("SELECT * FROM ", Table<Record>, " WHERE ",
                                                   &Record::m_integrityRuleId, "=?1 ORDER BY ",
                                                   &Record::m_entitySetId),
                                               ruleId));
        for (const CFileOrDirSet& set : sets.As<CFileOrDirSet>())
            if (Resolve(context, set.m_base).IsAccepted())
                configured.push_back(&set);
    }

    ListOf<Record> stored;
    // These point into the list given to the constructor, which must outlive this object.
    std::vector<const CFileOrDirSet*> configured;
};

// Expands the m_directory of each stored set again and compares the result with the
// m_directorySearchBase kept beside it. A base that expanded to /opt/a when stored and expands to
// /opt/b now is a difference, and so is one that is refused now.
template <class Record>
bool RuleExpansionDiffersFileOrDir(const RuleContext& context, int ruleId,
                                   const XMLObjectList& configuredSets)
{
    const SetsOfRule<Record> sets(context, ruleId, configuredSets);
    for (const Record& row : sets.stored) {
        const SearchBase now = Resolve(context, row.m_directory);
        if (!now.IsAccepted()) {
            KIV_TRACE(Channel::kImThread,
                      "Unable to populate search base for rule %d. Assuming rule expansion could "
                      "have changed.",
                      ruleId);
            return true;
        }
        if (now.directory != row.m_directorySearchBase) {
            KIV_TRACE(Channel::kImThread, "Search base after expansion for rule %d differs: %s:%s",
                      ruleId, now.directory, row.m_directorySearchBase);
            return true;
        }
    }
    // Reached when every stored base expands as before. A configured set that was refused when the
    // rule was stored but is accepted now has no row, so only the counts reveal it, such as two
    // rows against three sets.
    if (sets.stored.size() == sets.configured.size())
        return false;
    KIV_TRACE(Channel::kImThread, "Number of entity sets in rule %d differs. DB had %d, XML has %d",
              ruleId, sets.stored.size(), sets.configured.size());
    return true;
}

bool RuleExpansionDiffers(const RuleContext& context, const CIntegrityRule& rule)
{
    // With vmsafeGuest set, directory sets are left out and cannot make the rule look changed.
    return RuleExpansionDiffersFileOrDir<CSqlFileEntitySet>(context, rule.m_id, rule.m_fileSets) ||
           (!context.vmsafeGuest && RuleExpansionDiffersFileOrDir<CSqlDirectoryEntitySet>(
                                        context, rule.m_id, rule.m_dirSets));
}

// The stored flags tell what "contents" stood for, also when it was changed while the agent was
// not running.
bool RuleHashesDiffer(const RuleContext& context, const CIntegrityRule& rule)
{
    const SetsOfRule<CSqlFileEntitySet> sets(context, rule.m_id, rule.m_fileSets);
    // Given both ends of both ranges, std::equal returns false for different lengths and reads
    // past neither end.
    return !std::equal(sets.stored.begin(), sets.stored.end(), sets.configured.begin(),
                       sets.configured.end(),
                       [&](const CSqlFileEntitySet& row, const CFileOrDirSet* set) {
                           const WxStringSet names = context.AttributesOf(*set);
                           // If "contents" stood for sha1 when the row was stored and stands for
                           // sha256 now, the second and third comparisons both fail and the rule
                           // counts as changed.
                           return row.m_monitorMd5 == names.contains("md5") &&
                                  row.m_monitorSha1 == names.contains("sha1") &&
                                  row.m_monitorSha256 == names.contains("sha256");
                       });
}

} // namespace

bool RuleAttributesDiffer(const CIntegrityRule& stored, const CIntegrityRule& configured)
{
    const auto compared = [](const CIntegrityRule& rule) {
        // The tuple refers to fields of the rule passed in, so it stays valid after the lambda
        // returns. A field added here also affects StoredRulesDiffer, which relies on this
        // function alone.
        return std::tie(rule.m_hash, rule.m_allowOnChange, rule.m_identifier, rule.m_name,
                        rule.m_severity);
    };
    return compared(stored) != compared(configured);
}

// The stored sets are read by the id of `configured`, so both rules must have the same id, and the
// rows of the stored rule must not have been deleted yet.
bool RuleHasChanged(const RuleContext& context, const CIntegrityRule& stored,
                    const CIntegrityRule& configured)
{
    if (RuleAttributesDiffer(stored, configured))
        KIV_TRACE(
            Channel::kImThread,
            "Rule %d changed: hash %s:%s, onChange %d:%d, ident %s:%s, severity %d:%d, name %s:%s",
            stored.m_id, stored.m_hash, configured.m_hash, stored.m_allowOnChange,
            configured.m_allowOnChange, stored.m_identifier, configured.m_identifier,
            stored.m_severity, configured.m_severity, stored.m_name, configured.m_name);
    else if (RuleExpansionDiffers(context, configured))
        KIV_TRACE(Channel::kImThread,
                  "Rule %d changed: environment/registry variable expansion is different",
                  stored.m_id);
    else if (RuleHashesDiffer(context, configured))
        KIV_TRACE(Channel::kImThread, "Rule %d changed: content hashes are different", stored.m_id);
    else
        return false;
    return true;
}

bool RuleHashesScan(const CIntegrityRule& rule)
{
    // One matching file set is enough. A rule without file sets gives false; its directory sets
    // are not looked at.
    return std::any_of(rule.m_fileSets.begin(), rule.m_fileSets.end(), [](const CFileSet& set) {
        return set.m_attributes.GetAttributesToMonitor().contains("md5");
    });
}

} // namespace KivPluginIm
