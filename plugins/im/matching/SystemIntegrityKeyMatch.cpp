/*
 * Decides whether a key belongs to an entity set, going by the set's include and exclude rows.
 * EntityMatches cuts the search base off the key; then some include element has to accept the key
 * before the exclude elements are asked at all. Both passes run through EntityMatchesAll, which
 * picks the rows of one element by id and kind and requires every one of them to hold. For
 * hierarchical names, path patterns that speak against the key also leave a reason. The matcher
 * keeps no state of its own, and derived classes can replace the case rule, the separator and the
 * feature test.
 */
#include "plugins/im/matching/SystemIntegrityKeyMatch.h"

#include "core/base/Log.h"

#include <algorithm>

namespace KivPluginIm {

using namespace KivCore;

namespace {

// A pattern or a relative key as directory/name.extension.
struct PathParts
{
    // Splits at the last slash and then at the last dot of the name: "a/b/c.tar.gz" gives "a/b",
    // "c.tar" and "gz". A dot in front starts no extension, so ".profile" is all name. The parts
    // are views, so the path has to outlive them.
    explicit PathParts(TextView path) : name(path)
    {
        if (const size_t slash = path.rfind(L'/'); slash != TextView::npos) {
            directory = path.substr(0, slash);
            name = path.substr(slash + 1);
        }
        if (const size_t dot = name.rfind(L'.'); dot != TextView::npos && dot != 0) {
            extension = name.substr(dot + 1);
            name = name.substr(0, dot);
        }
    }

    TextView directory;
    TextView name;
    TextView extension;
};

UnmatchedReason ReasonNotIncluded(const PathParts& pattern, const PathParts& key)
{
    if (pattern.directory != L"**" && pattern.directory != key.directory)
        return UnmatchedReason::DirectoryNotIncluded;
    return pattern.extension != key.extension ? UnmatchedReason::ExtensionNotIncluded
                                              : UnmatchedReason::NameNotIncluded;
}

UnmatchedReason ReasonExcluded(const PathParts& pattern, const PathParts& key)
{
    if (pattern.name != L"*")
        return UnmatchedReason::NameExcluded;
    if (pattern.extension == key.extension)
        return key.name == L"*" ? UnmatchedReason::NameExcluded
                                : UnmatchedReason::ExtensionExcluded;
    return key.directory.empty() ? UnmatchedReason::NameExcluded
                                 : UnmatchedReason::DirectoryExcluded;
}

bool MatchesPathPattern(const CSqlIncludeExcludePattern& row, TextView relativeKey,
                        UnmatchedReason* reason)
{
    // A row without an expression puts no condition on the key, whether it includes or excludes.
    if (!row.m_regEx)
        return true;
    const bool matches = row.m_regEx->Matches(relativeKey);
    // True for an include that fails and for an exclude that fits, the two cases that count
    // against the key. This looks at one pattern alone, so a reason can be left even though
    // another include element accepts the key in the end.
    if (reason && matches == row.m_exclude) {
        const auto explain = row.m_exclude ? ReasonExcluded : ReasonNotIncluded;
        CSystemIntegrityKeyMatch::SetUnmatchedReason(
            explain(PathParts(AsWide(row.m_pattern)), PathParts(relativeKey)), *reason);
    }
    return matches;
}

} // namespace

bool CSystemIntegrityKeyMatch::EntityMatches(const wxString& searchBase, const wxString& key,
                                             const MatchContext& context, const CEntitySetInfo& set,
                                             UnmatchedReason* reason) const
{
    return !set.HasCriteria() ||
           EntityMatchesIncludeExcludes(
               {key, GetRelativeName(AsWide(searchBase), AsWide(key)), context}, set, reason);
}

bool CSystemIntegrityKeyMatch::EntityMatchesIncludeExcludes(const MatchSubject& subject,
                                                            const CEntitySetInfo& set,
                                                            UnmatchedReason* reason) const
{
    // The check for criteria is repeated below because callers can come here directly, without
    // EntityMatches.
    KIV_TRACE(s_Trace, "EnityMatchesIncludesExcludes fullEntityKey '%s' relativeEntityKey '%s'",
              subject.key, ToText(subject.relativeKey));
    if (!set.HasCriteria())
        return true;

    KIV_TRACE(s_Trace, "Checking Includes");
    const auto includes = [&](long long id) {
        return EntityMatchesAll({.id = id, .exclude = false}, subject, set, reason);
    };
    // The ids cover include and exclude elements alike; EntityMatchesAll returns false for an id
    // that has no include rows. A set that has criteria but no include rows therefore wants
    // nothing.
    if (std::ranges::none_of(set.m_includeExcludeIds, includes)) {
        KIV_TRACE(s_Trace, "Includes do not match");
        return false;
    }

    KIV_TRACE(s_Trace, "Checking Excludes");
    const bool wanted = !EntityIsExcluded(subject, set, reason);
    KIV_TRACE(s_Trace, "Excludes match %d", wanted);
    return wanted;
}

bool CSystemIntegrityKeyMatch::EntityIsExcluded(const MatchSubject& subject,
                                                const CEntitySetInfo& set,
                                                UnmatchedReason* reason) const
{
    return std::ranges::any_of(set.m_includeExcludeIds, [&](long long id) {
        return EntityMatchesAll({.id = id, .exclude = true}, subject, set, reason);
    });
}

// Rows of one element are joined by "and", while the callers join the elements by "or". Patterns
// come before features, so a feature is examined only for a key that meets all the patterns.
bool CSystemIntegrityKeyMatch::EntityMatchesAll(Element element, const MatchSubject& subject,
                                                const CEntitySetInfo& set,
                                                UnmatchedReason* reason) const
{
    bool hasCriterion = false;
    for (const auto& pattern : set.m_includeExcludePatterns) {
        if (!element.Holds(pattern))
            continue;
        hasCriterion = true;
        const bool matches = set.m_entitySet.HasHierarchicalNames()
                                 ? MatchesPathPattern(pattern, subject.relativeKey, reason)
                                 : MatchesWildcard(subject.relativeKey, AsWide(pattern.m_pattern),
                                                   IsCaseSensitive(pattern.m_caseSensitive));
        if (!matches)
            return false;
    }
    for (const auto& feature : set.m_includeExcludeFeatures) {
        if (!element.Holds(feature))
            continue;
        hasCriterion = true;
        if (!EntityMatchesFeature(subject, set, feature))
            return false;
    }
    // An element without rows of the wanted kind must not match. If it did, the id of an exclude
    // element would accept every key in the include pass, and that of an include element would
    // reject every key in the exclude pass.
    return hasCriterion;
}

bool CSystemIntegrityKeyMatch::EntityMatchesFeature(const MatchSubject& subject,
                                                    const CEntitySetInfo& set,
                                                    const CSqlIncludeExcludeFeature& feature) const
{
    // The value states which answer is wanted, and anything but "true" asks for the opposite: with
    // "false" the element holds only if the key matches the base of no other set. The full key is
    // passed because the relative one has lost this set's base.
    if (set.m_entitySet.HasHierarchicalNames() && HasName(feature, L"whereBaseInOtherSet"))
        return IsBaseInOtherSet(subject.key, set) == HasTrueValue(feature);

    LogWarning("Integrity monitoring '%s' feature not supported for entities of type %s",
               feature.m_name, GetEntityType());
    // Refusing means that an include element with such a feature accepts nothing, and an exclude
    // element with it excludes nothing.
    return false;
}

bool CSystemIntegrityKeyMatch::HasName(const CSqlIncludeExcludeFeature& feature, TextView name)
{
    return CompareText(AsWide(feature.m_name), name, false) == 0;
}

bool CSystemIntegrityKeyMatch::HasTrueValue(const CSqlIncludeExcludeFeature& feature)
{
    return CompareText(AsWide(feature.m_value), L"true", false) == 0;
}

// Unless a derived class overrides this, no key matches the base of another set.
bool CSystemIntegrityKeyMatch::KeyPathMatchesSearchBase(const wxString&, const CSqlEntitySet&) const
{
    return false;
}

bool CSystemIntegrityKeyMatch::IsBaseInOtherSet(const wxString& key,
                                                const CEntitySetInfo& set) const
{
    return std::ranges::any_of(set.m_entitySets.As<CSqlEntitySet>(), [&](const auto& other) {
        // The set itself is left out, or a key could be found in an "other" set merely through its
        // own base.
        return other.m_entitySetId != set.m_entitySet.m_entitySetId &&
               KeyPathMatchesSearchBase(key, other);
    });
}

// With the base "/etc" or "/etc/", the key "/etc/ssh/config" gives "ssh/config", and a key equal
// to the base gives an empty view. The result points into the key's text, which must stay alive
// and unchanged while it is used.
TextView CSystemIntegrityKeyMatch::GetRelativeName(TextView searchBase, TextView key) const
{
    if (searchBase.empty() || !HasPrefix(key, searchBase, EntityKeysAreCaseSensitive()))
        return key;
    key.remove_prefix(searchBase.size());
    if (key.starts_with(*GetEntityKeySeparator()))
        key.remove_prefix(1);
    return key;
}

bool CSystemIntegrityKeyMatch::IsCaseSensitive(CaseRule rule) const
{
    return rule == CaseRule::Sensitive ||
           (rule != CaseRule::Insensitive && EntityKeysAreCaseSensitive());
}

void CSystemIntegrityKeyMatch::SetUnmatchedReason(UnmatchedReason code, UnmatchedReason& reason)
{
    // None has the lowest value, so the maximum could never bring it back; passing it resets the
    // reason instead. Otherwise a NameNotIncluded already stored survives a later
    // DirectoryNotIncluded.
    reason = code == UnmatchedReason::None ? code : std::max(code, reason);
}

bool IsAtOrBelow(const CSystemIntegrityKeyMatch& keyMatch, const wxString& directory,
                 const wxString& path)
{
    const wchar_t separator = *keyMatch.GetEntityKeySeparator();
    TextView prefix = AsWide(directory);
    // Without its trailing separators the root "/" becomes an empty prefix, and "/etc" lies below
    // it because its first character is a separator.
    while (prefix.ends_with(separator))
        prefix.remove_suffix(1);
    const TextView text = AsWide(path);
    return HasPrefix(text, prefix, keyMatch.EntityKeysAreCaseSensitive()) &&
           (text.size() == prefix.size() || text[prefix.size()] == separator);
}

} // namespace KivPluginIm
