/*
 * Compares, splits and matches text through views, without copying it. Case is folded one
 * character at a time by a single function, so comparison, prefix test and wildcard match agree on
 * which letters are equal.
 */
#include "plugins/im/matching/Wildcard.h"

#include <algorithm>
#include <clocale>
#include <cwctype>

namespace KivPluginIm {
namespace {

wchar_t FoldCase(wchar_t character)
{
    if (character < 0x80)
        return character >= L'A' && character <= L'Z' ? character - L'A' + L'a' : character;
    // Created once, on the first character beyond ASCII, and kept for the life of the process. If
    // the locale cannot be had, such characters keep their case.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return unicode ? static_cast<wchar_t>(towlower_l(character, unicode)) : character;
}

} // namespace

int CompareText(TextView a, TextView b, bool caseSensitive)
{
    if (caseSensitive)
        return a.compare(b);
    const auto [inA, inB] = std::ranges::mismatch(a, b, {}, FoldCase, FoldCase);
    // One text is used up, so the shorter sorts first: "ab" against "ABC" gives 0 - 1, and equal
    // texts give 0.
    if (inA == a.end() || inB == b.end())
        return (inA != a.end()) - (inB != b.end());
    return FoldCase(*inA) - FoldCase(*inB);
}

bool HasPrefix(TextView text, TextView prefix, bool caseSensitive)
{
    // substr stops at the end of a shorter text, which then compares unequal.
    return CompareText(text.substr(0, prefix.size()), prefix, caseSensitive) == 0;
}

TextView TakeComponent(TextView& path, wchar_t separator)
{
    const TextView component = path.substr(0, path.find(separator));
    // Without a separator the component is the whole path, and one character more would run past
    // its end.
    path.remove_prefix(std::min(path.size(), component.size() + 1));
    return component;
}

bool MatchesWildcard(TextView text, TextView mask, bool caseSensitive, Backslash backslash)
{
    const auto fits = [&](wchar_t character, TextView& rest) {
        const bool escaped = backslash == Backslash::Escapes && rest.starts_with(L'\\');
        rest.remove_prefix(escaped);
        if (rest.empty())
            return false;
        const wchar_t wanted = rest.front();
        rest.remove_prefix(1);
        return character == wanted || (wanted == L'?' && !escaped) ||
               (!caseSensitive && FoldCase(character) == FoldCase(wanted));
    };

    // Only the latest star ever has to take more, which keeps the work within text times mask.
    std::optional<TextView> maskAfterStar;
    TextView textAfterStar;
    while (!text.empty()) {
        if (mask.starts_with(L'*')) {
            mask.remove_prefix(1);
            maskAfterStar = mask;
            textAfterStar = text;
        } else if (fits(text.front(), mask)) {
            text.remove_prefix(1);
        } else if (maskAfterStar) {
            // Lets the star take one more character and tries again. With "a*bd" and "abcbd", the
            // first "b" fits but "c" does not; the star grows to "bc" and the remaining "bd" fits.
            textAfterStar.remove_prefix(1);
            text = textAfterStar;
            mask = *maskAfterStar;
        } else {
            return false;
        }
    }
    // Stars left over stand for empty runs. A lone escaping backslash at the end is ignored, just
    // as AppendComponent drops it from an expression.
    mask.remove_prefix(std::min(mask.size(), mask.find_first_not_of(L'*')));
    return mask.empty() || (backslash == Backslash::Escapes && mask == L"\\");
}

} // namespace KivPluginIm
