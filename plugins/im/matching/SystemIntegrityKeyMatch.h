#pragma once

#include "plugins/im/matching/EntitySetInfo.h"
#include "plugins/im/matching/Wildcard.h"

namespace KivCore {
class CHostMetaData;
}

namespace KivPluginIm {

// What a feature may examine besides the key.
struct MatchContext
{
    int descriptor = -1; // of the file, where the caller has it open
    const KivCore::CHostMetaData* hostObject = nullptr;
};

// The entity under test. Features see the key, patterns only its part below the search base.
struct MatchSubject
{
    const wxString& key;
    TextView relativeKey;
    MatchContext context = {};
};

// Why a set does not want a key. Of several reasons the highest counts.
enum class UnmatchedReason
{
    None = -1,
    OutsideSearchBase = 0,
    DirectoryNotIncluded = 1,
    ExtensionNotIncluded = 2, // also: the search base lies below the key's directory
    NameNotIncluded = 3,
    DirectoryExcluded = 4,
    ExtensionExcluded = 5,
    NameExcluded = 6
};

// Decides whether a key falls under an entity set, and orders the keys of one entity type.
//
// A set wants a key that one of its include elements accepts and none of its exclude elements does;
// an element accepts a key that meets all its patterns and features. A set without any criteria
// wants every key. Matchers are immutable, so any thread may use them.
class CSystemIntegrityKeyMatch
{
public:
    static constexpr const char* s_Trace = "kix.im.keyMatch";

    virtual ~CSystemIntegrityKeyMatch() = default;

    virtual const char* GetEntityType() const = 0;
    // The type of the leaf entries below a key of this type, or null.
    virtual const char* GetEntityLeafType() const { return nullptr; }
    // One character, or empty where keys have no components.
    virtual const wchar_t* GetEntityKeySeparator() const { return L"/"; }
    virtual bool EntityKeysAreCaseSensitive() const { return false; }
    // The base knows "whereBaseInOtherSet", and refuses any other feature with a warning.
    virtual bool EntityMatchesFeature(const MatchSubject& subject, const CEntitySetInfo& set,
                                      const CSqlIncludeExcludeFeature& feature) const;
    virtual bool KeyPathMatchesSearchBase(const wxString& key, const CSqlEntitySet& set) const;

    // Each raises `reason`, where one is given, for the path patterns that speak against the key.
    bool EntityMatches(const wxString& searchBase, const wxString& key, const MatchContext& context,
                       const CEntitySetInfo& set, UnmatchedReason* reason = nullptr) const;
    bool EntityMatchesIncludeExcludes(const MatchSubject& subject, const CEntitySetInfo& set,
                                      UnmatchedReason* reason = nullptr) const;
    bool EntityIsExcluded(const MatchSubject& subject, const CEntitySetInfo& set,
                          UnmatchedReason* reason = nullptr) const;
    static void SetUnmatchedReason(UnmatchedReason code, UnmatchedReason& reason);

    bool IsBaseInOtherSet(const wxString& key, const CEntitySetInfo& set) const;
    // The tail of `key` after the search base and a separator; all of it when it does not begin so.
    TextView GetRelativeName(TextView searchBase, TextView key) const;
    // The rule for a pattern or feature row: its own, or that of the keys where it gives none.
    bool IsCaseSensitive(CaseRule rule) const;

    // Negative, zero or positive. CompareKeys goes by components, so that a key sorts directly
    // before its descendants; SortKeys sorts the names within one directory to that order.
    static int CompareStringsCaseSensitive(const wxString& a, const wxString& b);
    static int CompareStringsCaseInsensitive(const wxString& a, const wxString& b);
    int CompareStrings(const wxString& a, const wxString& b) const;
    int CompareKeys(const wxString& a, const wxString& b) const;
    void SortKeys(std::vector<wxString>& keys) const;

    // Whether the set could want anything below a directory.
    bool ShouldDescend(const CEntitySetInfo& set, const wxString& searchBase,
                       const wxString& directory) const;

protected:
    static bool HasName(const CSqlIncludeExcludeFeature& feature, TextView name);
    static bool HasTrueValue(const CSqlIncludeExcludeFeature& feature);

private:
    // An include or exclude element of a set.
    struct Element
    {
        bool Holds(const auto& row) const
        {
            return row.m_includeExcludeId == id && row.m_exclude == exclude;
        }

        long long id;
        bool exclude;
    };

    bool EntityMatchesAll(Element element, const MatchSubject& subject, const CEntitySetInfo& set,
                          UnmatchedReason* reason) const;
    bool EntityPotentiallyMatchesAll(Element element, TextView relativeDirectory,
                                     const CEntitySetInfo& set) const;
    bool PatternWillNeverMatchDescendents(const CSqlIncludeExcludePattern& pattern,
                                          TextView relativeDirectory) const;
};

// Whether `path` is `directory` or lies below it, by the keys' rules of case and separator.
bool IsAtOrBelow(const CSystemIntegrityKeyMatch& keyMatch, const wxString& directory,
                 const wxString& path);

} // namespace KivPluginIm
