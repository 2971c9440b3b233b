#pragma once

#include "core/base/Text.h"

#include <memory>
#include <string_view>

struct pcre2_real_code_32;

namespace KivPluginIm {

enum class CaseRule : int
{
    Insensitive,
    Sensitive,
    Default // the rule gave none; readers take any other stored value for this as well
};

// A compiled regular expression for names that an intruder may choose: a newline is a character
// like any other, and no text makes matching give up or take exponential time. Any thread may use
// it.
//
// It calls PCRE2, the engine of wxRegEx, directly, because wxRegEx reports a match that it had to
// abandon as a mismatch.
class RegEx
{
public:
    // Takes ownership.
    explicit RegEx(pcre2_real_code_32* code) : m_code(code) {}

    // Whether the expression matches somewhere in the text.
    bool Matches(std::wstring_view text) const;
    bool Matches(const wxString& text) const { return Matches(KivCore::AsWide(text)); }

private:
    struct Deleter
    {
        void operator()(pcre2_real_code_32* code) const;
    };

    std::unique_ptr<pcre2_real_code_32, Deleter> m_code;
};

// Null when the expression is empty or does not compile. By default the case rule is that of the
// host's file names.
std::unique_ptr<RegEx> CompileRegEx(const wxString& expression, CaseRule caseRule);

} // namespace KivPluginIm
