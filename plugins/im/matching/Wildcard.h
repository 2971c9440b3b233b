#pragma once

#include "core/base/Text.h"

// Comparisons of keys and their parts that copy nothing and ignore the locale.

namespace KivPluginIm {

using TextView = std::wstring_view;

inline wxString ToText(TextView view)
{
    return {view.data(), view.size()};
}

// Negative, zero or positive, in code-point order with a proper prefix first.
int CompareText(TextView a, TextView b, bool caseSensitive);

bool HasPrefix(TextView text, TextView prefix, bool caseSensitive);

// Removes the text up to and including the first separator, and returns what stood before it.
TextView TakeComponent(TextView& path, wchar_t separator);

enum class Backslash
{
    IsLiteral,
    Escapes
};

// Whether the whole text fits the mask, where "*" is any run of characters and "?" is one.
bool MatchesWildcard(TextView text, TextView mask, bool caseSensitive,
                     Backslash backslash = Backslash::IsLiteral);

inline bool MatchesWildcard(const wxString& text, const wxString& mask, bool caseSensitive)
{
    return MatchesWildcard(KivCore::AsWide(text), KivCore::AsWide(mask), caseSensitive);
}

} // namespace KivPluginIm
