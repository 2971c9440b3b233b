#pragma once

#include <wx/regex.h>

#include <memory>

namespace KivPluginIm {

enum class CaseRule : int
{
    Insensitive,
    Sensitive,
    Default // the rule gave none; readers take any other stored value for this as well
};

// Null when the expression is empty or does not compile. By default the case rule is that of the
// host's file names.
std::unique_ptr<wxRegEx> CompileRegEx(const wxString& expression, CaseRule caseRule);

} // namespace KivPluginIm
