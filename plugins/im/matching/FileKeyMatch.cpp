/*
 * Tests file and directory keys: whether a key's parent directory falls under a search base, and
 * whether a file meets the feature "executable". Other features go to the base class.
 */
#include "plugins/im/matching/FileKeyMatch.h"

namespace KivPluginIm {

using namespace KivCore;

bool CDirectoryIntegrityKeyMatch::KeyPathMatchesSearchBase(const wxString& key,
                                                           const CSqlEntitySet& set) const
{
    const wchar_t separator = *GetEntityKeySeparator();
    const size_t last = key.rfind(separator);
    // The root keeps its separator.
    const TextView directory =
        AsWide(key).substr(0, last == wxString::npos ? 0 : std::max<size_t>(last, 1));

    const TextView base = AsWide(set.GetSearchBase());
    if (!HasPrefix(directory, base, EntityKeysAreCaseSensitive()))
        return false;
    // Once the prefix fits, an expression decides alone, on the whole key and without the
    // component check below.
    if (const RegEx* expression = set.GetSearchRegEx())
        return expression->Matches(key);
    // Keeps whole components apart: base /etc fits the directories /etc and /etc/ssh but not
    // /etcetera.
    return directory.size() == base.size() || directory[base.size()] == separator;
}

bool CFileIntegrityKeyMatch::IsExecutableFeature(const CSqlIncludeExcludeFeature& feature)
{
    return HasName(feature, L"executable");
}

bool CFileIntegrityKeyMatch::EntityMatchesFeature(const MatchSubject& subject,
                                                  const CEntitySetInfo& set,
                                                  const CSqlIncludeExcludeFeature& feature) const
{
    // A feature whose value is not true selects the files that are not executable.
    if (m_isExecutable && IsExecutableFeature(feature))
        return m_isExecutable(subject.key, subject.context.descriptor) == HasTrueValue(feature);
    return CDirectoryIntegrityKeyMatch::EntityMatchesFeature(subject, set, feature);
}

} // namespace KivPluginIm
