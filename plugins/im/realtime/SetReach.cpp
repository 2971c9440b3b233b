#include "plugins/im/realtime/SetReach.h"

#include <algorithm>

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr const wchar_t* kPatternSpecials = L"*?\\";

// With its dot; empty where there is none.
TextView ExtensionOf(TextView path)
{
    const TextView name = path.substr(path.rfind(L'/') + 1);
    const size_t dot = name.rfind(L'.');
    return dot == TextView::npos || dot == 0 || dot + 1 == name.size() ? TextView()
                                                                       : name.substr(dot);
}

// A name can end both in the pattern's literal tail and in the extension only if one of the two
// ends in the other.
bool MayMatchExtension(const CSqlIncludeExcludePattern& pattern, TextView extension)
{
    if (!pattern.m_regEx || pattern.m_patternParts.empty())
        return true;
    const TextView name = AsWide(pattern.m_patternParts.back());
    const TextView tail = name.substr(name.find_last_of(kPatternSpecials) + 1);
    const size_t shared = std::min(tail.size(), extension.size());
    return CompareText(tail.substr(tail.size() - shared),
                       extension.substr(extension.size() - shared), /*caseSensitive=*/false) == 0;
}

size_t CountCriteria(const CEntitySetInfo& set, long long elementId, bool exclude)
{
    const auto belongs = [&](const auto& row) {
        return row.m_includeExcludeId == elementId && row.m_exclude == exclude;
    };
    return static_cast<size_t>(std::ranges::count_if(set.m_includeExcludePatterns, belongs) +
                               std::ranges::count_if(set.m_includeExcludeFeatures, belongs));
}

bool MayIncludeExtension(const CEntitySetInfo& set, TextView extension)
{
    return !set.HasCriteria() || std::ranges::any_of(set.m_includeExcludeIds, [&](long long id) {
        return CountCriteria(set, id, /*exclude=*/false) > 0 &&
               std::ranges::all_of(set.m_includeExcludePatterns, [&](const auto& pattern) {
                   return pattern.m_includeExcludeId != id || MayMatchExtension(pattern, extension);
               });
    });
}

// Whether the file is hit by an exclude element that asks for no more than its directory and its
// extension.
bool ExcludesExtension(const CEntitySetInfo& set, TextView relativeFile, TextView extension)
{
    if (extension.find_first_of(kPatternSpecials) != TextView::npos)
        return false;
    const wxString wildcard = L'*' + ToText(extension);
    return std::ranges::any_of(set.m_includeExcludePatterns, [&](const auto& pattern) {
        return pattern.m_exclude && pattern.m_regEx && !pattern.m_patternParts.empty() &&
               pattern.m_patternParts.back() == wildcard &&
               CountCriteria(set, pattern.m_includeExcludeId, /*exclude=*/true) == 1 &&
               pattern.m_regEx->Matches(relativeFile);
    });
}

} // namespace

bool MayWantBelow(const CSystemIntegrityKeyMatch& keyMatch, const CEntitySetInfo& set,
                  const wxString& directory)
{
    const wxString& base = set.m_entitySet.GetSearchBase();
    if (base.empty() || IsAtOrBelow(keyMatch, directory, base))
        return true;
    return IsAtOrBelow(keyMatch, base, directory) &&
           (set.m_entitySet.GetSearchRegEx() || keyMatch.ShouldDescend(set, base, directory));
}

bool MayWantFilesLike(const CSystemIntegrityKeyMatch& keyMatch, const CEntitySetInfo& set,
                      const wxString& file)
{
    const TextView extension = ExtensionOf(AsWide(file));
    if (extension.empty())
        return true;

    const wxString& base = set.m_entitySet.GetSearchBase();
    const wxString directory = DirectoryOf(file);
    if (!IsAtOrBelow(keyMatch, base, directory) || !MayWantBelow(keyMatch, set, directory) ||
        !MayIncludeExtension(set, extension))
        return false;
    return set.m_entitySet.GetSearchRegEx() ||
           !ExcludesExtension(set, keyMatch.GetRelativeName(AsWide(base), AsWide(file)), extension);
}

wxString DirectoryOf(const wxString& path)
{
    const size_t separator = path.rfind(L'/');
    return separator == wxString::npos ? wxString() : path.Left(std::max<size_t>(separator, 1));
}

} // namespace KivPluginIm
