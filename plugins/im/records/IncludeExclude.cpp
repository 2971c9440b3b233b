/*
 * Registers the columns of include and exclude elements, of their patterns and features, and of
 * the joined rows that carry both. The joined pattern also prepares itself for matching after its
 * columns are loaded.
 */
#include "plugins/im/records/IncludeExclude.h"

#include "plugins/im/model/Tokenize.h"

namespace KivPluginIm {

CSqlIncludeExclude::CSqlIncludeExclude()
{
    AddAttribute("includeExcludeId", m_includeExcludeId, Key);
    AddAttribute("entityType", m_entityType);
    AddAttribute("entitySetId", m_entitySetId);
    AddAttribute("exclude", m_exclude);
}

CSqlPattern::CSqlPattern()
{
    AddAttribute("includeExcludeId", m_includeExcludeId);
    AddAttribute("pattern", m_pattern);
    AddAttribute("regExPattern", m_regExPattern);
    AddAttribute("caseSensitive", m_caseSensitive);
}

CSqlFeature::CSqlFeature()
{
    AddAttribute("includeExcludeId", m_includeExcludeId);
    AddAttribute("name", m_name);
    AddAttribute("value", m_value);
    AddAttribute("caseSensitive", m_caseSensitive);
}

// No column is a Key here: includeExcludeId is the Key of the element's own record, and in this
// row it only tells which element the pattern belongs to.
CSqlIncludeExcludePattern::CSqlIncludeExcludePattern()
{
    AddAttribute("includeExcludeId", m_includeExcludeId);
    AddAttribute("pattern", m_pattern);
    AddAttribute("caseSensitive", m_caseSensitive);
    AddAttribute("regExPattern", m_regExPattern);
    AddAttribute("entityType", m_entityType);
    AddAttribute("entitySetId", m_entitySetId);
    AddAttribute("exclude", m_exclude);
}

bool CSqlIncludeExcludePattern::EndElement()
{
    // This reads the loaded text and case rule, so it must run after both are filled. The load
    // succeeds even when the result is null, so test m_regEx before use.
    m_regEx = CompileRegEx(m_regExPattern, m_caseSensitive);
    // Emptied first, so that loading the object again cannot keep parts of an earlier pattern. For
    // example, "etc/app" gives the parts "etc" and "app".
    m_patternParts.clear();
    Tokenize(m_patternParts, m_pattern, "/");
    return true;
}

CSqlIncludeExcludeFeature::CSqlIncludeExcludeFeature()
{
    AddAttribute("includeExcludeId", m_includeExcludeId);
    AddAttribute("name", m_name);
    AddAttribute("value", m_value);
    AddAttribute("caseSensitive", m_caseSensitive);
    AddAttribute("entityType", m_entityType);
    AddAttribute("entitySetId", m_entitySetId);
    AddAttribute("exclude", m_exclude);
}

} // namespace KivPluginIm
