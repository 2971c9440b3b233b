// The input is a line with a pattern, and then a name to match it against.

#include "plugins/im/matching/FileKeyMatch.h"
#include "plugins/im/matching/PatternToRegEx.h"
#include "tests/fuzz/Fuzzer.h"

#include <algorithm>
#include <span>

namespace KivTest {

using namespace KivCore;
using namespace KivPluginIm;

namespace {

using Components = std::span<const TextView>;

// What keeps the naive matchers, which try every way, quick enough.
constexpr size_t kMaxNameLength = 24;
constexpr int kMaxStars = 7;

// A star either ends here or takes one more character and stays. For "ab" and "*b", ending it at
// once fails on a against b, so it takes the a, and then b fits b.
bool FitsNaively(TextView name, TextView mask, Backslash backslash)
{
    if (mask.starts_with(L'*')) {
        return FitsNaively(name, mask.substr(1), backslash) ||
               (!name.empty() && FitsNaively(name.substr(1), mask, backslash));
    }
    // The star was looked for before the backslash is dropped, so an escaped star is compared as a
    // plain character. A lone backslash at the end leaves an empty mask, which fits only an empty
    // name.
    const bool escaped = backslash == Backslash::Escapes && mask.starts_with(L'\\');
    mask.remove_prefix(escaped);
    if (name.empty() || mask.empty())
        return name.empty() && mask.empty();
    return (mask[0] == name[0] || (mask[0] == L'?' && !escaped)) &&
           FitsNaively(name.substr(1), mask.substr(1), backslash);
}

bool FitsNaively(Components path, Components pattern)
{
    if (pattern.empty())
        return path.empty();
    if (pattern[0] == L"**") {
        return FitsNaively(path, pattern.subspan(1)) ||
               (!path.empty() && FitsNaively(path.subspan(1), pattern));
    }
    return !path.empty() && FitsNaively(path[0], pattern[0], Backslash::Escapes) &&
           FitsNaively(path.subspan(1), pattern.subspan(1));
}

// Empty unless the path is relative and every component has a name.
std::vector<TextView> Split(TextView path)
{
    std::vector<TextView> components;
    if (path.ends_with(L'/'))
        return {};
    while (!path.empty()) {
        components.push_back(TakeComponent(path, L'/'));
        // A leading or doubled slash gives an empty component, and a lone backslash would escape
        // nothing.
        if (components.back().empty() || components.back() == L"\\")
            return {};
    }
    return components;
}

// Whether the name matches does not matter here. Every form and host must give an expression that
// compiles and can be run on any name.
void CheckEveryTranslationCompiles(const wxString& pattern, const wxString& name)
{
    for (const PatternForm form : {PatternForm::Pattern, PatternForm::DirectoryBase}) {
        for (const wxPathFormat host : {wxPATH_UNIX, wxPATH_DOS}) {
            const auto regEx = CompileRegEx(PatternToRegEx(pattern, form, host), CaseRule::Default);
            Require(regEx != nullptr, "the translation compiles");
            regEx->Matches(name);
        }
    }
}

// A set that includes by one pattern.
struct OnePatternSet
{
    explicit OnePatternSet(const wxString& pattern)
    {
        auto row = std::make_unique<CSqlIncludeExcludePattern>();
        row->m_pattern = pattern;
        row->m_regExPattern = PatternToRegEx(pattern, PatternForm::Pattern, wxPATH_UNIX);
        row->m_caseSensitive = CaseRule::Sensitive;
        row->EndElement();
        info.m_includeExcludePatterns.Children().push_back(std::move(row));
        info.GetUniqueIncludeExcludeIds();
    }

    // Declared before `info`, which is built from them, as members are initialized in the order of
    // their declaration.
    CSqlFileEntitySet set;
    CSqlFileEntitySets sets;
    CEntitySetInfo info{set, sets};
};

// Compares the expression with the naive matcher, and for a match also checks that a walk of the
// directories would get to it. Input that Split refuses is passed over.
void CheckPathMatching(const wxString& pattern, const wxString& name)
{
    std::vector<TextView> parts = Split(AsWide(pattern));
    const std::vector<TextView> path = Split(AsWide(name));
    if (parts.empty() || path.empty())
        return;
    // Both endings take in the directory itself.
    if (AsWide(pattern).ends_with(L"/**/*"))
        parts.pop_back();

    const OnePatternSet set(pattern);
    const CFileIntegrityKeyMatch keyMatch(nullptr, wxPATH_UNIX);
    const bool fits = FitsNaively(path, parts);
    Require(keyMatch.EntityMatches("/base", "/base/" + name, {}, set.info) == fits,
            "the expression agrees with the naive matcher");
    if (!fits)
        return;

    Require(path.size() <= set.info.MaxKeyPathDepth(), "a walk goes deep enough for a match");
    wxString directory = "/base";
    // Leaves out the last component, which is the match itself: for a/b/c the walk must enter
    // /base/a and /base/a/b.
    for (const TextView component : Components(path).first(path.size() - 1)) {
        directory += "/" + ToText(component);
        Require(keyMatch.ShouldDescend(set.info, "/base", directory), "a walk reaches a match");
    }
}

} // namespace

void Fuzz(std::string_view input)
{
    const wxString text = FromBytes(input);
    Require(ToBytes(text) == input, "any bytes survive as text");
    wxString name;
    // Without a line break the whole input is the pattern and the name stays empty.
    const wxString pattern = text.BeforeFirst('\n', &name);
    // XML has no way to write a NUL.
    if (AsWide(pattern).find(L'\0') != TextView::npos)
        return;

    CheckEveryTranslationCompiles(pattern, name);
    // The translations above are checked at any size, while the comparisons below are kept for
    // input that the naive matchers can finish.
    if (name.length() > kMaxNameLength || pattern.Freq('*') > kMaxStars)
        return;
    for (const Backslash backslash : {Backslash::IsLiteral, Backslash::Escapes}) {
        Require(MatchesWildcard(AsWide(name), AsWide(pattern), true, backslash) ==
                    FitsNaively(AsWide(name), AsWide(pattern), backslash),
                "the wildcard matcher agrees with the naive one");
    }
    CheckPathMatching(pattern, name);
}

} // namespace KivTest
