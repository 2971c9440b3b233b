#pragma once

#include "core/database/SqliteDatabase.h"
#include "core/host/Dom.h"
#include "plugins/im/records/EntitySet.h"
#include "plugins/im/records/IntegrityRule.h"
#include "plugins/im/stats/HostNames.h"

namespace KivPluginIm {

// Where rules are stored, and what their stored form depends on besides their own text.
struct RuleContext
{
    // The attributes that a set monitors, in lower case, with "contents" spelled out.
    WxStringSet AttributesOf(const CEntitySet& set) const;

    KivCore::CDom& dom;
    KivCore::CSqliteDatabase& db;
    wxString contentShortHandMapping;
    bool vmsafeGuest = false; // only file sets are stored
};

// Turns one configured rule into rows, inside the caller's transaction. Names that were not
// understood and bases that cannot be used become agent events; a set with such a base is left out.
class RuleWriter
{
public:
    RuleWriter(const RuleContext& context, const CIntegrityRule& rule)
        : m_context(context), m_rule(rule)
    {
    }

    void AddRuleToDb();
    bool HasWarned() const { return m_hasWarned; }

private:
    void InsertRuleRow();
    template <class Record>
    void PopulateEntitySets(const auto& sets);
    void PopulateEntitySet(const CFileOrDirSet& set, CSqlDirectoryEntitySet& record);
    void PopulateEntitySet(const CEntitySet& set, CSqlEntitySet& record);
    bool PopulateSearchBaseInfo(const wxString& base, CSqlDirectoryEntitySet& record);
    void PopulateIncludeExcludes(const CSqlEntitySet& record,
                                 const KivCore::XMLObjectList& elements, bool exclude);
    void PopulatePattern(long long elementId, const wxString& pattern, CaseRule caseRule,
                         bool hierarchical);
    void PopulateFeature(long long elementId, const wxString& name, const wxString& value,
                         CaseRule caseRule);

    void Warn(AgentEvent event, const wxString& details);
    void WarnOfNames(AgentEvent event, const WxStringSet& names,
                     const CSqlEntitySet* inSet = nullptr);

    const RuleContext& m_context;
    const CIntegrityRule& m_rule;
    bool m_hasWarned = false;
};

} // namespace KivPluginIm
