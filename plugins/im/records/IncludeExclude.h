#pragma once

#include "core/object/XMLObjectList.h"
#include "plugins/im/records/RegEx.h"

#include <wx/arrstr.h>

namespace KivPluginIm {

// One Include or Exclude element of one entity set.
class CSqlIncludeExclude : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("IncludeExclude")
    CSqlIncludeExclude();

    long long m_includeExcludeId = 0;
    wxString m_entityType;
    long long m_entitySetId = 0;
    bool m_exclude = false;
};
using CSqlIncludeExcludes = KivCore::ListOf<CSqlIncludeExclude>;

class CSqlPattern : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("Pattern")
    CSqlPattern();

    long long m_includeExcludeId = 0;
    wxString m_pattern;
    wxString m_regExPattern;
    CaseRule m_caseSensitive = CaseRule::Insensitive;
};
using CSqlPatterns = KivCore::ListOf<CSqlPattern>;

class CSqlFeature : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("Feature")
    CSqlFeature();

    long long m_includeExcludeId = 0;
    wxString m_name;
    wxString m_value;
    CaseRule m_caseSensitive = CaseRule::Insensitive;
};
using CSqlFeatures = KivCore::ListOf<CSqlFeature>;

// A pattern joined with its element, and made ready for matching when it is loaded.
class CSqlIncludeExcludePattern : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("IncludeExcludePattern")
    CSqlIncludeExcludePattern();

    bool EndElement() override;

    std::unique_ptr<RegEx> m_regEx; // null when m_regExPattern is empty or does not compile
    wxArrayString m_patternParts;   // m_pattern split at "/"

    long long m_includeExcludeId = 0;
    wxString m_pattern;
    wxString m_regExPattern;
    CaseRule m_caseSensitive = CaseRule::Insensitive;
    wxString m_entityType;
    long long m_entitySetId = 0;
    bool m_exclude = false;
};
using CSqlIncludeExcludePatterns = KivCore::ListOf<CSqlIncludeExcludePattern>;

// A feature joined with its element.
class CSqlIncludeExcludeFeature : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("IncludeExcludeFeature")
    CSqlIncludeExcludeFeature();

    long long m_includeExcludeId = 0;
    wxString m_name;
    wxString m_value;
    CaseRule m_caseSensitive = CaseRule::Insensitive;
    wxString m_entityType;
    long long m_entitySetId = 0;
    bool m_exclude = false;
};
using CSqlIncludeExcludeFeatures = KivCore::ListOf<CSqlIncludeExcludeFeature>;

} // namespace KivPluginIm
