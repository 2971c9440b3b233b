// The order of keys, and the pruning of directory walks.

#include "plugins/im/matching/SystemIntegrityKeyMatch.h"

#include <algorithm>

namespace KivPluginIm {

using namespace KivCore;

namespace {

// A key made only of separators becomes empty, as npos + 1 wraps to 0.
TextView WithoutTrailing(TextView key, wchar_t separator)
{
    return key.substr(0, key.find_last_not_of(separator) + 1);
}

} // namespace

int CSystemIntegrityKeyMatch::CompareStringsCaseSensitive(const wxString& a, const wxString& b)
{
    return CompareText(AsWide(a), AsWide(b), true);
}

int CSystemIntegrityKeyMatch::CompareStringsCaseInsensitive(const wxString& a, const wxString& b)
{
    return CompareText(AsWide(a), AsWide(b), false);
}

int CSystemIntegrityKeyMatch::CompareStrings(const wxString& a, const wxString& b) const
{
    return EntityKeysAreCaseSensitive() ? CompareStringsCaseSensitive(a, b)
                                        : CompareStringsCaseInsensitive(a, b);
}

// Compares component by component, ignoring separators at the end, so "/a/" equals "/a". Plain
// text order would put "a-b" between "a" and "a/b", since "-" sorts before "/"; here "a" is
// compared with "a-b" first, and "a/b" comes before "a-b".
int CSystemIntegrityKeyMatch::CompareKeys(const wxString& a, const wxString& b) const
{
    const wchar_t separator = *GetEntityKeySeparator();
    // An empty separator string yields the terminating null, which means that keys have no
    // components.
    if (!separator)
        return CompareStrings(a, b);

    const bool caseSensitive = EntityKeysAreCaseSensitive();
    TextView restOfA = WithoutTrailing(AsWide(a), separator);
    TextView restOfB = WithoutTrailing(AsWide(b), separator);
    while (!restOfA.empty() && !restOfB.empty()) {
        if (const int order = CompareText(TakeComponent(restOfA, separator),
                                          TakeComponent(restOfB, separator), caseSensitive))
            return order;
    }
    // At least one key is used up here with all components equal so far. The one with something
    // left is the descendant and sorts later.
    return !restOfA.empty() - !restOfB.empty();
}

void CSystemIntegrityKeyMatch::SortKeys(std::vector<wxString>& keys) const
{
    // The sort is not stable, so names that differ only in case may end up in either order where
    // case is ignored.
    std::ranges::sort(keys,
                      [this](const auto& a, const auto& b) { return CompareStrings(a, b) < 0; });
}

// Only include elements are asked. A directory that an exclude element covers is still entered,
// and its keys are tested one by one.
bool CSystemIntegrityKeyMatch::ShouldDescend(const CEntitySetInfo& set, const wxString& searchBase,
                                             const wxString& directory) const
{
    const TextView relative = GetRelativeName(AsWide(searchBase), AsWide(directory));
    return !set.HasCriteria() || std::ranges::any_of(set.m_includeExcludeIds, [&](long long id) {
        return EntityPotentiallyMatchesAll({.id = id, .exclude = false}, relative, set);
    });
}

bool CSystemIntegrityKeyMatch::EntityPotentiallyMatchesAll(Element element,
                                                           TextView relativeDirectory,
                                                           const CEntitySetInfo& set) const
{
    bool hasPattern = false;
    for (const auto& pattern : set.m_includeExcludePatterns) {
        if (!element.Holds(pattern))
            continue;
        // An element needs all its patterns to fit, so a single impossible one rules it out.
        if (PatternWillNeverMatchDescendents(pattern, relativeDirectory))
            return false;
        hasPattern = true;
    }
    // Features are not evaluated for a directory, so an element with features alone never stops
    // the walk.
    return hasPattern || std::ranges::any_of(set.m_includeExcludeFeatures,
                                             [&](const auto& row) { return element.Holds(row); });
}

// Walks the pattern's parts and the directory's components side by side. For "a/b", the directory
// "a" runs out first and may hold a match, "x" fails at once, and "a/b/c" is already deeper than
// the pattern reaches. From a "**" on, any depth is possible.
bool CSystemIntegrityKeyMatch::PatternWillNeverMatchDescendents(
    const CSqlIncludeExcludePattern& pattern, TextView relativeDirectory) const
{
    const wchar_t separator = *GetEntityKeySeparator();
    const bool caseSensitive = IsCaseSensitive(pattern.m_caseSensitive);
    TextView rest = WithoutTrailing(relativeDirectory, separator);
    for (const wxString& part : pattern.m_patternParts) {
        if (AsWide(part) == L"**")
            return false;
        TextView component;
        // Skips the empty components that doubled separators produce.
        while (component.empty() && !rest.empty())
            component = TakeComponent(rest, separator);
        if (!MatchesWildcard(component, AsWide(part), caseSensitive, Backslash::Escapes))
            return true;
        if (rest.empty())
            return false;
    }
    return true;
}

} // namespace KivPluginIm
